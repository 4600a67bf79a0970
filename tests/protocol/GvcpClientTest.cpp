/*
 * Checks the bytes CGvcpClient puts on the wire and what it makes of each kind of answer. A
 * UdpResponder on a leased loopback address stands in for the camera: its own thread records every
 * datagram and answers through the test's handler. Tests therefore wait for the count before they
 * look at the packets, since a client call can return before that thread has recorded anything.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "LeasedAddress.h"
#include "UdpResponder.h"
#include "TextCount.h"
#include "protocol/GvcpClient.h"
#include "protocol/GvcpPacket.h"

using namespace tarvex::protocol;
using namespace tarvex::test;
using Clock = std::chrono::steady_clock;

namespace {

// Each test's peers sit on leased loopback addresses, so that test
// processes can run side by side.

// Waits until the responder has seen `n` datagrams (or 2 s have passed).
bool WaitForCount(const UdpResponder& r, size_t n)
{
    auto end = Clock::now() + std::chrono::seconds(2);
    // Count() takes the responder's lock, so polling is safe while its thread appends. Whether the
    // count or the deadline ended the loop is decided by the final read.
    while (r.Count() < n && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return r.Count() >= n;
}

// The id is big-endian at bytes 6 and 7, so FF FF gives 65535. These helpers index without a size
// check and need a full 16-byte packet.
uint16_t RequestId(const Bytes& b) { return uint16_t(b[6] << 8 | b[7]); }
uint16_t Command(const Bytes& b) { return uint16_t(b[2] << 8 | b[3]); }
Bytes AddressBytes(const Bytes& b) { return Bytes(b.begin() + 8, b.begin() + 12); }

TEST(GvcpClient, RequestIdsRunAcrossOperationsAndWrap)
{
    LeasedAddress camAddr, silentAddr;
    const uint32_t cam = camAddr.ip;
    const uint32_t silent = silentAddr.ip;
    // Every datagram gets a 12-byte acknowledge with status 0, so ReadReg and WriteMem finish
    // without running into their time-out.
    UdpResponder peer(cam, GVCP_PORT, [](const Received&, int) { return Ack(12); });
    CGvcpClient client;

    ASSERT_EQ(client.WriteReg(cam, 0x000100FF, 1, 0), CAM_OK);
    char reply[COMMAND_ANSWER_BYTES] = {};
    ASSERT_EQ(client.ReadReg(cam, 0x000200FF, reply), CAM_OK);
    ASSERT_EQ(client.WriteMem(cam, MEM_FILE_RECEIVE, 1), CAM_OK);
    ASSERT_TRUE(WaitForCount(peer, 3));

    // Packets to a silent address still take their ids; WriteReg does not wait.
    while (client.RequestCounter() != 65535)
        ASSERT_EQ(client.WriteReg(silent, 0x000100FF, 0, 0), CAM_OK);
    // The counter holds the next id to hand out. At 65535 these three writes take 65535, 0 and 1.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(client.WriteReg(cam, 0x000100FF, 0, 0), CAM_OK);
    ASSERT_TRUE(WaitForCount(peer, 6));

    auto packets = peer.Packets();
    // Ids 3 to 65534 went to the silent address, so this peer sees a jump from 2 to 65535.
    const uint16_t expected[] = {0, 1, 2, 65535, 0, 1};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(packets[i].data.size(), 16u);
        EXPECT_EQ(RequestId(packets[i].data), expected[i]) << i;
    }
}

TEST(GvcpClient, WriteRegAndWriteParamWire)
{
    LeasedAddress camAddr;
    const uint32_t cam = camAddr.ip;
    // Without a handler the peer records and never answers, and the writes must still return
    // CAM_OK.
    UdpResponder peer(cam, GVCP_PORT);
    CGvcpClient client;

    EXPECT_EQ(client.WriteReg(cam, 0x070100FF, 0x01020304, 3), CAM_OK);
    EXPECT_EQ(client.WriteParam(cam, PARAM_BW_MODE, 5, 0), CAM_OK);
    EXPECT_EQ(client.WriteParam(cam, PARAM_AF, 6, 0), CAM_OK);
    // 9 is the hole in the parameter table, 24 lies just past its end and -1 before its start.
    // Each is reported as success.
    for (int index : {9, 24, -1})
        EXPECT_EQ(client.WriteParam(cam, index, 7, 0), CAM_OK) << index;
    EXPECT_EQ(client.WriteParam(cam, PARAM_LAMP2, 0xFFFFFFFF, 2), CAM_OK); // marker, last
    ASSERT_TRUE(WaitForCount(peer, 4));
    // WaitForCount returns as soon as four packets are in. The pause gives a surfeit packet time
    // to arrive, so that the exact count below means something.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    auto p = peer.Packets();
    ASSERT_EQ(p.size(), 4u) << "index 9, 24 and -1 must send nothing";
    // The address word goes out low byte first, everything else high byte first. Channel 3 is
    // merged into the second byte: 0x070100FF becomes 0x070103FF and is sent as FF 03 01 07.
    EXPECT_EQ(p[0].data, (Bytes{0x42, 0x01, 0x00, 0x82, 0x00, 0x08, 0x00, 0x00, 0xFF, 0x03, 0x01, 0x07, 1, 2, 3, 4}));
    EXPECT_EQ(AddressBytes(p[1].data), (Bytes{0xFF, 0x00, 0x01, 0x17}));
    // PARAM_BW_MODE and PARAM_AF share id 0x17, so both writes reach the same address.
    EXPECT_EQ(AddressBytes(p[2].data), (Bytes{0xFF, 0x00, 0x01, 0x17}));
    EXPECT_EQ(AddressBytes(p[3].data), (Bytes{0xFF, 0x02, 0x01, 0x2A}));
    EXPECT_EQ(Bytes(p[3].data.begin() + 12, p[3].data.end()), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(GvcpClient, ReadParamWireAndValue)
{
    LeasedAddress camAddr;
    const uint32_t cam = camAddr.ip;
    // Ten bytes are the 8-byte header and only the upper half of the value.
    Bytes shortAnswer(10, 0);
    shortAnswer[8] = 0x12;
    shortAnswer[9] = 0x34;
    // The handler runs on the responder's thread and holds shortAnswer by reference, so the buffer
    // has to be declared before the peer and outlive it.
    UdpResponder peer(cam, GVCP_PORT, [&](const Received&, int n) -> std::optional<Bytes> {
        if (n == 0)
            return Ack(12, 0, 500);
        return shortAnswer;
    });
    CGvcpClient client;

    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(client.ReadParam(cam, PARAM_EXPOSURE, &value, 2), CAM_OK);
    EXPECT_EQ(value, 500u);
    auto p = peer.Packets();
    ASSERT_EQ(p.size(), 1u);
    // A parameter read carries 02 in the third address byte where a write carries 01. The length
    // field says 4, yet the packet keeps its 16 bytes with a zero tail.
    EXPECT_EQ(p[0].data, (Bytes{0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x00, 0x00, 0xFF, 0x02, 0x02, 0x00, 0, 0, 0, 0}));

    // Bytes that did not arrive read as 0.
    EXPECT_EQ(client.ReadParam(cam, PARAM_GAIN_R, &value, 0), CAM_OK);
    EXPECT_EQ(value, 0x12340000u);

    // The sentinel shows that a hole index does not leave the output alone: it is set to 0 and the
    // call succeeds.
    value = 0xDEADBEEF;
    EXPECT_EQ(client.ReadParam(cam, 9, &value, 0), CAM_OK);
    EXPECT_EQ(value, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(peer.Count(), 2u) << "index 9 sends nothing";
}

TEST(GvcpClient, WriteMemWithEmptyAnswerFails)
{
    LeasedAddress camAddr;
    const uint32_t cam = camAddr.ip;
    // An empty Bytes is still an answer, so the responder sends a zero-length datagram. Returning
    // nullopt would send none, which is a different case for the client.
    UdpResponder peer(cam, GVCP_PORT, [](const Received&, int) { return Bytes{}; });
    CGvcpClient client;
    EXPECT_EQ(client.WriteMem(cam, MEM_FILE_RECEIVE, 1), CAM_ERR_FAILED);
}

TEST(GvcpClient, ReadAllParamsAnswerSizes)
{
    struct Case {
        size_t size;
        CamStatus status;
    };
    // A complete answer is 8 header bytes plus 19 words of 4, thus 84. 83 is one byte short, and
    // 120 has a tail that must be ignored.
    const Case cases[] = {{83, CAM_ERR_FAILED}, {84, CAM_OK}, {120, CAM_OK}, {0, CAM_ERR_FAILED}};
    LeasedAddress camAddr;
    const uint32_t cam = camAddr.ip;
    // Written here, read by the responder's thread.
    std::atomic<size_t> answerSize{0};
    UdpResponder peer(cam, GVCP_PORT, [&](const Received&, int) {
        Bytes b(answerSize.load());
        // Each byte holds its own index, so a copy from the wrong offset shows: the payload must
        // start with 8 and end with 83. The 0xEE tail must never reach the output.
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = i < 84 ? uint8_t(i) : 0xEE;
        return b;
    });

    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        answerSize = c.size;
        CGvcpClient client;
        // The extra word past the block stays 0xAB unless the client writes too far.
        uint32_t out[PARAM_BLOCK_WORDS + 1];
        std::memset(out, 0xAB, sizeof out);
        size_t before = peer.Count();
        EXPECT_EQ(client.ReadAllParams(cam, out, 4), c.status);

        uint8_t expected[sizeof out];
        std::memset(expected, 0xAB, sizeof expected);
        if (c.status == CAM_OK)
            for (size_t i = 0; i < 76; ++i)
                expected[i] = uint8_t(8 + i);
        EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0) << "only 76 bytes may be written, on success only";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(peer.Count(), before + 1) << "a short answer fails at once";
        Bytes sent = peer.Packets().back().data;
        EXPECT_EQ(Command(sent), GVCP_READMEM_CMD);
        EXPECT_EQ(AddressBytes(sent), (Bytes{0xFF, 0x04, 0x02, 0x00}));
    }
}

TEST(GvcpClient, UnansweredReadAllParamsTriesThirtyTimes)
{
    LeasedAddress camAddr;
    const uint32_t cam = camAddr.ip;
    UdpResponder peer(cam, GVCP_PORT);
    CGvcpClient client;
    uint32_t out[PARAM_BLOCK_WORDS] = {};

    testing::internal::CaptureStderr();
    EXPECT_EQ(client.ReadAllParams(cam, out, 0), CAM_ERR_FAILED);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(err, "select timeout"), 30);
    // The last datagram may still be on its way to the responder's thread when the client gives
    // up, so the exact comparison has to follow this wait.
    ASSERT_TRUE(WaitForCount(peer, 30));
    EXPECT_EQ(peer.Count(), 30u);
}

} // namespace
