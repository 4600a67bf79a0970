// Server answers that once made the RTSP client misbehave, fed to it on a
// socket pair exactly as they were found.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "RtspTestSupport.h"
#include "rtsp/RTPSource.h"
#include "rtsp/RTSPClient.h"

using namespace rtsptest;
using tarvex::rtsp::SimpleRTPSource;

namespace {

struct Result {
    bool called = false;
    int code = 12345;
};
Result gResult;

void OnAnswer(RTSPClient*, int code, char* text)
{
    gResult.called = true;
    gResult.code = code;
    delete[] text;
}

class RtspHostileAnswerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gResult = Result{};
        scheduler.reset(BasicTaskScheduler::createNew(10000));
        env = CapturingEnv::createNew(*scheduler);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        client = RTSPClient::createNew(*env, "rtsp://127.0.0.1:8554/live", 0, nullptr, 0, fds[0]);
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override
    {
        Medium::close(client); // closes fds[0]
        ::close(fds[1]);
        env->reclaim();
    }
    // Writes all of bytes to the client's end in one go (the socket buffer
    // is made large enough where the system allows it).
    void ServerSends(const std::string& bytes)
    {
        int size = static_cast<int>(2 * bytes.size() + 65536);
        if (::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
            ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fds[1], bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            scheduler->SingleStep(1000); // the buffer is full: let the client read
        }
    }

    std::unique_ptr<BasicTaskScheduler> scheduler;
    CapturingEnv* env = nullptr;
    RTSPClient* client = nullptr;
    int fds[2] = {-1, -1};
};

// A megabyte of stray line ends, empty interleaved frames and tiny server
// requests in front of the answer: each item used to be erased from the
// front of the buffer on its own, which took minutes for a full buffer and
// held the event loop all that time.
TEST_F(RtspHostileAnswerTest, ManyTinyItemsBeforeAnAnswerAreSkippedInOnePass)
{
    client->sendOptionsCommand(&OnAnswer);
    std::string flood;
    while (flood.size() < (1u << 20) - 64) {
        flood += "\r\n";
        flood += std::string("$\x00\x00\x00", 4);
        flood += "X\n\n";
    }
    ServerSends(flood + "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
    ASSERT_TRUE(RunUntil(*scheduler, [] { return gResult.called; }, std::chrono::seconds(60)));
    EXPECT_EQ(gResult.code, 0);
}

// Frames of a source, requested again after each delivery.
struct FrameReader {
    FramedSource* source = nullptr;
    uint8_t buffer[256] = {};
    std::vector<timeval> times;

    void Request() { source->getNextFrame(buffer, sizeof buffer, &After, this, nullptr, nullptr); }
    static void After(void* self, unsigned, unsigned, timeval pts, unsigned)
    {
        auto* r = static_cast<FrameReader*>(self);
        r->times.push_back(pts);
        r->Request();
    }
};

// A 1 Hz clock (as "a=rtpmap:96 X/1" announces) and timestamps that leap
// 2^31 - 1 ahead with every one-packet frame: the presentation time used to
// pass 2^63 microseconds after some 4300 frames and wrap to the past.
TEST(RtpHostilePacketTest, TimestampsLeapingAheadNeverWrapThePresentationTime)
{
    std::unique_ptr<BasicTaskScheduler> scheduler(BasicTaskScheduler::createNew(10000));
    CapturingEnv* env = CapturingEnv::createNew(*scheduler);
    SimpleRTPSource* source = SimpleRTPSource::createNew(*env, nullptr, 96, 1);
    FrameReader reader;
    reader.source = source;
    reader.Request();
    uint32_t timestamp = 0;
    const timeval arrival = {1800000000, 0};
    for (uint16_t seq = 0; seq < 5000; ++seq) {
        const uint8_t packet[13] = {0x80, 0x80 | 96, uint8_t(seq >> 8), uint8_t(seq),
                                    uint8_t(timestamp >> 24), uint8_t(timestamp >> 16), uint8_t(timestamp >> 8),
                                    uint8_t(timestamp), 0, 0, 0, 1, 0xAA};
        source->handleIncomingPacket(packet, sizeof packet, arrival);
        timestamp += 0x7FFFFFFFu;
    }
    ASSERT_EQ(reader.times.size(), 5000u);
    for (size_t i = 1; i < reader.times.size(); ++i) {
        const timeval& a = reader.times[i - 1];
        const timeval& b = reader.times[i];
        ASSERT_TRUE(b.tv_sec > a.tv_sec || (b.tv_sec == a.tv_sec && b.tv_usec >= a.tv_usec)) << "frame " << i;
    }
    Medium::close(source);
    env->reclaim();
}

} // namespace
