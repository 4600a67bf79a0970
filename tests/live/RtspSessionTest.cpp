// The live session against a simulated camera and a scripted RTSP server on
// loopback: frames that arrive with the pictures sent, stream settings, the
// stop with and without a TEARDOWN answer, a stop during set-up, reconnects
// and a lossy network.
#include <gtest/gtest.h>

#include <cstring>

#include "LiveRig.h"
#include "LoopbackCamera.h"
#include "camsim/Pattern.h"
#include "platform/DibDraw.h"
#include "platform/MemoryWindow.h"
#include "wireless/KovaLiveSession.h"

namespace {

using namespace livetest;
using tarvex::camsim::CameraConfig;
using tarvex::camsim::PacketAction;
using tarvex::camsim::RtpPacketInfo;
using tarvex::camsim::StreamOptions;
using tarvex::testsupport::LoopbackCamera;

// Every shown frame carries a readable pattern from the simulator's stream,
// the same in both pictures, and the numbers rise.
void ExpectPatternsRise(const std::vector<ShownFrame>& shown)
{
    // Starting at -1 lets frame number 0 pass the first comparison. Gaps are allowed, repeats are
    // not: 0, 1, 3 passes and 4, 4 fails. An empty list passes with nothing checked, so callers
    // wait for shown frames first.
    int last = -1;
    for (size_t i = 0; i < shown.size(); ++i) {
        // Both ASSERTs guard the dereferences below. A failure here returns from this helper
        // alone; the calling test carries on.
        ASSERT_TRUE(shown[i].fromCopy.has_value()) << "frame " << i;
        ASSERT_TRUE(shown[i].fromDisplay.has_value()) << "frame " << i;
        EXPECT_EQ(*shown[i].fromCopy, *shown[i].fromDisplay);
        EXPECT_GT(int(shown[i].fromCopy->frame), last) << "frame " << i;
        last = shown[i].fromCopy->frame;
    }
}

// After a stop: no client, no session, no map entry, not live, and the
// client's one connection closed.
void ExpectSessionClosed(LiveRig& rig, const ScriptedServer& server)
{
    // The pointers, the maps and the live flag are read without waiting, so the stop has to have
    // cleared them by the time it returns.
    EXPECT_EQ(rig.camera->m_pLiveSession->m_pRtspClient, nullptr);
    EXPECT_EQ(rig.camera->m_pLiveSession->m_pSession, nullptr);
    EXPECT_FALSE(MapsHoldCamera(rig.camera.get()));
    EXPECT_FALSE(rig.camera->m_bLive);
    // The close reaches the server a moment later, hence the wait. The count covers the server's
    // whole life, so this helper suits tests with a single connection; a second closed one would
    // make it 2.
    EXPECT_TRUE(WaitUntil([&] { return server.Closed() == 1; }, 2000)) << "the client's connection is closed";
}

// Counts exact, case-sensitive matches: a log of DESCRIBE, SETUP, PLAY gives 1 for "PLAY" and 0
// for "play".
size_t CountOf(const std::vector<tarvex::camsim::RtspRequestLog>& log, const std::string& method)
{
    size_t n = 0;
    for (const auto& r : log)
        n += r.method == method;
    return n;
}

// The parameter says whether the simulator is told to put its prefix in front of the JPEG; the
// same test body runs both ways.
class SimulatedCamera : public testing::TestWithParam<bool> {};

TEST_P(SimulatedCamera, LiveStartDeliversThePicturesSentAndLiveStopTearsDown)
{
    // Declared before the rig, so it is destroyed after it: the camera object goes away while its
    // peer still exists.
    LoopbackCamera sim(SmallCamera());
    ASSERT_TRUE(sim.ok()) << sim.error();
    if (GetParam()) {
        // 20 bytes of the camera's own in front of its JPEG: cut at 643.
        StreamOptions options;
        options.prefix20 = true;
        sim->SetStreamOptions(options);
    }
    LiveRig rig(sim.address(), 8554);
    ASSERT_EQ(rig.camera->LiveStart(), CAM_OK);
    ASSERT_TRUE(rig.WaitForShown(20)) << "frames shown: " << rig.camera->ShownCount();
    EXPECT_TRUE(rig.camera->m_bLive);

    // A copy taken once, so the pattern check and the size checks look at the same frames while
    // the stream goes on adding more.
    const auto shown = rig.camera->Shown();
    ExpectPatternsRise(shown);
    EXPECT_EQ(shown.front().width, 320u);
    EXPECT_EQ(shown.front().height, 176u);

    // PLAY asks for an open range: a camera that honours it keeps sending.
    for (const auto& r : sim->RtspLog()) {
        if (r.method == "PLAY") {
            // Header names are looked up in lower case. at() throws when the header is missing,
            // which fails the test just as a wrong range does.
            EXPECT_EQ(r.headers.at("range"), "npt=0.000-");
        }
    }

    ASSERT_EQ(rig.camera->LiveStop(), CAM_OK);
    EXPECT_TRUE(sim->WaitForRtsp("TEARDOWN", 2000));
    EXPECT_EQ(rig.camera->m_pLiveSession->m_pRtspClient, nullptr);
    EXPECT_EQ(rig.camera->m_pLiveSession->m_pSession, nullptr);
    EXPECT_FALSE(MapsHoldCamera(rig.camera.get()));
    EXPECT_FALSE(rig.camera->m_bLive);
    // Counted after LiveStop has returned. The check below leaves room for two frames already on
    // their way: with 25 here, 27 still passes and 28 fails.
    const size_t afterStop = rig.camera->ShownCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(rig.camera->ShownCount(), afterStop + 2) << "no frames after the stop";
}

INSTANTIATE_TEST_SUITE_P(TapOffsets, SimulatedCamera, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             // Gives the two runs readable names; without this function gtest
                             // would number them 0 and 1. Test names may hold only letters, digits
                             // and underscores.
                             return info.param ? std::string("PrefixedJpeg") : std::string("PlainJpeg");
                         });

