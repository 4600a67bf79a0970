// The simulated camera's GVCP side, checked byte by byte over loopback.
#include <gtest/gtest.h>

#include <cstring>

#include "ClientSockets.h"
#include "LoopbackCamera.h"
#include "camsim/Wire.h"

using namespace camsim_test;
using tarvex::camsim::CameraConfig;
using tarvex::camsim::GvcpBehaviour;
using tarvex::camsim::GvcpReply;
using tarvex::camsim::SubCamera;
using tarvex::testsupport::LoopbackCamera;

namespace {

// Sends hand-built GVCP packets to UDP port 3956 and checks the answers by byte offset, then the
// camera's state through its own object. An answer opens with 8 bytes: status, command, payload
// length and request id, two bytes each, high byte first. Its command is the request's plus one,
// so 0x0080 is answered by 0x0081. One client socket carries everything, so an answer left unread
// would be taken for the reply to the next question.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
// For the box channel words, which come low byte first, unlike the register values. Indexing is
// unchecked, so callers make sure of the packet size first.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

class GvcpWire : public ::testing::Test {
protected:
    // Called by the tests themselves rather than from SetUp, so that each can pass its own
    // configuration.
    void Start(CameraConfig config = {})
    {
        cam = std::make_unique<LoopbackCamera>(config);
        ASSERT_TRUE(cam->ok()) << cam->error();
        client = Udp("127.0.0.1");
        ASSERT_TRUE(client.valid());
    }
    // Returns the next datagram to arrive without matching its request id, so earlier answers must
    // be read before this is called.
    std::optional<Datagram> Ask(const std::vector<uint8_t>& packet, int ms = 1000)
    {
        EXPECT_TRUE(SendTo(client.get(), packet, cam->address(), 3956));
        return RecvFrom(client.get(), ms);
    }
    std::unique_ptr<LoopbackCamera> cam;
    UniqueFd client;
};

TEST_F(GvcpWire, DiscoveryAcknowledgeLayout)
{
    CameraConfig c;
    c.modelName = "MWYG-Sim 7";
    c.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    c.mask = "255.255.240.0";
    Start(c);
    // The library's discovery request: 42 01 00 02 00 00, id, 0B 00 00 00.
    auto ack = Ask(GvcpCommand(0x0002, 0, 0x1234, {0x0B, 0, 0, 0}));
    ASSERT_TRUE(ack);
    const auto& b = ack->bytes;
    ASSERT_EQ(b.size(), 256u);
    EXPECT_EQ(ack->fromIp, cam->address()) << "answers from its own address";
    EXPECT_EQ(ack->fromPort, 3956);
    EXPECT_EQ(b[0], 0);  // status
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 0x00);  // DISCOVERY_ACK
    EXPECT_EQ(b[3], 0x03);
    // The length field counts only what follows the 8-byte header: 256 - 8 = 248.
    EXPECT_EQ(b[4] << 8 | b[5], 248);
    EXPECT_EQ(b[6] << 8 | b[7], 0x1234) << "request id echoed";
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 18, b.begin() + 24), (std::vector<uint8_t>{0, 0x11, 0x22, 0x33, 0x44, 0x55}));
    in_addr ip{};
    // inet_pton stores the address in network order, so its bytes compare directly with the
    // packet's.
    inet_pton(AF_INET, cam->address().c_str(), &ip);
    EXPECT_EQ(std::memcmp(b.data() + 44, &ip.s_addr, 4), 0) << "own IP, network order";
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 60, b.begin() + 64), (std::vector<uint8_t>{255, 255, 240, 0}));
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 112), "MWYG-Sim 7");
    // A plain camera leaves the box fields empty.
    EXPECT_EQ(b[16] | b[17] << 8, 0);
    EXPECT_EQ(Le32(b, 32), 0u);
}

