// The camera base object: construction from a discovery record, Init's five
// steps, UnInit's order, live start and stop, and the buffers' lifetime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/FrameBuffer.h"
#include "wireless/Kova310W.h"
#include "wireless/KovaLiveSession.h"

namespace {

using tarvex::camera::FrameBufferBytes;

// A wireless camera whose lifecycle steps are recorded and whose results the
// test chooses.
class StepCamera : public CKOVA_310W {
public:
    // Passes no channel and an all-zero record, so that a test depends on the recorded steps and
    // the chosen results alone.
    StepCamera() : CKOVA_310W(nullptr, &kZero) {}

    std::vector<std::string> calls;
    // Each overridden step returns its field here, so a test can make a single step fail without
    // disturbing the others.
    CamStatus openResult = CAM_OK;
    CamStatus allocResult = CAM_OK;
    CamStatus displayResult = CAM_OK;
    CamStatus configureResult = CAM_OK;
    CamStatus startResult = CAM_OK;
    CamStatus streamResult = CAM_OK;
    CamStatus closeDeviceResult = CAM_OK;

    CamStatus OpenDevice(HWND) override { return Step("OpenDevice", openResult); }
    CamStatus AllocBuffers() override
    {
        calls.push_back("AllocBuffers");
        testing::internal::CaptureStdout();
        // The real allocation runs and its result is dropped. A chosen failure therefore still
        // leaves real buffers, which UnInit or Close has to release.
        CKOVA_310W::AllocBuffers();
        testing::internal::GetCapturedStdout();
        return allocResult;
    }
    CamStatus InitDisplay(HWND window) override
    {
        IGigECamera::InitDisplay(window);
        return Step("InitDisplay", displayResult);
    }
    CamStatus ConfigureDevice() override { return Step("ConfigureDevice", configureResult); }
    CamStatus StartDevice() override
    {
        // The real body runs first, so m_bStarted is set even when the test chooses an error for
        // this step.
        CKOVA_310W::StartDevice();
        return Step("StartDevice", startResult);
    }
    CamStatus StartStream() override { return Step("StartStream", streamResult); }
    // Starting and stopping share streamResult, so one setting makes both LiveStart and LiveStop
    // report a failure.
    CamStatus StopStream() override { return Step("StopStream", streamResult); }
    void StopReceiveThread() override
    {
        calls.push_back("StopReceiveThread");
        // Tests set m_bReceiving by hand and there is no thread to end, so clearing the flag is
        // all that is left to do.
        m_bReceiving = 0;
    }
    CamStatus LiveStop() override
    {
        // Recorded before the base body runs, so calls made from inside it, such as StopStream,
        // appear after it in the list.
        calls.push_back("LiveStop");
        return IGigECamera::LiveStop();
    }
    CamStatus CloseResources() override
    {
        calls.push_back("CloseResources");
        return IGigECamera::CloseResources();
    }
    CamStatus CloseDevice() override { return Step("CloseDevice", closeDeviceResult); }

private:
    static inline const DiscoveryRecord kZero{};
    CamStatus Step(const char* name, CamStatus result)
    {
        calls.push_back(name);
        return result;
    }
};

using Calls = std::vector<std::string>;

TEST(GigECameraLifecycle, ConstructionCopiesTheRecordAndTakesMacAndIpFromIt)
{
    DiscoveryRecord record{};
    // Gives neighbouring bytes different values so that a shifted copy would be noticed. Values
    // are cut to a byte: byte 37 is 37 * 7 + 1 = 260, stored as 4. The address bytes at 44 and 18
    // are overwritten afterwards.
    for (size_t i = 0; i < DiscoveryRecord::kSize; ++i)
        record.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    const uint8_t ip[4] = {192, 168, 1, 10};
    std::memcpy(record.bytes + 44, ip, 4);
    const uint8_t mac[6] = {0x00, 0x1c, 0xa1, 0xb2, 0xc3, 0xd4};
    std::memcpy(record.bytes + 18, mac, 6);

    CKOVA_310W camera(nullptr, &record);
    EXPECT_EQ(std::memcmp(camera.m_DiscoveryRecord.bytes, record.bytes, 256), 0);
    // Compared as bytes in memory, which pins the network order of the address whatever the byte
    // order of the host.
    EXPECT_EQ(std::memcmp(&camera.m_dwIP, ip, 4), 0);
    EXPECT_EQ(std::memcmp(&camera.m_NicTarget.ip, ip, 4), 0);
    EXPECT_EQ(std::memcmp(camera.m_NicTarget.mac, mac, 6), 0);
    EXPECT_STREQ(camera.m_pszIP, "192.168.1.10");
    // No port has been set yet, so the URL carries the default 8554.
    EXPECT_STREQ(camera.m_szRtspUrl, "rtsp://192.168.1.10:8554/webcam");
    EXPECT_EQ(camera.m_pNIC, nullptr);
    EXPECT_NE(camera.m_pCtrlCamera, nullptr);
    EXPECT_EQ(camera.m_ImageAlgorithm.m_pCamera, &camera);
}

TEST(GigECameraLifecycle, AnAllZeroRecordGivesIpAndMacZero)
{
    DiscoveryRecord record{};
    CKOVA_310W camera(nullptr, &record);
    EXPECT_EQ(camera.m_dwIP, 0u);
    for (uint8_t b : camera.m_NicTarget.mac)
        EXPECT_EQ(b, 0);
    EXPECT_STREQ(camera.m_szRtspUrl, "rtsp://0.0.0.0:8554/webcam");
}

TEST(GigECameraLifecycle, CamerasTakeConsecutiveIndicesInConstructionOrder)
{
    // The counter is shared by the whole test program, so it is rewound before the indices are
    // compared.
    g_nNextCameraIndex = 0;
    DiscoveryRecord record{};
    CKOVA_310W a(nullptr, &record), b(nullptr, &record), c(nullptr, &record);
    EXPECT_EQ(a.m_nIndex, 0);
    EXPECT_EQ(b.m_nIndex, 1);
    EXPECT_EQ(c.m_nIndex, 2);
    EXPECT_EQ(g_nNextCameraIndex, 3);
    // The three cameras moved the counter to 3; putting it back keeps later tests from inheriting
    // that.
    g_nNextCameraIndex = 0;
}

TEST(GigECameraLifecycle, InitRunsEveryStepInOrderAndOrsTheirResults)
{
    StepCamera camera;
    // Three steps fail with different codes, the first of them early. The later steps must run all
    // the same, and each code must show up in the combined result.
    camera.allocResult = CAM_ERR_NO_MEMORY;
    camera.configureResult = 0x100;
    camera.startResult = CAM_ERR_NOT_STARTED;
    const CamStatus r = camera.Init(nullptr);
    EXPECT_EQ(camera.calls, (Calls{"OpenDevice", "AllocBuffers", "InitDisplay", "ConfigureDevice", "StartDevice"}));
    EXPECT_EQ(r, CAM_ERR_NO_MEMORY | 0x100u | CAM_ERR_NOT_STARTED);
    EXPECT_EQ(camera.m_bStarted, 1) << "a failed step leaves the camera initialised";
    camera.UnInit();
}

TEST(GigECameraLifecycle, UnInitStopsReceivingThenLiveThenClosesResourcesAndDevice)
{
    StepCamera camera;
    ASSERT_EQ(camera.Init(nullptr), CAM_OK);
    // Drops the steps recorded by Init, so the list compared below holds UnInit's calls alone.
    camera.calls.clear();
    // UnInit looks at these two flags to decide whether to stop receiving and live view. They are
    // set by hand because no stream or thread is running.
    camera.m_bReceiving = 1;
    camera.m_bLive = 1;
    // An error from the last step must still reach the caller of UnInit.
    camera.closeDeviceResult = 0x40;

    EXPECT_EQ(camera.UnInit(), 0x40u);
    // CloseResources closes the camera; the camera's Close stops the stream
    // only while live, and LiveStop has ended live view before it.
    EXPECT_EQ(camera.calls, (Calls{"StopReceiveThread", "LiveStop", "StopStream", "CloseResources", "CloseDevice"}));
    EXPECT_EQ(camera.m_bLive, 0);
}

TEST(GigECameraLifecycle, UnInitOfACameraThatNeverReceivedOrWentLiveOnlyCloses)
{
    StepCamera camera;
    ASSERT_EQ(camera.Init(nullptr), CAM_OK);
    camera.calls.clear();
    EXPECT_EQ(camera.UnInit(), CAM_OK);
    // With both flags 0, UnInit skips StopReceiveThread and LiveStop and goes straight to closing.
    EXPECT_EQ(camera.calls, (Calls{"CloseResources", "CloseDevice"}));
}

TEST(GigECameraLifecycle, LiveStartSetsLiveEvenWhenTheStreamFails)
{
    StepCamera camera;
    camera.streamResult = CAM_ERR_NOT_STARTED;
    // The error is returned, but the camera counts as live. The caller therefore still has to call
    // LiveStop, which clears the flag even when stopping fails too.
    EXPECT_EQ(camera.LiveStart(), CAM_ERR_NOT_STARTED);
    EXPECT_EQ(camera.m_bLive, 1);
    EXPECT_EQ(camera.LiveStop(), CAM_ERR_NOT_STARTED);
    EXPECT_EQ(camera.m_bLive, 0);
}

void ExpectEveryBufferNull(const CKOVA_310W& c)
{
    EXPECT_EQ(c.m_pDisplayBuf, nullptr);
    EXPECT_EQ(c.m_pSnapshotBuf, nullptr);
    EXPECT_EQ(c.m_pFrameDataBuf, nullptr);
    EXPECT_EQ(c.m_pAuxBuf, nullptr);
    EXPECT_EQ(c.m_pFrameCopyBuf, nullptr);
    EXPECT_EQ(c.m_pRawBuf, nullptr);
    EXPECT_EQ(c.m_pWorkBuf, nullptr);
    EXPECT_EQ(c.m_pRoiBuf, nullptr);
    EXPECT_EQ(c.m_pPlaneR, nullptr);
    EXPECT_EQ(c.m_pPlaneG, nullptr);
    EXPECT_EQ(c.m_pPlaneB, nullptr);
    EXPECT_EQ(c.m_bPlanesAllocated, 0);
    EXPECT_EQ(c.m_pBitmapInfo, nullptr);
    EXPECT_EQ(c.m_hDrawDib, nullptr);
    for (uint8_t* b : c.m_FrameRing.buffers)
        EXPECT_EQ(b, nullptr);
    EXPECT_EQ(c.m_nMaxFrameBytes, 0u);
    EXPECT_EQ(c.m_pLiveSession->m_pszSdp, nullptr);
}

TEST(GigECameraLifecycle, AfterCloseEveryBufferPointerIsNull)
{
    DiscoveryRecord record{};
    CKOVA_310W camera(nullptr, &record);
    camera.SetResolutionMode(RES_MODE_576X324);
    testing::internal::CaptureStdout();
    ASSERT_EQ(camera.Init(nullptr), CAM_OK);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(camera.IGigECamera::SetSharpness(9), CAM_OK);
    ASSERT_NE(camera.m_pPlaneR, nullptr);
    camera.m_pLiveSession->m_pszSdp = new char[8]();
    EXPECT_EQ(camera.m_pRoiBuf, camera.m_pAuxBuf);

    EXPECT_EQ(camera.Close(), CAM_OK);
    ExpectEveryBufferNull(camera);
}

TEST(GigECameraLifecycle, TheBaseBodiesAllocateAndFreeTheSevenBuffers)
{
    DiscoveryRecord record{};
    CKOVA_310W camera(nullptr, &record);
    camera.m_nMaxWidth = 64;
    camera.m_nMaxHeight = 48;
    ASSERT_EQ(camera.IGigECamera::AllocBuffers(), CAM_OK);
    // Three bytes a pixel and two rows more than the picture: 50 * 64 * 3 = 9600 bytes. The raw
    // size below is 3072 + 8000 = 11072.
    const size_t frame = (48 + 2) * 64 * 3;
    const size_t raw = 64 * 48 + 8000;
    for (uint8_t* b : {camera.m_pDisplayBuf, camera.m_pSnapshotBuf, camera.m_pFrameCopyBuf, camera.m_pAuxBuf,
                       camera.m_pWorkBuf})
        EXPECT_GE(FrameBufferBytes(b), frame);
    EXPECT_GE(FrameBufferBytes(camera.m_pFrameDataBuf), raw);
    EXPECT_EQ(camera.m_pRoiBuf, camera.m_pAuxBuf);
    EXPECT_EQ(camera.m_pDisplayBuf[frame - 1], 0) << "buffers start zeroed";

    EXPECT_EQ(camera.IGigECamera::Close(), CAM_OK);
    ExpectEveryBufferNull(camera);
}

// One resolution mode with the least sizes its buffers must have and the exact text AllocBuffers
// prints for it.
struct ModeSizes {
    int mode;
    // Width times height plus two rows, at three bytes a pixel. For 576 x 324 that is 326 * 576 *
    // 3 = 563328.
    size_t frameBuffer;
    // One and a half bytes a pixel, without extra rows: 576 * 324 * 3 / 2 = 279936. The same
    // number ends the printed line.
    size_t jpegBuffer;
    const char* printed;
};

class WirelessBuffers : public testing::TestWithParam<ModeSizes> {};

TEST_P(WirelessBuffers, SizedByTheResolutionMode)
{
    const ModeSizes m = GetParam();
    DiscoveryRecord record{};
    CKOVA_310W camera(nullptr, &record);
    camera.SetResolutionMode(m.mode);
    testing::internal::CaptureStdout();
    ASSERT_EQ(camera.AllocBuffers(), CAM_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), m.printed);

