// The live view against hostile peers on loopback: a second sender aiming
// forged RTP at the client's port, a description with thousands of media,
// and a standard error that nobody reads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LiveRig.h"
#include "LoopbackCamera.h"
#include "api/LibraryObjects.h"
#include "camsim/Pattern.h"
#include "platform/Diagnostics.h"
#include "tarvex.h"

namespace {

using namespace livetest;
using tarvex::camsim::CameraConfig;
using tarvex::testsupport::LoopbackCamera;

// Frames the host's callback got, and whether each carried the simulator's
// pattern (a forged or spoilt frame does not).
struct Delivered {
    std::mutex mutex;
    size_t frames = 0;
    size_t withoutPattern = 0;
    int lastCode = -1;
    size_t outOfOrder = 0;

    static void Callback(uint8_t* image, FrameInfo* info, void* user)
    {
        auto* self = static_cast<Delivered*>(user);
        const auto code =
            tarvex::camsim::ReadPattern(image, int(info->width), int(info->height), size_t(info->width) * 3);
        std::lock_guard<std::mutex> lock(self->mutex);
        ++self->frames;
        if (!code) {
            ++self->withoutPattern;
            return;
        }
        if (int(code->frame) <= self->lastCode)
            ++self->outOfOrder;
        self->lastCode = code->frame;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
};

// The client's RTP port from the last SETUP the simulator logged; 0 if none.
uint16_t ClientRtpPort(tarvex::camsim::SimCamera& sim)
{
    uint16_t port = 0;
    for (const auto& r : sim.RtspLog()) {
        if (r.method != "SETUP")
            continue;
        const auto t = r.headers.find("transport");
        if (t == r.headers.end())
            continue;
        const size_t at = t->second.find("client_port=");
        if (at != std::string::npos)
            port = static_cast<uint16_t>(std::strtoul(t->second.c_str() + at + 12, nullptr, 10));
    }
    return port;
}

// One forged RTP/JPEG packet (RFC 2435, type 1, 320x176) of another SSRC.
std::vector<uint8_t> ForgedPacket(uint16_t seq, uint32_t timestamp, uint32_t offset, bool last)
{
    std::vector<uint8_t> p = {0x80, uint8_t(26 | (last ? 0x80 : 0)), uint8_t(seq >> 8), uint8_t(seq),
                              uint8_t(timestamp >> 24), uint8_t(timestamp >> 16), uint8_t(timestamp >> 8),
                              uint8_t(timestamp), 0x66, 0x66, 0x66, 0x66,
                              0, uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset), 1, 80, 320 / 8,
                              176 / 8};
    p.resize(p.size() + 1000, 0x5a);
    return p;
}

// KZ_InitRes(1), then library camera 0 pointed at the simulated camera with
// its frames going to delivered.
void ConnectDelivering(const LoopbackCamera& sim, Delivered& delivered)
{
    testing::internal::CaptureStdout();
    const CamStatus built = KZ_InitRes(1);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(built, CAM_OK);
    ASSERT_NE(Connect(0, sim.address()), nullptr);
    ASSERT_EQ(KZ_SetFrameCallBack(0, &Delivered::Callback, &delivered), CAM_OK);
}

int OpenFdCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

TEST(HostileNetwork, ASecondSenderOnAnotherAddressPutsNothingOnTheScreen)
{
    LoopbackCamera sim(SmallCamera());
    ASSERT_TRUE(sim.ok()) << sim.error();
    Delivered delivered;
    ASSERT_NO_FATAL_FAILURE(ConnectDelivering(sim, delivered));
    ASSERT_EQ(KZ_LiveStart(0), CAM_OK);
    ASSERT_TRUE(sim->WaitForRtsp("PLAY", 5000));
    const uint16_t port = ClientRtpPort(sim.camera());
    ASSERT_NE(port, 0);

    // 127.0.0.1 is not the camera's address: from there, whole forged frames
    // and stray packets go to the RTP and RTCP ports as fast as they can.
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> forged{0};
    std::thread intruder([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = inet_addr(sim.address().c_str());
        uint16_t seq = 0;
        for (uint32_t ts = 0; !stop; ts += 3600) {
            for (uint32_t i = 0; i < 8; ++i) {
                const auto p = ForgedPacket(seq++, ts, i * 1000, i == 7);
                for (uint16_t dest : {port, uint16_t(port + 1)}) {
                    to.sin_port = htons(dest);
                    ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                }
                forged += 2;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ::close(fd);
    });
    const size_t before = delivered.Count();
    const bool enough = WaitUntil([&] { return delivered.Count() >= before + 50; }, 20000);
    stop = true;
    intruder.join();
    EXPECT_TRUE(enough) << "the camera's frames keep coming: " << delivered.Count() - before;
    EXPECT_GT(forged.load(), 1000u);
    {
        std::lock_guard<std::mutex> lock(delivered.mutex);
        EXPECT_EQ(delivered.withoutPattern, 0u) << "no forged frame was shown";
        EXPECT_EQ(delivered.outOfOrder, 0u);
    }
    EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
}

TEST(HostileNetwork, ADescriptionWithThousandsOfMediaSetsUpOnlyAFew)
{
    CapturedLines captured;
    {
        ScriptedServer server(5000);
        LiveRig rig("127.0.0.1", server.port());
        const int fdsBefore = OpenFdCount();
        ASSERT_EQ(rig.camera->StartStream(), CAM_OK);
        ASSERT_TRUE(server.WaitFor("PLAY", 1, 20000));
        EXPECT_EQ(server.Count("SETUP"), 8u);
        // Two sockets for each of the eight, the RTSP connection and a little
        // slack for the test's own threads.
        EXPECT_LE(OpenFdCount() - fdsBefore, 2 * 8 + 4);
        EXPECT_TRUE(WaitUntil([&] { return rig.camera->m_bLive.load() == 1; }, 5000));
        ASSERT_EQ(rig.camera->StopStream(), CAM_OK);
    }
    EXPECT_EQ(captured.Containing("4992 more media"), 1u) << "one line for all that are left out";
    // The client's exchange goes through the same writer.
    EXPECT_GE(captured.Containing("Sending request: DESCRIBE"), 1u);
    EXPECT_GE(captured.Containing("Received a complete SETUP response:"), 8u);
}

// Standard error made an unread pipe that is already full: nothing the
// library writes there may hold up a camera.
class FullStderrPipe {
public:
    FullStderrPipe()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_read = fds[0];
        const int flags = fcntl(fds[1], F_GETFL);
        fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
        const std::vector<char> chunk(4096, 'x');
        while (::write(fds[1], chunk.data(), chunk.size()) > 0) {
        }
        fcntl(fds[1], F_SETFL, flags); // a blocking pipe, as a host's would be
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[1]);
    }
    ~FullStderrPipe()
    {
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
        }
        if (m_read >= 0)
            ::close(m_read);
    }
    bool ok() const { return m_saved >= 0; }

private:
    int m_read = -1;
    int m_saved = -1;
};

TEST(HostileNetwork, AStandardErrorNobodyReadsHoldsUpNoStartOrStop)
{
    LoopbackCamera sim(SmallCamera());
    ASSERT_TRUE(sim.ok()) << sim.error();
    FullStderrPipe pipe;
    ASSERT_TRUE(pipe.ok());
    Delivered delivered;
    ASSERT_NO_FATAL_FAILURE(ConnectDelivering(sim, delivered));
    for (int cycle = 0; cycle < 100; ++cycle) {
        const size_t before = delivered.Count();
        ASSERT_EQ(KZ_LiveStart(0), CAM_OK);
        ASSERT_TRUE(WaitUntil([&] { return delivered.Count() > before; }, 10000)) << "cycle " << cycle;
        ASSERT_EQ(KZ_LiveStop(0), CAM_OK);
    }
    EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
}

} // namespace
