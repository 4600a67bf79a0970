// The display exports: a missing camera, and a real X11 window given through
// KZ_SetNewHwnd.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "api/CameraManager.h"
#include "camera/GigECamera.h"
#include "tarvex.h"
// Xlib's macros (None, Status, ...) only after the library's own headers.
#include "XvfbServer.h"

namespace {

// Checks the exported display calls by camera index and then follows one frame to real pixels. A
// single table of calls is run with indexes that have no camera, before, during and after
// KZ_InitRes. The window test then fills a camera's display buffer, calls DisplayFrame directly
// and reads the result back from the X server. KZ_InitRes must come before the window, callback
// and position calls.
void NoFrame(uint8_t*, FrameInfo*, void*) {}
void NoDraw(HDC, int, void*) {}

TEST(DisplayExports, MissingCameraAnswers21)
{
    uint32_t a = 0, b = 0, c = 0, d = 0;
    uint8_t buffer[16] = {};
    const std::vector<std::pair<const char*, std::function<CamStatus(int32_t)>>> exports = {
        {"KZ_SetFrameCallBack", [](int32_t i) { return KZ_SetFrameCallBack(i, NoFrame, nullptr); }},
        {"KZ_UserDrawCallBack", [](int32_t i) { return KZ_UserDrawCallBack(i, NoDraw, nullptr); }},
        {"KZ_SetNewHwnd", [](int32_t i) { return KZ_SetNewHwnd(i, nullptr); }},
        {"KZ_SetVideoWindowPos", [](int32_t i) { return KZ_SetVideoWindowPos(i, 0, 0, 10, 10); }},
        {"KZ_MCResolutionShow", [](int32_t i) { return KZ_MCResolutionShow(i, 1); }},
        {"KZ_IsMCResolutionShow", [&](int32_t i) { return KZ_IsMCResolutionShow(i, &a); }},
        {"KZ_SetMCResolution", [](int32_t i) { return KZ_SetMCResolution(i, 0, 0, 10, 10); }},
        {"KZ_GetMCResolution", [&](int32_t i) { return KZ_GetMCResolution(i, &a, &b, &c, &d); }},
        {"KZ_GetFrame", [&](int32_t i) { return KZ_GetFrame(i, buffer); }},
    };
    auto checkAll = [&](int32_t index) {
        for (const auto& [name, call] : exports)
            EXPECT_EQ(call(index), CAM_ERR_NO_CAMERA) << name << " index " << index;
    };

    // Index 0 answers only between KZ_InitRes and KZ_UnInitRes, so it is tried here and again at
    // the end.
    checkAll(0); // before KZ_InitRes
    checkAll(-1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(KZ_InitRes(1), CAM_OK);
    testing::internal::GetCapturedStdout();
    // One camera was created, so 1 is the first index past the end.
    checkAll(1);
    checkAll(-1);
    // The contrast for the table: index 0 now succeeds, so the refusals depend on the index.
    EXPECT_EQ(KZ_SetMCResolution(0, 0, 0, 10, 10), CAM_OK) << "the camera that exists answers";
    EXPECT_EQ(KZ_GetFrame(0, buffer), CAM_ERR_FAILED);
    EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
    checkAll(0);
}

struct Overlay {
    int calls = 0;
};

// Draws a small green square at the top-left through the record it gets.
void DrawOverlay(HDC dc, int, void* user)
{
    // Counted before the kind check, so a call with another kind of context still shows in the
    // count.
    ++static_cast<Overlay*>(user)->calls;
    if (dc->kind != TARVEX_DC_X11)
        return;
    auto* display = static_cast<Display*>(dc->display);
    XSetForeground(display, static_cast<GC>(dc->gc), 0x00FF00);
    XFillRectangle(display, dc->window, static_cast<GC>(dc->gc), 0, 0, 3, 3);
}

// Gives each picture position its own colour, x in green and y in blue: (5, 7) is 0x000507. Both
// must stay below 256, which holds for 192 x 108.
uint32_t Colour(int x, int y)
{
    return (static_cast<uint32_t>(x) << 8) | static_cast<uint32_t>(y);
}

TEST(DisplayExports, RealWindowShowsTheFrame)
{
    // Declared before the host window, so DISPLAY is set when the window connects and the server
    // is stopped after the window goes.
    tarvex::test::XvfbServer server;
    if (!server.running())
        GTEST_SKIP() << "Xvfb is not available: X11 drawing not tested";
    tarvex::test::HostWindow host(256, 160);
    ASSERT_NE(host.window(), 0u);

    testing::internal::CaptureStdout();
    ASSERT_EQ(KZ_InitRes(1), CAM_OK);
    testing::internal::GetCapturedStdout();
    IGigECamera* camera = g_CameraManager.GetCamera(0);
    ASSERT_NE(camera, nullptr);
    const HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(host.window()));
    ASSERT_EQ(KZ_SetNewHwnd(0, hwnd), CAM_OK);
    Overlay overlay;
    ASSERT_EQ(KZ_UserDrawCallBack(0, DrawOverlay, &overlay), CAM_OK);
    // The destination has the size of the frame, so pixels map one to one, and its offset leaves a
    // margin to check.
    ASSERT_EQ(KZ_SetVideoWindowPos(0, 20, 10, 192, 108), CAM_OK);

    // The wireless camera starts at 192 x 108: a bottom-up 24-bit frame.
    const int W = 192, H = 108;
    // The fill below relies on this width: 192 * 3 = 576 bytes is a multiple of 4, so rows have no
    // padding.
    ASSERT_EQ(camera->m_nWidth, uint32_t(W));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint32_t c = Colour(x, H - 1 - y); // memory row y is picture row H - 1 - y
            uint8_t* p = camera->m_pDisplayBuf + (y * W + x) * 3;
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c >> 16);
        }
    {
        std::lock_guard<std::recursive_mutex> lock(camera->m_csFrame);
        camera->DisplayFrame(camera->m_pDisplayBuf, W, H, timeval{0, 0}, camera->m_pFrameCopyBuf);
    }

    EXPECT_EQ(overlay.calls, 1);
    for (int y = 0; y < H; y += 7)
        for (int x = 0; x < W; x += 5)
            ASSERT_EQ(host.Pixel(20 + x, 10 + y), Colour(x, y)) << x << "," << y;
    // The sampling steps end at column 190 and row 105, so the last corner (191, 107) needs its
    // own check.
    EXPECT_EQ(host.Pixel(20 + W - 1, 10 + H - 1), Colour(W - 1, H - 1));
    EXPECT_EQ(host.Pixel(19, 10), 0u) << "nothing outside the destination";
    EXPECT_EQ(host.Pixel(1, 1), 0x00FF00u) << "the host's drawing on top";

    EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
}

} // namespace
