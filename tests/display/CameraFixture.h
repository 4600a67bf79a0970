// A wireless camera for the display tests: buffers for 1920 x 1080, no
// stream (StartStream and StopStream are only counted), and a few helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "platform/DibDraw.h"
#include "wireless/Kova310W.h"

namespace tarvex::test {

// Lets a test play the receive thread's part: it sets the image size, rotation and receiving flag
// directly, fills the exposed buffers and then calls the base class's drawing code. AllocBuffers
// must run before the buffers are used. The setters lock for themselves, while FrameLock is for
// callers of the drawing methods.
class DisplayCamera : public CKOVA_310W {
public:
    // The resolution mode is set here so that it is in place before AllocBuffers. Zero() is
    // static, so it can be called before the object exists.
    DisplayCamera() : CKOVA_310W(nullptr, &Zero()) { m_nResolutionMode = 2; }

    CamStatus AllocBuffers() override
    {
        testing::internal::CaptureStdout(); // the buffer set-up prints a line
        const CamStatus r = CKOVA_310W::AllocBuffers();
        testing::internal::GetCapturedStdout();
        return r;
    }
    CamStatus StartStream() override
    {
        ++starts;
        return CAM_OK;
    }
    CamStatus StopStream() override
    {
        ++stops;
        return CAM_OK;
    }

    void SetImage(uint32_t width, uint32_t height, uint32_t bitsPerPixel)
    {
        std::lock_guard<std::recursive_mutex> lock(m_csFrame);
        m_nWidth = width;
        m_nHeight = height;
        m_nBitsPerPixel = bitsPerPixel;
    }
    void SetRotation(int rotation)
    {
        std::lock_guard<std::recursive_mutex> lock(m_csFrame);
        m_nRotation = rotation;
    }
    // Stands in for a running receive thread; without it DisplayFrame makes no frame callback.
    void SetReceiving(bool on) { m_bReceiving = on ? 1 : 0; }

    uint8_t* DisplayBuffer() { return m_pDisplayBuf; }
    uint8_t* CopyBuffer() { return m_pFrameCopyBuf; }
    uint8_t* RoiBuffer() { return m_pRoiBuf; }
    const BITMAPINFO* Bitmap() const { return m_pBitmapInfo; }
    std::recursive_mutex& FrameLock() { return m_csFrame; }

    int starts = 0;
    int stops = 0;

private:
    static const DiscoveryRecord& Zero()
    {
        // Built on first use and kept until the program ends, so the pointer given to the base
        // class stays valid.
        static const DiscoveryRecord record{};
        return record;
    }
};

} // namespace tarvex::test
