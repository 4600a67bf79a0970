// The camera's side of GVCP: discovery, register and memory commands.
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "camsim/CameraState.h"

namespace tarvex::camsim {
namespace {

// Copies at most field - 1 bytes and writes no terminator: the buffer must already be zeroed. A
// 16-byte field thus holds up to 15 characters.
void PutText(std::vector<uint8_t>& buf, size_t at, size_t field, const std::string& text)
{
    std::memcpy(buf.data() + at, text.data(), std::min(field - 1, text.size()));
}

// Builds a zeroed answer with four big-endian words in front. The length counts only the payload,
// so callers fill in data from offset 8 on.
std::vector<uint8_t> AckHeader(uint16_t status, uint16_t ack, uint16_t length, uint16_t id)
{
    std::vector<uint8_t> out(kAckHeaderSize + length, 0);
    PutBe16(out.data(), status);
    PutBe16(out.data() + 2, ack);
    PutBe16(out.data() + 4, length);
    PutBe16(out.data() + 6, id);
    return out;
}

bool IsParamAddress(uint32_t address, uint8_t op)
{
    return (address >> 24) == kParamTag && ((address >> 8) & 0xFF) == op;
}

} // namespace

std::vector<uint8_t> SimCamera::DiscoveryAck(uint16_t requestId) const
{
    return BuildDiscoveryAck(m_config, requestId);
}

// Serves both as the discovery answer and, without its header, as the start of the bootstrap
// memory that HandleGvcp reads out. Moving a field here therefore changes both.
std::vector<uint8_t> BuildDiscoveryAck(const CameraConfig& c, uint16_t requestId)
{
    std::vector<uint8_t> out = AckHeader(0, kAckDiscovery, kDiscoveryAckSize - kAckHeaderSize, requestId);
    uint8_t* p = out.data();
    PutBe16(p + 8, 1);    // protocol version 1.2
    PutBe16(p + 10, 2);
    PutBe32(p + 12, 0x80000000u);  // device mode: transmitter, big-endian registers
    std::memcpy(p + kDiscMac, c.mac.data(), 6);
    PutBe32(p + kDiscIpConfigOptions, 0x80000007u);
    PutBe32(p + kDiscIpConfigCurrent, 0x80000001u);  // link-local + persistent IP
    in_addr a{};
    // The parsed address is already in network order, so its bytes are copied unswapped. A text
    // that does not parse leaves its field zero, and the previous value in a is not reused.
    if (ParseIpv4(c.address, a))
        std::memcpy(p + kDiscIp, &a.s_addr, 4);
    if (ParseIpv4(c.mask, a))
        std::memcpy(p + kDiscMask, &a.s_addr, 4);
    if (ParseIpv4(c.gateway, a))
        std::memcpy(p + kDiscGateway, &a.s_addr, 4);
    PutText(out, kDiscManufacturer, 32, c.manufacturer);
    PutText(out, kDiscModel, 32, c.modelName);
    PutText(out, kDiscDeviceVersion, 32, c.deviceVersion);
    PutText(out, kDiscManufacturerInfo, 48, "tarvex-camsim");
    PutText(out, kDiscSerial, 16, c.serial);
    PutText(out, kDiscUserName, 16, c.userName);
    if (!c.subCameras.empty()) {
        // A box answers for all its sub-cameras: their count, channel words
        // and type bytes go into fields a single camera leaves reserved.
        const size_t n = c.subCameras.size();
        // These box fields are little-endian, unlike the rest of the packet. The count is the full
        // number even when the lists below stop at their maximum.
        PutLe16(p + kBoxCount, uint16_t(n));
        for (size_t k = 0; k < n && k < kBoxMaxChannels; ++k)
            PutLe32(p + BoxChannelOffset(k), c.subCameras[k].channel);
        // Clears the whole area so that entries past the last sub-camera read zero whatever was
        // written there before.
        std::memset(p + kBoxTypes, 0, kBoxMaxTypes);
        for (size_t k = 0; k < n && k < kBoxMaxTypes; ++k)
            p[kBoxTypes + k] = c.subCameras[k].type;
    }
    return out;
}

void SimCamera::Impl::GvcpLoop()
{
    uint8_t buf[1600];
    while (!stop) {
        if (!WaitReadable(gvcpFd.get(), 50))
            continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(gvcpFd.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            continue;
        HandleGvcp(buf, size_t(n), from);
    }
}

void SimCamera::Impl::LogGvcp(const uint8_t* pkt, size_t n, const sockaddr_in& from)
{
    std::lock_guard lk(mu);
    GvcpPacketLog entry;
    entry.when = std::chrono::steady_clock::now();
    entry.fromIp = Ipv4Text(from.sin_addr);
    entry.fromPort = ntohs(from.sin_port);
    entry.bytes.assign(pkt, pkt + n);
    gvcpLog.push_back(std::move(entry));
    cv.notify_all();
}

namespace {

// One command as it came: its number, request id, payload (cut to what
// arrived) and sender.
struct GvcpCommand {
    uint16_t cmd, id;
    const uint8_t* body;
    size_t payload;
    const sockaddr_in& from;
};

GvcpCommand ReadCommand(const uint8_t* pkt, size_t n, const sockaddr_in& from)
{
    return {GetBe16(pkt + 2), GetBe16(pkt + 6), pkt + kAckHeaderSize,
            std::min<size_t>(GetBe16(pkt + 4), n - kAckHeaderSize), from};
}

uint16_t ParamKey(uint32_t address)
{
    return uint16_t(((address >> 16) & 0xFF) << 8 | (address & 0xFF));
}

// --- What a command does to the camera (whatever the answer is) ---

void WriteRegEffect(SimCamera::Impl& cam, const GvcpCommand& c)
{
    std::lock_guard lk(cam.mu);
    for (size_t off = 0; off + 8 <= c.payload; off += 8) {
        const uint32_t address = GetBe32(c.body + off), value = GetBe32(c.body + off + 4);
        if (IsParamAddress(address, kParamWrite))
            cam.params[ParamKey(address)] = value;
        else
            cam.registers[address] = value;
    }
    cam.cv.notify_all();
}

void WriteMemEffect(SimCamera::Impl& cam, const GvcpCommand& c)
{
    if (c.payload < 4)
        return;
    const uint32_t address = GetBe32(c.body);
    const uint32_t value = c.payload >= 8 ? GetBe32(c.body + 4) : 0;
    if (address == kMemFileReceive) {
        std::lock_guard lk(cam.mu);
        cam.fileReceive = value != 0;
        if (value != 0 && !cam.announceTargetFixed)
            cam.announceTarget = Ipv4Text(c.from.sin_addr);
        cam.cv.notify_all();
    } else if ((address & 0xFF00FFFFu) == kMemSnapshotBase && value == 1) {
        cam.TakeSnapshot(uint8_t(address >> 16));
        std::lock_guard lk(cam.mu);
        ++cam.snapshots;
        cam.cv.notify_all();
    }
}

using GvcpEffect = void (*)(SimCamera::Impl&, const GvcpCommand&);

const std::map<uint16_t, GvcpEffect> kGvcpEffects = {
    {kCmdWriteReg, WriteRegEffect},
    {kCmdWriteMem, WriteMemEffect},
};

// --- How the camera answers a command ---

std::vector<uint8_t> DiscoveryAnswer(SimCamera::Impl& cam, const GvcpCommand& c)
{
    return BuildDiscoveryAck(cam.cfg, c.id);
}

std::vector<uint8_t> ReadRegAnswer(SimCamera::Impl& cam, const GvcpCommand& c)
{
    const size_t count = std::min<size_t>(c.payload / 4, 135);
    std::vector<uint8_t> reply = AckHeader(0, kAckReadReg, uint16_t(4 * count), c.id);
    std::lock_guard lk(cam.mu);
    for (size_t k = 0; k < count; ++k) {
        const uint32_t address = GetBe32(c.body + 4 * k);
        uint32_t value = 0;
        if (IsParamAddress(address, kParamRead)) {
            auto it = cam.params.find(ParamKey(address));
            if (it != cam.params.end())
                value = it->second;
        } else if (auto it = cam.registers.find(address); it != cam.registers.end()) {
            value = it->second;
        }
        PutBe32(reply.data() + 8 + 4 * k, value);
    }
    return reply;
}

std::vector<uint8_t> WriteRegAnswer(SimCamera::Impl&, const GvcpCommand& c)
{
    std::vector<uint8_t> reply = AckHeader(0, kAckWriteReg, 4, c.id);
    PutBe16(reply.data() + 10, uint16_t(c.payload / 8));
    return reply;
}

std::vector<uint8_t> ReadMemAnswer(SimCamera::Impl& cam, const GvcpCommand& c)
{
    const uint32_t address = c.payload >= 4 ? GetBe32(c.body) : 0;
    if ((address & 0xFF00FFFFu) == 0xFF000200u) {
        // The parameter block: the 19 words start right after the header.
        std::lock_guard lk(cam.mu);
        const size_t size = cam.paramBlockReplySize;
        std::vector<uint8_t> reply = AckHeader(0, kAckReadMem, uint16_t(size - kAckHeaderSize), c.id);
        std::memcpy(reply.data() + 8, cam.paramBlock.data(), std::min(cam.paramBlock.size(), size - 8));
        return reply;
    }
    const size_t count = c.payload >= 8 ? std::min<size_t>(GetBe16(c.body + 6), 536) : 0;
    std::vector<uint8_t> reply = AckHeader(0, kAckReadMem, uint16_t(4 + count), c.id);
    PutBe32(reply.data() + 8, address);
    // Bootstrap memory mirrors the discovery payload in its first 248 bytes;
    // everything after it reads as zero.
    const std::vector<uint8_t> ack = BuildDiscoveryAck(cam.cfg, 0);
    for (size_t k = 0; k < count; ++k) {
        const size_t at = size_t(address) + k;
        reply[12 + k] = at < kDiscoveryAckSize - 8 ? ack[8 + at] : 0;
    }
    return reply;
}

std::vector<uint8_t> WriteMemAnswer(SimCamera::Impl&, const GvcpCommand& c)
{
    std::vector<uint8_t> reply = AckHeader(0, kAckWriteMem, 4, c.id);
    PutBe16(reply.data() + 10, uint16_t(c.payload >= 4 ? c.payload - 4 : 0));
    return reply;
}

using GvcpAnswer = std::vector<uint8_t> (*)(SimCamera::Impl&, const GvcpCommand&);

const std::map<uint16_t, GvcpAnswer> kGvcpAnswers = {
    {kCmdDiscovery, DiscoveryAnswer}, {kCmdReadReg, ReadRegAnswer},   {kCmdWriteReg, WriteRegAnswer},
    {kCmdReadMem, ReadMemAnswer},     {kCmdWriteMem, WriteMemAnswer},
};

// The answer the test's behaviour asks for: its error, else the command's
// own ack; "not implemented" for a command the camera does not know.
std::vector<uint8_t> AnswerFor(SimCamera::Impl& cam, const GvcpBehaviour& b, const GvcpCommand& c)
{
    if (b.reply == GvcpReply::ErrorAck)
        return AckHeader(b.errorStatus, uint16_t(c.cmd + 1), 0, c.id);
    const auto it = kGvcpAnswers.find(c.cmd);
    return it == kGvcpAnswers.end() ? AckHeader(0x8001, uint16_t(c.cmd + 1), 0, c.id) : it->second(cam, c);
}

// What the test's behaviour for the command says, once its effects are in
// place; nothing when the command is to be ignored (as if lost on the way:
// no effect, no answer).
std::optional<GvcpBehaviour> ApplyCommand(SimCamera::Impl& cam, const GvcpCommand& c)
{
    GvcpBehaviour b;
    {
        std::lock_guard lk(cam.mu);
        auto it = cam.behaviours.find(c.cmd);
        if (it != cam.behaviours.end())
            b = it->second;
        if (cam.ignored[c.cmd] < b.ignoreFirst) {
            ++cam.ignored[c.cmd];
            return std::nullopt;
        }
    }
    // Effects of writes happen whatever the answer is.
    if (const auto effect = kGvcpEffects.find(c.cmd); effect != kGvcpEffects.end())
        effect->second(cam, c);
    return b;
}

void AnswerCommand(SimCamera::Impl& cam, const GvcpBehaviour& b, const GvcpCommand& c)
{
    if (b.reply == GvcpReply::Silent)
        return;  // acted on, never answered
    if (b.delayMs > 0) {
        for (int waited = 0; waited < b.delayMs && !cam.stop; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, b.delayMs - waited)));
    }
    const std::vector<uint8_t> reply = AnswerFor(cam, b, c);
    ::sendto(cam.gvcpFd.get(), reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&c.from),
             sizeof c.from);
}

} // namespace

// A command shows in the log once its effects are in place and before it
// is answered, so whoever waits for the entry sees the camera's new state.
void SimCamera::Impl::HandleGvcp(const uint8_t* pkt, size_t n, const sockaddr_in& from)
{
    if (n < kAckHeaderSize || pkt[0] != 0x42) {
        LogGvcp(pkt, n, from);  // not a GVCP command
        return;
    }
    const GvcpCommand c = ReadCommand(pkt, n, from);
    const std::optional<GvcpBehaviour> b = ApplyCommand(*this, c);
    LogGvcp(pkt, n, from);
    if (b)
        AnswerCommand(*this, *b, c);
}

} // namespace tarvex::camsim
