// CKOVA_310W: the receive thread, which takes frames from the ring, decodes,
// shows and counts them and warns the host about a silent camera; and the
// stream settings sent over the live session (frame rate, bit rate,
// resolution).
#include <cstdio>
#include <system_error>
#include <utility>

#include "camera/FramePictures.h"
#include "platform/LibraryThread.h"
#include "imaging/InterJpeg.h"
#include "platform/Tick.h"
#include "wireless/Kova310W.h"
#include "wireless/Kova310WRtsp.h"
#include "wireless/KovaLiveSession.h"

using namespace tarvex::wireless;
using tarvex::platform::SleepMs;
using tarvex::platform::TickCountMs;

namespace tarvex::wireless {
namespace {

constexpr uint32_t kEmptyRingPauseMs = 5;
constexpr uint32_t kNoFrameWarningMs = 60000;
constexpr uint32_t kRatePeriodMs = 2000;
constexpr uint32_t kRateFrames = 100;
// The longest the thread sleeps on an empty ring before it looks at its
// flags again, whatever wakes it or not.
constexpr uint32_t kLongestWaitMs = 1000;

// How long an empty ring is waited on when the last frame (or warning) was
// at lastFrame: until the no-frame warning is due, one pause after the
// 60 000 ms have passed, as when the thread looked every pause; once it is
// overdue (the camera is not live), one pause, so that going live is noticed
// at once.
uint32_t EmptyRingWaitMs(uint32_t now, uint32_t lastFrame)
{
    const uint32_t elapsed = now - lastFrame;
    if (elapsed > kNoFrameWarningMs)
        return kEmptyRingPauseMs;
    const uint32_t untilDue = kNoFrameWarningMs - elapsed + 1 + kEmptyRingPauseMs;
    return untilDue < kLongestWaitMs ? untilDue : kLongestWaitMs;
}

// The receive thread's frame rate: frames shown in the current period,
// which ends after kRatePeriodMs or at the (kRateFrames + 1)th frame.
class FrameRateMeter {
public:
    // One frame shown; at the end of a period the rate goes into rate.
    void Count(std::atomic<double>& rate)
    {
        ++m_frames;
        const uint32_t t = TickCountMs();
        uint32_t elapsed = t - m_start;
        if (elapsed > kRatePeriodMs || m_frames > kRateFrames) {
            if (elapsed == 0)
                elapsed = 1;
            rate = static_cast<float>(double(m_frames) * 1000.0 / double(elapsed));
            m_start = t;
            m_frames = 0;
        }
    }

private:
    uint32_t m_start = TickCountMs();
    uint32_t m_frames = 0;
};

} // namespace
} // namespace tarvex::wireless

// ---- Receive thread. ----

int CKOVA_310W::ReceiveThreadProc(void* camera)
{
    tarvex::platform::MarkLibraryThread();
    static_cast<CKOVA_310W*>(camera)->Proc_Receive();
    return 0;
}

void CKOVA_310W::StartReceiveThread()
{
    if (m_bReceiving)
        return;
    const bool onReceiveThread =
        m_hReceiveThread.joinable() && m_hReceiveThread.get_id() == std::this_thread::get_id();
    if (!onReceiveThread && m_hReceiveThread.joinable())
        m_hReceiveThread.join(); // a thread that was asked to stop from inside itself
    m_bReceiving = 1;
    {
        std::lock_guard<std::recursive_mutex> lock(m_csRing);
        m_FrameRing.Reset();
        m_FrameRing.slots[0].size = 0;
    }
    if (onReceiveThread)
        return; // the running thread simply goes on
    LiveSessionOf(this).frameEvent = m_hFrameEvent;
    try {
        m_hReceiveThread = std::thread(&CKOVA_310W::ReceiveThreadProc, this);
    } catch (const std::system_error&) {
        // No thread: the flag stays set and nothing is taken from the ring.
    }
}

