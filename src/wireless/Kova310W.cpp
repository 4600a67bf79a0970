// CKOVA_310W: the object, its buffers and frame ring, its address and start.
#include "wireless/Kova310W.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "camera/FrameBuffer.h"
#include "platform/Diagnostics.h"
#include "platform/Tick.h"
#include "wireless/FileNotify.h"
#include "wireless/KovaLiveSession.h"

using namespace tarvex::wireless;
using tarvex::platform::SleepMs;

CKOVA_310W::CKOVA_310W(CNIC* nic, const DiscoveryRecord* record) : IGigECamera(nic, record)
{
    m_dwCameraType = CAMERA_TYPE_KOVA_310W;
    m_nMaxWidth = 1920;
    m_nMaxHeight = 1080;
    m_dPixelClock = 24.0;
    m_nLineWidth = 192;
    m_nLineCount = 108;
    m_nWidth = 192;
    m_nHeight = 108;
    m_nBitsPerPixel = 24;
    m_nOutputFormat = 0;
    m_nSensorKind = 0;
    m_bDirectRaw = 0;
    m_bMonoSmoothing = 1;
    m_nParamGainAll = 32;
    m_nParamGainR = 8;
    m_nParamGainG = 8;
    m_nParamGainB = 8;
    m_bLive = 0;
    m_bReceiving = 0;

    m_ImageAlgorithm.m_nColorMode = 0;
    m_ImageAlgorithm.m_nDemosaicPattern = 4; // BAYER_GRBG
    m_ImageAlgorithm.m_nBayerPattern = 4;
    m_ImageAlgorithm.LoadWhiteBalance(m_dwCameraType);

    m_pszIP = IpToString(m_dwIP);
    BuildRtspUrl(RTSP_DEFAULT_PORT);
    m_pLiveSession.reset(new KovaLiveSession(*this));
}

CKOVA_310W::~CKOVA_310W()
{
    // Close has released buffers and threads. A thread still running here
    // would outlive the object, so it is stopped and waited for first.
    if (m_hReceiveThread.joinable()) {
        m_bReceiving = 0;
        if (m_hReceiveThread.get_id() != std::this_thread::get_id())
            WakeReceiveThread();
        m_hReceiveThread.join();
    }
    if (m_FileReceiver.Active())
        m_FileReceiver.Stop();
    FreeFrameRing();
}

void CKOVA_310W::ResolutionModeSize(int mode, uint32_t* width, uint32_t* height)
{
    switch (mode) {
    case 0: *width = 576; *height = 324; break;
    case 1: *width = 1280; *height = 720; break;
    case 3: *width = 3840; *height = 2160; break;
    default: *width = 1920; *height = 1080; break;
    }
}

uint32_t CKOVA_310W::MaxFrameBytesForMode(int mode)
{
    uint32_t w, h;
    ResolutionModeSize(mode, &w, &h);
    const uint32_t jpeg = w * h * 3 / 2;
    return jpeg < FRAME_SLOT_BYTES ? jpeg : FRAME_SLOT_BYTES;
}

CamStatus CKOVA_310W::AllocBuffers()
{
    const int mode = m_nResolutionMode;
    uint32_t w, h;
    ResolutionModeSize(mode, &w, &h);
    const size_t jpegBytes = size_t(w) * h * 3 / 2;
    tarvex::platform::PrintToStdout("plimvor_____%d", static_cast<int>(jpegBytes));

    if (ReplaceFrameBuffers((size_t(h) + 2) * w * 3, jpegBytes) != CAM_OK)
        return CAM_ERR_NO_MEMORY;

    {
        std::lock_guard<std::recursive_mutex> lock(m_csRing);
        for (uint8_t*& buffer : m_FrameRing.buffers) {
            buffer = tarvex::camera::AllocZeroedBuffer(FRAME_SLOT_BYTES);
            if (!buffer)
                return CAM_ERR_NO_MEMORY;
        }
        m_FrameRing.Link();
        m_nMaxFrameBytes = MaxFrameBytesForMode(mode);
    }
    return CAM_OK;
}

