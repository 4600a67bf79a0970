// IGigECamera: construction, destruction, lifecycle, frame buffers, and the
// base bodies that do nothing or answer CAM_ERR_NOT_SUPPORTED.
#include "camera/GigECamera.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "camera/FrameBuffer.h"
#include "protocol/CtrlCamera.h"

using namespace tarvex::camera;

int g_nNextCameraIndex = 0;
uint32_t g_dwGlobalOption = 0;

IGigECamera::IGigECamera(CNIC* nic, const DiscoveryRecord* record) : m_dwIP(m_NicTarget.ip)
{
    // The image algorithm, the register map and the defaults of every field
    // come from the member initialisers. The control-register client opens
    // nothing when it is made; without it the control-word operations answer
    // CAM_ERR_NO_CHANNEL.
    m_pCtrlCamera.reset(new (std::nothrow) tarvex::protocol::CtrlCamera());

    if (record)
        std::memcpy(m_DiscoveryRecord.bytes, record->bytes, DiscoveryRecord::kSize);
    m_dwIP = m_DiscoveryRecord.Word(DiscoveryRecord::kIpOffset);
    std::memcpy(m_NicTarget.mac, m_DiscoveryRecord.bytes + DiscoveryRecord::kMacOffset, DiscoveryRecord::kMacLength);
    m_pNIC = nic;

    m_nIndex = g_nNextCameraIndex++;

    m_ImageAlgorithm.m_pCamera = this;
    m_ImageAlgorithm.m_nColorMode = 0;
}

// Close is not called from here: it needs StopStream, which is pure in this class, and the derived
// part is already gone. Derived cameras must have stopped their stream before this point.
IGigECamera::~IGigECamera()
{
    // UnInit has stopped the threads; a receive thread still running here
    // would use a half-destroyed object, so it is stopped and waited for.
    if (m_hReceiveThread.joinable()) {
        // The flag is cleared before the join because the thread's loop runs while it is set; in
        // the other order the join would never return.
        m_bReceiving = 0;
        m_hReceiveThread.join();
    }
    // Whatever Close did not get to is freed here, so nothing leaks.
    ReleaseDisplayObjects();
    // Harmless after Close, since FreeBuffer leaves each pointer null and accepts null.
    FreeFrameBuffers();
}

CamStatus IGigECamera::Init(HWND window)
{
    // Each step runs even when an earlier one failed, and the statuses are ORed together. The
    // result is CAM_OK only when all five succeeded; after several failures it may match no single
    // error code, so compare it with CAM_OK only.
    CamStatus r = OpenDevice(window);
    r |= AllocBuffers();
    r |= InitDisplay(window);
    r |= ConfigureDevice();
    r |= StartDevice();
    // The result is dropped, so a bad-pixel list that can't be loaded doesn't fail Init.
    LoadBadPixelFile();
    return r;
}

CamStatus IGigECamera::UnInit()
{
    // The receive thread and the live stream are stopped before CloseResources frees the buffers
    // they work on. For a live camera StopStream runs twice, once from LiveStop and once from
    // Close, so overrides must tolerate a second call.
    if (m_bReceiving)
        StopReceiveThread();
    if (m_bLive)
        LiveStop();
    CamStatus r = CloseResources();
    r |= CloseDevice();
    {
        std::lock_guard<std::recursive_mutex> lock(m_csFrame);
        ReleaseWindowDC();
    }
    return r;
}

CamStatus IGigECamera::LiveStart()
{
    {
        // A snapshot saves only pictures of this live session.
        std::lock_guard<std::recursive_mutex> lock(m_csFrame);
        // Cleared before StartStream, so the size of the first picture decoded in the new session
        // is not wiped out.
        m_nDecodedWidth = 0;
        m_nDecodedHeight = 0;
    }
    CamStatus r = StartStream();
    // Set whatever StartStream returned, so UnInit still goes through LiveStop after a failed
    // start.
    m_bLive = 1;
    return r;
}

CamStatus IGigECamera::LiveStop()
{
    // The stream stops first, before the device context that frames are drawn with is released.
    CamStatus r = StopStream();
    {
        std::lock_guard<std::recursive_mutex> lock(m_csFrame);
        ReleaseWindowDC();
    }
    m_bLive = 0;
    return r;
}

CamStatus IGigECamera::CloseResources()
{
    Close();
    return CAM_OK;
}

CamStatus IGigECamera::Close()
{
    // Stopping the stream comes first, ahead of clearing the callbacks and freeing the buffers
    // that frames use. Its status is not passed on.
    StopStream();

    m_ImageAlgorithm.m_pfnAeCallBack = nullptr;
    m_ImageAlgorithm.m_pfnAwbCallBack = nullptr;
    m_FrameCallBack.ClearFunction();
    m_NotifyCallBack.ClearFunction();

    m_hFrameEvent.reset();
    ReleaseDisplayObjects();
    FreeFrameBuffers();
    return CAM_OK;
}

void IGigECamera::FreeFrameBuffers()
{
    // The record is reset together with the buffers, so it no longer claims a frame size for
    // memory that is gone.
    m_FramePictures.Reset();
    FreeBuffer(m_pDisplayBuf);
    FreeBuffer(m_pSnapshotBuf);
    FreeBuffer(m_pFrameDataBuf);
    FreeBuffer(m_pAuxBuf);
    FreeBuffer(m_pFrameCopyBuf);
    {
        // The raw buffer is freed and its two flags cleared under one lock, so code holding
        // m_csRawFrame never finds the ready flag set beside a null buffer.
        std::lock_guard<std::recursive_mutex> lock(m_csRawFrame);
        FreeBuffer(m_pRawBuf);
        m_bRawBufAllocated = 0;
        m_bRawFrameReady = 0;
    }
    FreeBuffer(m_pWorkBuf);
    // This pointer only aliases m_pAuxBuf, freed above, so it is cleared and not freed a second
    // time.
    m_pRoiBuf = nullptr;

    FreeBuffer(m_pPlaneR);
    FreeBuffer(m_pPlaneG);
    FreeBuffer(m_pPlaneB);
    m_bPlanesAllocated = 0;
}