    // Lower bounds, not exact sizes: a buffer may be larger than asked for, but never smaller.
    for (uint8_t* b : {camera.m_pDisplayBuf, camera.m_pSnapshotBuf, camera.m_pAuxBuf, camera.m_pFrameCopyBuf})
        EXPECT_GE(FrameBufferBytes(b), m.frameBuffer);
    EXPECT_GE(FrameBufferBytes(camera.m_pFrameDataBuf), m.jpegBuffer);
    EXPECT_EQ(camera.m_pRawBuf, nullptr);
    // Unlike the base body, the wireless one leaves the work buffer unallocated, so code shared by
    // both must not assume it exists.
    EXPECT_EQ(camera.m_pWorkBuf, nullptr);
    for (uint8_t* b : camera.m_FrameRing.buffers)
        EXPECT_GE(FrameBufferBytes(b), size_t(FRAME_SLOT_BYTES));
    camera.Close();
}

INSTANTIATE_TEST_SUITE_P(Modes, WirelessBuffers,
                         testing::Values(ModeSizes{RES_MODE_576X324, 563328, 279936, "plimvor_____279936"},
                                         ModeSizes{RES_MODE_1280X720, 2772480, 1382400, "plimvor_____1382400"},
                                         ModeSizes{RES_MODE_1920X1080, 6232320, 3110400, "plimvor_____3110400"},
                                         ModeSizes{RES_MODE_3840X2160, 24906240, 12441600, "plimvor_____12441600"}));