TEST_F(GvcpWire, BoxAnswerCarriesSubCameras)
{
    std::vector<SubCamera> twelve;
    // Channels run from 1 to 12 with types 3 and 4 in turn: {1, 3}, {2, 4}, {3, 3} and so on.
    // Twelve is more than the nine channel slots checked below.
    for (uint32_t k = 0; k < 12; ++k)
        twelve.push_back({k + 1, uint8_t(k % 2 ? 4 : 3)});
    for (const auto& subs : {std::vector<SubCamera>{{1, 3}, {2, 3}, {3, 4}}, twelve}) {
        CameraConfig c;
        c.modelName = "GFAU-BOX";
        c.subCameras = subs;
        // Built without a socket, so both lists can be checked without starting a camera for each.
        const std::vector<uint8_t> b = tarvex::camsim::BuildDiscoveryAck(c, 7);
        ASSERT_EQ(b.size(), 256u);
        SCOPED_TRACE(subs.size());
        EXPECT_EQ(size_t(b[16] | b[17] << 8), subs.size());
        // Not an even run of 4-byte steps: it jumps over 44, where the camera's own IP sits, and
        // over 60, where the mask sits.
        const size_t offsets[9] = {32, 36, 40, 48, 52, 56, 64, 68, 72};
        for (size_t k = 0; k < subs.size(); ++k) {
            // Channels past the ninth have no slot in this list, but the count and the type bytes
            // from 80 on still cover all twelve.
            if (k < 9) {
                EXPECT_EQ(Le32(b, offsets[k]), subs[k].channel) << "channel of sub-camera " << k;
            }
            EXPECT_EQ(b[80 + k], subs[k].type) << "type of sub-camera " << k;
        }
        // IP and mask words between the channel groups stay intact.
        in_addr ip{};
        inet_pton(AF_INET, c.address.c_str(), &ip);
        EXPECT_EQ(std::memcmp(b.data() + 44, &ip.s_addr, 4), 0);
        // The mask is not set in this test, so this is the configuration's default, 255.255.255.0.
        EXPECT_EQ(Be32(b, 60), 0xFFFFFF00u);
        EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 112), "GFAU-BOX");
    }
    // And it goes out on the wire like that.
    CameraConfig c;
    c.modelName = "GFAU-BOX";
    c.subCameras = {{1, 3}, {2, 3}, {3, 4}};
    c.enableRtsp = false;
    Start(c);
    auto ack = Ask(GvcpCommand(0x0002, 0, 1, {0x0B, 0, 0, 0}));
    ASSERT_TRUE(ack);
    // The running camera has an address of its own, so the expected packet needs it before all 256
    // bytes can be compared.
    c.address = cam->address();
    EXPECT_EQ(ack->bytes, tarvex::camsim::BuildDiscoveryAck(c, 1));
}

TEST_F(GvcpWire, ParameterWriteThenReadPerChannel)
{
    Start();
    // Write parameter 0x07 = 500 on channel 0 and 0x07 = 9 on channel 2
    // (address words FF ch 01 NN), then read them back (FF ch 02 NN).
    ASSERT_TRUE(SendTo(client.get(), GvcpCommand(0x0082, 8, 1, {0xFF, 0, 0x01, 0x07}, 500), cam->address(), 3956));
    ASSERT_TRUE(SendTo(client.get(), GvcpCommand(0x0082, 8, 2, {0xFF, 2, 0x01, 0x07}, 9), cam->address(), 3956));
    // Both write answers are taken off the socket here; otherwise the first read request below
    // would receive a 0x0083.
    for (int i = 0; i < 2; ++i) {
        auto wack = RecvFrom(client.get(), 1000);
        ASSERT_TRUE(wack);
        EXPECT_EQ(wack->bytes[2] << 8 | wack->bytes[3], 0x0083);
    }
    EXPECT_EQ(cam->camera().Parameter(0x07, 0), 500u);
    EXPECT_EQ(cam->camera().Parameter(0x07, 2), 9u);

    struct Case {
        uint8_t channel, id;
        // The last case reads a parameter that was never written and expects 0, not a missing
        // answer.
        uint32_t expect;
    } cases[] = {{0, 0x07, 500}, {2, 0x07, 9}, {0, 0x08, 0}};
    for (const Case& k : cases) {
        auto r = Ask(GvcpCommand(0x0080, 4, 3, {0xFF, k.channel, 0x02, k.id}));
        ASSERT_TRUE(r);
        // The 8-byte header and one 4-byte value.
        ASSERT_EQ(r->bytes.size(), 12u);
        EXPECT_EQ(r->bytes[2] << 8 | r->bytes[3], 0x0081);
        EXPECT_EQ(r->bytes[6] << 8 | r->bytes[7], 3);
        EXPECT_EQ(Be32(r->bytes, 8), k.expect) << "channel " << int(k.channel) << " id " << int(k.id);
    }
}

TEST_F(GvcpWire, ParameterBlockAnswerLength)
{
    Start();
    std::array<uint32_t, 19> words{};
    for (size_t k = 0; k < words.size(); ++k)
        words[k] = uint32_t(0xA0000000u + k);  // sent as stored, no byte-order change
    cam->camera().SetParamBlock(words);
    // 84 is the exact size, 8 + 19 * 4. 83 cuts into the last word, and 120 runs past the block.
    for (size_t size : {size_t(84), size_t(83), size_t(120)}) {
        cam->camera().SetParamBlockReplySize(size);
        // READMEM of the block: address FF ch 02 00, bytes 12-15 zero.
        auto r = Ask(GvcpCommand(0x0084, 8, 9, {0xFF, 0, 0x02, 0x00}));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->bytes.size(), size);
        EXPECT_EQ(r->bytes[2] << 8 | r->bytes[3], 0x0085);
        EXPECT_EQ(size_t(r->bytes[4] << 8 | r->bytes[5]), size - 8);
        // Stops at the last word that fits whole. At size 83, word 18 would end at 84, so only
        // words 0 to 17 are compared; at 120 all 19 are.
        for (size_t k = 0; k < 19 && 8 + 4 * k + 4 <= size; ++k) {
            uint32_t w;
            // memcpy keeps the host's byte order, as the words are sent as stored, and has no
            // alignment demands.
            std::memcpy(&w, r->bytes.data() + 8 + 4 * k, 4);
            EXPECT_EQ(w, words[k]);
        }
    }
}

