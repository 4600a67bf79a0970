// An initiated subsession on real loopback sockets: RTP in, RTCP both ways,
// datagrams taken only from the server's address, and the enlarged socket
// buffers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "RtspTestSupport.h"
#include "rtsp/MediaSession.h"
#include "rtsp/RTCP.h"
#include "rtsp/RTPSource.h"
#include "wireless/EnlargeSocketBuffers.h"
#include "wireless/FrameTapSink.h"

using namespace rtsptest;
using tarvex::rtsp::getReceiveBufferSize;
using tarvex::rtsp::getSendBufferSize;
using tarvex::rtsp::RtpReceptionStats;

namespace {

// A datagram socket bound to host (127.x.y.z, host order) and port.
int UdpSocket(uint16_t port, uint16_t* bound = nullptr, uint32_t host = INADDR_LOOPBACK)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host);
    a.sin_port = htons(port);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    // With port 0 the system picks one, and only getsockname can tell the caller which. The caller
    // closes the returned socket.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (bound)
        *bound = ntohs(a.sin_port);
    // A recv on this socket fails after two seconds, so a report that never comes fails the test
    // instead of hanging it.
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

void SendTo(int fd, uint16_t port, const std::vector<uint8_t>& data)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

using Frames = std::vector<std::vector<uint8_t>>;

void CollectFrame(void* cd, unsigned char* f, unsigned n, timeval)
{
    // cd is the Frames vector given to setFrameHandler, which must outlive the playing. The bytes
    // are copied, so the test does not depend on the sink's buffer afterwards.
    static_cast<Frames*>(cd)->emplace_back(f, f + n);
}

constexpr uint32_t kOtherHost = 0x7f000003; // 127.0.0.3: a second sender on loopback

// A scheduler that notes what each wait was for.
class WatchedScheduler : public BasicTaskScheduler {
public:
    WatchedScheduler() : BasicTaskScheduler(10000) {}
    std::vector<int> lastFds;
    int lastTimeoutMs = 0;

protected:
    int waitForSockets(pollfd* fds, nfds_t count, int timeoutMs) override
    {
        lastFds.clear();
        for (nfds_t i = 0; i < count; ++i)
            lastFds.push_back(fds[i].fd);
        lastTimeoutMs = timeoutMs;
        return BasicTaskScheduler::waitForSockets(fds, count, timeoutMs);
    }
};

class SubsessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scheduler = std::make_unique<WatchedScheduler>();
        env = CapturingEnv::createNew(*scheduler);
        session = MediaSession::createNew(*env, "v=0\r\nm=video 0 RTP/AVP 26\r\na=x-dimensions:640,480\r\n");
        ASSERT_NE(session, nullptr);
        MediaSubsessionIterator iter(*session);
        sub = iter.next();
        ASSERT_TRUE(sub->initiate(-1));
        // The server is on 127.0.0.1: its datagrams are taken.
        sub->setDestinations(htonl(INADDR_LOOPBACK));
    }
    void TearDown() override
    {
        Medium::close(sink);
        Medium::close(session);
        env->reclaim();
    }
    // A sink that collects every frame in frames, playing the subsession's
    // source; false when it would not start.
    bool StartCollecting()
    {
        sink = FrameTapSink::createNew(*env, 1 << 20);
        sink->setFrameHandler(&frames, CollectFrame);
        return sink->startPlaying(*sub->readSource(), nullptr, nullptr);
    }
    std::unique_ptr<WatchedScheduler> scheduler;
    CapturingEnv* env = nullptr;
    MediaSession* session = nullptr;
    MediaSubsession* sub = nullptr;
    FrameTapSink* sink = nullptr;
    Frames frames;
};

} // namespace

TEST_F(SubsessionTest, FramesArriveOverTheRtpSocket)
{
    ASSERT_TRUE(StartCollecting());
    const int sender = UdpSocket(0);
    std::vector<uint8_t> scan(30000, 0x11);
    uint16_t seq = 7;
    JpegFrameSpec spec{1, 80, 640, 480, 0, nullptr};
    for (uint32_t ts : {1000u, 4000u})
        for (const auto& p : PacketiseJpeg(spec, scan.data(), scan.size(), seq, ts))
            SendTo(sender, sub->clientPortNum(), p);
    ASSERT_TRUE(RunUntil(*scheduler, [&] { return frames.size() == 2; }));
    EXPECT_EQ(frames[0].size(), 623 + scan.size() + 2);
    ::close(sender);
}