CamStatus IGigECamera::AllocBuffers()
{
    // F covers the largest image plus two rows.
    const size_t frame = (size_t(m_nMaxHeight) + 2) * m_nMaxWidth * 3;
    // One byte per pixel plus the margin. For 1920 x 1080 with the default margin of 8000, raw is
    // 2,081,600 bytes and frame is 1082 x 1920 x 3 = 6,232,320.
    const size_t raw = size_t(m_nMaxWidth) * m_nMaxHeight + m_wRawMargin;

    // order and sizes are matched by index, so an entry added to one needs its partner in the
    // other. Only m_pFrameDataBuf takes the raw size. The pointers are overwritten unread, so
    // earlier buffers must have been freed first. m_pRawBuf and the planes are not allocated here.
    uint8_t** const order[] = {&m_pDisplayBuf, &m_pSnapshotBuf, &m_pFrameDataBuf,
                               &m_pFrameCopyBuf, &m_pAuxBuf, &m_pWorkBuf};
    const size_t sizes[] = {frame, frame, raw, frame, frame, frame};
    // On failure the buffers already obtained stay in their members, where FreeFrameBuffers later
    // finds them.
    for (size_t i = 0; i < std::size(order); ++i) {
        *order[i] = AllocZeroedBuffer(sizes[i]);
        if (!*order[i])
            return CAM_ERR_NO_MEMORY;
    }
    m_pRoiBuf = m_pAuxBuf;
    // The new buffers are both all zero, so they count as agreeing, at size 0 x 0, until a frame
    // is decoded.
    m_FramePictures.Reset();
    return CAM_OK;
}

// ---- Bodies that return 0 or do nothing. ----

CamStatus IGigECamera::Proc_Receive() { return CAM_OK; }
// NotifyThreadProc runs this, so a notify thread ends at once unless a derived class overrides it.
CamStatus IGigECamera::NotifyLoop() { return CAM_OK; }
CamStatus IGigECamera::OnFrameDone(uint32_t, uint32_t, uint8_t*, uint32_t) { return CAM_OK; }
CamStatus IGigECamera::Reserved12() { return CAM_OK; }
CamStatus IGigECamera::ReConnect() { return CAM_OK; }
void IGigECamera::SetLocalAddress(uint32_t) {}
void IGigECamera::StartReceiveThread() {}
// UnInit calls this while m_bReceiving is set; a camera with a receive thread must override it to
// stop that thread.
void IGigECamera::StopReceiveThread() {}

// ---- Operations the base class does not support. ----

CamStatus IGigECamera::SetBestAe(uint32_t) { return NotSupported(); }
CamStatus IGigECamera::SetHDR(int32_t) { return NotSupported(); }
CamStatus IGigECamera::SetResolution(uint32_t) { return NotSupported(); }
CamStatus IGigECamera::GetFrameFromCamera(const wchar_t*) { return NotSupported(); }
CamStatus IGigECamera::GetFrameFromCameraBmp(const wchar_t*) { return NotSupported(); }
// Like the other unsupported getters, it leaves the caller's buffer and length untouched, so the
// host must check the status before reading them.
CamStatus IGigECamera::GetFrameFromCamerabyBuffer(uint8_t*, uint32_t*) { return NotSupported(); }
CamStatus IGigECamera::Reserved13() { return NotSupported(); }
CamStatus IGigECamera::Reserved14() { return NotSupported(); }
CamStatus IGigECamera::Reserved15() { return NotSupported(); }
CamStatus IGigECamera::Reserved16() { return NotSupported(); }
CamStatus IGigECamera::Reserved17() { return NotSupported(); }
CamStatus IGigECamera::Reserved18() { return NotSupported(); }
CamStatus IGigECamera::Reserved19() { return NotSupported(); }
CamStatus IGigECamera::Reserved20() { return NotSupported(); }
CamStatus IGigECamera::SetHFlip(uint32_t) { return NotSupported(); }
CamStatus IGigECamera::SetVFlip(uint32_t) { return NotSupported(); }
CamStatus IGigECamera::SetBWMode(uint32_t) { return NotSupported(); }
CamStatus IGigECamera::SetTemperature(uint32_t) { return NotSupported(); }
CamStatus IGigECamera::SetAF(uint32_t) { return NotSupported(); }
CamStatus IGigECamera::SetZoom(uint32_t) { return NotSupported(); }
CamStatus IGigECamera::GetAllParam(uint32_t*) { return NotSupported(); }
CamStatus IGigECamera::GetParam(uint32_t*) { return NotSupported(); }
CamStatus IGigECamera::ReceiveFile(int, const wchar_t*) { return NotSupported(); }
CamStatus IGigECamera::ReceiveCameraInfo(uint32_t, void*, void*) { return NotSupported(); }
CamStatus IGigECamera::Set3DNR(int32_t) { return NotSupported(); }
CamStatus IGigECamera::SetLamp(int32_t, int32_t) { return NotSupported(); }
CamStatus IGigECamera::GetLamp(int32_t, uint32_t*) { return NotSupported(); }