// Refuses one request per case and looks for the matching line. Simulator, capture and rig are
// built anew in the loop, so the counts of 1 belong to the current case.
TEST(RtspSession, AnErrorAnswerToDescribeSetupOrPlayLeavesOneLineWithTheStatusAndTheRequest)
{
    const struct {
        const char* method;
        int status;
        const char* reason;
    } cases[] = {
        {"DESCRIBE", 404, "Not Found"},
        {"SETUP", 461, "Unsupported Transport"},
        {"PLAY", 456, "Header Field Not Valid for Resource"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        LoopbackCamera sim(SmallCamera());
        ASSERT_TRUE(sim.ok()) << sim.error();
        sim->SetRtspStatus(c.method, c.status);
        CapturedLines captured;
        LiveRig rig(sim.address(), 8554);
        // The start succeeds even though a request is about to be refused: the answers come in
        // later, and here the refusal shows in the reported line, not in the return value.
        ASSERT_EQ(rig.camera->LiveStart(), CAM_OK);
        // For the second case this gives "RTSP SETUP", the camera's URL, then "refused: 461
        // Unsupported Transport".
        const std::string expected = std::string("RTSP ") + c.method + " " + rig.camera->m_szRtspUrl +
                                     " refused: " + std::to_string(c.status) + " " + c.reason;
        EXPECT_TRUE(WaitUntil([&] { return captured.Containing(expected) > 0; }, 5000)) << expected;
        ASSERT_EQ(rig.camera->LiveStop(), CAM_OK);
        // Counted again after the stop, so that a repeat written while the session was being
        // closed would show up too.
        EXPECT_EQ(captured.Containing(expected), 1u);
        EXPECT_EQ(captured.Containing(" refused: "), 1u) << "only the refused request is reported";
        EXPECT_EQ(rig.camera->ShownCount(), 0u);
    }
}

// Checks that a setting on a live stream is sent and followed by a full restart. The live flag is
// awaited between the steps because a setting made while not live is accepted without being sent.
TEST(StreamSettings, FrameRateAndBitRateAreSentAndTheStreamComesBack)
{
    LoopbackCamera sim(SmallCamera());
    ASSERT_TRUE(sim.ok()) << sim.error();
    LiveRig rig(sim.address(), 8554);

    // Not live: nothing is sent.
    EXPECT_EQ(rig.camera->SetFrameRate(10), CAM_OK);
    EXPECT_TRUE(sim->StreamParameters().empty());
    EXPECT_TRUE(sim->RtspLog().empty());

    ASSERT_EQ(rig.camera->LiveStart(), CAM_OK);
    ASSERT_TRUE(rig.WaitForShown(5));

    ASSERT_EQ(rig.camera->SetFrameRate(12), CAM_OK);
    // The restart is live again once its PLAY has gone out.
    ASSERT_TRUE(WaitUntil([&] { return rig.camera->m_bLive.load() == 1; }, 3000));
    // Zero is passed on as it is and must arrive as the text "0", not be dropped as if no value
    // had been given.
    ASSERT_EQ(rig.camera->SetBitRate(0), CAM_OK);
    ASSERT_TRUE(WaitUntil([&] { return rig.camera->m_bLive.load() == 1; }, 3000));
    const auto params = sim->StreamParameters();
    // Exactly two: the frame rate of 10 set before the start must not have been kept back and sent
    // later.
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].name, "@framerate");
    EXPECT_EQ(params[0].value, "12");
    EXPECT_EQ(params[1].name, "@bitrate");
    EXPECT_EQ(params[1].value, "0");

    // Each setting: SET_PARAMETER, then TEARDOWN, then a new session. The
    // live flag is set when PLAY goes out, so the simulator may log the last
    // PLAY a moment later.
    const std::vector<std::string> cycle = {"SET_PARAMETER", "TEARDOWN", "DESCRIBE", "SETUP", "PLAY"};
    // Counts unbroken runs of the five methods. The first start logs DESCRIBE, SETUP, PLAY, which
    // lacks the leading SET_PARAMETER and so does not count; two settings after it give 2. Any
    // other request inside a run would break the match.
    auto cyclesLogged = [&] {
        std::vector<std::string> methods;
        for (const auto& r : sim->RtspLog())
            methods.push_back(r.method);
        int cycles = 0;
        // Stepping one past the start of a match keeps the search from finding it again. The loop
        // ends before the step when nothing is found, so the iterator never passes the end.
        for (auto at = methods.begin();
             (at = std::search(at, methods.end(), cycle.begin(), cycle.end())) != methods.end(); ++at)
            ++cycles;
        return cycles;
    };
    EXPECT_TRUE(WaitUntil([&] { return cyclesLogged() >= 2; }, 3000)) << cyclesLogged() << " cycles logged";

    // Drops the frames from before, so the five awaited next must come after both restarts and the
    // rising numbers are judged among those alone.
    rig.camera->ClearShown();
    ASSERT_TRUE(rig.WaitForShown(5)) << "the stream comes back";
    ExpectPatternsRise(rig.camera->Shown());
}

