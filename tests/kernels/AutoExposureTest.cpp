// Auto exposure driven frame by frame through a test camera.
#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "Reference.h"
#include "TestFrames.h"
#include "imaging/AutoExposureKernels.h"
#include "imaging/ImageAlgorithm.h"

namespace {

using kt::Bytes;

// Stands in for the owning camera: converts lines to an exposure the way a
// camera's line timing would (a fixed part plus a part per line) and records
// every exposure written and every callback.
struct TestCamera {
    std::vector<uint32_t> linesAsked;
    std::vector<uint32_t> written;

    uint32_t LinesToExposure(uint32_t lines)
    {
        linesAsked.push_back(lines);
        return lines * 12 + 7;
    }
    void SetExposure(uint32_t exposure) { written.push_back(exposure); }
};

struct CallbackLog {
    struct Call {
        uint32_t exposure;
        int reserved;
    };
    std::vector<Call> calls;
    static void Record(uint32_t exposure, int reserved, void* user)
    {
        static_cast<CallbackLog*>(user)->calls.push_back({exposure, reserved});
    }
};

class AutoExposure : public testing::Test {
protected:
    // One frame through the step, with the camera's part of it as the
    // camera's frame processing does it; returns the frame as it came out.
    Bytes Step(uint8_t fill, uint32_t w = 320, uint32_t h = 240)
    {
        Bytes frame(size_t(w) * h, fill);
        const CImageAlgorithm::AeStepResult step = algo.AutoExposureStep(w, h, frame.data());
        if (step.measured) {
            const uint32_t exposure = camera.LinesToExposure(step.lines);
            if (step.changed)
                camera.SetExposure(exposure);
            algo.EndAutoExposureStep(exposure);
        }
        return frame;
    }

    TestCamera camera;
    CallbackLog log;
    CImageAlgorithm algo;
};

TEST_F(AutoExposure, OneShotRunMeasuresEveryFourthFrameAndReportsAtTheEnd)
{
    algo.m_bAeMarker = 0;
    ASSERT_EQ(CAM_OK, algo.StartAutoExposure(100, 0, 1, CallbackLog::Record, &log));

    // After construction the countdown is 5: frames 1 to 4 are not measured.
    for (int i = 0; i < 4; ++i)
        Step(0);
    EXPECT_TRUE(camera.written.empty());
    // Frame 5, all black: every t fits, lines become 179 x 100.
    Step(0);
    ASSERT_EQ(1u, camera.written.size());
    EXPECT_EQ(17900, algo.m_nAeLines.load());
    EXPECT_EQ(17900u * 12 + 7, camera.written[0]);
    EXPECT_EQ(4, algo.m_nAeCountdown.load());

    // The next measurement falls on the fourth frame after that one. A white
    // 320 x 240 frame measures 19200 x 255 / 19201 = 254.
    for (int i = 0; i < 3; ++i)
        Step(255);
    EXPECT_EQ(1u, camera.written.size());
    Step(255);
    ASSERT_EQ(2u, camera.written.size());
    EXPECT_EQ(ref::AeLines(1, 17900, 254, 254, 254), algo.m_nAeLines.load());
    EXPECT_TRUE(log.calls.empty()) << "no callback while the run goes on";

    // Frames at the target level end the run at the next measurement: no
    // exposure is written, the callback gets the exposure of the final lines.
    const int finalLines = algo.m_nAeLines.load();
    algo.m_Window[0] = 0, algo.m_Window[1] = 0, algo.m_Window[2] = 320, algo.m_Window[3] = 240;
    for (int i = 0; i < 4; ++i)
        Step(160);
    EXPECT_EQ(2u, camera.written.size());
    EXPECT_EQ(0, algo.m_bAeRunning.load());
    EXPECT_EQ(1, algo.m_nAeCountdown.load());
    EXPECT_EQ(finalLines, algo.m_nAeLines.load());
    for (int v : algo.m_Window)
        EXPECT_EQ(-1, v);
    ASSERT_EQ(1u, log.calls.size());
    EXPECT_EQ(uint32_t(finalLines) * 12 + 7, log.calls[0].exposure);
    EXPECT_EQ(0, log.calls[0].reserved);

    // Idle now: frames pass untouched.
    EXPECT_EQ(Bytes(320 * 240, 0), Step(0));
    EXPECT_EQ(2u, camera.written.size());

    // A run started after the end measures on its first frame.
    ASSERT_EQ(CAM_OK, algo.StartAutoExposure(50, 0, 1, CallbackLog::Record, &log));
    Step(0);
    EXPECT_EQ(3u, camera.written.size());
    EXPECT_EQ(179 * 50, algo.m_nAeLines.load());
}

TEST_F(AutoExposure, MarkerBlinksInsideItsSquareOnly)
{
    ASSERT_EQ(CAM_OK, algo.StartAutoExposure(100, 1, 1, nullptr, nullptr));
    const uint32_t w = 200, h = 150;
    // Countdown 5 -> 4 (even, +100), 3 (odd, +200: 100 wraps to 44), ...
    const uint8_t want[] = {200, 44, 200, 44};
    for (uint8_t inside : want) {
        const Bytes frame = Step(100, w, h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const bool in = y >= 50 && y <= 99 && x >= w - 100 && x <= w - 51;
                ASSERT_EQ(in ? inside : 100, frame[y * w + x]) << x << "," << y;
            }
    }
}

TEST_F(AutoExposure, MarkerStaysInsideSmallFrames)
{
    // Exact-size buffers: the sanitizer build catches any write outside.
    for (const auto& s : {std::pair{0u, 0u}, std::pair{10u, 10u}, std::pair{60u, 60u}, std::pair{120u, 70u},
                          std::pair{99u, 120u}, std::pair{51u, 51u}}) {
        for (int countdown : {3, 4}) {
            const uint32_t w = s.first, h = s.second;
            Bytes frame(size_t(w) * h, 10);
            tarvex::imaging::DrawAeMarker(frame.data(), w, h, countdown);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    const bool in = y >= 50 && y <= 99 && int64_t(x) >= int64_t(w) - 100 &&
                                    int64_t(x) <= int64_t(w) - 51;
                    ASSERT_EQ(in ? (countdown & 1 ? 210 : 110) : 10, frame[y * w + x])
                        << w << "x" << h << " at " << x << "," << y;
                }
        }
    }
}

