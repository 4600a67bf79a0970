// A host's calls into the library against simulated cameras on loopback
// addresses of their own, connected by address: a lossy stream, and
// re-pointing a live camera.
#include <gtest/gtest.h>

#include "E2eSupport.h"
#include "LoopbackCamera.h"
#include "tarvex.h"

namespace {

using tarvex::camsim::PacketAction;
using tarvex::camsim::RtpPacketInfo;
using tarvex::e2e::CountRequests;
using tarvex::e2e::FrameSink;
using tarvex::e2e::IpWord;
using tarvex::testsupport::LoopbackCamera;
using tarvex::testsupport::LoopbackLease;

tarvex::camsim::CameraConfig SmallCamera(double fps = 20)
{
    tarvex::camsim::CameraConfig c;
    c.width = 320;
    c.height = 180;
    c.frameRate = fps;
    return c;
}

// Builds one camera object, connects it and starts live view.
class LiveViewLoopback : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KZ_InitRes(1), CAM_OK); }
    void TearDown() override { EXPECT_EQ(KZ_UnInitRes(), CAM_OK); }

    void GoLive(const std::string& address, uint16_t port = RTSP_DEFAULT_PORT)
    {
        ASSERT_EQ(KZ_InitCamera(0, IpWord(address), port), CAM_OK);
        ASSERT_EQ(KZ_SetFrameCallBack(0, FrameSink::OnFrame, &sink), CAM_OK);
        ASSERT_EQ(KZ_LiveStart(0), CAM_OK);
        ASSERT_TRUE(sink.WaitFor(5, 10000)) << "no pictures from " << address;
    }

    FrameSink sink;
};

// The camera's own JPEG frames and standard RFC 2435 frames (scan data
// alone) alike: a frame that lost a packet never reaches the host.
class LiveViewLoopbackStyles : public LiveViewLoopback, public testing::WithParamInterface<bool> {};

TEST_P(LiveViewLoopbackStyles, LossAndReorderDeliverOnlyWholePictures)
{
    LoopbackCamera camera(SmallCamera(25));
    ASSERT_TRUE(camera.ok()) << camera.error();
    tarvex::camsim::StreamOptions options;
    options.standardRtpJpeg = GetParam();
    options.lossPercent = 5;
    options.lossSeed = 7;
    // Every 11th packet swaps places with the one after it.
    options.filter = [](const RtpPacketInfo& p) {
        return p.packetIndex % 11 == 5 ? PacketAction::Delay : PacketAction::Send;
    };
    camera->SetStreamOptions(options);

    ASSERT_EQ(KZ_InitCamera(0, IpWord(camera.address()), RTSP_DEFAULT_PORT), CAM_OK);
    ASSERT_EQ(KZ_SetFrameCallBack(0, FrameSink::OnFrame, &sink), CAM_OK);
    ASSERT_EQ(KZ_LiveStart(0), CAM_OK);

    // Streaming goes on through the losses...
    ASSERT_TRUE(sink.WaitFor(20, 20000)) << "delivered " << sink.count() << " of " << camera->framesSent();
    const uint32_t sentAtCheck = camera->framesSent();
    EXPECT_LT(sink.count(), uint64_t(sentAtCheck)) << "the losses never cost a frame: is the filter on?";
    // ...and every picture handed over decodes whole, in sending order.
    int previous = -1;
    for (const auto& s : sink.seen()) {
        ASSERT_TRUE(s.readable) << "a damaged picture reached the host";
        EXPECT_EQ(s.width, 320u);
        EXPECT_EQ(s.height, 180u);
        EXPECT_GT(int(s.frame), previous);
        previous = s.frame;
    }
    EXPECT_EQ(KZ_LiveStop(0), CAM_OK);
}

INSTANTIATE_TEST_SUITE_P(RtpJpeg, LiveViewLoopbackStyles, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("StandardScanData") : std::string("CameraJpeg");
                         });

TEST_F(LiveViewLoopback, ChangeIPOnALiveCameraRestartsOnTheNewAddress)
{
    LoopbackCamera first(SmallCamera()), second(SmallCamera());
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    GoLive(first.address());

    ASSERT_EQ(KZ_ChangeIP(0, IpWord(second.address())), CAM_OK);
    EXPECT_TRUE(first->WaitForRtsp("TEARDOWN", 2000)) << "the old stream was not stopped";
    EXPECT_TRUE(second->WaitForRtsp("PLAY", 5000)) << "the stream was not started on the new address";
    const uint64_t atChange = sink.count();
    ASSERT_TRUE(sink.WaitFor(atChange + 5, 10000)) << "no pictures from the new address";
    EXPECT_GT(second->framesSent(), 0u);
    EXPECT_EQ(CountRequests(first.camera(), "PLAY"), 1u);
    // Nothing was sent to either camera over GVCP: only the library's side
    // changed.
    EXPECT_TRUE(first->GvcpLog().empty());
    EXPECT_TRUE(second->GvcpLog().empty());

    // An address where nobody answers: the restart fails, the result is 0,
    // and the camera object can still be stopped and torn down.
    LoopbackLease nobody;
    ASSERT_TRUE(nobody.Acquire());
    EXPECT_EQ(KZ_ChangeIP(0, IpWord(nobody.address())), CAM_OK);
    EXPECT_TRUE(second->WaitForRtsp("TEARDOWN", 2000));
    KZ_LiveStop(0);
}

TEST_F(LiveViewLoopback, InitCameraOnALiveCameraKeepsItsPort)
{
    LoopbackCamera first(SmallCamera()), second(SmallCamera());
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    GoLive(first.address());

    // The new port is refused while live: the stream restarts on the new
    // address with the old port.
    ASSERT_EQ(KZ_InitCamera(0, IpWord(second.address()), 9000), CAM_OK);
    ASSERT_TRUE(second->WaitForRtsp("DESCRIBE", 5000));
    const auto log = second->RtspLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().port, RTSP_DEFAULT_PORT);
    EXPECT_EQ(log.front().url, "rtsp://" + second.address() + ":8554/webcam");
    const uint64_t atChange = sink.count();
    EXPECT_TRUE(sink.WaitFor(atChange + 5, 10000)) << "no pictures after connecting again";

    // Once stopped, the port the host gives is taken.
    ASSERT_EQ(KZ_LiveStop(0), CAM_OK);
    ASSERT_EQ(KZ_InitCamera(0, IpWord(second.address()), RTSP_DEFAULT_PORT + 1), CAM_OK);
    KZ_LiveStart(0);
    EXPECT_EQ(CountRequests(second.camera(), "DESCRIBE"), 1u) << "nobody serves 8555: no DESCRIBE may arrive there";
    KZ_LiveStop(0);
}

} // namespace
