// The live view through the exports against GStreamer's RTSP server on
// loopback (videotestsrc ! jpegenc ! rtpjpegpay): a camera that sends
// standard RFC 2435 frames (scan data, its tables in the RTP/JPEG header),
// at 720p and at 4K (wider than the 2040 pixels the header can say, so the
// size comes from the description). Every delivered picture shows the
// colour bars in their order.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "GstTestServer.h"
#include "tarvex.h"

namespace {

// The bars across the top of the test picture, left to right, as which of
// red, green and blue are lit: white, yellow, cyan, green, magenta, red,
// blue.
constexpr struct {
    bool r, g, b;
} kBars[7] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}};

// True when the picture (24-bit BGR, top row first) shows the bars in order,
// looked at in the middle of each bar a quarter of the way down.
bool ShowsTheBars(const uint8_t* bgr, uint32_t width, uint32_t height)
{
    const size_t y = height / 4;
    for (unsigned i = 0; i < 7; ++i) {
        const size_t x = (2 * i + 1) * size_t(width) / 14;
        const uint8_t* p = bgr + (y * width + x) * 3;
        const auto lit = [](uint8_t v) { return v > 128; };
        if (lit(p[2]) != kBars[i].r || lit(p[1]) != kBars[i].g || lit(p[0]) != kBars[i].b)
            return false;
        const auto dark = [](uint8_t v) { return v < 64; };
        if ((!kBars[i].r && !dark(p[2])) || (!kBars[i].g && !dark(p[1])) || (!kBars[i].b && !dark(p[0])))
            return false;
    }
    return true;
}

struct Delivered {
    std::mutex mutex;
    size_t frames = 0;
    size_t withoutBars = 0;
    uint32_t width = 0, height = 0;
    bool sizeChanged = false;
    std::chrono::steady_clock::time_point last;

    static void Callback(uint8_t* image, FrameInfo* info, void* user)
    {
        auto* self = static_cast<Delivered*>(user);
        const bool bars = ShowsTheBars(image, info->width, info->height);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (self->frames > 0 && (info->width != self->width || info->height != self->height))
            self->sizeChanged = true;
        ++self->frames;
        self->withoutBars += !bars;
        self->width = info->width;
        self->height = info->height;
        self->last = std::chrono::steady_clock::now();
    }
};

struct Served {
    const char* name;
    int width, height, fps, frames;
};

class GstLiveView : public testing::TestWithParam<Served> {};

TEST_P(GstLiveView, PicturesArriveWithTheColourBarsInOrder)
{
    const Served& s = GetParam();
    GstTestServer server(s.width, s.height, s.fps, s.frames);
    if (server.missing())
        GTEST_SKIP() << server.missingWhat();
    ASSERT_GT(server.port(), 0) << "the GStreamer test server did not start";

    testing::internal::CaptureStdout();
    ASSERT_EQ(KZ_InitRes(1), CAM_OK);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(KZ_InitCamera(0, inet_addr("127.0.0.1"), uint16_t(server.port())), CAM_OK);
    Delivered delivered;
    ASSERT_EQ(KZ_SetFrameCallBack(0, &Delivered::Callback, &delivered), CAM_OK);
    ASSERT_EQ(KZ_LiveStart(0), CAM_OK);

    // Until every frame sent has come (the server sends all it makes but the
    // one its preroll takes), or none has come for a good while after the
    // last (the stream has ended and some were lost).
    const size_t sent = size_t(s.frames) - 1;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto limit = std::chrono::seconds(20 + 3 * s.frames / s.fps);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(delivered.mutex);
            if (delivered.frames >= sent)
                break;
            if (delivered.frames > 0 && Clock::now() - delivered.last > std::chrono::seconds(5))
                break;
        }
        if (Clock::now() - start > limit)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(KZ_LiveStop(0), CAM_OK);
    EXPECT_EQ(KZ_UnInitRes(), CAM_OK);

    std::lock_guard<std::mutex> lock(delivered.mutex);
    std::printf("%s: %zu of %zu frames sent were delivered\n", s.name, delivered.frames, sent);
    RecordProperty("delivered", int(delivered.frames));
    RecordProperty("sent", int(sent));
    EXPECT_GE(delivered.frames, 5u) << "of " << sent << " sent";
    EXPECT_EQ(delivered.width, uint32_t(s.width));
    EXPECT_EQ(delivered.height, uint32_t(s.height));
    EXPECT_FALSE(delivered.sizeChanged);
    EXPECT_EQ(delivered.withoutBars, 0u) << "pictures without the colour bars in order";
}

INSTANTIATE_TEST_SUITE_P(Sizes, GstLiveView,
                         testing::Values(Served{"HD720", 1280, 720, 30, 90}, Served{"UHD4K", 3840, 2160, 15, 45}),
                         [](const testing::TestParamInfo<Served>& info) { return std::string(info.param.name); });

} // namespace