// Covers the stored size with and without a live stream, the index sent for a size, and the order
// of requests in a switch that also sends a bit rate.
TEST(StreamSettings, ResolutionIsSentBeforeTheStopAndTheSizeIsStored)
{
    LoopbackCamera sim(SmallCamera());
    ASSERT_TRUE(sim.ok()) << sim.error();
    LiveRig rig(sim.address(), 8554);

    // Not live: only the size is kept.
    EXPECT_EQ(rig.camera->ChangeResolution(1281, 721), CAM_OK);
    EXPECT_EQ(rig.camera->m_nWidth, 1280u);
    EXPECT_EQ(rig.camera->m_nHeight, 720u);
    EXPECT_TRUE(sim->RtspLog().empty());

    ASSERT_EQ(rig.camera->LiveStart(), CAM_OK);
    ASSERT_TRUE(rig.WaitForShown(3));
    // The size asked for, the size stored and the index sent as text. 3840 x 2160 ends up as 1920
    // x 1080 with "2", 1281 x 721 as 1280 x 720 with "1", and 576 x 324 stays as it is with "0".
    struct Case {
        uint32_t w, h, storedW, storedH;
        const char* index;
    } cases[] = {{3840, 2160, 1920, 1080, "2"}, {1281, 721, 1280, 720, "1"}, {576, 324, 576, 324, "0"}};
    for (const Case& c : cases) {
        // The previous case restarted the stream; asking again before it is live would store the
        // size and send nothing.
        ASSERT_TRUE(WaitUntil([&] { return rig.camera->m_bLive.load() == 1; }, 3000));
        const size_t before = sim->StreamParameters().size();
        EXPECT_EQ(rig.camera->ChangeResolution(c.w, c.h), CAM_OK);
        EXPECT_EQ(rig.camera->m_nLineWidth, c.storedW);
        EXPECT_EQ(rig.camera->m_nHeight, c.storedH);
        // Read without waiting: the parameter must already have reached the simulator when
        // ChangeResolution returns.
        const auto params = sim->StreamParameters();
        ASSERT_EQ(params.size(), before + 1);
        EXPECT_EQ(params.back().name, "@resolution");
        EXPECT_EQ(params.back().value, c.index);
    }

    ASSERT_TRUE(WaitUntil([&] { return rig.camera->m_bLive.load() == 1; }, 3000));
    // Live once PLAY has gone out; the camera has it once it is logged.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(sim->RtspLog(), "PLAY") == CountOf(sim->RtspLog(), "DESCRIBE"); },
                          3000));
    const size_t before = sim->StreamParameters().size();
    // Despite its name this is the log's length, used as the index of the first request still to
    // come. The wait for the last PLAY matters here, since a PLAY logged late would land at the
    // front of the list below.
    const size_t teardowns = sim->RtspLog().size();
    EXPECT_EQ(rig.camera->SwitchResolution(1920, 1080, 0), CAM_OK);
    const auto params = sim->StreamParameters();
    ASSERT_EQ(params.size(), before + 2);
    EXPECT_EQ(params[before].name, "@resolution");
    EXPECT_EQ(params[before].value, "2");
    EXPECT_EQ(params[before + 1].name, "@bitrate");
    EXPECT_EQ(params[before + 1].value, "10000");
    // Both before the stop's TEARDOWN.
    const auto log = sim->RtspLog();
    std::vector<std::string> after;
    for (size_t i = teardowns; i < log.size(); ++i)
        after.push_back(log[i].method);
    // At least three, not exactly: the restart's DESCRIBE and what follows may or may not be
    // logged yet. It also guards the three index accesses below.
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after[0], "SET_PARAMETER");
    EXPECT_EQ(after[1], "SET_PARAMETER");
    EXPECT_EQ(after[2], "TEARDOWN");
    EXPECT_TRUE(WaitUntil([&] { return rig.camera->m_bLive.load() == 1; }, 3000));
}

