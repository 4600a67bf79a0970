// Our RTSP client, session and frame tap against a third-party RTSP server
// (GStreamer's) on loopback: DESCRIBE, SETUP, PLAY and TEARDOWN, and frames
// that decode at the served size.
#include <gtest/gtest.h>


#include <memory>

#include "GstTestServer.h"
#include "RtspTestSupport.h"
#include "rtsp/MediaSession.h"
#include "rtsp/RTSPClient.h"
#include "wireless/CameraTaskScheduler.h"
#include "wireless/EnlargeSocketBuffers.h"
#include "wireless/FrameTapSink.h"

using namespace rtsptest;

namespace {

struct SessionRun {
    // Success is 0, so starting at 1 keeps a command that was never answered from passing as a
    // successful one.
    int describeCode = 1, setupCode = 1, playCode = 1, teardownCode = 1;
    bool described = false, setUp = false, playing = false, tornDown = false;
    std::string sdp;
    std::vector<std::vector<uint8_t>> frames;
};
// The answer handlers get no user pointer, so they reach the running test's results through this.
// It must be set before the first command is sent.
SessionRun* gRun = nullptr;

void OnDescribe(RTSPClient*, int code, char* text)
{
    gRun->describeCode = code;
    // The text may be null, which a std::string must not be assigned from. It is copied because
    // the handler owns the text and frees it below.
    gRun->sdp = text ? text : "";
    gRun->described = true;
    delete[] text;
}
void OnSetup(RTSPClient*, int code, char* text)
{
    gRun->setupCode = code;
    gRun->setUp = true;
    delete[] text;
}
void OnPlay(RTSPClient*, int code, char* text)
{
    gRun->playCode = code;
    gRun->playing = true;
    delete[] text;
}
void OnTeardown(RTSPClient*, int code, char* text)
{
    gRun->teardownCode = code;
    gRun->tornDown = true;
    delete[] text;
}
void OnFrame(void*, unsigned char* frame, unsigned size, timeval)
{
    // Only the first three frames are kept, as copies, because they are decoded long after this
    // call has returned.
    if (gRun->frames.size() < 3)
        gRun->frames.emplace_back(frame, frame + size);
}

} // namespace

TEST(GstInteropTest, FramesFromAThirdPartyServerDecodeAt1280x720)
{
    GstTestServer server;
    if (server.missing())
        GTEST_SKIP() << server.missingWhat();
    ASSERT_GT(server.port(), 0) << "the GStreamer test server did not start";
    SessionRun run;
    gRun = &run;
    std::unique_ptr<CameraTaskScheduler> scheduler(CameraTaskScheduler::createNew(10000));
    CapturingEnv* env = CapturingEnv::createNew(*scheduler);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/webcam";
    RTSPClient* client = RTSPClient::createNew(*env, url.c_str(), 1, nullptr, 0, -1);
    ASSERT_NE(client, nullptr);

    client->sendDescribeCommand(&OnDescribe);
    ASSERT_TRUE(RunUntil(*scheduler, [&] { return run.described; }, std::chrono::seconds(10)));
    ASSERT_EQ(run.describeCode, 0) << env->output;
    MediaSession* session = MediaSession::createNew(*env, run.sdp.c_str());
    ASSERT_NE(session, nullptr) << run.sdp;
    MediaSubsessionIterator iter(*session);
    MediaSubsession* sub = iter.next();
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(sub->codecName(), "JPEG");
    // SETUP tells the server which UDP ports to send to, so the subsession must have its sockets
    // before that command goes out.
    ASSERT_TRUE(sub->initiate(-1));
    EnlargeSocketBuffers(*env, *sub);

    client->sendSetupCommand(*sub, &OnSetup, False, False, False, nullptr);
    ASSERT_TRUE(RunUntil(*scheduler, [&] { return run.setUp; }, std::chrono::seconds(10)));
    ASSERT_EQ(run.setupCode, 0) << env->output;

    FrameTapSink* sink = FrameTapSink::createNew(*env, 9000000);
    // No client data is needed, as OnFrame stores through gRun.
    sink->setFrameHandler(nullptr, &OnFrame);
    sub->sink = sink;
    // The sink is reading before PLAY is sent, so the first packets find a reader.
    ASSERT_TRUE(sink->startPlaying(*sub->readSource(), nullptr, sub));
    client->sendPlayCommand(*session, &OnPlay, 0.0, -1.0, 1.0f, nullptr); // as the camera asks: an open range
    // Waits for frames, not for the PLAY answer; on a timeout the message shows the answer's code,
    // or 1 if none came.
    ASSERT_TRUE(RunUntil(*scheduler, [&] { return run.frames.size() >= 3; }, std::chrono::seconds(20)))
        << "play answer " << run.playCode << "\n" << env->output;
    EXPECT_EQ(run.playCode, 0);

    client->sendTeardownCommand(*session, &OnTeardown, nullptr);
    ASSERT_TRUE(RunUntil(*scheduler, [&] { return run.tornDown; }, std::chrono::seconds(10)));
    EXPECT_EQ(run.teardownCode, 0);

    // Decoding is left until after TEARDOWN, so that it does not hold up the loop while packets
    // are arriving.
    for (const auto& f : run.frames) {
        const Decoded d = DecodeJpeg(f.data(), f.size());
        ASSERT_TRUE(d.ok) << "a received frame did not decode";
        EXPECT_EQ(d.width, 1280u);
        EXPECT_EQ(d.height, 720u);
    }
    // The sink goes first because it reads from the session's source, and the subsession's pointer
    // to it is cleared before the session is closed. The environment is given back last, since the
    // others were created on it.
    Medium::close(sink);
    sub->sink = nullptr;
    Medium::close(session);
    Medium::close(client);
    env->reclaim();
    // The results live on this test's stack, so the pointer must not outlast them.
    gRun = nullptr;
}