TEST_F(SubsessionTest, EveryWaitingDatagramIsReadInOneWakeUp)
{
    ASSERT_TRUE(StartCollecting());
    const int sender = UdpSocket(0);
    std::vector<uint8_t> scan(20000, 0x33);
    uint16_t seq = 100;
    JpegFrameSpec spec{1, 80, 640, 480, 0, nullptr};
    size_t packets = 0;
    for (uint32_t ts = 0; ts < 6; ++ts)
        for (const auto& p : PacketiseJpeg(spec, scan.data(), scan.size(), seq, ts * 3000)) {
            SendTo(sender, sub->clientPortNum(), p);
            ++packets;
        }
    ASSERT_GT(packets, 60u);
    // All of it is waiting on the socket now (loopback delivers at once).
    ASSERT_TRUE(RunUntil(*scheduler, [&] { return !frames.empty(); }));
    EXPECT_EQ(frames.size(), 6u) << "the wake-up that found the first datagram read them all";
    ::close(sender);
}

TEST_F(SubsessionTest, AFrameBegunIsGatheredRatherThanWokenForPacketByPacket)
{
    ASSERT_TRUE(StartCollecting());
    const int sender = UdpSocket(0);
    std::vector<uint8_t> scan(20000, 0x44);
    uint16_t seq = 300;
    JpegFrameSpec spec{1, 80, 640, 480, 0, nullptr};
    const auto packets = PacketiseJpeg(spec, scan.data(), scan.size(), seq, 9000);
    ASSERT_GT(packets.size(), 4u);
    const int rtp = sub->rtpGroupsock()->socketNum();

    // The first half: read, and the frame is begun.
    for (size_t i = 0; i < packets.size() / 2; ++i)
        SendTo(sender, sub->clientPortNum(), packets[i]);
    scheduler->SingleStep(1000000);
    EXPECT_TRUE(frames.empty());
    // The rest, packet by packet: the loop does not wake for them but looks
    // at the socket again after a short gathering wait, and reads them all.
    for (size_t i = packets.size() / 2; i < packets.size(); ++i)
        SendTo(sender, sub->clientPortNum(), packets[i]);
    scheduler->SingleStep(1000000);
    EXPECT_EQ(std::count(scheduler->lastFds.begin(), scheduler->lastFds.end(), rtp), 0)
        << "the socket is out of the wait while the frame is gathered";
    EXPECT_GE(scheduler->lastTimeoutMs, 0);
    EXPECT_LE(scheduler->lastTimeoutMs, 2) << "the gathering wait is short";
    ASSERT_EQ(frames.size(), 1u) << "the rest of the frame was read when the gathering wait ended";
    EXPECT_EQ(frames[0].size(), 623 + scan.size() + 2);

    // With no frame begun, the socket is waited on again.
    scheduler->SingleStep(1000);
    EXPECT_EQ(std::count(scheduler->lastFds.begin(), scheduler->lastFds.end(), rtp), 1);
    ::close(sender);
}

