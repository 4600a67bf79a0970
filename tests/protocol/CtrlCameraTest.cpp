/*
 * Drives single register reads and writes against a scripted UDP peer on a leased loopback
 * address. Each test picks how the peer answers, calls the controller, and then checks the status,
 * what went to standard error and the packets the peer received. Reads and writes both give up
 * after three unanswered packets, but only writes report each timeout.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "LeasedAddress.h"
#include "UdpResponder.h"
#include "TextCount.h"
#include "protocol/CtrlCamera.h"
#include "protocol/GvcpPacket.h"
#include "protocol/GvcpProtocol.h"

using namespace tarvex::protocol;
using namespace tarvex::test;

namespace {

// Gives the peer time to take in the last packet, and any surplus one, before a test counts them.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

TEST(CtrlCamera, HostOrderAddressAndSharedRequestIds)
{
    // The IP goes in as a host-order word: its most significant byte is the
    // first octet (127).
    LeasedAddress cam;
    const uint32_t hostOrder = cam.hostOrder();
    ASSERT_EQ(hostOrder >> 24, 127u);
    UdpResponder peer(cam.ip, GVCP_PORT, [](const Received&, int) { return Ack(12, 0, 0x1234); });
    CtrlCamera ctrl;

    testing::internal::CaptureStderr();
    char reply[COMMAND_ANSWER_BYTES] = {};
    EXPECT_EQ(ctrl.ReadReg(hostOrder, 0x0C0200FF, reply), CAM_OK);
    // The value sits behind the 8-byte answer header, most significant byte first.
    EXPECT_EQ(ReadBigEndian32(reinterpret_cast<uint8_t*>(reply), 8), 0x1234u);
    EXPECT_EQ(ctrl.WriteReg(hostOrder, 0x100100FF, 0), CAM_OK);
    EXPECT_EQ(ctrl.ReadReg(hostOrder, 0x0C0200FF, reply), CAM_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    Settle();
    auto p = peer.Packets();
    ASSERT_EQ(p.size(), 3u);
    // The header is big-endian: command 0x0080, length 4, request id 0. The register address
    // 0x0C0200FF follows with its least significant byte first, as FF 00 02 0C.
    EXPECT_EQ(p[0].data, (Bytes{0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x00, 0x00, 0xFF, 0x00, 0x02, 0x0C, 0, 0, 0, 0}));
    EXPECT_EQ(p[1].data, (Bytes{0x42, 0x01, 0x00, 0x82, 0x00, 0x08, 0x00, 0x01, 0xFF, 0x00, 0x01, 0x10, 0, 0, 0, 0}));
    // Byte 7 is the low byte of the request id. The ids run 0, 1, 2 across read, write and read,
    // so both kinds of call draw on one counter.
    EXPECT_EQ(p[2].data[7], 2);
}

TEST(CtrlCamera, WriteToSilentCameraTimesOutThreeTimes)
{
    LeasedAddress cam;
    UdpResponder peer(cam.ip, GVCP_PORT);
    CtrlCamera ctrl;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ctrl.WriteReg(cam.hostOrder(), 0x110100FF, 0), CAM_ERR_FAILED);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(err, "select timeout"), 3) << err;
    Settle();
    // Three timeouts belong to three packets sent, not to one packet waited for three times.
    EXPECT_EQ(peer.Count(), 3u);
}

TEST(CtrlCamera, WriteAnsweredOnSecondPacket)
{
    LeasedAddress cam;
    UdpResponder peer(cam.ip, GVCP_PORT, [](const Received&, int n) -> std::optional<Bytes> {
        // n counts from 0, so the first packet goes unanswered and costs the one timeout expected
        // below.
        if (n == 1)
            return Ack(12);
        return std::nullopt;
    });
    CtrlCamera ctrl;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ctrl.WriteReg(cam.hostOrder(), 0x110100FF, 0), CAM_OK);
    EXPECT_EQ(Occurrences(testing::internal::GetCapturedStderr(), "select timeout"), 1);
    Settle();
    EXPECT_EQ(peer.Count(), 2u);
}

TEST(CtrlCamera, WriteWithEmptyAnswerFails)
{
    LeasedAddress cam;
    // An empty datagram still arrives, so this is an answer without content and not silence.
    UdpResponder peer(cam.ip, GVCP_PORT, [](const Received&, int) { return Bytes{}; });
    CtrlCamera ctrl;
    EXPECT_EQ(ctrl.WriteReg(cam.hostOrder(), 0x110100FF, 0), CAM_ERR_FAILED);
}

TEST(CtrlCamera, ReadFromSilentCameraTriesThreeTimesQuietly)
{
    LeasedAddress cam;
    UdpResponder peer(cam.ip, GVCP_PORT);
    CtrlCamera ctrl;
    char reply[COMMAND_ANSWER_BYTES] = {};
    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ctrl.ReadReg(cam.hostOrder(), 0x0C0200FF, reply), CAM_ERR_FAILED);
    // Three tries share at least 4400 ms, so a read that gave up without waiting for the camera
    // would fail here.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4400));
    // A write to a silent camera prints "select timeout" for each try; a read prints nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    Settle();
    EXPECT_EQ(peer.Count(), 3u);
}

} // namespace