TEST(StreamSettings, SwitchResolutionTakesAGivenWindowAlsoWhenNotLive)
{
    // The server listens although nothing should connect, so that zero accepted connections at the
    // end means something.
    ScriptedServer server(1);
    LiveRig rig("127.0.0.1", server.port());
    const HWND window = tarvex::platform::CreateMemoryWindow(640, 360);
    EXPECT_EQ(rig.camera->SwitchResolution(1280, 720, 0), CAM_OK);
    EXPECT_EQ(rig.camera->m_hWnd, HWND(0)) << "no window given: the display stays";
    EXPECT_EQ(rig.camera->m_nWidth, 1280u);

    EXPECT_EQ(rig.camera->SwitchResolution(1920, 1080, window), CAM_OK);
    EXPECT_EQ(rig.camera->m_hWnd, window);
    ASSERT_NE(rig.camera->m_pBitmapInfo, nullptr) << "the display is set up for the window";
    EXPECT_EQ(rig.camera->m_pBitmapInfo->bmiHeader.biWidth, 1920);
    EXPECT_EQ(rig.camera->m_pBitmapInfo->bmiHeader.biHeight, 1080);
    EXPECT_EQ(server.Accepted(), 0) << "not live: nothing is sent";
    // The camera still holds the window's handle, so it is shut down before the window is
    // destroyed.
    rig.camera->UnInit();
    tarvex::platform::DestroyMemoryWindow(window);
}

