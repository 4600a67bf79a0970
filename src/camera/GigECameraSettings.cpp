// IGigECamera: identity, ports, callbacks and the plain settings.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <thread>

#include "camera/FrameBuffer.h"
#include "platform/LibraryThread.h"
#include "camera/GigECamera.h"
#include "protocol/Nic.h"

using namespace tarvex::camera;

namespace tarvex::camera {
namespace {

template <typename T>
T Clamp(T value, T low, T high)
{
    return value < low ? low : (value > high ? high : value);
}

// A getter's answer: CAM_ERR_NULL_POINTER for a null place, else the value
// stored there and CAM_OK.
template <typename T, typename V>
CamStatus Answer(T* out, V value)
{
    if (!out)
        return CAM_ERR_NULL_POINTER;
    *out = static_cast<T>(value);
    return CAM_OK;
}

} // namespace
} // namespace tarvex::camera

// ---- Port, identity and channel. ----

CamStatus IGigECamera::SetPort(uint16_t port)
{
    if (m_bLive)
        return CAM_ERR_LIVE;
    m_wPort = port;
    return CAM_OK;
}

CamStatus IGigECamera::ChangePort(uint16_t port)
{
    if (m_bLive)
        return CAM_ERR_LIVE;
    if (!m_pNIC)
        return CAM_ERR_NO_CHANNEL;
    // The registry refusing the move is not an error of this call: the
    // camera then keeps its port.
    if (m_pPortRegistry && m_pPortRegistry->ChangePort(m_wPort, port) == 0)
        m_wPort = port;
    return CAM_OK;
}

CamStatus IGigECamera::GetPort(uint16_t* port)
{
    return Answer(port, m_wPort.load());
}

CamStatus IGigECamera::GetDeviceInfo(uint8_t* out)
{
    if (!out)
        return CAM_ERR_NULL_POINTER;
    std::memcpy(out, m_DiscoveryRecord.bytes, DiscoveryRecord::kSize);
    // IP, mask and gateway go out in the host's byte order.
    for (size_t offset : {DiscoveryRecord::kIpOffset, DiscoveryRecord::kMaskOffset, DiscoveryRecord::kGatewayOffset}) {
        for (size_t i = 0; i < 4; ++i)
            out[offset + i] = m_DiscoveryRecord.bytes[offset + 3 - i];
    }
    return CAM_OK;
}

void IGigECamera::SetResolutionMode(int mode) { m_nResolutionMode = mode; }

void IGigECamera::SetChannel(int channel) { m_nChannel = channel; }

CamStatus IGigECamera::FindMapEntry(uint32_t key)
{
    if (!m_pNIC)
        return CAM_ERR_NO_CHANNEL;
    if (m_bLive)
        return CAM_OK;
    (void)m_RegisterMap.find(key);
    return CAM_OK;
}

// ---- Notify callback and the driver's raw frame. ----

int IGigECamera::NotifyThreadProc(void* camera)
{
    tarvex::platform::MarkLibraryThread();
    static_cast<IGigECamera*>(camera)->NotifyLoop();
    return 0;
}

CamStatus IGigECamera::SetNotifyCallBack(int mode, NotifyCallBack function, void* user)
{
    if (!m_pNIC)
        return CAM_ERR_NO_CHANNEL;
    if (!m_bStarted)
        return CAM_ERR_NOT_STARTED;
    m_NotifyCallBack.Set(function, user);
    if (mode == 0)
        m_bNotifyEnabled = 0;
    if (m_bNotifyEnabled) {
        // The notify loop of the base class returns at once; the thread is
        // waited for rather than left running on its own.
        std::thread notify(NotifyThreadProc, this);
        notify.join();
    }
    return CAM_OK;
}

CamStatus IGigECamera::OnDriverFrame(const uint8_t* frame, size_t size)
{
    std::lock_guard<std::recursive_mutex> lock(m_csRawFrame);
    // A packet with no pixel data behind the header is dropped, as is any
    // packet before trigger mode has made the raw buffer.
    if (!m_pRawBuf || !frame || size <= m_wDriverHeaderBytes)
        return CAM_OK;
    m_bRawFrameReady = 1;
    const size_t capacity = size_t(m_nMaxWidth) * m_nMaxHeight + m_wRawMargin;
    const size_t bytes = std::min({size_t(m_nFrameBytes), capacity, size - m_wDriverHeaderBytes});
    std::memcpy(m_pRawBuf, frame + m_wDriverHeaderBytes, bytes);
    return CAM_OK;
}