// A second sender on another loopback address, with its own SSRC and its own
// frames, interleaved with the server's packets, gets nothing through: no
// frame, no reset of the server's stream, no reception statistics.
TEST_F(SubsessionTest, DatagramsOfAnotherAddressNeverReachTheSource)
{
    ASSERT_TRUE(StartCollecting());
    const int camera = UdpSocket(0);
    const int intruder = UdpSocket(0, nullptr, kOtherHost);
    std::vector<uint8_t> scan(8000, 0x44), fake(3000, 0x99);
    uint16_t seq = 10, otherSeq = 500;
    JpegFrameSpec spec{1, 80, 640, 480, 0, nullptr};
    for (uint32_t ts = 0; ts < 5; ++ts) {
        const auto real = PacketiseJpeg(spec, scan.data(), scan.size(), seq, ts * 3000);
        const auto forged = PacketiseJpeg(spec, fake.data(), fake.size(), otherSeq, ts * 3000 + 1, 1400, 0x66666666);
        for (size_t i = 0; i < real.size(); ++i) {
            SendTo(camera, sub->clientPortNum(), real[i]);
            if (i < forged.size())
                SendTo(intruder, sub->clientPortNum(), forged[i]);
        }
    }
    ASSERT_TRUE(RunUntil(*scheduler, [&] { return frames.size() >= 5; }));
    for (const auto& f : frames)
        EXPECT_EQ(f.size(), 623 + scan.size() + 2);
    const RtpReceptionStats& stats = sub->rtpSource()->receptionStats();
    EXPECT_EQ(stats.ssrc, 0x1234abcdu);
    uint16_t anySeq = 0;
    EXPECT_EQ(stats.received, 5 * PacketiseJpeg(spec, scan.data(), scan.size(), anySeq, 0).size());
    EXPECT_GT(sub->rtpGroupsock()->datagramsFromOthers(), 0u);

    // A sender report from the other address does not synchronise the source.
    std::vector<uint8_t> sr = {0x80, 200, 0, 6, 0x12, 0x34, 0xab, 0xcd, 0xe0, 0, 0, 0, 0, 0, 0, 0,
                               0,    0,   0, 5, 0,    0,    0,    1,    0,    0, 0, 100};
    SendTo(intruder, static_cast<uint16_t>(sub->clientPortNum() + 1), sr);
    ASSERT_TRUE(RunUntil(*scheduler, [&] { return sub->rtcpGroupsock()->datagramsFromOthers() == 1; }));
    EXPECT_FALSE(sub->rtpSource()->hasBeenSynchronizedUsingRTCP());
    EXPECT_EQ(sub->rtcpInstance()->reportsReceived(), 0u);
    ::close(camera);
    ::close(intruder);
}

TEST(SubsessionSenders, NothingIsTakenBeforeTheServerIsKnownAndRawUdpFollowsTheSameRule)
{
    std::unique_ptr<BasicTaskScheduler> scheduler(BasicTaskScheduler::createNew(10000));
    CapturingEnv* env = CapturingEnv::createNew(*scheduler);
    // A raw UDP medium has no RTP layer, so each datagram's bytes are expected to come out as one
    // frame.
    MediaSession* session = MediaSession::createNew(*env, "v=0\r\nm=data 0 UDP raw\r\n");
    ASSERT_NE(session, nullptr);
    MediaSubsessionIterator iter(*session);
    MediaSubsession* sub = iter.next();
    ASSERT_TRUE(sub->initiate(-1));
    Frames frames;
    FrameTapSink* sink = FrameTapSink::createNew(*env, 4096);
    sink->setFrameHandler(&frames, CollectFrame);
    ASSERT_TRUE(sink->startPlaying(*sub->readSource(), nullptr, nullptr));
    const int camera = UdpSocket(0);
    const int intruder = UdpSocket(0, nullptr, kOtherHost);

    SendTo(camera, sub->clientPortNum(), {1, 2, 3});
    // The counter proves that the datagram has been handled, which gives the empty frame list its
    // meaning.
    ASSERT_TRUE(RunUntil(*scheduler, [&] { return sub->rtpGroupsock()->datagramsFromOthers() == 1; }));
    EXPECT_TRUE(frames.empty()) << "no server address yet: nobody's datagram is a frame";

    sub->setDestinations(htonl(INADDR_LOOPBACK));
    // The foreign datagrams stand before and between the camera's, so the second frame can arrive
    // only after both have been dealt with.
    SendTo(intruder, sub->clientPortNum(), {9, 9});
    SendTo(camera, sub->clientPortNum(), {4, 5, 6, 7});
    SendTo(intruder, sub->clientPortNum(), {9, 9, 9});
    SendTo(camera, sub->clientPortNum(), {8});
    ASSERT_TRUE(RunUntil(*scheduler, [&] { return frames.size() == 2; }));
    EXPECT_EQ(frames[0], (std::vector<uint8_t>{4, 5, 6, 7}));
    EXPECT_EQ(frames[1], (std::vector<uint8_t>{8}));
    // One from the camera before its address was known, and two from the other host.
    EXPECT_EQ(sub->rtpGroupsock()->datagramsFromOthers(), 3u);
    ::close(camera);
    ::close(intruder);
    // There is no fixture here, so the test closes things itself, in the same order as TearDown.
    Medium::close(sink);
    Medium::close(session);
    env->reclaim();
}

