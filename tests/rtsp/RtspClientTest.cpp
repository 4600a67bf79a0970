// The RTSP client against a scripted server on loopback: request texts,
// answers split and merged, errors, and broken or refused connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "RtspTestSupport.h"
#include "ScriptedRtspServer.h"
#include "rtsp/MediaSession.h"
#include "rtsp/RTCP.h"
#include "rtsp/RTPSource.h"
#include "rtsp/RTSPClient.h"

using namespace rtsptest;
using tarvex::rtsp::Groupsock;
using tarvex::testsupport::BindToLoopback;
using tarvex::testsupport::CSeqOf;
using tarvex::testsupport::ScriptedRtspServer;

namespace {

// The code starts at a value that no test expects, so a handler that never ran cannot pass for the
// success code 0.
struct Result {
    bool called = false;
    int code = 12345;
    std::string text;
    bool textNull = false;
};

// Handlers find their result through a per-test table.
Result* gResults = nullptr;

// The response handler gets no client data of its own, so the template argument selects the slot
// in gResults. N must be below the 8 slots of the fixture. The handler owns text: it copies the
// string first and then frees it with delete[]. A null text is stored as an empty string and
// recorded in textNull.
template <int N>
void Handler(RTSPClient*, int code, char* text)
{
    gResults[N].called = true;
    gResults[N].code = code;
    gResults[N].textNull = text == nullptr;
    gResults[N].text = text ? text : "";
    delete[] text;
}

// Serves both as the body the server sends and as the exact text expected back. The track's
// relative control path is joined to the base URL for SETUP.
const char* kSdp =
    "v=0\r\n"
    "o=- 1 1 IN IP4 127.0.0.1\r\n"
    "s=Session streamed by the test\r\n"
    "t=0 0\r\n"
    "a=control:*\r\n"
    "m=video 0 RTP/AVP 26\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=control:track1\r\n"
    "a=x-dimensions:1920,1080\r\n";

// Echoes the CSeq of the request, by which the client pairs answers with requests. The headers
// argument must end each of its lines with CR LF, since the blank line is added directly behind
// it. Content-Length is written for a non-empty body alone.
std::string Answer(const std::string& request, const std::string& status, const std::string& headers = "",
                   const std::string& body = "")
{
    std::string a = "RTSP/1.0 " + status + "\r\nCSeq: " + CSeqOf(request) + "\r\n" + headers;
    if (!body.empty())
        a += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return a + "\r\n" + body;
}

// Client and session live in one event loop that runs only while a test waits. Handlers write into
// results, and a test calls Wait before it looks at a slot.
class RtspClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the first command, because the handlers write through this pointer.
        gResults = results;
        scheduler.reset(BasicTaskScheduler::createNew(10000));
        env = CapturingEnv::createNew(*scheduler);
    }
    void TearDown() override
    {
        // The session's sources and the client use the environment, so they are closed before it
        // is reclaimed. Tests that close one themselves must clear the pointer.
        Medium::close(session);
        Medium::close(client);
        env->reclaim();
        gResults = nullptr;
    }
    // Runs the event loop until slot n has been written, and returns false if that does not happen
    // in time. A slot used earlier in the test counts as done at once unless it has been reset.
    bool Wait(int n) { return RunUntil(*scheduler, [&] { return results[n].called; }); }

    std::unique_ptr<BasicTaskScheduler> scheduler;
    CapturingEnv* env = nullptr;
    RTSPClient* client = nullptr;
    MediaSession* session = nullptr;
    Result results[8];
};

} // namespace