// ---- Callbacks. ----

CamStatus IGigECamera::SetFrameCallBack(FrameCallBack function, void* user)
{
    m_FrameCallBack.Set(function, user);
    return CAM_OK;
}

CamStatus IGigECamera::SetUserDrawCallBack(UserDrawCallBack function, void* user)
{
    m_UserDrawCallBack.Set(function, user);
    return CAM_OK;
}

CamStatus IGigECamera::SetWarningCallBack(WarningCallBack function, void* user)
{
    m_WarningCallBack.Set(function, user);
    return CAM_OK;
}

// ---- Plain setters and getters. ----

CamStatus IGigECamera::GetCameraFrameRate(float* fps)
{
    return Answer(fps, m_dFrameRate.load());
}

CamStatus IGigECamera::GetTransferRate(float* rate)
{
    // The transfer rate is the driver channel's; this library never creates
    // one, so there is nothing to report.
    if (!m_pNIC)
        return CAM_ERR_NO_CHANNEL;
    return Answer(rate, m_pNIC->TransferRate());
}

CamStatus IGigECamera::SetVideoWindowPos(int32_t x, int32_t y, int32_t width, int32_t height)
{
    std::lock_guard<std::recursive_mutex> lock(m_csFrame);
    m_rcDest[0] = x;
    m_rcDest[1] = y;
    m_rcDest[2] = width;
    m_rcDest[3] = height;
    return CAM_OK;
}

CamStatus IGigECamera::GetCameraType(uint32_t* type)
{
    if (!type)
        return CAM_ERR_NULL_POINTER;
    *type = m_dwCameraType;
    return m_dwCameraType == 0 ? CAM_ERR_NO_TYPE : CAM_OK;
}

CamStatus IGigECamera::SetRecord(int enable, const wchar_t* path, int usePath)
{
    if (m_nBitsPerPixel != 24)
        return CAM_ERR_NOT_SUPPORTED;
    if (!m_bLive)
        return CAM_ERR_NOT_LIVE;
    if (enable == 0) {
        if (m_bRecordStarted) {
            m_bRecordStarted = 0;
            m_bRecording = 0;
        }
        return CAM_OK;
    }
    if (m_bRecording)
        return CAM_OK;
    if (usePath != 0 && path) {
        // The path must fit with its terminator; a longer one is refused
        // rather than cut to a different name.
        const size_t length = std::wcslen(path);
        if (length >= RECORD_PATH_CHARS)
            return CAM_ERR_INVALID_ARG;
        std::wmemcpy(m_szRecordPath, path, length + 1);
    }
    m_bRecording = 1;
    m_bRecordStarted = 1;
    return CAM_OK;
}

CamStatus IGigECamera::SetGlobalOption(uint32_t value)
{
    g_dwGlobalOption = value;
    return CAM_OK;
}

CamStatus IGigECamera::SetLutEnable(int flag)
{
    m_ImageAlgorithm.m_bLutEnable = flag;
    return CAM_OK;
}

CamStatus IGigECamera::SetColorEnhance(int flag)
{
    m_ImageAlgorithm.m_bColorEnhance = flag;
    return CAM_OK;
}

CamStatus IGigECamera::SetSaturation(int32_t value)
{
    m_nSaturation = Clamp<int32_t>(value, 1, 16);
    return CAM_OK;
}

CamStatus IGigECamera::SetSharpness(int32_t value)
{
    if (value >= 2 && !m_bPlanesAllocated) {
        const size_t bytes = size_t(m_nMaxWidth) * m_nMaxHeight + m_wRawMargin;
        uint8_t** const planes[] = {&m_pPlaneR, &m_pPlaneG, &m_pPlaneB};
        for (uint8_t** plane : planes) {
            // A plane kept from an earlier failed call is reused, not leaked.
            if (!*plane)
                *plane = AllocZeroedBuffer(bytes);
            if (!*plane)
                return CAM_ERR_NO_MEMORY;
        }
        m_bPlanesAllocated = 1;
    }
    m_nSharpness = Clamp<int32_t>(value, 1, 8);
    return CAM_OK;
}

CamStatus IGigECamera::GetSaturationSetting(uint32_t* value)
{
    return Answer(value, m_nSaturation);
}

CamStatus IGigECamera::GetSharpnessSetting(uint32_t* value)
{
    return Answer(value, m_nSharpness);
}
