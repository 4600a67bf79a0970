// The driver channel over a fake device: the bytes of every request, the
// waits, what counts as an acknowledge, late and stale acknowledges, the
// limits of one request, the lock around a request, and packet reads.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "FakeNicDevice.h"
#include "platform/Diagnostics.h"
#include "protocol/Nic.h"

namespace {

using fakenic::Ack;
using fakenic::Bytes;
using fakenic::Reply;

NicTarget Target()
{
    NicTarget t{};
    // A filler that must not reach the wire. The request tests compare the command sent with each
    // operation's own, so a channel that passed this field on would fail them.
    t.command = 0xEEEE; // the channel writes its own
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(t.mac, mac, 6);
    t.requestWords[0] = t.requestWords[1] = 0xEEEEEEEE; // likewise
    const uint8_t ip[4] = {192, 168, 7, 9};
    // Copied as bytes, so the address lies in memory in network order whatever the host's byte
    // order, and the request is expected to carry 192, 168, 7, 9 unchanged.
    std::memcpy(&t.ip, ip, 4);
    return t;
}

tarvex::protocol::NicChannelSetup ChannelSetup()
{
    tarvex::protocol::NicChannelSetup s;
    // Together the two words give the bytes 1 to 8 in a request, low byte first, so a swapped word
    // or a reversed byte order shows at once.
    s.requestWord0 = 0x04030201;
    s.requestWord1 = 0x08070605;
    s.readSize = 2048;
    return s;
}

// Every operation's request: command, header, payload, size and wait.
TEST(NicRequests, EachOperationSendsItsLayoutAndWaitsItsTime)
{
    const NicTarget target = Target();
    const uint32_t addrs[2] = {0x11223344, 0x55667788};
    const uint32_t vals[2] = {0x99AABBCC, 0xDDEEFF00};
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    uint32_t value = 0;
    // One row per operation. The reply is what the fake device does with the request: whether the
    // send succeeds, when the acknowledge comes, the bytes a fetch returns and whether that fetch
    // succeeds.
    struct Case {
        const char* name;
        std::function<CamStatus(CNIC&)> op;
        Reply reply;
        uint16_t command;
        size_t size;
        uint32_t waitMs;
        Bytes payload;
    };
    // Sizes are the 20-byte header plus the payload. A register write adds 4 bytes of address and
    // 4 of value, giving 28, and two pairs give 36. A read adds only the address, giving 24, and a
    // memory write adds the address and its 5 data bytes, giving 29. Addresses and values go low
    // byte first. The two single writes differ in their wait, 300 against 20.
    const Case cases[] = {
        {"WriteReg", [&](CNIC& n) { return n.WriteReg(&target, 0x005100F0, 0x11000000); },
         {true, Ack::OnTime, {}, true}, 0x0082, 28, 300, {0xF0, 0x00, 0x51, 0x00, 0x00, 0x00, 0x00, 0x11}},
        {"WriteReg trigger", [&](CNIC& n) { return n.WriteReg(&target, 0x005300F0, 0x01000000); },
         {true, Ack::OnTime, {}, true}, 0x0082, 28, 20, {0xF0, 0x00, 0x53, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"WriteRegs", [&](CNIC& n) { return n.WriteRegs(&target, addrs, vals, 2); },
         {true, Ack::OnTime, {}, true}, 0x0082, 36, 500,
         {0x44, 0x33, 0x22, 0x11, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x77, 0x66, 0x55, 0x00, 0xFF, 0xEE, 0xDD}},
        {"ReadReg", [&](CNIC& n) { return n.ReadReg(&target, 0x000A0000, &value); },
         {true, Ack::OnTime, fakenic::ReadAck(1), true}, 0x0080, 24, 2000, {0x00, 0x00, 0x0A, 0x00}},
        {"WriteMemory", [&](CNIC& n) { return n.WriteMemory(&target, data, 5, 0x00020000); },
         {true, Ack::OnTime, fakenic::MemAck(), true}, 0x0086, 29, 500, {0x00, 0x00, 0x02, 0x00, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new channel for each row, so that requests[0] and the list of waits belong to this
        // operation alone.
        fakenic::Channel channel(ChannelSetup());
        channel.state->replies.push_back(c.reply);
        EXPECT_EQ(c.op(*channel.nic), CAM_OK);
        ASSERT_EQ(channel.state->requests.size(), 1u);
        const Bytes& r = channel.state->requests[0];
        // Stops here on a wrong size, since the slices below index into the request.
        ASSERT_EQ(r.size(), c.size);
        EXPECT_EQ(fakenic::Command(r), c.command);
        EXPECT_EQ(fakenic::Slice(r, 2, 6), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55})) << "MAC";
        EXPECT_EQ(fakenic::Slice(r, 8, 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8})) << "the channel's request words";
        EXPECT_EQ(fakenic::Slice(r, 16, 4), (Bytes{192, 168, 7, 9})) << "IP, network order";
        EXPECT_EQ(fakenic::Slice(r, 20, r.size() - 20), c.payload);
        EXPECT_EQ(channel.state->Waits(), std::vector<uint32_t>{c.waitMs});
    }
}

TEST(NicRequests, TheEventIsResetBeforeEachSendAndAfterEachWait)
{
    const NicTarget target = Target();
    fakenic::Channel channel;
    channel.state->replies.push_back({true, Ack::OnTime, fakenic::ReadAck(5), true});
    uint32_t v = 0;
    ASSERT_EQ(channel.nic->ReadReg(&target, 1, &v), CAM_OK);
    // The reset after the wait comes before the fetch. A register write ends at that reset,
    // because it takes the event alone as its acknowledge and fetches nothing.
    EXPECT_EQ(channel.state->Steps(), (std::vector<std::string>{"reset", "send", "wait 2000", "reset", "fetch"}));

    channel.state->Clear();
    EXPECT_EQ(channel.nic->WriteReg(&target, 1, 2), CAM_ERR_FAILED) << "no acknowledge";
    EXPECT_EQ(channel.state->Steps(), (std::vector<std::string>{"reset", "send", "wait 300", "reset"}));

    channel.state->Clear();
    channel.state->replies.push_back({false, Ack::Never, {}, true});
    EXPECT_EQ(channel.nic->WriteReg(&target, 0x005300F0, 2), CAM_ERR_FAILED) << "send refused";
    // The send has failed, so no acknowledge can come and waiting would only hold up the caller.
    EXPECT_EQ(channel.state->Steps(), (std::vector<std::string>{"reset", "send"})) << "no wait after a refused send";
}

// One request's acknowledge that comes after its wait must not answer the
// next request.
TEST(NicAcknowledges, ALateAcknowledgeDoesNotAnswerTheNextRequest)
{
    // Each pair of replies is a late acknowledge followed by none at all. If the second request
    // succeeded, it could only have been answered by the first one's event, so its failure shows
    // that the reset before the send works.
    const NicTarget target = Target();
    fakenic::Channel channel;
    channel.state->replies.push_back({true, Ack::Late, fakenic::ReadAck(77), true});
    channel.state->replies.push_back({true, Ack::Never, {}, true});
    EXPECT_EQ(channel.nic->WriteReg(&target, 1, 1), CAM_ERR_FAILED);
    EXPECT_EQ(channel.nic->WriteReg(&target, 2, 2), CAM_ERR_FAILED) << "the late event of the first is reset";

    channel.state->replies.push_back({true, Ack::Late, fakenic::ReadAck(77), true});
    channel.state->replies.push_back({true, Ack::Never, {}, true});
    // A marker that differs from the 77 in the late acknowledge, so an output written by either
    // failed read would be seen.
    uint32_t v = 5;
    EXPECT_EQ(channel.nic->ReadReg(&target, 1, &v), CAM_ERR_FAILED);
    EXPECT_EQ(channel.nic->ReadReg(&target, 1, &v), CAM_ERR_FAILED);
    EXPECT_EQ(v, 5u) << "the late value of the first read is not taken";
    EXPECT_EQ(channel.state->Count("fetch"), 0u) << "a timed-out read fetches nothing";
}

TEST(NicAcknowledges, AStaleGoodAcknowledgeDoesNotMakeAnUnsentBlockSent)
{
    const NicTarget target = Target();
    fakenic::Channel channel;
    const uint8_t block[4] = {1, 2, 3, 4};
    // This good acknowledge is fetched and used up by the first block. The two writes after it
    // must fail even though its contents would satisfy them.
    channel.state->replies.push_back({true, Ack::OnTime, fakenic::MemAck(), true});
    ASSERT_EQ(channel.nic->WriteMemory(&target, block, 4, 0), CAM_OK);

    channel.state->replies.push_back({false, Ack::Never, {}, true});
    EXPECT_EQ(channel.nic->WriteMemory(&target, block, 4, 4), CAM_ERR_FAILED) << "send refused";
    channel.state->replies.push_back({true, Ack::Never, {}, true});
    EXPECT_EQ(channel.nic->WriteMemory(&target, block, 4, 4), CAM_ERR_FAILED) << "no acknowledge of its own";
    // The count runs over all three writes, since the channel is not cleared between them. Neither
    // a refused send nor a missing acknowledge may lead to a fetch.
    EXPECT_EQ(channel.state->Count("fetch"), 1u) << "only the first request fetched";
}

TEST(NicAcknowledges, WhatAnAcknowledgeMustHold)
{
    const NicTarget target = Target();
    // Shared by the read and write tables. The value column is what the read's output must hold
    // afterwards; the write rows leave it at 0 and their loop does not look at it.
    struct Case {
        const char* name;
        Reply reply;
        CamStatus result;
        uint32_t value;
    };
    Bytes sevenBytes = fakenic::ReadAck(0x0A00);
    sevenBytes.resize(7);
    Bytes elevenBytes = fakenic::ReadAck(0x0A00);
    elevenBytes.resize(11);
    // A read takes its value high byte first: 00 00 0A 00 is 10 * 256 = 2560. In the failing rows
    // the output must keep the 99 it started with, so a caller's variable changes only on success.
    const Case reads[] = {
        {"value 00 00 0A 00", {true, Ack::OnTime, fakenic::ReadAck(0x0A00), true}, CAM_OK, 2560},
        {"7 bytes", {true, Ack::OnTime, sevenBytes, true}, CAM_ERR_FAILED, 99},
        {"11 bytes", {true, Ack::OnTime, elevenBytes, true}, CAM_ERR_FAILED, 99},
        {"length 0", {true, Ack::OnTime, fakenic::ReadAck(0x0A00, 0), true}, CAM_ERR_FAILED, 99},
        {"fetch fails", {true, Ack::OnTime, fakenic::ReadAck(0x0A00), false}, CAM_ERR_FAILED, 99},
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(c.name);
        fakenic::Channel channel;
        channel.state->replies.push_back(c.reply);
        uint32_t v = 99;
        EXPECT_EQ(channel.nic->ReadReg(&target, 0, &v), c.result);
        EXPECT_EQ(v, c.value);
    }

    const uint8_t block[1] = {7};
    // A memory write, unlike a register write, also looks into its acknowledge: the status must be
    // 0 and the code 0x0087. An event on time is not enough, as the last four rows show.
    const Case writes[] = {
        {"status 0, code 0x0087", {true, Ack::OnTime, fakenic::MemAck(0, 0x0087), true}, CAM_OK, 0},
        {"code 0x0083", {true, Ack::OnTime, fakenic::MemAck(0, 0x0083), true}, CAM_ERR_FAILED, 0},
        {"status 1", {true, Ack::OnTime, fakenic::MemAck(1, 0x0087), true}, CAM_ERR_FAILED, 0},
        {"3 bytes", {true, Ack::OnTime, Bytes{0, 0, 0}, true}, CAM_ERR_FAILED, 0},
        {"fetch fails", {true, Ack::OnTime, fakenic::MemAck(), false}, CAM_ERR_FAILED, 0},
    };
    for (const Case& c : writes) {
        SCOPED_TRACE(c.name);
        fakenic::Channel channel;
        channel.state->replies.push_back(c.reply);
        EXPECT_EQ(channel.nic->WriteMemory(&target, block, 1, 0), c.result);
    }
}

TEST(NicRequests, SizesAreBoundedByWhatOneRequestHolds)
{
    using namespace tarvex::protocol;
    const NicTarget target = Target();
    fakenic::Channel channel;
    // Would answer any request successfully, so each refusal below comes from the argument check
    // and not from a missing acknowledge.
    channel.state->defaultReply = {true, Ack::OnTime, fakenic::MemAck(), true};
    // One element more than the limit, so the call just above it still has real memory behind its
    // pointers.
    std::vector<uint32_t> words(NIC_MAX_REG_PAIRS + 1, 0);
    std::vector<uint8_t> data(NIC_MAX_MEMORY_BYTES + 1, 0);

    EXPECT_EQ(channel.nic->WriteRegs(&target, nullptr, words.data(), 1), CAM_ERR_INVALID_ARG);
    EXPECT_EQ(channel.nic->WriteRegs(&target, words.data(), nullptr, 1), CAM_ERR_INVALID_ARG);
    EXPECT_EQ(channel.nic->WriteRegs(&target, words.data(), words.data(), 0), CAM_ERR_INVALID_ARG);
    EXPECT_EQ(channel.nic->WriteRegs(&target, words.data(), words.data(), NIC_MAX_REG_PAIRS + 1),
              CAM_ERR_INVALID_ARG);
    // 8 * 0x20000000 is 2 to the power 32, which is 0 in 32 bits. A check on the computed size
    // would then pass a request of 20 bytes with a huge count, so the count itself has to be
    // bounded.
    EXPECT_EQ(channel.nic->WriteRegs(&target, words.data(), words.data(), 0x20000000u), CAM_ERR_INVALID_ARG)
        << "20 + 8n would wrap to 20";
    EXPECT_EQ(channel.nic->WriteMemory(&target, nullptr, 4, 0), CAM_ERR_INVALID_ARG);
    EXPECT_EQ(channel.nic->WriteMemory(&target, data.data(), 0, 0), CAM_ERR_INVALID_ARG);
    EXPECT_EQ(channel.nic->WriteMemory(&target, data.data(), NIC_MAX_MEMORY_BYTES + 1, 0), CAM_ERR_INVALID_ARG);
    // The same trap for the byte count: 24 + 0xFFFFFFF0 wraps to 8 in 32 bits.
    EXPECT_EQ(channel.nic->WriteMemory(&target, data.data(), 0xFFFFFFF0u, 0), CAM_ERR_INVALID_ARG);
    EXPECT_TRUE(channel.state->requests.empty()) << "nothing refused was sent";

    // The limits themselves are allowed, and the sizes sent are exactly the header plus the
    // largest payload.
    EXPECT_EQ(channel.nic->WriteRegs(&target, words.data(), words.data(), NIC_MAX_REG_PAIRS), CAM_OK);
    EXPECT_EQ(channel.nic->WriteMemory(&target, data.data(), NIC_MAX_MEMORY_BYTES, 0), CAM_OK);
    ASSERT_EQ(channel.state->requests.size(), 2u);
    EXPECT_EQ(channel.state->requests[0].size(), 20 + 8 * NIC_MAX_REG_PAIRS);
    EXPECT_EQ(channel.state->requests[1].size(), 24 + NIC_MAX_MEMORY_BYTES);
}

// Requests from several threads: each one's reset, send, wait, reset (and
// fetch) stay together, since they share one event.
TEST(NicLock, RequestsFromSeveralThreadsDoNotInterleave)
{
    const NicTarget target = Target();
    fakenic::Channel channel;
    channel.state->defaultReply = {true, Ack::OnTime, fakenic::ReadAck(1), true};
    // Makes each wait last a little, which gives the other threads time to cut in if the lock did
    // not cover the whole request.
    channel.state->waitSleepMs = 1;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                uint32_t v;
                // Odd threads read and even ones write, so groups of five and of four calls are
                // mixed. Results are not checked here; only the order of calls matters.
                if (t % 2)
                    channel.nic->ReadReg(&target, 1, &v);
                else
                    channel.nic->WriteReg(&target, 1, 1);
            }
        });
    // The recorded calls are read without a lock below, so every thread must have ended first.
    for (auto& th : threads)
        th.join();
    const auto& calls = channel.state->calls;
    size_t i = 0;
    while (i < calls.size()) {
        ASSERT_EQ(calls[i].what, "reset") << "at call " << i;
        const std::thread::id owner = calls[i].thread;
        // The log does not say which operation a group belongs to. A write is reset, send, wait,
        // reset, and the next call is then another request's reset. A fetch by the same thread in
        // fifth place therefore marks a read.
        const bool read = i + 4 < calls.size() && calls[i + 4].what == "fetch" && calls[i + 4].thread == owner;
        const size_t steps = read ? 5 : 4;
        ASSERT_LE(i + steps, calls.size());
        for (size_t k = i; k < i + steps; ++k)
            ASSERT_EQ(calls[k].thread, owner) << "call " << k << " (" << calls[k].what << ") of another request";
        // Moves to the next group, which must again begin with a reset. A call left over from a
        // broken group fails that check.
        i += steps;
    }
    // 4 threads with 20 requests each.
    EXPECT_EQ(channel.state->requests.size(), 80u);
}