void CKOVA_310W::StopReceiveThread()
{
    m_bReceiving = 0;
    if (m_hReceiveThread.joinable()) {
        // Asked for from a host callback on the receive thread itself: the
        // thread ends when the callback returns; it is waited for by the next
        // start or when the camera goes.
        if (m_hReceiveThread.get_id() != std::this_thread::get_id()) {
            WakeReceiveThread();
            m_hReceiveThread.join();
            ResetFrameRing();
        }
    }
    if (m_hFrameEvent)
        m_hFrameEvent.reset();
}

CamStatus CKOVA_310W::Proc_Receive()
{
    std::shared_ptr<tarvex::platform::Event> frameEvent = LiveSessionOf(this).frameEvent;
    FrameRateMeter rate;
    if (frameEvent)
        frameEvent->Reset();
    ForgetShownFrame();
    uint32_t lastFrame = TickCountMs();
    uint8_t noBuffer = 0;

    while (m_bReceiving) {
        const uint32_t now = TickCountMs();
        uint32_t modeWidth, modeHeight;
        ResolutionModeSize(m_nResolutionMode, &modeWidth, &modeHeight);

        uint8_t* const jpeg = m_pFrameDataBuf;
        const uint32_t capacity = jpeg ? modeWidth * modeHeight * 3 / 2 : 0;
        uint32_t size = 0;
        struct timeval presentationTime {};
        const FrameRing::TakeResult taken =
            TakeFrame(jpeg ? jpeg : &noBuffer, capacity, &size, &presentationTime);

        if (taken == FrameRing::TakeResult::Empty) {
            WaitOnEmptyRing(now, lastFrame);
            continue;
        }
        if (taken == FrameRing::TakeResult::EmptySlot) {
            SleepMs(kEmptyRingPauseMs);
            continue;
        }
        lastFrame = now;
        if (!m_bLive)
            continue; // dropped: the camera is not live
        if (ShowFrame(jpeg, size, presentationTime))
            rate.Count(m_dFrameRate);
        // The next frame, if one waits, is taken at once: the ring's lock and
        // the wait are all the hand-off there is.
    }

    if (frameEvent)
        frameEvent->Set();
    return CAM_OK;
}

void CKOVA_310W::ForgetShownFrame()
{
    std::lock_guard<std::recursive_mutex> lock(m_csFrame);
    m_bNewFrame = 0;
    m_nDecodedWidth = 0;
    m_nDecodedHeight = 0;
}

void CKOVA_310W::WaitOnEmptyRing(uint32_t now, uint32_t& lastFrame)
{
    // PushFrame wakes the thread; so does a stop.
    if (WaitForFrame(EmptyRingWaitMs(now, lastFrame)))
        return;
    const uint32_t later = TickCountMs();
    if (m_bLive && later - lastFrame > kNoFrameWarningMs) {
        m_dFrameRate = 0.0;
        const auto warning = m_WarningCallBack.Get();
        if (warning.fn)
            warning.fn(m_nIndex, WARN_NO_FRAME, warning.user);
        lastFrame = later;
    }
}

bool CKOVA_310W::ShowFrame(const uint8_t* jpeg, uint32_t size, struct timeval presentationTime)
{
    std::lock_guard<std::recursive_mutex> lock(m_csFrame);
    if (!m_pDisplayBuf || !m_pFrameCopyBuf)
        return false;
    if (DecodeFrame(jpeg, &m_nWidth, &m_nHeight, size, m_pDisplayBuf, m_pFrameCopyBuf) != CAM_OK) {
        if (!m_FramePictures.HasFrame())
            ForgetShownFrame(); // the broken frame spoilt the only whole picture
        return false;
    }
    m_nDecodedWidth = m_nWidth;
    m_nDecodedHeight = m_nHeight;
    DisplayFrame(m_pDisplayBuf, m_nWidth, m_nHeight, presentationTime, m_pFrameCopyBuf);
    OnFrameDone(m_nWidth, m_nHeight, m_pDisplayBuf, m_nBitsPerPixel);
    m_bNewFrame = 1;
    return true;
}

