// A host's whole path through the library against a simulated camera on a
// network of its own: discovery by broadcast, connecting, live view with
// decoded pictures, a frame-rate change, stop and tear-down.
//
// The library runs inside the lab's library namespace (the test's thread
// enters it, so every thread the library starts is there too); the camera
// runs in a host namespace on the lab's subnet. Nothing leaves the lab.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "E2eSupport.h"
#include "NetworkLabTest.h"
#include "tarvex.h"

namespace {

using tarvex::e2e::CountRequests;
using tarvex::e2e::FrameSink;
using tarvex::e2e::IpWord;
using tarvex::e2e::SampleRate;
using tarvex::testsupport::NamespaceScope;

class LiveViewNetns : public tarvex::testsupport::NetworkLabTest {
protected:
    // KZ_BroadcastCamera then KZ_BroadcastResult: the addresses found.
    static std::vector<uint32_t> Search()
    {
        EXPECT_EQ(KZ_BroadcastCamera(), CAM_OK);
        uint32_t count = 0;
        uint32_t found[MAX_SEARCH_RESULTS] = {};
        EXPECT_EQ(KZ_BroadcastResult(&count, found), CAM_OK);
        EXPECT_LE(count, uint32_t(MAX_SEARCH_RESULTS));
        return std::vector<uint32_t>(found, found + std::min(count, uint32_t(MAX_SEARCH_RESULTS)));
    }
};

TEST_F(LiveViewNetns, DiscoverConnectStreamRetuneStop)
{
    tarvex::camsim::CameraConfig config;
    config.modelName = "PDRN-E2E";
    config.width = 640;
    config.height = 360;
    config.frameRate = 15;
    tarvex::camsim::SimCamera* camera = lab.AddCamera(0, config);
    ASSERT_NE(camera, nullptr) << lab.error();
    const uint32_t cameraIp = IpWord(camera->config().address);

    NamespaceScope inLibrary(lab.libraryNamespace());
    ASSERT_TRUE(inLibrary.entered());

    ASSERT_EQ(KZ_InitRes(1), CAM_OK);

    // Discovery finds the simulated camera, and only it.
    const std::vector<uint32_t> found = Search();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], cameraIp);
    uint32_t type = 99;
    EXPECT_EQ(KZ_BroadcastResultType(0, &type), CAM_OK);
    EXPECT_EQ(type, uint32_t(DISC_TYPE_PDRN));

    FrameSink sink;
    ASSERT_EQ(KZ_InitCamera(0, found[0], RTSP_DEFAULT_PORT), CAM_OK);
    ASSERT_EQ(KZ_SetFrameCallBack(0, FrameSink::OnFrame, &sink), CAM_OK);
    ASSERT_EQ(KZ_LiveStart(0), CAM_OK);

    // Pictures arrive, decoded, with the pattern the simulator drew, in the
    // order it sent them.
    ASSERT_TRUE(sink.WaitFor(20, 15000)) << "frames delivered: " << sink.count();
    {
        const auto seen = sink.seen();
        int previous = -1;
        for (const auto& s : seen) {
            ASSERT_TRUE(s.readable) << "a delivered picture does not carry the simulator's pattern";
            EXPECT_EQ(s.width, 640u);
            EXPECT_EQ(s.height, 360u);
            EXPECT_EQ(s.bitsPerPixel, 24u);
            EXPECT_EQ(s.stream, 0);
            EXPECT_GT(int(s.frame), previous) << "frames out of order";
            previous = s.frame;
        }
    }

    // At the simulator's rate: what it sends over two seconds reaches the
    // callback (a frame or two may be in flight at either end).
    const auto rate = SampleRate(*camera, sink, 2000);
    EXPECT_GE(rate.sent, 20u);
    EXPECT_GE(rate.delivered + 2, rate.sent * 9 / 10) << "sent " << rate.sent << ", delivered " << rate.delivered;
    EXPECT_LE(rate.delivered, uint64_t(rate.sent) + 2);
    float fps = 0;
    EXPECT_EQ(KZ_GetCameraFrameRate(0, &fps), CAM_OK);
    EXPECT_GT(fps, 0.0f);

    // A frame-rate change goes to the camera as "@framerate", the stream is
    // set up again, and pictures keep coming.
    const size_t playsBefore = CountRequests(*camera, "PLAY");
    ASSERT_EQ(KZ_SetFrameRate(0, 10), CAM_OK);
    {
        const auto params = camera->StreamParameters();
        const bool sent = std::any_of(params.begin(), params.end(),
                                      [](const auto& p) { return p.name == "@framerate" && p.value == "10"; });
        EXPECT_TRUE(sent) << "no \"@framerate: 10\" reached the camera";
    }
    EXPECT_TRUE(camera->WaitForRtsp("PLAY", 5000, playsBefore + 1)) << "the stream was not started again";
    const uint64_t afterChange = sink.count();
    EXPECT_TRUE(sink.WaitFor(afterChange + 10, 10000)) << "the stream did not come back";
    for (const auto& s : sink.seen())
        ASSERT_TRUE(s.readable);

    // Stop: TEARDOWN reaches the camera and no picture follows.
    const size_t teardownsBefore = CountRequests(*camera, "TEARDOWN");
    ASSERT_EQ(KZ_LiveStop(0), CAM_OK);
    EXPECT_TRUE(camera->WaitForRtsp("TEARDOWN", 2000, teardownsBefore + 1));
    const uint64_t atStop = sink.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(sink.count(), atStop) << "pictures after KZ_LiveStop";

    EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
}

TEST_F(LiveViewNetns, BoxSubCamerasStreamOnTheirOwnPorts)
{
    tarvex::camsim::CameraConfig config;
    config.modelName = "GFAU-2";
    config.subCameras = {{1, DISC_TYPE_BOX3}, {2, DISC_TYPE_BOX4}};
    config.width = 320;
    config.height = 180;
    config.frameRate = 15;
    tarvex::camsim::SimCamera* box = lab.AddCamera(0, config);
    ASSERT_NE(box, nullptr) << lab.error();

    NamespaceScope inLibrary(lab.libraryNamespace());
    ASSERT_TRUE(inLibrary.entered());
    ASSERT_EQ(KZ_InitRes(2), CAM_OK);
    const std::vector<uint32_t> found = Search();
    ASSERT_EQ(found.size(), 2u);

    // Camera object i takes sub-camera i; the host's port gives way to
    // 8554 + channel, where that sub-camera serves.
    FrameSink sinks[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(found[i], IpWord(box->config().address));
        ASSERT_EQ(KZ_InitCamera(i, found[i], 554), CAM_OK);
        ASSERT_EQ(KZ_SetFrameCallBack(i, FrameSink::OnFrame, &sinks[i]), CAM_OK);
        ASSERT_EQ(KZ_LiveStart(i), CAM_OK);
    }
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(sinks[i].WaitFor(5, 10000)) << "sub-camera " << i;
        for (const auto& s : sinks[i].seen()) {
            ASSERT_TRUE(s.readable);
            EXPECT_EQ(s.stream, i + 1) << "camera object " << i << " shows another sub-camera's stream";
        }
    }
    bool ports[2] = {false, false};
    for (const auto& r : box->RtspLog()) {
        EXPECT_NE(r.port, 554);
        if (r.method == "PLAY" && (r.port == 8555 || r.port == 8556))
            ports[r.port - 8555] = true;
    }
    EXPECT_TRUE(ports[0] && ports[1]) << "PLAY on 8555 and 8556 expected";
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(KZ_LiveStop(i), CAM_OK);
    EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
}

} // namespace
