// The live-view exports over the library's own cameras and event loops:
// the missing-camera rule, a simulated camera's pictures in the host's frame
// callback, stream settings and stop through the exports, and a tear-down
// while cameras are live.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "../rtsp/RtspTestSupport.h"
#include "LiveRig.h"
#include "LoopbackCamera.h"
#include "api/LibraryObjects.h"
#include "camsim/Pattern.h"
#include "tarvex.h"
#include "wireless/KovaLiveSession.h"

namespace {

using namespace livetest;
using tarvex::camsim::CameraConfig;
using tarvex::testsupport::LoopbackCamera;

void IgnoreWarning(int, int, void*) {}

// Each export is wrapped as a call that takes just an index, so one loop covers them all. The list
// runs twice: before KZ_InitRes, when even index 0 has no camera, and after KZ_InitRes(1), when
// index 1 is the first one past the end.
TEST(LiveExports, MissingCameraAnswers21)
{
    const std::function<CamStatus(int32_t)> exports[] = {
        [](int32_t i) { return KZ_LiveStart(i); },
        [](int32_t i) { return KZ_LiveStop(i); },
        [](int32_t i) { return KZ_ReConnect(i); },
        [](int32_t i) {
            // The -1 shows whether the call wrote to its output: a failed call has to leave it
            // untouched, and 0 could not be told from the rate of a camera that is not live.
            float fps = -1;
            const CamStatus r = KZ_GetCameraFrameRate(i, &fps);
            EXPECT_EQ(fps, -1.0f);
            return r;
        },
        [](int32_t i) { return KZ_SetWarningCallBack(i, IgnoreWarning, nullptr); },
        [](int32_t i) { return KZ_SetFrameRate(i, 10); },
        [](int32_t i) { return KZ_SetBitRate(i, 10); },
    };
    for (size_t e = 0; e < std::size(exports); ++e) {
        EXPECT_EQ(exports[e](0), CAM_ERR_NO_CAMERA) << "export " << e << " before KZ_InitRes";
        EXPECT_EQ(exports[e](-1), CAM_ERR_NO_CAMERA) << "export " << e;
    }
    testing::internal::CaptureStdout();
    ASSERT_EQ(KZ_InitRes(1), CAM_OK);
    testing::internal::GetCapturedStdout();
    for (size_t e = 0; e < std::size(exports); ++e) {
        EXPECT_EQ(exports[e](1), CAM_ERR_NO_CAMERA) << "export " << e;
        EXPECT_EQ(exports[e](-1), CAM_ERR_NO_CAMERA) << "export " << e;
    }
    // A camera that is not live: settings do nothing, the rate reads 0.
    float fps = -1;
    // Here fps starts at -1 again, so reading 0 proves that the export stored a value.
    EXPECT_EQ(KZ_GetCameraFrameRate(0, &fps), CAM_OK);
    EXPECT_EQ(fps, 0.0f);
    EXPECT_EQ(KZ_SetFrameRate(0, 10), CAM_OK);
    EXPECT_EQ(KZ_SetWarningCallBack(0, IgnoreWarning, nullptr), CAM_OK);
    EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
}

// Frames the host's callback got, with their pattern codes.
struct Delivered {
    std::mutex mutex;
    // An entry is empty when no pattern could be read from that frame, so bad frames are counted
    // as well and the test can reject them.
    std::vector<std::optional<tarvex::camsim::PatternCode>> codes;
    uint32_t width = 0, height = 0;

