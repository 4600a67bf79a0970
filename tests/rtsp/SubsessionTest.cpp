// An initiated subsession on real loopback sockets: RTP in, RTCP both ways,
// and the enlarged socket buffers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "RtspTestSupport.h"
#include "rtsp/MediaSession.h"
#include "rtsp/RTCP.h"
#include "rtsp/RTPSource.h"
#include "wireless/EnlargeSocketBuffers.h"
#include "wireless/FrameTapSink.h"

using namespace rtsptest;

namespace {

int UdpSocket(uint16_t port, uint16_t* bound = nullptr)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (bound)
        *bound = ntohs(a.sin_port);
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

class SubsessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scheduler.reset(BasicTaskScheduler::createNew(10000));
        env = CapturingEnv::createNew(*scheduler);
        session = MediaSession::createNew(*env, "v=0\r\nm=video 0 RTP/AVP 26\r\na=x-dimensions:640,480\r\n");
        ASSERT_NE(session, nullptr);
        MediaSubsessionIterator iter(*session);
        sub = iter.next();
        ASSERT_TRUE(sub->initiate(-1));
    }
    void TearDown() override
    {
        Medium::close(sink);
        Medium::close(session);
        env->reclaim();
    }
    std::unique_ptr<BasicTaskScheduler> scheduler;
    CapturingEnv* env = nullptr;
    MediaSession* session = nullptr;
    MediaSubsession* sub = nullptr;
    FrameTapSink* sink = nullptr;
};

} // namespace

TEST_F(SubsessionTest, FramesArriveOverTheRtpSocket)
{
    std::vector<std::vector<uint8_t>> frames;
    sink = FrameTapSink::createNew(*env, 1 << 20);
    sink->setFrameHandler(&frames, [](void* cd, unsigned char* f, unsigned n, timeval) {
        static_cast<std::vector<std::vector<uint8_t>>*>(cd)->emplace_back(f, f + n);
    });
    ASSERT_TRUE(sink->startPlaying(*sub->readSource(), nullptr, nullptr));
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

TEST_F(SubsessionTest, RtcpReportsGoToTheServerAndSenderReportsSynchronise)
{
    uint16_t serverRtcpPort = 0;
    const int serverRtcp = UdpSocket(0, &serverRtcpPort);
    sub->serverPortNum = static_cast<unsigned short>(serverRtcpPort - 1);
    sub->setDestinations(htonl(INADDR_LOOPBACK));

    // One RTP packet so that the report has a block for the sender.
    const int sender = UdpSocket(0);
    std::vector<uint8_t> scan(100, 0x22);
    uint16_t seq = 1;
    JpegFrameSpec spec{1, 80, 640, 480, 0, nullptr};
    SendTo(sender, sub->clientPortNum(), PacketiseJpeg(spec, scan.data(), scan.size(), seq, 5)[0]);
    ASSERT_TRUE(RunUntil(*scheduler, [&] { return sub->rtpSource()->receptionStats().received == 1; }));

    sub->rtcpInstance()->sendReport();
    uint8_t rr[512];
    const ssize_t n = recv(serverRtcp, rr, sizeof rr, 0);
    ASSERT_GE(n, 32);
    EXPECT_EQ(rr[0], 0x81); // version 2, one report block
    EXPECT_EQ(rr[1], 201);
    const uint32_t reportedSsrc = (uint32_t{rr[8]} << 24) | (rr[9] << 16) | (rr[10] << 8) | rr[11];
    EXPECT_EQ(reportedSsrc, 0x1234abcdu);
    const uint32_t highest = (uint32_t{rr[16]} << 24) | (rr[17] << 16) | (rr[18] << 8) | rr[19];
    EXPECT_EQ(highest, 1u);
    EXPECT_EQ(rr[32 + 1], 202) << "an SDES follows";

    // A sender report from the server's side.
    std::vector<uint8_t> sr = {0x80, 200, 0, 6, 0x12, 0x34, 0xab, 0xcd, 0xe0, 0, 0, 0, 0, 0, 0, 0,
                               0,    0,   0, 5, 0,    0,    0,    1,    0,    0, 0, 100};
    SendTo(sender, static_cast<uint16_t>(sub->clientPortNum() + 1), sr);
    ASSERT_TRUE(RunUntil(*scheduler, [&] { return sub->rtpSource()->hasBeenSynchronizedUsingRTCP(); }));
    ::close(sender);
    ::close(serverRtcp);
}

TEST_F(SubsessionTest, EnlargeSocketBuffersGrowsTheSubsessionsSockets)
{
    const int rtp = sub->rtpSource()->RTPgs()->socketNum();
    const int rtcp = sub->rtcpInstance()->RTCPgs()->socketNum();
    const unsigned rtpRecv = getReceiveBufferSize(*env, rtp);
    const unsigned rtpSend = getSendBufferSize(*env, rtp);
    const unsigned rtcpSend = getSendBufferSize(*env, rtcp);
    EnlargeSocketBuffers(*env, *sub);
    EXPECT_GT(getReceiveBufferSize(*env, rtp), rtpRecv);
    EXPECT_GT(getSendBufferSize(*env, rtp), rtpSend);
    EXPECT_GT(getSendBufferSize(*env, rtcp), rtcpSend);
    // A buffer already larger than asked is kept.
    const unsigned now = getReceiveBufferSize(*env, rtp);
    EXPECT_EQ(increaseReceiveBufferTo(*env, rtp, 1024), now);
}