TEST(StopStream, BeforeAnySetupAnswerSendsNoTeardownAndClosesAtOnce)
{
    ScriptedServer server(1);
    // Held before the start, so the answer cannot slip out first. Once the server has seen SETUP,
    // the stop is sure to fall between the request and its answer.
    server.Hold("SETUP", true);
    LiveRig rig("127.0.0.1", server.port());
    ASSERT_EQ(rig.camera->LiveStart(), CAM_OK);
    ASSERT_TRUE(server.WaitFor("SETUP"));

    const auto start = Clock::now();
    ASSERT_EQ(rig.camera->LiveStop(), CAM_OK);
    const auto took = Clock::now() - start;
    // The limit lies below the 8 x 50 ms = 400 ms that a stop spends waiting for a TEARDOWN
    // answer, so a stop that waited the full time would fail here.
    EXPECT_LT(took, std::chrono::milliseconds(350)) << "no wait for a TEARDOWN answer";
    EXPECT_EQ(server.Count("TEARDOWN"), 0u);
    ExpectSessionClosed(rig, server);
}

TEST(StopStream, WithoutATeardownAnswerGivesUpAfterEightPausesAndClosesAll)
{
    ScriptedServer server(1);
    server.Hold("TEARDOWN", true);
    LiveRig rig("127.0.0.1", server.port());
    ASSERT_EQ(rig.camera->LiveStart(), CAM_OK);
    ASSERT_TRUE(server.WaitFor("PLAY"));
    // The server having PLAY does not show what the client's side has stored by then, so the flag
    // is awaited separately before the stop is timed.
    ASSERT_TRUE(WaitUntil([&] { return rig.camera->m_pLiveSession->m_bSetupDone.load() == 1; }, 2000));

    const auto start = Clock::now();
    ASSERT_EQ(rig.camera->StopStream(), CAM_OK);
    const auto took = Clock::now() - start;
    EXPECT_EQ(server.Count("TEARDOWN"), 1u);
    // Only a lower limit: a busy machine can stretch the pauses but not shorten them. The count
    // above shows that TEARDOWN is not repeated during them.
    EXPECT_GE(took, std::chrono::milliseconds(400)) << "8 x 50 ms for the answer";
    ExpectSessionClosed(rig, server);

    // Not live any more: a second stop sends and closes nothing.
    EXPECT_EQ(rig.camera->StopStream(), CAM_OK);
    EXPECT_EQ(server.Count("TEARDOWN"), 1u);
}

TEST(StopStream, DescriptionWithoutSubsessionsGoesLiveAndStopsWithoutTeardown)
{
    // With no subsessions there is nothing to set up, so the session goes from DESCRIBE straight
    // to being live.
    ScriptedServer server(0);
    LiveRig rig("127.0.0.1", server.port());
    ASSERT_EQ(rig.camera->StartStream(), CAM_OK);
    ASSERT_TRUE(server.WaitFor("DESCRIBE"));
    EXPECT_TRUE(WaitUntil([&] { return rig.camera->m_bLive.load() == 1; }, 2000)) << "PLAY asked for, live";
    EXPECT_EQ(server.Count("SETUP"), 0u);
    ASSERT_EQ(rig.camera->StopStream(), CAM_OK);
    EXPECT_EQ(server.Count("TEARDOWN"), 0u) << "no SETUP was answered";
    ExpectSessionClosed(rig, server);
}

