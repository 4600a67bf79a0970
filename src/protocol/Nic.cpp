// CNIC: the driver channel.
#include "protocol/Nic.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/Diagnostics.h"
#include "protocol/GvcpPacket.h"
#include "protocol/GvcpProtocol.h"

namespace tarvex::protocol {

void INicDevice::Pause(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace tarvex::protocol

using namespace tarvex::protocol;

CNIC::CNIC(std::unique_ptr<INicDevice> device, DriverPacketRoute route, const NicChannelSetup& setup)
    : m_device(std::move(device)),
      m_pfnPacketRoute(route),
      m_dwRequestWord0(setup.requestWord0),
      m_dwRequestWord1(setup.requestWord1),
      m_dwReadSize(setup.readSize),
      m_pReadBuffer(setup.readSize),
      m_dTransferRate(setup.transferRate)
{
}

CNIC::~CNIC() = default;

void CNIC::Pause(uint32_t ms)
{
    if (m_device)
        m_device->Pause(ms);
}

// The caller must hold m_requestLock and have checked target. Only the header is cleared; the
// bytes behind it keep the previous request's payload, so each command writes its own payload
// after this call.
void CNIC::BuildHeader(const NicTarget* target, uint16_t command)
{
    std::memset(m_request, 0, NIC_HEADER_BYTES);
    WriteBigEndian16(m_request + NIC_OFF_COMMAND, command);
    std::memcpy(m_request + NIC_OFF_MAC, target->mac, NIC_MAC_BYTES);
    WriteLittleEndian32(m_request + NIC_OFF_REQUEST_WORD0, m_dwRequestWord0);
    WriteLittleEndian32(m_request + NIC_OFF_REQUEST_WORD1, m_dwRequestWord1);
    // Copied byte for byte in the order the target holds it, unlike the request words, which are
    // written low byte first.
    std::memcpy(m_request + NIC_OFF_IP, &target->ip, 4);
}

// Runs under the caller's m_requestLock, which stays held until any Fetch is done; otherwise
// another thread's request could replace the acknowledge in between.
bool CNIC::Exchange(size_t size, uint32_t waitMs)
{
    // A late acknowledge of an earlier request must not answer this one.
    m_device->ResetAck();
    if (!m_device->SendRequest(m_request, size))
        return false;
    const bool acknowledged = m_device->WaitAck(waitMs);
    // Also runs after a time-out. Callers fetch the acknowledge after this reset, so a device's
    // ResetAck must clear the signal and leave the acknowledge bytes fetchable.
    m_device->ResetAck();
    return acknowledged;
}

size_t CNIC::Fetch(uint8_t* buffer, size_t capacity)
{
    // Callers pass uninitialised arrays; clearing them first means that bytes a short acknowledge
    // does not fill read as zero.
    std::memset(buffer, 0, capacity);
    size_t received = 0;
    if (!m_device->FetchAck(buffer, capacity, &received))
        return 0;
    // A device that reports more than capacity is held to capacity, so the result never exceeds
    // the buffer.
    return received < capacity ? received : capacity;
}

CamStatus CNIC::WriteReg(const NicTarget* target, uint32_t address, uint32_t value)
{
    if (!target || !m_device)
        return CAM_ERR_INVALID_ARG;
    std::lock_guard<std::mutex> lock(m_requestLock);
    BuildHeader(target, GVCP_WRITEREG_CMD);
    WriteLittleEndian32(m_request + NIC_OFF_ADDRESS, address);
    // The value goes low byte first here, whereas GvcpPacket sends it high byte first: 1 becomes
    // 01 00 00 00.
    WriteLittleEndian32(m_request + NIC_OFF_VALUE, value);
    const uint32_t wait = address == NIC_SOFTWARE_TRIGGER_WORD ? NIC_TRIGGER_WAIT_MS : NIC_WRITEREG_WAIT_MS;
    return Exchange(NIC_WRITEREG_REQUEST_BYTES, wait) ? CAM_OK : CAM_ERR_FAILED;
}

CamStatus CNIC::WriteRegs(const NicTarget* target, const uint32_t* addresses, const uint32_t* values, uint32_t n)
{
    // The limit on n is checked before anything is written, because the pairs go into the fixed
    // m_request array.
    if (!addresses || !values || n == 0 || n > NIC_MAX_REG_PAIRS || !target || !m_device)
        return CAM_ERR_INVALID_ARG;
    std::lock_guard<std::mutex> lock(m_requestLock);
    BuildHeader(target, GVCP_WRITEREG_CMD);
    for (uint32_t k = 0; k < n; ++k) {
        uint8_t* pair = m_request + NIC_HEADER_BYTES + size_t(k) * NIC_REG_PAIR_BYTES;
        WriteLittleEndian32(pair, addresses[k]);
        WriteLittleEndian32(pair + 4, values[k]);
    }
    const size_t size = NIC_HEADER_BYTES + size_t(n) * NIC_REG_PAIR_BYTES;
    // All pairs share one request and one acknowledge, so a failure does not tell which register
    // was concerned.
    return Exchange(size, NIC_WRITEREGS_WAIT_MS) ? CAM_OK : CAM_ERR_FAILED;
}

CamStatus CNIC::ReadReg(const NicTarget* target, uint32_t address, uint32_t* value)
{
    if (!target || !value || !m_device)
        return CAM_ERR_INVALID_ARG;
    std::lock_guard<std::mutex> lock(m_requestLock);
    BuildHeader(target, GVCP_READREG_CMD);
    WriteLittleEndian32(m_request + NIC_OFF_ADDRESS, address);
    if (!Exchange(NIC_READREG_REQUEST_BYTES, NIC_READREG_WAIT_MS))
        return CAM_ERR_FAILED;
    std::array<uint8_t, NIC_READREG_ACK_BUFFER> ack;
    const size_t received = Fetch(ack.data(), ack.size());
    // The acknowledge must be long enough and have a non-zero length field before its value is
    // used. *value is assigned only after both tests, which leaves it unchanged on every failure.
    if (received < NIC_READ_ACK_MIN_BYTES || ReadBigEndian16(ack.data(), NIC_ACK_OFF_LENGTH) == 0)
        return CAM_ERR_FAILED;
    *value = ReadBigEndian32(ack.data(), NIC_ACK_OFF_VALUE);
    return CAM_OK;
}

CamStatus CNIC::WriteMemory(const NicTarget* target, const uint8_t* data, uint32_t length, uint32_t address)
{
    // The length limit has to hold before the memcpy into m_request. The data bytes are copied in
    // their given order, with no conversion.
    if (!data || length == 0 || length > NIC_MAX_MEMORY_BYTES || !target || !m_device)
        return CAM_ERR_INVALID_ARG;
    std::lock_guard<std::mutex> lock(m_requestLock);
    BuildHeader(target, GVCP_WRITEMEM_CMD);
    WriteLittleEndian32(m_request + NIC_OFF_ADDRESS, address);
    std::memcpy(m_request + NIC_OFF_MEMORY_DATA, data, length);
    // Only this request's own acknowledge counts: one left from an earlier
    // block would make an unsent block look sent.
    if (!Exchange(NIC_OFF_MEMORY_DATA + size_t(length), NIC_WRITEMEM_WAIT_MS))
        return CAM_ERR_FAILED;
    std::array<uint8_t, NIC_WRITEMEM_ACK_BUFFER> ack;
    const size_t received = Fetch(ack.data(), ack.size());
    if (received < NIC_WRITEMEM_ACK_MIN_BYTES)
        return CAM_ERR_FAILED;
    // Status 0 alone is not enough, since a zeroed buffer would match it too; the code must also
    // be 0x0087, the acknowledge of a memory write.
    const bool ok = ReadBigEndian16(ack.data(), NIC_ACK_OFF_STATUS) == 0 &&
                    ReadBigEndian16(ack.data(), NIC_ACK_OFF_CODE) == GVCP_WRITEMEM_ACK;
    return ok ? CAM_OK : CAM_ERR_FAILED;
}

CamStatus CNIC::ReadPacket(int skip)
{
    if (skip != 0 || !m_device)
        return CAM_OK;
    // Held through the retry pauses and the dispatch, because the packet is passed on inside
    // m_pReadBuffer without a copy. The route therefore runs under this lock and must not call
    // ReadPacket on the same channel.
    std::lock_guard<std::mutex> lock(m_readLock);
    size_t size = 0;
    for (int read = 0; read < NIC_PACKET_READS; ++read) {
        // Pauses only between reads, so a packet that is already waiting is taken without delay.
        if (read > 0)
            m_device->Pause(NIC_PACKET_RETRY_MS);
        size = m_device->ReadPacket(m_pReadBuffer.data(), m_pReadBuffer.size());
        if (size > 0)
            break;
    }
    // Nothing came: the buffer still holds the last packet, which has been
    // dispatched already.
    if (size == 0)
        return CAM_OK;
    // The dispatch result is dropped, so a packet whose port has no camera still ends in CAM_OK.
    DispatchPacket(m_pReadBuffer.data(), size < m_pReadBuffer.size() ? size : m_pReadBuffer.size());
    return CAM_OK;
}

int CNIC::ParsePacketWords(const uint8_t* packet, size_t size, uint16_t words[3])
{
    // Zeroed before the check, so a rejected packet leaves no stale port. In an accepted one,
    // bytes 04 D2 at the port offset give 1234.
    words[0] = words[1] = words[2] = 0;
    if (!packet || size < NIC_PACKET_MIN_BYTES)
        return -1;
    words[0] = ReadBigEndian16(packet, NIC_PACKET_OFF_PORT);
    words[1] = ReadBigEndian16(packet, NIC_PACKET_OFF_WORD1);
    words[2] = ReadBigEndian16(packet, NIC_PACKET_OFF_WORD2);
    return 0;
}

CamStatus CNIC::DispatchPacket(const uint8_t* packet, size_t size)
{
    uint16_t words[3];
    if (ParsePacketWords(packet, size, words) != 0)
        return CAM_ERR_INVALID_ARG;
    const uint16_t port = words[0];
    char line[32];
    std::snprintf(line, sizeof line, "-Port %d \n", int(port));
    tarvex::platform::DebugOutput(line);
    return m_pfnPacketRoute ? m_pfnPacketRoute(port, packet, size) : CAM_ERR_PORT_NOT_FOUND;
}