TEST_F(RtspClientTest, AWholeSessionSendsTheExpectedRequests)
{
    // The script answers by method name. SETUP hands out the session id and the server ports that
    // the later checks look for, and the Content-Base of the DESCRIBE answer becomes the start of
    // the later request URLs.
    ScriptedRtspServer server([](const std::string& r, size_t) -> ScriptedRtspServer::Reply {
        if (r.rfind("DESCRIBE", 0) == 0)
            return {{Answer(r, "200 OK", "Content-Base: rtsp://127.0.0.1/webcam/\r\nContent-Type: application/sdp\r\n",
                            kSdp)}};
        if (r.rfind("SETUP", 0) == 0)
            return {{Answer(r, "200 OK",
                            "Session: 4F2A19;timeout=60\r\nTransport: RTP/AVP;unicast;client_port=1-2;server_port=6970-6971\r\n")}};
        return {{Answer(r, "200 OK", "Session: 4F2A19\r\n")}};
    });
    client = RTSPClient::createNew(*env, server.url().c_str(), 1, nullptr, 0, -1);
    ASSERT_NE(client, nullptr);
    client->sendDescribeCommand(&Handler<0>);
    ASSERT_TRUE(Wait(0));
    EXPECT_EQ(results[0].code, 0);
    EXPECT_EQ(results[0].text, kSdp);

    session = MediaSession::createNew(*env, results[0].text.c_str());
    ASSERT_NE(session, nullptr);
    MediaSubsessionIterator iter(*session);
    MediaSubsession* sub = iter.next();
    ASSERT_NE(sub, nullptr);
    // Needed before SETUP: it opens the local ports, and their numbers go into the Transport
    // header.
    ASSERT_TRUE(sub->initiate(-1));
    client->sendSetupCommand(*sub, &Handler<1>, False, False, False, nullptr);
    ASSERT_TRUE(Wait(1));
    EXPECT_EQ(results[1].code, 0);
    EXPECT_EQ(sub->serverPortNum, 6970);
    EXPECT_EQ(client->sessionTimeoutParameter(), 60u);

    // Three commands go out without waiting in between, so the client has to keep several requests
    // outstanding and give each answer to its own handler.
    client->sendPlayCommand(*session, &Handler<2>, 0.0, 1.0, 1.0f, nullptr);
    client->sendSetParameterCommand(*session, &Handler<3>, "@framerate", "25", nullptr);
    client->sendTeardownCommand(*session, &Handler<4>, nullptr);
    ASSERT_TRUE(Wait(2) && Wait(3) && Wait(4));
    EXPECT_EQ(results[2].code, 0);
    EXPECT_EQ(results[4].code, 0);

    const auto req = server.requests();
    ASSERT_EQ(req.size(), 5u);
    // Requests are numbered from 1 in the order of sending, which also shows that the three
    // commands sent together were not reordered.
    for (size_t i = 0; i < req.size(); ++i) {
        EXPECT_EQ(CSeqOf(req[i]), std::to_string(i + 1));
        EXPECT_NE(req[i].find("\r\nUser-Agent: "), std::string::npos);
    }
    // rfind with position 0 matches at the start alone, so this is a starts-with test.
    EXPECT_EQ(req[0].rfind("DESCRIBE " + server.url() + " RTSP/1.0\r\n", 0), 0u);
    EXPECT_NE(req[0].find("Accept: application/sdp\r\n"), std::string::npos);
    // The subsession's URL is the base URL and its control path.
    EXPECT_EQ(req[1].rfind("SETUP rtsp://127.0.0.1/webcam/track1 RTSP/1.0\r\n", 0), 0u);
    const std::string transport = "Transport: RTP/AVP;unicast;client_port=" + std::to_string(sub->clientPortNum()) +
                                  "-" + std::to_string(sub->clientPortNum() + 1) + "\r\n";
    EXPECT_NE(req[1].find(transport), std::string::npos);
    // By RTP convention the data port is even and RTCP uses the next odd one, as in the
    // client_port pair checked above.
    EXPECT_EQ(sub->clientPortNum() % 2, 0);
    // The session's control path is "*", which stands for the base URL itself, so nothing is
    // appended to it.
    EXPECT_EQ(req[2].rfind("PLAY rtsp://127.0.0.1/webcam/ RTSP/1.0\r\n", 0), 0u);
    EXPECT_NE(req[2].find("Session: 4F2A19\r\n"), std::string::npos);
    EXPECT_NE(req[2].find("Range: npt=0.000-1.000\r\n"), std::string::npos);
    // A scale of 1.0 is normal speed and is left out of the request.
    EXPECT_EQ(req[2].find("Scale:"), std::string::npos);
    EXPECT_EQ(req[3].rfind("SET_PARAMETER ", 0), 0u);
    EXPECT_NE(req[3].find("Session: 4F2A19\r\n"), std::string::npos);
    // The body is counted with its line end: 10 characters for "@framerate", 2 for the colon and
    // space, 2 for "25" and 2 for CR LF make 16.
    EXPECT_NE(req[3].find("Content-Length: 16\r\n\r\n@framerate: 25\r\n"), std::string::npos);
    EXPECT_EQ(req[4].rfind("TEARDOWN rtsp://127.0.0.1/webcam/ RTSP/1.0\r\n", 0), 0u);
    // Verbosity 1 writes requests and answers.
    EXPECT_NE(env->output.find("Sending request: DESCRIBE"), std::string::npos);
    EXPECT_NE(env->output.find("Received a complete TEARDOWN response:"), std::string::npos);
}