TEST(StopStream, StopDuringSetupThenStartSetsEverySubsessionUp)
{
    ScriptedServer server(2);
    server.Hold("SETUP", true);
    LiveRig rig("127.0.0.1", server.port());
    ASSERT_EQ(rig.camera->LiveStart(), CAM_OK);
    ASSERT_TRUE(server.WaitFor("SETUP"));
    ASSERT_EQ(rig.camera->LiveStop(), CAM_OK);
    EXPECT_FALSE(MapsHoldCamera(rig.camera.get())) << "the old iterator is gone";

    // Released before the second start, so that the new connection gets its SETUP answers.
    server.Hold("SETUP", false);
    ASSERT_EQ(rig.camera->LiveStart(), CAM_OK);
    ASSERT_TRUE(server.WaitFor("PLAY"));
    // Connections count from 0, so 1 is the one made by the second start. Two SETUPs show that the
    // walk over the subsessions began afresh; one carried over from the stopped session could skip
    // a track.
    EXPECT_EQ(server.Methods(1), (std::vector<std::string>{"DESCRIBE", "SETUP", "SETUP", "PLAY"}));
    std::vector<std::string> tracks;
    for (const auto& r : server.Requests()) {
        // Keeps the part of the request line before the protocol version, so that a track name
        // further down in the request cannot satisfy the checks below.
        if (r.connection == 1 && r.method == "SETUP")
            tracks.push_back(r.text.substr(0, r.text.find(" RTSP/1.0")));
    }
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_NE(tracks[0].find("track1"), std::string::npos) << tracks[0];
    EXPECT_NE(tracks[1].find("track2"), std::string::npos) << tracks[1];
    EXPECT_TRUE(WaitUntil([&] { return rig.camera->m_bLive.load() == 1; }, 1000));
    {
        // The maps are shared, so they are read under their mutex. The block ends the lock before
        // the rig is torn down.
        std::lock_guard<std::mutex> lock(tarvex::wireless::g_RtspMapsMutex);
        EXPECT_EQ(g_SetupIterMap.count(rig.camera.get()), 0u);
    }
}

TEST(ReConnect, WhileNotLiveBringsTheStreamBack)
{
    LoopbackCamera sim(SmallCamera());
    ASSERT_TRUE(sim.ok()) << sim.error();
    LiveRig rig(sim.address(), 8554);
    ASSERT_FALSE(rig.camera->m_bLive);
    ASSERT_EQ(rig.camera->ReConnect(), CAM_OK);
    EXPECT_TRUE(WaitUntil([&] { return rig.camera->m_bLive.load() == 1; }, 3000));
    ASSERT_TRUE(rig.WaitForShown(5));
    ExpectPatternsRise(rig.camera->Shown());

    // Again while live: one session, frames again.
    ASSERT_EQ(rig.camera->ReConnect(), CAM_OK);
    // Cleared after the second reconnect, so that frames of the earlier session cannot make up the
    // five awaited.
    rig.camera->ClearShown();
    ASSERT_TRUE(rig.WaitForShown(5));
    ASSERT_EQ(rig.camera->LiveStop(), CAM_OK);
    EXPECT_FALSE(MapsHoldCamera(rig.camera.get()));
}