    static void Callback(uint8_t* image, FrameInfo* info, void* user)
    {
        auto* self = static_cast<Delivered*>(user);
        // The stride is width * 3, rows without padding: 960 bytes for 320 pixels. The pattern is
        // read before the lock is taken, so a waiting test thread is held up just for the
        // bookkeeping.
        const auto code =
            tarvex::camsim::ReadPattern(image, int(info->width), int(info->height), size_t(info->width) * 3);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->codes.push_back(code);
        self->width = info->width;
        self->height = info->height;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return codes.size();
    }
};

TEST(LiveExports, PicturesReachTheFrameCallbackAndSettingsRestartTheStream)
{
    LoopbackCamera sim(SmallCamera());
    ASSERT_TRUE(sim.ok()) << sim.error();
    testing::internal::CaptureStdout();
    ASSERT_EQ(KZ_InitRes(1), CAM_OK);
    testing::internal::GetCapturedStdout();
    CKOVA_310W* camera = Connect(0, sim.address());
    ASSERT_NE(camera, nullptr);

    Delivered delivered;
    ASSERT_EQ(KZ_SetFrameCallBack(0, &Delivered::Callback, &delivered), CAM_OK);
    ASSERT_EQ(KZ_LiveStart(0), CAM_OK);
    ASSERT_TRUE(WaitUntil([&] { return delivered.Count() >= 30; }, 10000)) << delivered.Count();
    {
        std::lock_guard<std::mutex> lock(delivered.mutex);
        EXPECT_EQ(delivered.width, 320u);
        EXPECT_EQ(delivered.height, 176u);
        int last = -1;
        for (const auto& code : delivered.codes) {
            ASSERT_TRUE(code.has_value());
            EXPECT_GT(int(code->frame), last);
            last = code->frame;
        }
    }
    float fps = 0;
    ASSERT_TRUE(WaitUntil([&] {
        KZ_GetCameraFrameRate(0, &fps);
        return fps > 0;
    }, 5000));
    EXPECT_GT(fps, 5.0f);
    EXPECT_LT(fps, 60.0f);

    ASSERT_EQ(KZ_SetFrameRate(0, 10), CAM_OK);
    const auto params = sim->StreamParameters();
    ASSERT_FALSE(params.empty());
    EXPECT_EQ(params.back().name, "@framerate");
    EXPECT_EQ(params.back().value, "10");
    const size_t before = delivered.Count();
    ASSERT_TRUE(WaitUntil([&] { return delivered.Count() >= before + 10; }, 10000)) << "the stream comes back";

    ASSERT_TRUE(WaitUntil([&] { return camera->m_bLive.load() == 1; }, 3000));
    ASSERT_EQ(KZ_SetBitRate(0, 3000), CAM_OK);
    EXPECT_EQ(sim->StreamParameters().back().name, "@bitrate");
    EXPECT_EQ(sim->StreamParameters().back().value, "3000");

    const size_t teardowns = [&] {
        size_t n = 0;
        for (const auto& r : sim->RtspLog())
            n += r.method == "TEARDOWN";
        return n;
    }();
    ASSERT_TRUE(WaitUntil([&] { return camera->m_pLiveSession->m_bSetupDone.load() == 1; }, 3000));
    ASSERT_EQ(KZ_LiveStop(0), CAM_OK);
    EXPECT_TRUE(sim->WaitForRtsp("TEARDOWN", 2000, teardowns + 1));
    EXPECT_FALSE(camera->m_bLive);

    // Reconnect after the stop brings the pictures back.
    EXPECT_EQ(KZ_ReConnect(0), CAM_OK);
    const size_t stopped = delivered.Count();
    ASSERT_TRUE(WaitUntil([&] { return delivered.Count() >= stopped + 10; }, 10000));

    EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
    EXPECT_FALSE(MapsHoldCamera(camera)) << "torn down (the pointer is only compared)";
}

// The ways a camera may carry its pictures in RTP/JPEG, each played through
// the exports: the pictures reach the callback whole, in order, at their
// size.
struct FrameStyle {
    const char* name;
    bool standard = false;       // RFC 2435 scan data, tables in the header
    bool prefix20 = false;       // the camera's 20 bytes before its JPEG
    int width = 320, height = 176;
    const char* streamFrom = ""; // another address of the camera's own
    unsigned restart = 0;        // JPEGs with this restart interval (MCUs)
    bool yuv422 = false;         // JPEGs with 4:2:2 sampling, not 4:2:0
};

// The simulator's picture of each frame, encoded with the sampling and the
// restart interval the style asks for.
tarvex::camsim::FrameProvider EncodedAs(const FrameStyle& style)
{
    return [style](uint32_t frame, uint8_t channel) {
        const auto image = tarvex::camsim::MakePatternImage(style.width, style.height, {uint16_t(frame), channel});
        std::vector<uint8_t> rgb(size_t(style.width) * style.height * 3);
        for (int y = 0; y < style.height; ++y) {
            for (int x = 0; x < style.width; ++x) {
                const uint8_t* p = image.pixels.data() + size_t(y) * image.stride + size_t(x) * 3;
                uint8_t* q = rgb.data() + (size_t(y) * style.width + x) * 3;
                q[0] = p[2];
                q[1] = p[1];
                q[2] = p[0];
            }
        }
        return rtsptest::EncodeJpeg(rgb, unsigned(style.width), unsigned(style.height), 85, 2, style.yuv422 ? 1 : 2,
                                    style.restart);
    };
}

class LiveStyles : public testing::TestWithParam<FrameStyle> {};

TEST_P(LiveStyles, PicturesReachTheFrameCallbackWholeAndInOrder)
{
    const FrameStyle& style = GetParam();
    CameraConfig config = SmallCamera();
    config.width = style.width;
    config.height = style.height;
    config.streamAddress = style.streamFrom;
    LoopbackCamera sim(config);
    ASSERT_TRUE(sim.ok()) << sim.error();
    tarvex::camsim::StreamOptions options;
    options.standardRtpJpeg = style.standard;
    options.prefix20 = style.prefix20;
    sim->SetStreamOptions(options);
    if (style.restart != 0 || style.yuv422)
        sim->SetFrameProvider(EncodedAs(style));
    testing::internal::CaptureStdout();
    ASSERT_EQ(KZ_InitRes(1), CAM_OK);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(Connect(0, sim.address()), nullptr);

    Delivered delivered;
    ASSERT_EQ(KZ_SetFrameCallBack(0, &Delivered::Callback, &delivered), CAM_OK);
    ASSERT_EQ(KZ_LiveStart(0), CAM_OK);
    EXPECT_TRUE(WaitUntil([&] { return delivered.Count() >= 10; }, 20000))
        << delivered.Count() << " of " << sim->framesSent() << " frames sent";
    {
        std::lock_guard<std::mutex> lock(delivered.mutex);
        EXPECT_EQ(delivered.width, uint32_t(style.width));
        EXPECT_EQ(delivered.height, uint32_t(style.height));
        int last = -1;
        for (const auto& code : delivered.codes) {
            ASSERT_TRUE(code.has_value()) << "a picture without the pattern";
            EXPECT_GT(int(code->frame), last);
            last = code->frame;
        }
    }
    EXPECT_EQ(KZ_LiveStop(0), CAM_OK);
    EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
}

INSTANTIATE_TEST_SUITE_P(
    RtpJpeg, LiveStyles,
    testing::Values(FrameStyle{"CameraJpeg"}, FrameStyle{"CameraJpegAfterItsTwentyBytes", false, true},
                    FrameStyle{"StandardScanData", true}, FrameStyle{"StandardScanDataWiderThan2040", true, false, 2560, 96},
                    FrameStyle{"StandardScanDataFromTheNamedSource", true, false, 320, 176, "127.0.0.77"},
                    FrameStyle{"StandardScanDataWithRestartMarkers", true, false, 320, 176, "", 4},
                    FrameStyle{"StandardScanData422", true, false, 320, 176, "", 0, true}),
    [](const testing::TestParamInfo<FrameStyle>& info) { return std::string(info.param.name); });

TEST(LiveExports, TearDownWhileCamerasAreLiveClosesEverySession)
{
    LoopbackCamera simA(SmallCamera());
    LoopbackCamera simB(SmallCamera());
    ASSERT_TRUE(simA.ok()) << simA.error();
    ASSERT_TRUE(simB.ok()) << simB.error();
    testing::internal::CaptureStdout();
    ASSERT_EQ(KZ_InitRes(2), CAM_OK);
    testing::internal::GetCapturedStdout();
    CKOVA_310W* a = Connect(0, simA.address());
    CKOVA_310W* b = Connect(1, simB.address());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(KZ_LiveStart(0), CAM_OK);
    ASSERT_EQ(KZ_LiveStart(1), CAM_OK);
    ASSERT_TRUE(simA->WaitForRtsp("PLAY", 3000));
    ASSERT_TRUE(simB->WaitForRtsp("PLAY", 3000));

    // The second camera is stopped after every event loop has ended: the
    // host's thread closes its session itself.
    EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
    {
        std::lock_guard<std::mutex> lock(tarvex::wireless::g_RtspMapsMutex);
        EXPECT_TRUE(g_RtspClientMap.empty());
        EXPECT_TRUE(g_SetupIterMap.empty());
    }
    EXPECT_TRUE(simA->WaitForRtsp("TEARDOWN", 2000));
    EXPECT_TRUE(WaitUntil([&] { return !simB->playing(); }, 3000)) << "the second camera's session is gone";
}

} // namespace