// A SETUP answer whose "source=" names a third address: RTCP reports still
// go to the server, and only the server's datagrams are taken.
// A UDP socket bound to a loopback address (host order), any port.
int BoundUdp(uint32_t host)
{
    // Non-blocking, so that recv on a socket with nothing to read returns -1 at once and does not
    // hang the test. The port stays 0 in the address, which lets the system choose a free one.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Asks the system which port it chose at bind, and returns it in host order.
uint16_t PortOf(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Polls done() until it holds or the time is up, without running the event
// loop (which would hand the datagrams to the subsession's own readers).
bool WaitUntilTrue(const std::function<bool()>& done)
{
    // A steady clock keeps the 5 seconds right when the wall clock is changed. The condition is
    // tested before the deadline, so it gets at least one try.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Which of the senders' datagrams to port a Groupsock takes: one datagram
// from each, read straight off the socket.
std::vector<bool> TakenFrom(Groupsock& gs, const std::vector<int>& senders)
{
    std::vector<bool> taken(senders.size(), false);
    for (size_t i = 0; i < senders.size(); ++i) {
        // Each datagram carries the index of its sender as its single byte, so the receiving side
        // can tell them apart without looking at addresses.
        const uint8_t tag = uint8_t(i);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(gs.portNum());
        ::sendto(senders[i], &tag, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // readDatagrams takes a plain function with a void pointer, hence the static member and the
    // cast. The size and range checks keep a stray datagram from writing outside the vector.
    struct Seen {
        std::vector<bool>* taken;
        static bool Handle(void* self, const uint8_t* data, unsigned size, const struct timeval&)
        {
            auto* t = static_cast<Seen*>(self)->taken;
            if (size == 1 && data[0] < t->size())
                (*t)[data[0]] = true;
            return true;
        }
    } seen{&taken};
    // The counter runs on over the life of the Groupsock, so the difference from here is what
    // counts for this call.
    const uint64_t othersBefore = gs.datagramsFromOthers();
    size_t handed = 0;
    WaitUntilTrue([&] {
        handed += gs.readDatagrams(&Seen::Handle, &seen);
        // A datagram is either handed to the handler or counted as coming from others. Once the
        // two add up to the number sent, a sender that was turned away is known to be so and not
        // just late, and no fixed pause is needed.
        return handed + (gs.datagramsFromOthers() - othersBefore) >= senders.size();
    });
    return taken;
}

TEST_F(RtspClientTest, ASourceInTheSetupAnswerIsHeardButRtcpStillGoesToTheServer)
{
    // The server's RTCP port on 127.0.0.1, the source the answer names on
    // 127.0.0.9, and a third address that nobody named.
    const int serverRtcp = BoundUdp(INADDR_LOOPBACK);
    const int sourceRtcp = BoundUdp(0x7f000009);
    const int third = BoundUdp(0x7f00000a);
    ASSERT_GE(serverRtcp, 0);
    ASSERT_GE(sourceRtcp, 0);
    ASSERT_GE(third, 0);
    const unsigned rtcpPort = PortOf(serverRtcp);

    // The parameter name may be in capitals and its value surrounded by spaces. A host name, the
    // unspecified address, the broadcast address and a multicast address do not name one sender
    // and must be ignored.
    const struct {
        const char* transport;
        bool sourceHeard;
    } cases[] = {
        {"RTP/AVP;unicast;source=127.0.0.9;client_port=1-2", true},
        {"RTP/AVP;unicast;client_port=1-2;SOURCE= 127.0.0.9 ", true},
        {"RTP/AVP;unicast;source=camera.example;client_port=1-2", false},
        {"RTP/AVP;unicast;source=0.0.0.0;client_port=1-2", false},
        {"RTP/AVP;unicast;source=255.255.255.255;client_port=1-2", false},
        {"RTP/AVP;unicast;source=239.1.2.3;client_port=1-2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transport);
        ScriptedRtspServer server([&](const std::string& r, size_t) -> ScriptedRtspServer::Reply {
            if (r.rfind("DESCRIBE", 0) == 0)
                return {{Answer(r, "200 OK", "Content-Type: application/sdp\r\n", kSdp)}};
            return {{Answer(r, "200 OK",
                            "Session: 77\r\nTransport: " + std::string(c.transport) + ";server_port=" +
                                std::to_string(rtcpPort - 1) + "-" + std::to_string(rtcpPort) + "\r\n")}};
        });
        // Without this, Wait would return at once on the results of the previous case.
        for (Result& r : results)
            r = Result{};
        client = RTSPClient::createNew(*env, server.url().c_str());
        client->sendDescribeCommand(&Handler<0>);
        ASSERT_TRUE(Wait(0));
        session = MediaSession::createNew(*env, results[0].text.c_str());
        ASSERT_NE(session, nullptr);
        MediaSubsessionIterator iter(*session);
        MediaSubsession* sub = iter.next();
        ASSERT_TRUE(sub->initiate(-1));
        client->sendSetupCommand(*sub, &Handler<1>);
        ASSERT_TRUE(Wait(1));
        EXPECT_EQ(results[1].code, 0);

        // The order is server, named source, third address. The server's datagrams leave from the
        // RTCP port and are still expected on the RTP socket, so senders are told apart by address
        // and not by port.
        const std::vector<bool> expected = {true, c.sourceHeard, false};
        EXPECT_EQ(TakenFrom(*sub->rtpGroupsock(), {serverRtcp, sourceRtcp, third}), expected) << "RTP";
        EXPECT_EQ(TakenFrom(*sub->rtcpGroupsock(), {serverRtcp, sourceRtcp, third}), expected) << "RTCP";

        sub->rtcpInstance()->sendReport();
        uint8_t report[512];
        // The server's copy is awaited first, so by the time the other socket is read the report
        // has been sent, and an empty socket means that it did not go there.
        EXPECT_TRUE(WaitUntilTrue([&] { return recv(serverRtcp, report, sizeof report, 0) > 0; }))
            << "the report went to the server";
        EXPECT_LT(recv(sourceRtcp, report, sizeof report, 0), 0) << "and not to the source the answer named";
        // Closed inside the loop, session first, because the next case makes new ones and the
        // scripted server of this case ends with the loop body. Clearing the pointers keeps
        // TearDown from closing them again.
        Medium::close(session);
        session = nullptr;
        Medium::close(client);
        client = nullptr;
    }
    ::close(serverRtcp);
    ::close(sourceRtcp);
    ::close(third);
}

TEST_F(RtspClientTest, AnAnswerSplitAcrossReadsIsPutTogether)
{
    ScriptedRtspServer server([](const std::string& r, size_t) -> ScriptedRtspServer::Reply {
        const std::string a = Answer(r, "200 OK", "Content-Type: application/sdp\r\n", kSdp);
        // The cuts fall inside "RTSP/1.0" on the status line, inside a header line, and 20 bytes
        // before the end of the SDP. The client must therefore keep partial data at each stage of
        // reading an answer.
        return {{a.substr(0, 5), a.substr(5, 30), a.substr(35, a.size() - 35 - 20), a.substr(a.size() - 20)}};
    });
    client = RTSPClient::createNew(*env, server.url().c_str());
    client->sendDescribeCommand(&Handler<0>);
    ASSERT_TRUE(Wait(0));
    EXPECT_EQ(results[0].code, 0);
    EXPECT_EQ(results[0].text, kSdp);
}

TEST_F(RtspClientTest, MergedAnswersReachTheirOwnRequestsByCSeq)
{
    // Declared before the server, whose script holds a reference to it, so it is destroyed after
    // the server.
    std::string first;
    ScriptedRtspServer server([&first](const std::string& r, size_t index) -> ScriptedRtspServer::Reply {
        // An empty reply sends nothing: the first request stays open until the second one brings
        // both answers.
        if (index == 0) {
            first = r;
            return {};
        }
        // Both answers in one write, the second request's first.
        return {{Answer(r, "454 Session Not Found") + Answer(first, "200 OK", "", "x=1")}};
    });
    client = RTSPClient::createNew(*env, server.url().c_str());
    client->sendOptionsCommand(&Handler<0>);
    client->sendOptionsCommand(&Handler<1>);
    ASSERT_TRUE(Wait(0) && Wait(1));
    // A success delivers the body as text, an error status its number and reason phrase. Pairing
    // by order of arrival would swap the two results.
    EXPECT_EQ(results[0].code, 0);
    EXPECT_EQ(results[0].text, "x=1");
    EXPECT_EQ(results[1].code, 454);
    EXPECT_EQ(results[1].text, "Session Not Found");
}

TEST_F(RtspClientTest, ErrorStatusesAndMissingSessionReachTheHandler)
{
    ScriptedRtspServer server([](const std::string& r, size_t) -> ScriptedRtspServer::Reply {
        if (r.rfind("DESCRIBE", 0) == 0)
            return {{Answer(r, "404 Stream Not Found")}};
        return {{Answer(r, "200 OK", "Transport: RTP/AVP;unicast;server_port=7000-7001\r\n")}}; // no Session
    });
    client = RTSPClient::createNew(*env, server.url().c_str());
    client->sendDescribeCommand(&Handler<0>);
    ASSERT_TRUE(Wait(0));
    EXPECT_EQ(results[0].code, 404);
    EXPECT_EQ(results[0].text, "Stream Not Found");
    // The reason phrase of a failed DESCRIBE is no session description, so no session may come out
    // of it.
    EXPECT_EQ(MediaSession::createNew(*env, results[0].text.c_str()), nullptr);

    // DESCRIBE was refused, so the session is built directly from the known description in order
    // to reach SETUP.
    session = MediaSession::createNew(*env, kSdp);
    MediaSubsessionIterator iter(*session);
    MediaSubsession* sub = iter.next();
    ASSERT_TRUE(sub->initiate());
    client->sendSetupCommand(*sub, &Handler<1>);
    ASSERT_TRUE(Wait(1));
    // The status was 200, but without a Session header there is no id for later requests, so SETUP
    // has to count as failed.
    EXPECT_NE(results[1].code, 0);
    // Without an RTSP session, PLAY cannot be sent; its handler still hears so.
    client->sendPlayCommand(*session, &Handler<2>, 0.0, 1.0);
    ASSERT_TRUE(Wait(2));
    EXPECT_LT(results[2].code, 0);
    // Just DESCRIBE and SETUP reached the server; PLAY failed inside the client.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(RtspClientTest, ARefusedConnectionFailsEveryRequest)
{
    // A port that nothing listens on: bind, read the port, close.
    unsigned short port;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The system has just given out this port and it is closed again at once, so a connection
        // to it should be refused.
        port = BindToLoopback(fd);
        ::close(fd);
    }
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/webcam";
    client = RTSPClient::createNew(*env, url.c_str());
    client->sendDescribeCommand(&Handler<0>);
    client->sendOptionsCommand(&Handler<1>);
    ASSERT_TRUE(Wait(0) && Wait(1));
    // Failures below RTSP are reported as a negative errno value, which keeps them apart from
    // positive status codes such as 404. Both waiting requests must fail, not just the one that
    // opened the connection.
    EXPECT_EQ(results[0].code, -ECONNREFUSED);
    EXPECT_EQ(results[1].code, -ECONNREFUSED);
    EXPECT_FALSE(results[0].text.empty());

    // A camera without an address yet: no connection is tried at all.
    Medium::close(client);
    // The pointer is reused, so the first client had to be closed before this line; TearDown
    // closes just the last one.
    client = RTSPClient::createNew(*env, "rtsp://0.0.0.0:8554/webcam");
    client->sendDescribeCommand(&Handler<2>);
    ASSERT_TRUE(Wait(2));
    EXPECT_EQ(results[2].code, -EADDRNOTAVAIL);
    // No socket was left open, or even kept, for an address that cannot be connected to.
    EXPECT_EQ(client->socketNum(), -1);
}

TEST_F(RtspClientTest, ABrokenConnectionFailsTheOutstandingRequest)
{
    // The 40 bytes end within the headers, so the client has no complete answer when the
    // connection closes. The second member of the reply asks the server to close it.
    ScriptedRtspServer server([](const std::string& r, size_t) -> ScriptedRtspServer::Reply {
        // Half an answer, then the connection goes.
        return {{Answer(r, "200 OK", "", kSdp).substr(0, 40)}, true};
    });
    client = RTSPClient::createNew(*env, server.url().c_str());
    client->sendDescribeCommand(&Handler<0>);
    ASSERT_TRUE(Wait(0));
    EXPECT_LT(results[0].code, 0);
}

TEST_F(RtspClientTest, AnAnswerWithAnImpossibleLengthFailsTheRequest)
{
    ScriptedRtspServer server([](const std::string& r, size_t) -> ScriptedRtspServer::Reply {
        // 99999999999 does not fit into 32 bits. The client must turn it down and not wait for a
        // body that will never be complete, nor work with a value cut to a smaller type.
        return {{"RTSP/1.0 200 OK\r\nCSeq: " + CSeqOf(r) + "\r\nContent-Length: 99999999999\r\n\r\nv=0\r\n"}};
    });
    client = RTSPClient::createNew(*env, server.url().c_str());
    client->sendDescribeCommand(&Handler<0>);
    ASSERT_TRUE(Wait(0));
    EXPECT_LT(results[0].code, 0);
}

TEST_F(RtspClientTest, AClosedClientDeliversNoLaterAnswer)
{
    ScriptedRtspServer server([](const std::string& r, size_t) -> ScriptedRtspServer::Reply {
        // The delay leaves the test time to close the client between the request's arrival and the
        // answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return {{Answer(r, "200 OK", "", kSdp)}};
    });
    client = RTSPClient::createNew(*env, server.url().c_str());
    client->sendDescribeCommand(&Handler<0>);
    // Waits until the server holds the request, so the client is closed with an answer truly under
    // way.
    RunUntil(*scheduler, [&] { return !server.requests().empty(); });
    Medium::close(client);
    client = nullptr;
    // The condition never holds, so the loop runs for the full 150 ms, well beyond the server's 50
    // ms. A late answer would show up in this time.
    RunUntil(*scheduler, [] { return false; }, std::chrono::milliseconds(150));
    EXPECT_FALSE(results[0].called);
}

TEST(SdpTest, SessionAndSubsessionAttributes)
{
    std::unique_ptr<BasicTaskScheduler> s(BasicTaskScheduler::createNew(10000));
    CapturingEnv* env = CapturingEnv::createNew(*s);
    // Lines end in a bare LF here, whereas the other descriptions use CR LF, so the parser has to
    // accept both.
    const char* sdp =
        "v=0\n"
        "s=Camera\n"
        "a=control:rtsp://127.0.0.5/webcam/\n"
        "a=range:npt=0-12.5\n"
        "m=video 0 RTP/AVP 96\n"
        "a=rtpmap:96 h264/90000\n"
        "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAKeKQFAe2AtwEBAaQeJEV,aM48gA==\n"
        "a=control:trackID=1\n"
        "a=framerate:25\n"
        "m=video 0 RTP/AVP 26\n"
        "a=x-dimensions:3840,2160\n"
        "a=control:trackID=2\n"
        "m=audio 0 RTP/AVP 0\n"
        "m=broken\n"
        "a=control:ignored\n";
    MediaSession* session = MediaSession::createNew(*env, sdp);
    ASSERT_NE(session, nullptr);
    EXPECT_STREQ(session->sessionName(), "Camera");
    EXPECT_STREQ(session->controlPath(), "rtsp://127.0.0.5/webcam/");
    EXPECT_DOUBLE_EQ(session->playEndTime(), 12.5);
    struct Expect {
        const char* medium;
        const char* codec;
        const char* control;
        unsigned frequency;
        unsigned short width, height;
    };
    // The codec name is put in capitals from "h264". Payload types 26 and 0 have no rtpmap line:
    // JPEG at 90000 Hz and PCMU at 8000 Hz follow from the fixed assignments of the RTP
    // audio/video profile.
    const Expect expected[] = {
        {"video", "H264", "trackID=1", 90000, 0, 0},
        {"video", "JPEG", "trackID=2", 90000, 3840, 2160},
        {"audio", "PCMU", nullptr, 8000, 0, 0},
    };
    MediaSubsessionIterator iter(*session);
    for (const Expect& e : expected) {
        MediaSubsession* sub = iter.next();
        ASSERT_NE(sub, nullptr);
        EXPECT_STREQ(sub->mediumName(), e.medium);
        EXPECT_STREQ(sub->codecName(), e.codec);
        if (e.control) {
            EXPECT_STREQ(sub->controlPath(), e.control);
        } else {
            // The audio medium has no control line. The one after the broken medium must be
            // dropped with it, and must not end up on the medium before it.
            EXPECT_EQ(sub->controlPath(), nullptr);
        }
        EXPECT_EQ(sub->rtpTimestampFrequency(), e.frequency);
        EXPECT_EQ(sub->videoWidth(), e.width);
        EXPECT_EQ(sub->videoHeight(), e.height);
        EXPECT_EQ(sub->clientPortNum(), 0) << "not initiated yet";
    }
    EXPECT_EQ(iter.next(), nullptr) << "the malformed medium is left out";
    // Goes back to the first medium, to check attributes that the table does not cover.
    iter.reset();
    MediaSubsession* h264 = iter.next();
    // The parameter sets come back as one string, with the comma and the padding signs unchanged.
    EXPECT_STREQ(h264->fmtp_spropparametersets(), "Z0IAKeKQFAe2AtwEBAaQeJEV,aM48gA==");
    EXPECT_EQ(h264->videoFPS(), 25u);
    Medium::close(session);

    // The cast gives the null pointer the same type as the literals, which the braced list needs
    // to be deduced.
    for (const char* notSdp : {"", "RTSP/1.0 200 OK\r\n", "hello", static_cast<const char*>(nullptr)})
        EXPECT_EQ(MediaSession::createNew(*env, notSdp), nullptr);
    env->reclaim();
}

// Four media cover RTP with a known type, an RTP profile that is not supported, plain UDP, and a
// dynamic payload type that nothing describes. A failure in one must not stop the others from
// being set up.
TEST(SdpTest, InitiateMakesSourcesOnlyForKnownTransports)
{
    std::unique_ptr<BasicTaskScheduler> s(BasicTaskScheduler::createNew(10000));
    CapturingEnv* env = CapturingEnv::createNew(*s);
    MediaSession* session = MediaSession::createNew(
        *env, "v=0\r\nm=video 0 RTP/AVP 26\r\nm=video 0 RTP/SAVP 26\r\nm=video 0 UDP raw\r\nm=video 0 RTP/AVP 99\r\n");
    ASSERT_NE(session, nullptr);
    MediaSubsessionIterator iter(*session);
    MediaSubsession* jpeg = iter.next();
    MediaSubsession* secure = iter.next();
    MediaSubsession* raw = iter.next();
    MediaSubsession* unknown = iter.next();
    ASSERT_TRUE(jpeg->initiate(-1));
    EXPECT_NE(jpeg->rtpSource(), nullptr);
    EXPECT_NE(jpeg->rtcpInstance(), nullptr);
    // The cast to the base class makes both sides the same pointer type before they are compared.
    EXPECT_EQ(jpeg->readSource(), static_cast<FramedSource*>(jpeg->rtpSource()));
    EXPECT_NE(jpeg->clientPortNum(), 0);
    EXPECT_FALSE(secure->initiate(-1));
    // Read directly after the failed call, before another call can replace the message. It must
    // name the refused protocol, and the port checked next shows that no socket number was left
    // behind.
    EXPECT_NE(std::string(env->getResultMsg()).find("RTP/SAVP"), std::string::npos);
    EXPECT_EQ(secure->clientPortNum(), 0);
    ASSERT_TRUE(raw->initiate(-1));
    // Raw UDP has no RTP layer, so there is something to read from but no RTP source. Code that
    // uses rtpSource() has to allow for null even after a successful initiate.
    EXPECT_EQ(raw->rtpSource(), nullptr);
    EXPECT_NE(raw->readSource(), nullptr);
    EXPECT_FALSE(unknown->initiate(-1)) << "a dynamic payload type without rtpmap";
    Medium::close(session);
    // Closing the session must also close the sources and RTCP instances that initiate made, as
    // the test never closes them itself. The count is read before reclaim, while the environment
    // still exists.
    EXPECT_EQ(env->mediumCount(), 0u);
    env->reclaim();
}