TEST_F(SubsessionTest, RtcpReportsGoToTheServerAndSenderReportsSynchronise)
{
    uint16_t serverRtcpPort = 0;
    const int serverRtcp = UdpSocket(0, &serverRtcpPort);
    // serverPortNum is the RTP port and RTCP goes to the next one: if the socket got 50001, 50000
    // is set here. setDestinations is then called again so that the new port takes effect.
    sub->serverPortNum = static_cast<unsigned short>(serverRtcpPort - 1);
    sub->setDestinations(htonl(INADDR_LOOPBACK));

    // One RTP packet so that the report has a block for the sender.
    const int sender = UdpSocket(0);
    std::vector<uint8_t> scan(100, 0x22);
    uint16_t seq = 1;
    JpegFrameSpec spec{1, 80, 640, 480, 0, nullptr};
    // 100 bytes fit in one packet, so element 0 is the whole frame, sent with sequence number 1.
    SendTo(sender, sub->clientPortNum(), PacketiseJpeg(spec, scan.data(), scan.size(), seq, 5)[0]);
    // The report must not be sent before the packet is counted, or it would have no block to
    // check.
    ASSERT_TRUE(RunUntil(*scheduler, [&] { return sub->rtpSource()->receptionStats().received == 1; }));

    sub->rtcpInstance()->sendReport();
    uint8_t rr[512];
    const ssize_t n = recv(serverRtcp, rr, sizeof rr, 0);
    // 8 bytes of header and reporter SSRC plus one block of 24.
    ASSERT_GE(n, 32);
    EXPECT_EQ(rr[0], 0x81); // version 2, one report block
    EXPECT_EQ(rr[1], 201);
    // The report block starts at byte 8 with the SSRC it is about.
    const uint32_t reportedSsrc = (uint32_t{rr[8]} << 24) | (rr[9] << 16) | (rr[10] << 8) | rr[11];
    EXPECT_EQ(reportedSsrc, 0x1234abcdu);
    // The upper 16 bits count sequence number wraps and the lower ones hold the highest number
    // seen, so one packet numbered 1 gives plain 1.
    const uint32_t highest = (uint32_t{rr[16]} << 24) | (rr[17] << 16) | (rr[18] << 8) | rr[19];
    EXPECT_EQ(highest, 1u);
    EXPECT_EQ(rr[32 + 1], 202) << "an SDES follows";

    // A sender report from the server's side.
    std::vector<uint8_t> sr = {0x80, 200, 0, 6, 0x12, 0x34, 0xab, 0xcd, 0xe0, 0, 0, 0, 0, 0, 0, 0,
                               0,    0,   0, 5, 0,    0,    0,    1,    0,    0, 0, 100};
    // Sent from the RTP sender's socket, not from serverRtcp: the address matches the server's
    // although the port does not, and the report is still expected to count.
    SendTo(sender, static_cast<uint16_t>(sub->clientPortNum() + 1), sr);
    ASSERT_TRUE(RunUntil(*scheduler, [&] { return sub->rtpSource()->hasBeenSynchronizedUsingRTCP(); }));
    ::close(sender);
    ::close(serverRtcp);
}

TEST_F(SubsessionTest, EnlargeSocketBuffersGrowsTheSubsessionsSockets)
{
    const int rtp = sub->rtpSource()->RTPgs()->socketNum();
    const int rtcp = sub->rtcpInstance()->RTCPgs()->socketNum();
    // The sizes before the call are the yardstick, since the system's defaults differ between
    // machines.
    const unsigned rtpRecv = getReceiveBufferSize(*env, rtp);
    const unsigned rtpSend = getSendBufferSize(*env, rtp);
    const unsigned rtcpSend = getSendBufferSize(*env, rtcp);
    EnlargeSocketBuffers(*env, *sub);
    EXPECT_GT(getReceiveBufferSize(*env, rtp), rtpRecv);
    EXPECT_GT(getSendBufferSize(*env, rtp), rtpSend);
    EXPECT_GT(getSendBufferSize(*env, rtcp), rtcpSend);
    // A buffer already larger than asked is kept.
    const unsigned now = getReceiveBufferSize(*env, rtp);
    // Asking for 1024 must neither shrink the buffer nor report the smaller figure; the return
    // value is the size in force.
    EXPECT_EQ(increaseReceiveBufferTo(*env, rtp, 1024), now);
}