CamStatus CKOVA_310W::ReallocBuffers(uint32_t width, uint32_t height)
{
    // A size that the 32-bit products would wrap on is refused rather than
    // allocated short.
    const uint64_t rows = uint64_t(height) + 4;
    if (width != 0 && rows > uint64_t(INT32_MAX) / 3 / width)
        return CAM_ERR_NO_MEMORY;
    const uint64_t frame = rows * width * 3;
    const uint64_t jpeg = (uint64_t(height) + 2) * width * 3 / 2;

    std::lock_guard<std::recursive_mutex> lock(m_csFrame);
    return ReplaceFrameBuffers(size_t(frame), size_t(jpeg));
}

CamStatus CKOVA_310W::ReplaceFrameBuffers(size_t frameBytes, size_t jpegBytes)
{
    uint8_t** const order[] = {&m_pDisplayBuf, &m_pSnapshotBuf, &m_pFrameDataBuf, &m_pAuxBuf, &m_pFrameCopyBuf};
    const size_t sizes[] = {frameBytes, frameBytes, jpegBytes, frameBytes, frameBytes};
    CamStatus result = CAM_OK;
    for (size_t i = 0; i < std::size(order) && result == CAM_OK; ++i) {
        tarvex::camera::FreeBuffer(*order[i]);
        *order[i] = tarvex::camera::AllocZeroedBuffer(sizes[i]);
        if (!*order[i])
            result = CAM_ERR_NO_MEMORY;
    }
    m_pRoiBuf = m_pAuxBuf;
    m_FramePictures.Reset(); // new buffers: both hold the same (empty) picture
    m_nDecodedWidth = 0; // the new display buffer holds no picture
    m_nDecodedHeight = 0;
    return result;
}

void CKOVA_310W::PushFrame(const uint8_t* data, uint32_t size, struct timeval presentationTime)
{
    if (size > m_nMaxFrameBytes)
        return;
    bool visible = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_csRing);
        // The bound is read again under the lock: Close may have freed the
        // ring since the first look.
        if (size <= m_nMaxFrameBytes && m_FrameRing.IsBuilt()) {
            m_FrameRing.Push(data, size, presentationTime);
            // A frame written while the ring is full stays invisible: no one
            // to wake for it.
            visible = m_FrameRing.read != m_FrameRing.write;
        }
    }
    // Woken once the lock is free, the receive thread does not wait for it.
    if (visible)
        m_cvRing.notify_one();
    SleepMs(5);
}

void CKOVA_310W::ResetFrameRing()
{
    std::lock_guard<std::recursive_mutex> lock(m_csRing);
    m_FrameRing.Reset();
}

FrameRing::TakeResult CKOVA_310W::TakeFrame(uint8_t* dst, uint32_t capacity, uint32_t* size,
                                            struct timeval* presentationTime)
{
    std::lock_guard<std::recursive_mutex> lock(m_csRing);
    if (!m_FrameRing.IsBuilt())
        return FrameRing::TakeResult::Empty;
    return m_FrameRing.Take(dst, capacity, size, presentationTime);
}

bool CKOVA_310W::WaitForFrame(uint32_t timeoutMs)
{
    std::unique_lock<std::recursive_mutex> lock(m_csRing);
    const auto frameWaits = [this] { return m_FrameRing.IsBuilt() && m_FrameRing.read != m_FrameRing.write; };
    m_cvRing.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return frameWaits() || !m_bReceiving; });
    return frameWaits();
}

void CKOVA_310W::WakeReceiveThread()
{
    // Taking the lock orders the cleared flag before the thread's next look
    // at it, so the wake-up cannot fall between its look and its wait.
    { std::lock_guard<std::recursive_mutex> lock(m_csRing); }
    m_cvRing.notify_all();
}

void CKOVA_310W::FreeFrameRing()
{
    std::lock_guard<std::recursive_mutex> lock(m_csRing);
    m_nMaxFrameBytes = 0;
    for (uint8_t*& buffer : m_FrameRing.buffers)
        tarvex::camera::FreeBuffer(buffer);
    for (FrameSlot& slot : m_FrameRing.slots) {
        slot.data = nullptr;
        slot.size = 0;
    }
    m_FrameRing.read = nullptr;
    m_FrameRing.write = nullptr;
}