// Packets handed to the channel's route, noted by this test's own route.
struct Routed {
    uint16_t port;
    size_t size;
};
// A file-level list, since the route is a plain function pointer with no context argument. Tests
// empty it before they use it.
std::vector<Routed> g_routed;
CamStatus NoteRoute(uint16_t port, const uint8_t*, size_t size)
{
    g_routed.push_back({port, size});
    return CAM_OK;
}

// Size must be at least 44, because bytes 42 and 43 are written without a check.
Bytes Packet(uint16_t port, size_t size)
{
    Bytes p(size, 0xAB);
    p[42] = uint8_t(port >> 8);
    p[43] = uint8_t(port);
    return p;
}

TEST(NicPackets, ReadsRetryThenDispatchAndAnEmptyRunDispatchesNothing)
{
    g_routed.clear();
    fakenic::Channel channel(ChannelSetup(), NoteRoute);
    auto& s = *channel.state;

    EXPECT_EQ(channel.nic->ReadPacket(1), CAM_OK);
    EXPECT_EQ(s.Count("read"), 0u) << "skip reads nothing";

    s.packets = {Bytes{}, Bytes{}, Packet(55005, 100)};
    EXPECT_EQ(channel.nic->ReadPacket(0), CAM_OK);
    EXPECT_EQ(s.Steps(), (std::vector<std::string>{"read", "pause 5", "read", "pause 5", "read"}));
    ASSERT_EQ(g_routed.size(), 1u);
    EXPECT_EQ(g_routed[0].port, 55005);
    EXPECT_EQ(g_routed[0].size, 100u);

    s.Clear();
    EXPECT_EQ(channel.nic->ReadPacket(0), CAM_OK);
    EXPECT_EQ(s.Count("read"), 50u);
    EXPECT_EQ(s.Count("pause"), 49u);
    EXPECT_EQ(g_routed.size(), 1u) << "the last packet is not dispatched again";

    s.packets = {Packet(55006, 5000)};
    channel.nic->ReadPacket(0);
    ASSERT_EQ(g_routed.size(), 2u);
    EXPECT_EQ(g_routed[1].size, 2048u) << "bounded by the read size";
}

TEST(NicPackets, PacketWordsNeedTheWholePacketHead)
{
    Bytes p = Packet(0xD6DD, 44);
    p[40] = 0x01;
    p[41] = 0x02;
    p[38] = 0x03;
    p[39] = 0x04;
    uint16_t words[3];
    EXPECT_EQ(CNIC::ParsePacketWords(p.data(), p.size(), words), 0);
    EXPECT_EQ(words[0], 0xD6DD);
    EXPECT_EQ(words[1], 0x0102);
    EXPECT_EQ(words[2], 0x0304);
    EXPECT_EQ(CNIC::ParsePacketWords(p.data(), 43, words), -1);
    EXPECT_EQ(words[0], 0);

    fakenic::Channel channel({}, NoteRoute);
    g_routed.clear();
    EXPECT_EQ(channel.nic->DispatchPacket(p.data(), 43), CAM_ERR_INVALID_ARG);
    EXPECT_TRUE(g_routed.empty()) << "a short packet is dropped";
    fakenic::Channel unrouted;
    EXPECT_EQ(unrouted.nic->DispatchPacket(p.data(), p.size()), CAM_ERR_PORT_NOT_FOUND) << "no route";
}

} // namespace
