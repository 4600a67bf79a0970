// Stopping a camera with every channel busy closes everything, and a new
// camera can take the same address and ports at once.
#include <gtest/gtest.h>

#include <cstring>

#include "ClientSockets.h"
#include "LoopbackCamera.h"

using namespace camsim_test;
using tarvex::camsim::CameraConfig;
using tarvex::camsim::FileServeOptions;
using tarvex::camsim::SimCamera;
using tarvex::testsupport::LoopbackLease;

// Takes one camera through its whole life: a stream, an RTSP connection and a file transfer are
// all under way when Stop is called, and each must end. A second camera then starts on the same
// address, and at last the first one again. Each channel is seen working before the stop, since
// its end would prove nothing otherwise, and the second camera stops before the first restarts
// because both need the same ports.
TEST(Lifecycle, StopWithBusyChannelsThenRestartOnTheSameAddress)
{
    LoopbackLease lease;
    ASSERT_TRUE(lease.Acquire());
    CameraConfig c;
    c.address = lease.address();
    c.width = 64;
    c.height = 32;
    auto cam = std::make_unique<SimCamera>(c);
    ASSERT_TRUE(cam->Start()) << cam->error();
    EXPECT_FALSE(SimCamera(c).Start()) << "the address and ports are taken while it runs";
    CameraConfig gvcpOnly = c;
    // With RTSP and files off, only the GVCP port is left to clash.
    gvcpOnly.enableRtsp = gvcpOnly.enableFiles = false;
    EXPECT_FALSE(SimCamera(gvcpOnly).Start()) << "two cameras never share a GVCP address";

    // A playing stream, an open RTSP connection and a slow file transfer.
    UniqueFd rtp = Udp("127.0.0.1");
    UniqueFd rtsp = TcpConnect(c.address, 8554);
    ASSERT_TRUE(rtsp.valid());
    const std::string url = "rtsp://" + c.address + ":8554/webcam";
    ASSERT_TRUE(SendText(rtsp.get(), "SETUP " + url + "/track1 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP;unicast;client_port=" +
                                         std::to_string(PortOf(rtp.get())) + "-" +
                                         std::to_string(PortOf(rtp.get()) + 1) + "\r\n\r\n"));
    const std::string text = RecvAnswer(rtsp.get());
    const size_t at = text.find("Session: ");
    ASSERT_NE(at, std::string::npos) << text;
    // Takes the text between "Session: " and the semicolon: "Session: 12AB;timeout=60" gives 12AB.
    const std::string session = text.substr(at + 9, text.find(';', at) - at - 9);
    ASSERT_TRUE(SendText(rtsp.get(), "PLAY " + url + "/ RTSP/1.0\r\nCSeq: 2\r\nSession: " + session + "\r\n\r\n"));
    ASSERT_TRUE(cam->WaitForFrames(2, 3000));

    cam->AddFile("/s/slow", std::vector<uint8_t>(100000, 1));
    FileServeOptions slow;
    // 100 bytes every 50 ms would need about 50 seconds for the file, so the stop lands in
    // mid-transfer.
    slow.chunkSize = 100;
    slow.chunkDelayMs = 50;
    cam->SetFileServeOptions(slow);
    UniqueFd file = TcpConnect(c.address, 12345);
    ASSERT_TRUE(file.valid());
    // The request byte and the 100-byte path field in one send; the zeros pad the path.
    std::vector<uint8_t> req(101, 0);
    req[0] = '2';
    std::memcpy(req.data() + 1, "/s/slow", 7);
    ASSERT_EQ(::send(file.get(), req.data(), req.size(), MSG_NOSIGNAL), 101);
    ASSERT_EQ(RecvExactly(file.get(), 1), std::vector<uint8_t>{'1'});
    ASSERT_TRUE(SendText(file.get(), "1"));
    ASSERT_EQ(RecvExactly(file.get(), 10).size(), 10u);

    cam->Stop();
    EXPECT_FALSE(cam->running());
    EXPECT_FALSE(cam->playing());
    // Both connections end (whatever was still buffered, then EOF).
    RecvAll(rtsp.get(), 1000);
    char ch;
    // With the buffer drained, 0 means the peer closed; a connection still open would give -1
    // here.
    EXPECT_EQ(::recv(rtsp.get(), &ch, 1, MSG_DONTWAIT), 0);
    const auto partial = RecvAll(file.get(), 1000);
    EXPECT_LT(partial.size(), 100000u) << "the slow transfer was cut by the stop";
    EXPECT_EQ(::recv(file.get(), &ch, 1, MSG_DONTWAIT), 0);
    // Packets queued before the stop are read away first, so the check below sees only new ones.
    while (RecvFrom(rtp.get(), 100)) {
    }
    EXPECT_FALSE(RecvFrom(rtp.get(), 300)) << "no frame after the stop";
    cam->Stop();  // idempotent

    // The same address again, at once.
    SimCamera again(c);
    ASSERT_TRUE(again.Start()) << again.error();
    UniqueFd udp = Udp("127.0.0.1");
    ASSERT_TRUE(SendTo(udp.get(), GvcpCommand(0x0002, 0, 1, {0x0B, 0, 0, 0}), c.address, 3956));
    EXPECT_TRUE(RecvFrom(udp.get(), 1000));
    // And the first object can start again too, once the second is gone.
    again.Stop();
    EXPECT_TRUE(cam->Start()) << cam->error();
}