TEST_F(AutoExposure, ContinuousModeMeasuresForeverWithoutCallback)
{
    algo.m_bAeMarker = 0;
    algo.m_pfnAeCallBack = CallbackLog::Record;
    algo.m_pAeUser = &log;
    algo.SetAutoExposureMode(100, 1, 1, camera.LinesToExposure(100));
    EXPECT_TRUE(log.calls.empty());
    // Countdown 5 from construction, then every fourth frame.
    int measured = 0;
    for (int frame = 1; frame <= 21; ++frame) {
        const size_t before = camera.linesAsked.size();
        Step(frame % 8 < 4 ? 160 : 0); // alternately on target and dark
        if (camera.linesAsked.size() != before) {
            ++measured;
            EXPECT_TRUE((frame - 5) % 4 == 0) << "measured on frame " << frame;
        }
    }
    EXPECT_EQ(5, measured);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(1, algo.m_bAeContinuous.load());
}

TEST_F(AutoExposure, SetModeWithoutContinuousReportsAndRearms)
{
    algo.m_pfnAeCallBack = CallbackLog::Record;
    algo.m_pAeUser = &log;
    algo.SetAutoExposureMode(83, 0, 2, camera.LinesToExposure(83));
    EXPECT_EQ(1, algo.m_nAeCountdown.load());
    EXPECT_EQ(2, algo.m_nAeLevel.load());
    EXPECT_EQ(83, algo.m_nAeLines.load());
    ASSERT_EQ(1u, log.calls.size());
    EXPECT_EQ(83u * 12 + 7, log.calls[0].exposure);
}