TEST_F(GvcpWire, MemoryWritesSwitchAnnouncementsAndTakeSnapshots)
{
    Start();
    EXPECT_FALSE(cam->camera().fileReceiveEnabled());
    // MEM_FILE_RECEIVE: address word 1 in little-endian byte order.
    auto r = Ask(GvcpCommand(0x0086, 8, 4, {0x01, 0, 0, 0}, 1));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bytes[2] << 8 | r->bytes[3], 0x0087);
    EXPECT_TRUE(cam->camera().fileReceiveEnabled());
    EXPECT_EQ(cam->camera().announceTarget(), "127.0.0.1") << "announcements go to the switch's sender";
    ASSERT_TRUE(Ask(GvcpCommand(0x0086, 8, 5, {0x01, 0, 0, 0}, 0)));
    EXPECT_FALSE(cam->camera().fileReceiveEnabled());

    // MEM_SNAPSHOT: 02 ch 00 00 with value 1 takes one; value 0 does not.
    ASSERT_TRUE(Ask(GvcpCommand(0x0086, 8, 6, {0x02, 0, 0, 0}, 1)));
    ASSERT_TRUE(Ask(GvcpCommand(0x0086, 8, 7, {0x02, 3, 0, 0}, 1)));
    ASSERT_TRUE(Ask(GvcpCommand(0x0086, 8, 8, {0x02, 0, 0, 0}, 0)));
    // The writes for channel 0 and channel 3 each count; the one with value 0 was answered but
    // took no picture.
    EXPECT_EQ(cam->camera().snapshotsTaken(), 2u);
    EXPECT_FALSE(cam->camera().SnapshotJpeg().empty());
}

TEST_F(GvcpWire, BehaviourPerCommand)
{
    Start();
    auto& c = cam->camera();
    // The third field is the status the error answer carries, checked below as 0x8006.
    c.SetGvcpBehaviour(0x0080, {GvcpReply::ErrorAck, 0, 0x8006, 0});
    c.SetGvcpBehaviour(0x0086, {GvcpReply::Silent, 0, 0, 0});
    c.SetGvcpBehaviour(0x0082, {GvcpReply::Answer, 1, 0, 0});  // first one unanswered

    auto err = Ask(GvcpCommand(0x0080, 4, 10, {0xFF, 0, 0x02, 0x00}));
    ASSERT_TRUE(err);
    // An error answer is the header alone, with no value behind it.
    ASSERT_EQ(err->bytes.size(), 8u);
    EXPECT_EQ(err->bytes[0] << 8 | err->bytes[1], 0x8006);
    EXPECT_EQ(err->bytes[2] << 8 | err->bytes[3], 0x0081);
    EXPECT_EQ(err->bytes[6] << 8 | err->bytes[7], 10);

    // Silence can only be shown by waiting out the whole time, so these checks use 300 ms instead
    // of the usual second.
    EXPECT_FALSE(Ask(GvcpCommand(0x0086, 8, 11, {0x01, 0, 0, 0}, 1), 300)) << "silent WRITEMEM";
    EXPECT_TRUE(c.fileReceiveEnabled()) << "a silent camera still acts on the write";

    EXPECT_FALSE(Ask(GvcpCommand(0x0082, 8, 12, {0xFF, 0, 0x01, 0x05}, 1), 300));
    // The count of one was used up by the write just before, so this same write is answered.
    EXPECT_TRUE(Ask(GvcpCommand(0x0082, 8, 13, {0xFF, 0, 0x01, 0x05}, 1)));
}

TEST_F(GvcpWire, LogKeepsEveryPacketAndJunkIsHarmless)
{
    Start();
    auto& c = cam->camera();
    ASSERT_TRUE(SendTo(client.get(), {0x42, 0x01, 0x00}, cam->address(), 3956));          // too short
    // Full length, so the size cannot be the reason it goes unanswered.
    ASSERT_TRUE(SendTo(client.get(), std::vector<uint8_t>(16, 0x99), cam->address(), 3956));  // wrong key
    EXPECT_FALSE(RecvFrom(client.get(), 200)) << "junk gets no answer";
    ASSERT_TRUE(Ask(GvcpCommand(0x0080, 4, 0xBEEF, {0xFF, 0, 0x02, 0x01})));
    ASSERT_TRUE(c.WaitForGvcp(0x0080, 1000));
    const auto log = c.GvcpLog();
    // The two junk packets are logged along with the real one, which is why the read request sits
    // at index 2.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].bytes.size(), 3u);
    EXPECT_EQ(log[2].command(), 0x0080);
    EXPECT_EQ(log[2].requestId(), 0xBEEF);
    // The address bytes FF 00 02 01 read as one word, high byte first.
    EXPECT_EQ(log[2].address(), 0xFF000201u);
    EXPECT_EQ(log[2].fromIp, "127.0.0.1");
    c.ClearGvcpLog();
    EXPECT_TRUE(c.GvcpLog().empty());
}

} // namespace