// A reconnect whose DESCRIBE the server does not answer: a client is open,
// the camera is not live.
void ReconnectAwaitingDescribe(LiveRig& rig, ScriptedServer& server)
{
    // The hold stays on after this helper returns, so the DESCRIBE of a later start goes
    // unanswered as well. Callers wrap the call in ASSERT_NO_FATAL_FAILURE, because an ASSERT in
    // here does not end their test.
    server.Hold("DESCRIBE", true);
    ASSERT_EQ(rig.camera->ReConnect(), CAM_OK);
    ASSERT_TRUE(server.WaitFor("DESCRIBE"));
    ASSERT_FALSE(rig.camera->m_bLive);
}

TEST(ReConnect, AClientLeftByReconnectIsClosedByTheNextStartAndByAStop)
{
    ScriptedServer server(1);
    LiveRig rig("127.0.0.1", server.port());
    ASSERT_NO_FATAL_FAILURE(ReconnectAwaitingDescribe(rig, server));

    // A start while the reconnect's client waits: that client is closed.
    ASSERT_EQ(rig.camera->StartStream(), CAM_OK);
    // The second DESCRIBE can only come from the new client, as the first is still waiting for its
    // answer.
    ASSERT_TRUE(server.WaitFor("DESCRIBE", 2));
    EXPECT_TRUE(WaitUntil([&] { return server.Closed() == 1; }, 2000));
    {
        std::lock_guard<std::mutex> lock(tarvex::wireless::g_RtspMapsMutex);
        // One entry left: the new client's. The replaced client has to be out of the map, not
        // merely disconnected.
        EXPECT_EQ(g_RtspClientMap.size(), 1u);
    }
    // A stop while not live still closes what is on its way.
    ASSERT_EQ(rig.camera->StopStream(), CAM_OK);
    EXPECT_EQ(rig.camera->m_pLiveSession->m_pRtspClient, nullptr);
    EXPECT_FALSE(MapsHoldCamera(rig.camera.get()));
    // Two closed in all: the reconnect's client, replaced by the start, and the start's own,
    // closed by this stop.
    EXPECT_TRUE(WaitUntil([&] { return server.Closed() == 2; }, 2000));
}

TEST(ReConnect, UnInitWhileTheReconnectWaitsForItsAnswersClosesTheClient)
{
    ScriptedServer server(1);
    LiveRig rig("127.0.0.1", server.port());
    ASSERT_NO_FATAL_FAILURE(ReconnectAwaitingDescribe(rig, server));

    rig.camera->UnInit();
    EXPECT_EQ(rig.camera->m_pLiveSession->m_pRtspClient, nullptr);
    EXPECT_FALSE(MapsHoldCamera(rig.camera.get()));
    EXPECT_TRUE(WaitUntil([&] { return server.Closed() == 1; }, 2000));
}

TEST(StartStream, NotStartedOrAlreadyLive)
{
    // A camera made without the rig has not been started, and the five calls must refuse with the
    // error instead of touching a session.
    RecordingCamera idle;
    EXPECT_EQ(idle.StartStream(), CAM_ERR_NOT_STARTED);
    EXPECT_EQ(idle.StopStream(), CAM_ERR_NOT_STARTED);
    EXPECT_EQ(idle.ReConnect(), CAM_ERR_NOT_STARTED);
    EXPECT_EQ(idle.SetFrameRate(10), CAM_ERR_NOT_STARTED);
    EXPECT_EQ(idle.SetBitRate(10), CAM_ERR_NOT_STARTED);

    ScriptedServer server(1);
    LiveRig rig("127.0.0.1", server.port());
    ASSERT_EQ(rig.camera->LiveStart(), CAM_OK);
    ASSERT_TRUE(server.WaitFor("PLAY"));
    RTSPClient* client = rig.camera->m_pLiveSession->m_pRtspClient;
    EXPECT_EQ(rig.camera->StartStream(), CAM_OK);
    // That something does not happen cannot be waited for, so a second DESCRIBE gets 50 ms to turn
    // up before the count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.Count("DESCRIBE"), 1u) << "no second client";
    EXPECT_EQ(rig.camera->m_pLiveSession->m_pRtspClient, client);
    ASSERT_EQ(rig.camera->LiveStop(), CAM_OK);
    EXPECT_EQ(server.Accepted(), 1);
    EXPECT_TRUE(WaitUntil([&] { return server.Closed() == 1; }, 2000));
}