CamStatus CKOVA_310W::Close()
{
    // A session on its way (a reconnect or a restart whose PLAY has not gone
    // out) is not live yet, but is closed as well: otherwise its client
    // would outlive the camera in the library's map.
    if (m_bLive || m_pLiveSession->sessionOpen) {
        StopStream();
        SleepMs(500);
    }
    // Switching reception off leaves the listener and joins the download
    // thread, so that neither runs on after the camera is gone.
    if (m_FileReceiver.Active())
        ReceiveFile(0, nullptr);
    m_hFrameEvent.reset();
    ReleaseDisplayObjects();
    FreeFrameBuffers();
    FreeFrameRing();
    SleepMs(100);
    m_pLiveSession->ReleaseDescription();
    return CAM_OK;
}

CamStatus CKOVA_310W::StartDevice()
{
    m_bStarted = 1;
    return CAM_OK;
}

std::array<char, IP_TEXT_CHARS> CKOVA_310W::IpText(uint32_t ip)
{
    uint8_t b[4];
    std::memcpy(b, &ip, sizeof b);
    std::array<char, IP_TEXT_CHARS> text{};
    std::snprintf(text.data(), text.size(), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

char* CKOVA_310W::IpToString(uint32_t ip)
{
    const std::array<char, IP_TEXT_CHARS> text = IpText(ip);
    std::memcpy(m_szIP, text.data(), sizeof m_szIP);
    return m_szIP;
}

void CKOVA_310W::BuildRtspUrl(unsigned port)
{
    std::snprintf(m_szRtspUrl, sizeof m_szRtspUrl, "rtsp://%s:%u/webcam", m_szIP, port);
}

void CKOVA_310W::SetIP(uint32_t ip)
{
    const bool wasLive = m_bLive;
    if (wasLive)
        StopStream();
    {
        std::lock_guard<std::mutex> lock(m_csAddress);
        m_dwIP = ip;
        m_DiscoveryRecord.SetWord(DiscoveryRecord::kIpOffset, ip);
        m_pszIP = IpToString(ip);
        BuildRtspUrl(m_wPort);
    }
    if (wasLive)
        StartStream();
}

uint32_t CKOVA_310W::CameraIp() const
{
    std::lock_guard<std::mutex> lock(m_csAddress);
    return m_dwIP;
}

std::array<char, RTSP_URL_CHARS> CKOVA_310W::RtspUrl() const
{
    std::array<char, RTSP_URL_CHARS> url{};
    std::lock_guard<std::mutex> lock(m_csAddress);
    std::memcpy(url.data(), m_szRtspUrl, sizeof m_szRtspUrl);
    return url;
}

void CKOVA_310W::SetLocalAddress(uint32_t address) { m_dwLocalAddress = address; }

void CKOVA_310W::SetDiscoveryType(uint32_t type) { m_nDiscoveryType = type; }

// ---- Bodies that return 0. ----

CamStatus CKOVA_310W::OpenDevice(HWND) { return CAM_OK; }
CamStatus CKOVA_310W::ConfigureDevice() { return CAM_OK; }
CamStatus CKOVA_310W::CloseDevice() { return CAM_OK; }
CamStatus CKOVA_310W::ReceiveCameraInfo(uint32_t, void*, void*) { return CAM_OK; }

// ---- Operations the wireless camera does not support. ----

CamStatus CKOVA_310W::Reserved1() { return NotSupported(); }
CamStatus CKOVA_310W::Reserved2() { return NotSupported(); }
CamStatus CKOVA_310W::Reserved3() { return NotSupported(); }
CamStatus CKOVA_310W::Reserved4() { return NotSupported(); }
CamStatus CKOVA_310W::Reserved5() { return NotSupported(); }
CamStatus CKOVA_310W::Reserved6() { return NotSupported(); }
CamStatus CKOVA_310W::Reserved7() { return NotSupported(); }
CamStatus CKOVA_310W::SetFreeRun(uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::Reserved8() { return NotSupported(); }
CamStatus CKOVA_310W::Reserved9() { return NotSupported(); }
CamStatus CKOVA_310W::Reserved10() { return NotSupported(); }
CamStatus CKOVA_310W::Reserved11() { return NotSupported(); }
