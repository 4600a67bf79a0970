// KZ_InitRes and KZ_UnInitRes: the cameras, their tables and event loops,
// refusals, and a tear-down that leaves no thread or descriptor behind.
#include "LifecycleCycles.h"

namespace {

using namespace lifecycle_test;

// Runs each test against the library's global registry and tables. The thread count is taken
// before anything is built, and TearDown can call KZ_UnInitRes unconditionally because that also
// succeeds when nothing was built.
class Lifecycle : public testing::Test {
protected:
    size_t threadsBefore = 0;
    void SetUp() override
    {
        threadsBefore = BaselineThreadCount();
        // Cameras left by an earlier test would make InitRes answer CAM_ERR_BUSY. A fatal failure
        // in SetUp skips the test body.
        ASSERT_EQ(g_CameraManager.GetCameraCount(), 0);
    }
    void TearDown() override { KZ_UnInitRes(); }
};

TEST_F(Lifecycle, InitResBuildsIndexedCamerasWithPortsModeAndRunningLoops)
{
    ASSERT_EQ(InitRes(3), CAM_OK);
    ASSERT_EQ(g_CameraManager.GetCameraCount(), 3);
    for (int i = 0; i < 3; ++i) {
        auto* camera = dynamic_cast<CKOVA_310W*>(g_CameraManager.GetCamera(i));
        ASSERT_NE(camera, nullptr) << i;
        EXPECT_EQ(camera->m_nIndex, i);
        EXPECT_EQ(camera->m_wPort, 55005 + i);
        EXPECT_EQ(g_CameraManager.GetCameraByPort(static_cast<uint16_t>(55005 + i)), camera);
        EXPECT_EQ(camera->m_nResolutionMode, RES_MODE_3840X2160);
        EXPECT_EQ(camera->m_nMaxFrameBytes, FRAME_SLOT_BYTES) << "Init built the ring for mode 3";
        EXPECT_EQ(camera->m_bStarted, 1);
        EXPECT_EQ(camera->m_dwIP, 0u);
        EXPECT_NE(g_pScheduler[i], nullptr);
        EXPECT_NE(g_pEnv[i], nullptr);
        EXPECT_EQ(camera->m_pEnv, g_pEnv[i]);
        EXPECT_TRUE(tarvex::wireless::EventLoopThreadHeld(i));
    }
    EXPECT_EQ(g_pScheduler[3], nullptr);
    EXPECT_TRUE(WaitForRunningLoops(3));
    EXPECT_EQ(g_bStopEventLoop.load(), 0);
}

TEST_F(Lifecycle, ACountBelowOneBuildsNothingAndClearsTheStopFlag)
{
    for (int count : {0, -5}) {
        // Puts the flag in the state a tear-down leaves, so that the 0 below must come from
        // InitRes, even though it builds no camera.
        g_bStopEventLoop = 1;
        EXPECT_EQ(InitRes(count), CAM_OK) << count;
        EXPECT_EQ(g_bStopEventLoop.load(), 0) << count;
        EXPECT_EQ(g_CameraManager.GetCameraCount(), 0) << count;
        ExpectTablesEmpty();
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST_F(Lifecycle, UnInitResJoinsEveryLoopAndLeavesNoThread)
{
    ASSERT_EQ(InitRes(4), CAM_OK);
    ASSERT_TRUE(WaitForRunningLoops(4));
    EXPECT_EQ(ThreadCount(), threadsBefore + 4);

    EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
    EXPECT_EQ(tarvex::wireless::RunningEventLoopCount(), 0);
    ExpectTablesEmpty();
    EXPECT_EQ(g_CameraManager.GetCameraCount(), 0);
    EXPECT_EQ(g_nNextCameraIndex, 0);
    EXPECT_EQ(g_bStopEventLoop.load(), 1);
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST_F(Lifecycle, UnInitResWithNothingBuiltReturnsZero)
{
    EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
    EXPECT_EQ(g_nNextCameraIndex, 0);
    ExpectTablesEmpty();
}

TEST_F(Lifecycle, InitResAfterUnInitResStartsOverFromIndexZero)
{
    ASSERT_EQ(InitRes(2), CAM_OK);
    IGigECamera* first = g_CameraManager.GetCamera(0);
    ASSERT_EQ(KZ_UnInitRes(), CAM_OK);
    ASSERT_EQ(InitRes(2), CAM_OK);
    // The second build must repeat the indices and ports of the first: 0 and 1, 55005 and 55006. A
    // counter that was not reset would give 2 and 3.
    for (int i = 0; i < 2; ++i) {
        IGigECamera* camera = g_CameraManager.GetCamera(i);
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->m_nIndex, i);
        EXPECT_EQ(camera->m_wPort, 55005 + i);
    }
    (void)first;
    EXPECT_TRUE(WaitForRunningLoops(2));
    EXPECT_EQ(g_bStopEventLoop.load(), 0);
}

TEST_F(Lifecycle, TwentyFiveCamerasFillEveryTableEntry)
{
    ASSERT_EQ(InitRes(MAX_CAMERAS), CAM_OK);
    EXPECT_EQ(g_CameraManager.GetCameraCount(), MAX_CAMERAS);
    for (int i = 0; i < MAX_CAMERAS; ++i) {
        EXPECT_NE(g_pScheduler[i], nullptr) << i;
        EXPECT_NE(g_pEnv[i], nullptr) << i;
        EXPECT_TRUE(tarvex::wireless::EventLoopThreadHeld(i)) << i;
    }
    EXPECT_EQ(g_CameraManager.GetCamera(24)->m_wPort, 55005 + 24);
    EXPECT_TRUE(WaitForRunningLoops(MAX_CAMERAS));
}

TEST_F(Lifecycle, ACountAboveTheTablesOrASecondCallIsRefused)
{
    // One more camera than the tables have entries is refused as a whole, not cut down to the
    // maximum.
    EXPECT_EQ(InitRes(MAX_CAMERAS + 1), CAM_ERR_INVALID_ARG);
    EXPECT_EQ(g_CameraManager.GetCameraCount(), 0);
    ExpectTablesEmpty();

    ASSERT_EQ(InitRes(2), CAM_OK);
    EXPECT_EQ(InitRes(1), CAM_ERR_BUSY);
    EXPECT_EQ(g_CameraManager.GetCameraCount(), 2);
    // A second build that had gone ahead would have put its camera in entry 2.
    EXPECT_EQ(g_pScheduler[2], nullptr);
    EXPECT_TRUE(WaitForRunningLoops(2)) << "the running cameras are untouched";
}

TEST_F(Lifecycle, ThreeCyclesOfTwentyFiveCameras) { Cycle(3); }

} // namespace
