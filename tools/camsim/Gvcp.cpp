// The camera's side of GVCP: discovery, register and memory commands.
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "camsim/CameraState.h"

namespace tarvex::camsim {
namespace {

void PutText(std::vector<uint8_t>& buf, size_t at, size_t field, const std::string& text)
{
    std::memcpy(buf.data() + at, text.data(), std::min(field - 1, text.size()));
}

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
        PutLe16(p + kBoxCount, uint16_t(n));
        for (size_t k = 0; k < n && k < kBoxMaxChannels; ++k)
            PutLe32(p + BoxChannelOffset(k), c.subCameras[k].channel);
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

// A command shows in the log once its effects are in place and before it
// is answered, so whoever waits for the entry sees the camera's new state.
void SimCamera::Impl::HandleGvcp(const uint8_t* pkt, size_t n, const sockaddr_in& from)
{
    std::optional<GvcpBehaviour> b = ApplyGvcp(pkt, n, from);
    LogGvcp(pkt, n, from);
    if (b)
        AnswerGvcp(*b, pkt, n, from);
}

std::optional<GvcpBehaviour> SimCamera::Impl::ApplyGvcp(const uint8_t* pkt, size_t n, const sockaddr_in& from)
{
    if (n < kAckHeaderSize || pkt[0] != 0x42)
        return std::nullopt;  // not a GVCP command
    const uint16_t cmd = GetBe16(pkt + 2);
    const size_t payload = std::min<size_t>(GetBe16(pkt + 4), n - kAckHeaderSize);
    const uint8_t* body = pkt + kAckHeaderSize;

    GvcpBehaviour b;
    {
        std::lock_guard lk(mu);
        auto it = behaviours.find(cmd);
        if (it != behaviours.end())
            b = it->second;
        if (ignored[cmd] < b.ignoreFirst) {
            ++ignored[cmd];
            return std::nullopt;  // as if lost on the way: no effect, no answer
        }
    }
    // Effects of writes happen whatever the answer is.
    if (cmd == kCmdWriteReg) {
        std::lock_guard lk(mu);
        for (size_t off = 0; off + 8 <= payload; off += 8) {
            const uint32_t address = GetBe32(body + off), value = GetBe32(body + off + 4);
            if (IsParamAddress(address, kParamWrite))
                params[uint16_t(((address >> 16) & 0xFF) << 8 | (address & 0xFF))] = value;
            else
                registers[address] = value;
        }
        cv.notify_all();
    } else if (cmd == kCmdWriteMem && payload >= 4) {
        const uint32_t address = GetBe32(body);
        const uint32_t value = payload >= 8 ? GetBe32(body + 4) : 0;
        if (address == kMemFileReceive) {
            std::lock_guard lk(mu);
            fileReceive = value != 0;
            if (value != 0 && !announceTargetFixed)
                announceTarget = Ipv4Text(from.sin_addr);
            cv.notify_all();
        } else if ((address & 0xFF00FFFFu) == kMemSnapshotBase && value == 1) {
            TakeSnapshot(uint8_t(address >> 16));
            std::lock_guard lk(mu);
            ++snapshots;
            cv.notify_all();
        }
    }
    return b;
}

void SimCamera::Impl::AnswerGvcp(const GvcpBehaviour& b, const uint8_t* pkt, size_t n, const sockaddr_in& from)
{
    const uint16_t cmd = GetBe16(pkt + 2);
    const uint16_t id = GetBe16(pkt + 6);
    const size_t payload = std::min<size_t>(GetBe16(pkt + 4), n - kAckHeaderSize);
    const uint8_t* body = pkt + kAckHeaderSize;
    std::vector<uint8_t> reply;
    if (b.reply == GvcpReply::Silent)
        return;  // acted on, never answered
    if (b.delayMs > 0) {
        for (int waited = 0; waited < b.delayMs && !stop; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, b.delayMs - waited)));
    }

    if (b.reply == GvcpReply::ErrorAck) {
        reply = AckHeader(b.errorStatus, uint16_t(cmd + 1), 0, id);
    } else {
        switch (cmd) {
        case kCmdDiscovery: {
            reply = BuildDiscoveryAck(cfg, id);
            break;
        }
        case kCmdReadReg: {
            const size_t count = std::min<size_t>(payload / 4, 135);
            reply = AckHeader(0, kAckReadReg, uint16_t(4 * count), id);
            std::lock_guard lk(mu);
            for (size_t k = 0; k < count; ++k) {
                const uint32_t address = GetBe32(body + 4 * k);
                uint32_t value = 0;
                if (IsParamAddress(address, kParamRead)) {
                    auto it = params.find(uint16_t(((address >> 16) & 0xFF) << 8 | (address & 0xFF)));
                    if (it != params.end())
                        value = it->second;
                } else if (auto it = registers.find(address); it != registers.end()) {
                    value = it->second;
                }
                PutBe32(reply.data() + 8 + 4 * k, value);
            }
            break;
        }
        case kCmdWriteReg:
            reply = AckHeader(0, kAckWriteReg, 4, id);
            PutBe16(reply.data() + 10, uint16_t(payload / 8));
            break;
        case kCmdReadMem: {
            const uint32_t address = payload >= 4 ? GetBe32(body) : 0;
            if ((address & 0xFF00FFFFu) == 0xFF000200u) {
                // The parameter block: the 19 words start right after the header.
                std::lock_guard lk(mu);
                const size_t size = paramBlockReplySize;
                reply = AckHeader(0, kAckReadMem, uint16_t(size - kAckHeaderSize), id);
                std::memcpy(reply.data() + 8, paramBlock.data(), std::min(paramBlock.size(), size - 8));
            } else {
                const size_t count = payload >= 8 ? std::min<size_t>(GetBe16(body + 6), 536) : 0;
                reply = AckHeader(0, kAckReadMem, uint16_t(4 + count), id);
                PutBe32(reply.data() + 8, address);
                // Bootstrap memory mirrors the discovery payload in its first
                // 248 bytes; everything after it reads as zero.
                const std::vector<uint8_t> ack = BuildDiscoveryAck(cfg, 0);
                for (size_t k = 0; k < count; ++k) {
                    const size_t at = size_t(address) + k;
                    reply[12 + k] = at < kDiscoveryAckSize - 8 ? ack[8 + at] : 0;
                }
            }
            break;
        }
        case kCmdWriteMem:
            reply = AckHeader(0, kAckWriteMem, 4, id);
            PutBe16(reply.data() + 10, uint16_t(payload >= 4 ? payload - 4 : 0));
            break;
        default:
            reply = AckHeader(0x8001, uint16_t(cmd + 1), 0, id);  // not implemented
            break;
        }
    }
    ::sendto(gvcpFd.get(), reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
}

} // namespace tarvex::camsim
