// CNIC: the driver channel. The same register and memory commands as the
// GVCP client, sent through a protocol driver instead of a socket: each
// request goes to the driver, the driver signals when the camera's
// acknowledge has arrived, and a second call fetches that acknowledge. The
// channel also reads raw stream packets from the driver and hands each one
// to the camera that its UDP port belongs to.
//
// The library itself never creates a channel; a camera without one answers
// CAM_ERR_NO_CHANNEL wherever it would need it.
//
// Threads: a channel's requests share one acknowledge event, so one lock
// keeps each request, its wait and its fetch together; callers on several
// threads are served one after another. Packet reads have a lock of their
// own (they share the read buffer) and never wait for a request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "protocol/NicProtocol.h"
#include "protocol/NicTarget.h"
#include "tarvex.h"

namespace tarvex::protocol {

// The driver calls a channel makes. Linux has no such driver: tests stand in
// a device that records requests and scripts acknowledges and packets.
class INicDevice {
public:
    virtual ~INicDevice() = default;
    // Hands one request to the driver; false when the driver refused it.
    virtual bool SendRequest(const uint8_t* request, size_t size) = 0;
    // Waits at most timeoutMs for the acknowledge event; false on time-out.
    virtual bool WaitAck(uint32_t timeoutMs) = 0;
    virtual void ResetAck() = 0;
    // Copies the last acknowledge into buffer (at most capacity bytes);
    // false when the call failed. *received gets the bytes copied.
    virtual bool FetchAck(uint8_t* buffer, size_t capacity, size_t* received) = 0;
    // Reads one stream packet into buffer (at most capacity bytes) and
    // returns its size; 0 when none is waiting.
    virtual size_t ReadPacket(uint8_t* buffer, size_t capacity) = 0;
    // The pause between two tries of the channel and of its users (empty
    // packet reads, register polls). Sleeps by default.
    virtual void Pause(uint32_t ms);
};

// How a channel is set up: the two request words the driver expects in
// every request, the size of each packet read, and the transfer rate it
// reports.
struct NicChannelSetup {
    uint32_t requestWord0 = 0;
    uint32_t requestWord1 = 0;
    uint32_t readSize = NIC_DEFAULT_READ_BYTES;
    double transferRate = 0.0;
};

// Where packets go: the camera registered on port gets the packet; the
// answer is CAM_ERR_PORT_NOT_FOUND when there is none. A channel is given
// its route when it is made; without one every packet is answered 16.
using DriverPacketRoute = CamStatus (*)(uint16_t port, const uint8_t* packet, size_t size);

} // namespace tarvex::protocol

class CNIC {
public:
    CNIC(std::unique_ptr<tarvex::protocol::INicDevice> device, tarvex::protocol::DriverPacketRoute route,
         const tarvex::protocol::NicChannelSetup& setup = {});
    ~CNIC();
    CNIC(const CNIC&) = delete;
    CNIC& operator=(const CNIC&) = delete;

    // Register writes: CAM_OK once the camera acknowledged within the wait
    // (20 ms for the software trigger, 300 ms otherwise; 500 ms for several
    // registers in one request), else CAM_ERR_FAILED. WriteRegs answers
    // CAM_ERR_INVALID_ARG for null arrays and for n outside 1 to
    // NIC_MAX_REG_PAIRS.
    CamStatus WriteReg(const NicTarget* target, uint32_t address, uint32_t value);
    CamStatus WriteRegs(const NicTarget* target, const uint32_t* addresses, const uint32_t* values, uint32_t n);
    // CAM_OK with *value set from an acknowledge that carries one (within
    // 2 s); otherwise CAM_ERR_FAILED and *value is left as it was.
    CamStatus ReadReg(const NicTarget* target, uint32_t address, uint32_t* value);
    // CAM_OK for a success acknowledge of the memory write within 500 ms,
    // else CAM_ERR_FAILED; CAM_ERR_INVALID_ARG for null data and for a
    // length outside 1 to NIC_MAX_MEMORY_BYTES.
    CamStatus WriteMemory(const NicTarget* target, const uint8_t* data, uint32_t length, uint32_t address);

    // Reads one stream packet (up to NIC_PACKET_READS tries) and dispatches
    // it; nothing when skip is not 0 or no packet came. Always CAM_OK.
    CamStatus ReadPacket(int skip);
    // Hands a packet to the camera on its port, after the "-Port %d" debug
    // line: CAM_OK, CAM_ERR_PORT_NOT_FOUND, or CAM_ERR_INVALID_ARG (no line)
    // for a packet too short to carry the port.
    CamStatus DispatchPacket(const uint8_t* packet, size_t size);
    // The big-endian words at bytes 42-43 (the port), 40-41 and 38-39: 0, or
    // -1 with the words zeroed when the packet is shorter than that.
    static int ParsePacketWords(const uint8_t* packet, size_t size, uint16_t words[3]);

    double TransferRate() const { return m_dTransferRate; }
    // The pause of the channel's device, for the users' polls.
    void Pause(uint32_t ms);

private:
    // Fills the common header of m_request for the command; the payload
    // follows at NIC_HEADER_BYTES.
    void BuildHeader(const NicTarget* target, uint16_t command);
    // Resets the event, sends size bytes of m_request and waits: false when
    // the send failed or the wait ran out. Resets the event after the wait.
    bool Exchange(size_t size, uint32_t waitMs);
    // Fetches the acknowledge into buffer; the bytes received, 0 on failure.
    size_t Fetch(uint8_t* buffer, size_t capacity);

    std::unique_ptr<tarvex::protocol::INicDevice> m_device;
    const tarvex::protocol::DriverPacketRoute m_pfnPacketRoute; // where DispatchPacket sends packets
    uint32_t m_dwRequestWord0 = 0;
    uint32_t m_dwRequestWord1 = 0;
    uint32_t m_dwReadSize = 0;
    std::vector<uint8_t> m_pReadBuffer;
    double m_dTransferRate = 0.0;

    std::mutex m_requestLock; // one request, its wait and its fetch at a time
    uint8_t m_request[tarvex::protocol::NIC_MAX_REQUEST_BYTES] = {};
    std::mutex m_readLock;    // the packet reads and their buffer
};