TEST_F(AutoExposure, StartIsRefusedWhileWhiteBalanceIsPendingAndStopsWithoutCallback)
{
    algo.m_bAwbPending = 1;
    EXPECT_EQ(CAM_ERR_BUSY, algo.StartAutoExposure(100, 0, 1, CallbackLog::Record, &log));
    EXPECT_EQ(0, algo.m_bAeRunning.load());
    EXPECT_EQ(1, algo.m_bAeMarker.load());
    algo.m_bAwbPending = 0;

    ASSERT_EQ(CAM_OK, algo.StartAutoExposure(100, 0, 1, CallbackLog::Record, &log));
    Step(0);
    ASSERT_EQ(CAM_OK, algo.StartAutoExposure(100, 0, 0, CallbackLog::Record, &log));
    for (int i = 0; i < 8; ++i)
        Step(0);
    EXPECT_TRUE(camera.written.empty());
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(AutoExposure, LinesNeverStickAtZeroNorOverflow)
{
    algo.m_bAeMarker = 0;
    algo.m_nAeCountdown = 1;
    // Started at 0 lines on black frames: the count climbs off 0.
    ASSERT_EQ(CAM_OK, algo.StartAutoExposure(0, 0, 1, nullptr, nullptr));
    Step(0);
    EXPECT_EQ(1, algo.m_nAeLines.load());
    for (int i = 0; i < 4; ++i)
        Step(0);
    EXPECT_EQ(179, algo.m_nAeLines.load());
    // Black frames multiply the count by 179 each time; it stops at INT_MAX.
    for (int i = 0; i < 40; ++i)
        Step(0);
    EXPECT_EQ(INT_MAX, algo.m_nAeLines.load());
    EXPECT_EQ(uint32_t(INT_MAX), camera.linesAsked.back());
}

TEST(AutoExposureLines, ComputeMatchesExactArithmetic)
{
    CImageAlgorithm algo;
    std::mt19937 rng(3);
    for (int level : {0, 1, 2, 7}) {
        algo.m_nAeLevel = level;
        for (int i = 0; i < 3000; ++i) {
            const int lines = i < 1000 ? int(rng() % 40000) : int(rng() % INT_MAX);
            const int r = int(rng() % 256), g = int(rng() % 256), b = int(rng() % 256);
            const int64_t want = std::min<int64_t>(ref::AeLines(level, lines, r, g, b), INT_MAX);
            ASSERT_EQ(want, algo.ComputeAeLines(lines, r, g, b))
                << "level " << level << " lines " << lines << " means " << r << "," << g << "," << b;
        }
    }
}

TEST(AutoExposureMeasure, MeansMatchReference)
{
    for (const auto& s : {std::pair{320u, 240u}, std::pair{321u, 241u}, std::pair{640u, 480u},
                          std::pair{1920u, 1080u}, std::pair{7u, 5u}, std::pair{1u, 1u}}) {
        for (uint32_t pattern = 1; pattern <= 4; ++pattern) {
            const Bytes frame = kt::RandomFrame(size_t(s.first) * s.second, pattern + s.first);
            const int32_t unset[4] = {-1, -1, -1, -1};
            const auto got = tarvex::imaging::MeasureAe(frame.data(), s.first, s.second, unset, pattern);
            uint32_t r, g, b;
            ref::AeMeans(frame, s.first, s.second, pattern, r, g, b);
            EXPECT_EQ(r, got.r);
            EXPECT_EQ(g, got.g);
            EXPECT_EQ(b, got.b);
        }
    }
}

TEST(AutoExposureMeasure, WindowIsHeldInsideTheFrame)
{
    const Bytes frame(64 * 48, 100);
    const int32_t beyond[4] = {60, 40, 100000, 100000};
    // Cells from (60, 40) inside 64 x 48: 2 x 4 = 8 cells, 800 / 9 = 88.
    auto m = tarvex::imaging::MeasureAe(frame.data(), 64, 48, beyond, 3);
    EXPECT_EQ(88u, m.r);
    const int32_t empty[4] = {70, 50, 80, 60};
    m = tarvex::imaging::MeasureAe(frame.data(), 64, 48, empty, 3);
    EXPECT_EQ(0u, m.r);
}

} // namespace
