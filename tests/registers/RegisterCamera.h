// A camera with a driver channel over a fake device whose registers answer
// from a table, and which counts its stream and device calls.
#pragma once

#include <functional>
#include <map>

#include "FakeNicDevice.h"
#include "protocol/NicProtocol.h"
#include "wireless/Kova310W.h"

namespace regtest {

using fakenic::Ack;
using fakenic::Bytes;
using fakenic::Reply;

// A camera whose stream and device calls are counted, not made.
class CountingCamera : public CKOVA_310W {
public:
    explicit CountingCamera(CNIC* nic) : CKOVA_310W(nic, &kZero) {}
    ~CountingCamera() override { m_pNIC = nullptr; }
    int starts = 0, stops = 0, configures = 0;
    std::vector<uint32_t> freeRun;
    CamStatus StartStream() override { return ++starts, CAM_OK; }
    CamStatus StopStream() override { return ++stops, CAM_OK; }
    CamStatus ConfigureDevice() override { return ++configures, CAM_OK; }
    CamStatus SetFreeRun(uint32_t on) override { return freeRun.push_back(on), CAM_OK; }

private:
    static inline const DiscoveryRecord kZero{};
};

// Registers as the camera sees them. A read of a register in the table is
// answered with its value; any other read gets no answer. Every write is
// acknowledged (unless writesFail) and noted as (register, value); a write
// to a register in echoes also sets the register it names, as a camera
// reports back a setting.
struct Registers {
    std::map<uint32_t, uint32_t> values;
    std::map<uint32_t, uint32_t> echoes;
    bool writesFail = false;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    int reads = 0;
};

// The fake device's answers from a register table.
inline std::function<Reply(const Bytes&)> AnswerFrom(Registers& regs)
{
    return [&regs](const Bytes& r) {
        using tarvex::protocol::WireOrderWord;
        const uint32_t reg = WireOrderWord(fakenic::LittleWord(r, 20));
        if (fakenic::Command(r) == 0x0080) {
            ++regs.reads;
            auto it = regs.values.find(reg);
            if (it == regs.values.end())
                return Reply{true, Ack::Never, {}, true};
            return Reply{true, Ack::OnTime, fakenic::ReadAck(it->second), true};
        }
        if (fakenic::Command(r) == 0x0082) {
            const uint32_t value = WireOrderWord(fakenic::LittleWord(r, 24));
            regs.writes.emplace_back(reg, value);
            if (auto echo = regs.echoes.find(reg); echo != regs.echoes.end())
                regs.values[echo->second] = value;
        }
        return Reply{true, regs.writesFail ? Ack::Never : Ack::OnTime, fakenic::MemAck(), true};
    };
}

struct Rig {
    fakenic::Channel channel;
    Registers regs;
    CountingCamera camera{channel.get()};

    Rig() { channel.state->responder = AnswerFrom(regs); }
};

} // namespace regtest