CamStatus CKOVA_310W::DecodeFrame(const uint8_t* jpeg, uint32_t* width, uint32_t* height, uint32_t jpegSize,
                                  uint8_t* out, uint8_t* copy)
{
    if (!jpeg || !width || !height || !out || !copy)
        return CAM_ERR_NULL_POINTER;
    CInterJpeg* codec = m_ImageAlgorithm.m_pJpeg;
    if (codec == nullptr)
        return CAM_ERR_FAILED;

    uint32_t modeWidth, modeHeight;
    ResolutionModeSize(m_nResolutionMode, &modeWidth, &modeHeight);
    const size_t capacity = (size_t(modeHeight) + 2) * modeWidth * 3;

    // The frame is decoded once, straight into the picture that its first
    // reader takes: bottom row first into out when it is cropped or fetched
    // (or drawn from it); otherwise top row first into copy, for the frame
    // callback. When both are read this frame, each row also goes into copy
    // as it is decoded. A window that shows the whole frame as decoded gets
    // each row as it is decoded, while the row is in the cache, and needs no
    // picture of its own; otherwise it is drawn from copy when it can be, or
    // from out. The other picture is built from the decoded one only if
    // something reads it (m_FramePictures).
    m_FramePlan = PlanFrame(*width, *height);
    const tarvex::camera::FramePlan& plan = m_FramePlan;
    const auto picture = plan.intoDisplay ? tarvex::camera::FramePictures::Picture::Display
                                          : tarvex::camera::FramePictures::Picture::Copy;

    uint32_t w = 0, h = 0;
    // A picture that does not decode whole, or that does not fit the
    // buffers of the resolution mode, is not shown.
    tarvex::imaging::JpegRowSink rows;
    if (plan.windowByRows)
        rows = {&IGigECamera::DrawWindowRow, static_cast<IGigECamera*>(this)};
    const int status = codec->DecodeToBgr(jpeg, plan.intoDisplay ? out : copy, jpegSize, &w, &h, capacity,
                                          plan.intoDisplay ? tarvex::imaging::BgrRows::BottomUpPadded
                                                           : tarvex::imaging::BgrRows::TopDownPacked,
                                          plan.alsoCopy ? copy : nullptr, plan.alsoCopy ? capacity : 0, rows);
    if (plan.windowByRows)
        EndWindowRows(status == CAM_OK && w == *width && h == *height);
    if (status != CAM_OK) {
        // Nothing is written when the header cannot be read or the picture
        // does not fit; otherwise rows may be.
        if (status != static_cast<int>(CAM_ERR_INVALID_ARG) && w != 0 && h != 0) {
            m_FramePictures.Spoilt(picture);
            if (plan.alsoCopy)
                m_FramePictures.Spoilt(tarvex::camera::FramePictures::Picture::Copy);
        }
        return static_cast<CamStatus>(status);
    }
    if (w == 0 || h == 0)
        return CAM_ERR_FAILED;

    if (w != *width || h != *height) {
        SetupDisplay(w, h, m_nBitsPerPixel, m_hWnd);
        *width = w;
        *height = h;
    }
    if (plan.intoDisplay)
        tarvex::camera::ClearRowPadding(out, w, h);
    if (plan.alsoCopy)
        m_FramePictures.DecodedBoth(w, h);
    else
        m_FramePictures.Decoded(picture, w, h);
    SettleFramePlan(copy, w, h);
    return CAM_OK;
}

tarvex::camera::FramePlan CKOVA_310W::PlanFrame(uint32_t width, uint32_t height)
{
    tarvex::camera::FramePlan plan;
    plan.windowByRows = BeginWindowRows(width, height);
    const bool callback = m_bReceiving && m_FrameCallBack.Function() != nullptr;
    // The frame callback gets the whole frame top row first; with a region,
    // its crop comes out of the display picture.
    const bool copyWanted = !m_bRoiShow && callback;
    const bool cropWanted = m_bRoiShow && callback;
    // GetFrame is being called: it copies the display picture.
    const bool asked = std::exchange(m_FramePictures.asked, false);
    const bool drawnFromCopy = copyWanted && !asked && (plan.windowByRows || WindowDrawnFromCopy(m_nWidth));
    const bool drawnFromDisplay = !m_bDisplayOff && m_hDC != nullptr && !plan.windowByRows;
    plan.intoDisplay = !drawnFromCopy && (asked || drawnFromDisplay || cropWanted);
    plan.alsoCopy = plan.intoDisplay && copyWanted;
    return plan;
}