// Loses and delays packets and compares what is shown, pixel for pixel, with what was sent.
// Damaged frames may go missing but must never be shown.
TEST(LossyNetwork, EveryFrameShownDecodesWholeAndStreamingGoesOn)
{
    CameraConfig config = SmallCamera();
    config.rtpPayloadSize = 1000;
    LoopbackCamera sim(config);
    ASSERT_TRUE(sim.ok()) << sim.error();
    StreamOptions options;
    // If losses are independent, a frame of 10 packets arrives whole about 0.95^10 = 60 % of the
    // time, so the stream holds both damaged and whole frames.
    options.lossPercent = 5.0;
    options.lossSeed = 7;
    options.filter = [](const RtpPacketInfo& p) {
        // Delays the packets with index 5, 28, 51 and so on, which adds late packets to the lost
        // ones.
        return p.packetIndex % 23 == 5 ? PacketAction::Delay : PacketAction::Send;
    };
    sim->SetStreamOptions(options);

    LiveRig rig(sim.address(), 8554);
    // Every shown picture is compared whole with the frame the camera sent.
    std::atomic<int> mismatches{0};
    std::atomic<int> checked{0};
    auto& simCamera = sim.camera();
    // Failures are counted, not asserted, since the hook is called from the library's display
    // path; the atomic counters are read by the test itself.
    rig.camera->SetHook([&](uint8_t*, uint32_t w, uint32_t h, uint8_t* copy) {
        const auto code = tarvex::camsim::ReadPattern(copy, int(w), int(h), size_t(w) * 3);
        if (!code) {
            ++mismatches;
            return;
        }
        // The number read from the picture tells which sent frame to compare with, so frames
        // skipped because of loss do not upset the comparison.
        const auto jpeg = simCamera.FrameJpeg(code->frame);
        const auto want = tarvex::camsim::DecodeJpeg(jpeg.data(), jpeg.size());
        // The size has to match before the rows are compared, or the loop could read past the end
        // of the smaller picture.
        if (!want || uint32_t(want->width) != w || uint32_t(want->height) != h) {
            ++mismatches;
            return;
        }
        for (uint32_t y = 0; y < h; ++y) {
            // Compared row by row, because the decoded picture has a stride of its own while the
            // copy is packed at w * 3 bytes: at a width of 320, row 2 of the copy starts at byte
            // 1920.
            if (std::memcmp(copy + y * w * 3, want->pixels.data() + y * want->stride, size_t(w) * 3) != 0) {
                ++mismatches;
                return;
            }
        }
        ++checked;
    });
    ASSERT_EQ(rig.camera->LiveStart(), CAM_OK);
    ASSERT_TRUE(sim->WaitForFrames(150, 15000));
    ASSERT_TRUE(WaitUntil([&] { return checked.load() >= 20; }, 10000)) << "checked " << checked.load();
    const uint32_t sentBefore = sim->framesSent();
    const int checkedBefore = checked.load();
    // With 50 more frames sent, at least one more has to pass the full comparison. That catches a
    // stream which stalls after its first good frames.
    ASSERT_TRUE(sim->WaitForFrames(sentBefore + 50, 10000));
    EXPECT_GT(checked.load(), checkedBefore) << "streaming goes on";
    EXPECT_EQ(mismatches.load(), 0);
    // The hook refers to the two counters, which are declared after the rig and so are destroyed
    // before it; it is taken out while they still exist.
    rig.camera->SetHook(nullptr);
    ASSERT_EQ(rig.camera->LiveStop(), CAM_OK);
}

} // namespace
