// A stand-in for the protocol driver behind a driver channel: it records
// every request's bytes and every call with its wait, and answers from a
// script of replies (send accepted or refused, acknowledge on time, late or
// never, its bytes) and a queue of stream packets. Nothing really waits:
// waits and pauses are recorded and return at once.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Nic.h"

namespace fakenic {

using Bytes = std::vector<uint8_t>;

enum class Ack { OnTime, Late, Never };

struct Reply {
    bool sendOk = true;
    Ack ack = Ack::OnTime;
    Bytes ackBytes;
    bool fetchOk = true;
};

// An acknowledge that carries a register value (12 bytes).
inline Bytes ReadAck(uint32_t value, uint16_t length = 4)
{
    return {0, 0, 0x00, 0x81, uint8_t(length >> 8), uint8_t(length), 0, 1,
            uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

// A memory-write acknowledge with a status and a code.
inline Bytes MemAck(uint16_t status = 0, uint16_t code = 0x0087)
{
    return {uint8_t(status >> 8), uint8_t(status), uint8_t(code >> 8), uint8_t(code), 0, 0, 0, 1};
}

// One call to the device, in order: "reset", "send", "wait", "fetch",
// "read", "pause"; ms for waits and pauses.
struct Call {
    std::string what;
    uint32_t ms = 0;
    std::thread::id thread;
};

struct State {
    std::mutex m;
    std::vector<Bytes> requests;
    std::vector<Call> calls;
    std::deque<Reply> replies;
    Reply defaultReply{true, Ack::Never, {}, true};
    // When set, makes the reply of each request from its bytes (after the
    // script is used up).
    std::function<Reply(const Bytes& request)> responder;
    std::deque<Bytes> packets;
    uint32_t waitSleepMs = 0; // real time spent in each wait, to widen races

    bool eventSet = false;
    Bytes lastAck;
    Reply pending;
    bool lateArmed = false; // the wait gave up on a late acknowledge
    bool lateDue = false;   // it lands with the next call to the device

    std::vector<uint32_t> Waits()
    {
        std::lock_guard<std::mutex> lock(m);
        std::vector<uint32_t> out;
        for (const Call& c : calls)
            if (c.what == "wait")
                out.push_back(c.ms);
        return out;
    }
    std::vector<std::string> Steps()
    {
        std::lock_guard<std::mutex> lock(m);
        std::vector<std::string> out;
        for (const Call& c : calls)
            out.push_back(c.what == "wait" || c.what == "pause" ? c.what + " " + std::to_string(c.ms) : c.what);
        return out;
    }
    size_t Count(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(m);
        size_t n = 0;
        for (const Call& c : calls)
            n += c.what == what;
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m);
        requests.clear();
        calls.clear();
    }
};

class Device : public tarvex::protocol::INicDevice {
public:
    explicit Device(std::shared_ptr<State> state) : s(std::move(state)) {}

    bool SendRequest(const uint8_t* request, size_t size) override
    {
        Bytes bytes(request, request + size);
        std::lock_guard<std::mutex> lock(s->m);
        ArriveLate();
        Note("send");
        s->requests.push_back(bytes);
        Reply reply = s->defaultReply;
        if (!s->replies.empty()) {
            reply = s->replies.front();
            s->replies.pop_front();
        } else if (s->responder) {
            reply = s->responder(bytes);
        }
        s->pending = reply;
        if (!reply.sendOk)
            return false;
        if (reply.ack == Ack::OnTime) {
            s->eventSet = true;
            s->lastAck = reply.ackBytes;
        }
        return true;
    }
    bool WaitAck(uint32_t timeoutMs) override
    {
        uint32_t sleepMs;
        {
            std::lock_guard<std::mutex> lock(s->m);
            Note("wait", timeoutMs);
            sleepMs = s->waitSleepMs;
        }
        if (sleepMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        std::lock_guard<std::mutex> lock(s->m);
        const bool set = s->eventSet;
        // A late acknowledge arrives once its request is over: after the
        // wait and the reset that follows it.
        if (!set && s->pending.ack == Ack::Late)
            s->lateArmed = true;
        return set;
    }
    void ResetAck() override
    {
        std::lock_guard<std::mutex> lock(s->m);
        ArriveLate();
        Note("reset");
        s->eventSet = false;
        if (s->lateArmed) {
            s->lateArmed = false;
            s->lateDue = true;
        }
    }
    bool FetchAck(uint8_t* buffer, size_t capacity, size_t* received) override
    {
        std::lock_guard<std::mutex> lock(s->m);
        ArriveLate();
        Note("fetch");
        if (!s->pending.fetchOk)
            return false;
        const size_t n = std::min(capacity, s->lastAck.size());
        if (n)
            std::memcpy(buffer, s->lastAck.data(), n);
        *received = n;
        return true;
    }
    size_t ReadPacket(uint8_t* buffer, size_t capacity) override
    {
        std::lock_guard<std::mutex> lock(s->m);
        Note("read");
        if (s->packets.empty())
            return 0;
        Bytes p = std::move(s->packets.front());
        s->packets.pop_front();
        // An empty entry stands for a read that found nothing.
        const size_t n = std::min(capacity, p.size());
        if (n)
            std::memcpy(buffer, p.data(), n);
        return n;
    }
    void Pause(uint32_t ms) override
    {
        std::lock_guard<std::mutex> lock(s->m);
        Note("pause", ms);
    }

private:
    void ArriveLate()
    {
        if (s->lateDue) {
            s->lateDue = false;
            s->eventSet = true;
            s->lastAck = s->pending.ackBytes;
        }
    }
    void Note(const char* what, uint32_t ms = 0) { s->calls.push_back({what, ms, std::this_thread::get_id()}); }
    std::shared_ptr<State> s;
};

// A channel over a fake device, with the state the test scripts and reads.
struct Channel {
    std::shared_ptr<State> state = std::make_shared<State>();
    std::unique_ptr<CNIC> nic;
    explicit Channel(const tarvex::protocol::NicChannelSetup& setup = {},
                     tarvex::protocol::DriverPacketRoute route = nullptr)
        : nic(std::make_unique<CNIC>(std::make_unique<Device>(state), route, setup))
    {
    }
    CNIC* get() const { return nic.get(); }
};

// The parts of a recorded request.
inline uint16_t Command(const Bytes& r) { return uint16_t(r[0] << 8 | r[1]); }
inline uint32_t LittleWord(const Bytes& r, size_t at)
{
    return uint32_t(r[at]) | uint32_t(r[at + 1]) << 8 | uint32_t(r[at + 2]) << 16 | uint32_t(r[at + 3]) << 24;
}
inline Bytes Slice(const Bytes& r, size_t from, size_t n) { return Bytes(r.begin() + from, r.begin() + from + n); }

} // namespace fakenic