// ---- Stream settings over the live session. ----

namespace tarvex::wireless {
namespace {

// The index the camera knows a frame width by.
unsigned ResolutionIndex(uint32_t width)
{
    switch (width) {
    case 192: return 0;
    case 1280: return 1;
    case 1920: return 2;
    default: return 0;
    }
}

// Bit rate sent with a resolution change, by index. For 1920 x 1080 the
// camera gets twice its 1280 x 720 rate.
const char* ResolutionBitRate(unsigned index)
{
    switch (index) {
    case 1: return "5000";
    case 2: return "10000";
    default: return "250";
    }
}

void SendStreamNumber(CKOVA_310W* camera, const char* name, uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    LiveSessionOf(camera).SendStreamParameter(name, text);
}

// The requested frame size and the image size; the receive thread reads the
// image size under m_csFrame.
void StoreFrameSize(CKOVA_310W* camera, uint32_t width, uint32_t height)
{
    std::lock_guard<std::recursive_mutex> lock(camera->m_csFrame);
    camera->m_nLineWidth = width;
    camera->m_nLineCount = height;
    camera->m_nWidth = width;
    camera->m_nHeight = height;
}

// SetFrameRate and SetBitRate: only while started and live; the value is
// sent, then the stream is stopped and started again.
CamStatus SendSettingAndRestart(CKOVA_310W* camera, const char* name, uint32_t value)
{
    if (!camera->m_bStarted)
        return CAM_ERR_NOT_STARTED;
    if (!camera->m_bLive)
        return CAM_OK;
    SendStreamNumber(camera, name, value);
    camera->StopStream();
    camera->StartStream();
    return CAM_OK;
}

// The size limited to the camera's largest and rounded down to even.
void LimitFrameSize(const CKOVA_310W* camera, uint32_t& width, uint32_t& height)
{
    width = (width < camera->m_nMaxWidth ? width : camera->m_nMaxWidth) & ~1u;
    height = (height < camera->m_nMaxHeight ? height : camera->m_nMaxHeight) & ~1u;
}

} // namespace
} // namespace tarvex::wireless

CamStatus CKOVA_310W::SetFrameRate(uint32_t fps) { return SendSettingAndRestart(this, "@framerate", fps); }

CamStatus CKOVA_310W::SetBitRate(uint32_t rate) { return SendSettingAndRestart(this, "@bitrate", rate); }

CamStatus CKOVA_310W::ChangeResolution(uint32_t width, uint32_t height)
{
    const bool wasLive = m_bLive;
    LimitFrameSize(this, width, height);
    const unsigned index = ResolutionIndex(width);
    if (wasLive) {
        SendStreamNumber(this, "@resolution", index);
        StopStream();
    }
    StoreFrameSize(this, width, height);
    if (wasLive)
        StartStream();
    return CAM_OK;
}

CamStatus CKOVA_310W::SwitchResolution(uint32_t width, uint32_t height, HWND window)
{
    const bool wasLive = m_bLive;
    LimitFrameSize(this, width, height);
    const unsigned index = ResolutionIndex(width);
    if (wasLive) {
        SendStreamNumber(this, "@resolution", index);
        m_pLiveSession->SendStreamParameter("@bitrate", ResolutionBitRate(index));
        SleepMs(100);
        StopStream();
    }
    StoreFrameSize(this, width, height);
    if (window != 0)
        AttachWindow(window);
    if (wasLive)
        StartStream();
    return CAM_OK;
}