TEST(GigECameraLifecycle, ReallocBuffersReplacesTheFiveBuffersAndRefusesSizesThatWouldWrap)
{
    DiscoveryRecord record{};
    CKOVA_310W camera(nullptr, &record);
    camera.SetResolutionMode(RES_MODE_576X324);
    testing::internal::CaptureStdout();
    ASSERT_EQ(camera.AllocBuffers(), CAM_OK);
    testing::internal::GetCapturedStdout();
    const uint32_t maxFrame = camera.m_nMaxFrameBytes;

    ASSERT_EQ(camera.ReallocBuffers(100, 50), CAM_OK);
    // Here the margin is four rows: (50 + 4) * 100 * 3 = 16200 bytes. The frame data has two: 52 *
    // 100 * 3 / 2 = 7800.
    EXPECT_GE(FrameBufferBytes(camera.m_pDisplayBuf), size_t(54 * 100 * 3));
    EXPECT_GE(FrameBufferBytes(camera.m_pFrameDataBuf), size_t(52 * 100 * 3 / 2));
    EXPECT_EQ(camera.m_pRoiBuf, camera.m_pAuxBuf);
    EXPECT_EQ(camera.m_nMaxFrameBytes, maxFrame) << "the ring is not changed";

    // Worked out in 32 bits, the height plus four rows alone would wrap to 3. The request has to
    // fail instead of yielding buffers smaller than the picture.
    EXPECT_EQ(camera.ReallocBuffers(0xFFFFFFFFu, 0xFFFFFFFFu), CAM_ERR_NO_MEMORY);
    camera.Close();
}

} // namespace
