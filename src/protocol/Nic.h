// CNIC: the driver channel. The same register and memory commands as the
// GVCP client, sent through a protocol driver instead of a socket: each
// request goes to the driver, the driver signals when the camera's
// acknowledge has arrived, and a second call fetches that acknowledge. The
// channel also reads raw stream packets from the driver and hands each one
// to the camera that its UDP port belongs to.
//
// The library itself never creates a channel; a camera without one answers
// CAM_ERR_NO_CHANNEL wherever it would need it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tarvex.h"

struct NicTarget;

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
    // false when the call failed. *received gets the acknowledge's size.
    virtual bool FetchAck(uint8_t* buffer, size_t capacity, size_t* received) = 0;
    // Reads one stream packet into buffer; 0 when none is waiting.
    virtual size_t ReadPacket(uint8_t* buffer, size_t capacity) = 0;
};

} // namespace tarvex::protocol

class CNIC {
public:
    explicit CNIC(std::unique_ptr<tarvex::protocol::INicDevice> device);
    ~CNIC();
    CNIC(const CNIC&) = delete;
    CNIC& operator=(const CNIC&) = delete;

    CamStatus WriteReg(const NicTarget* target, uint32_t address, uint32_t value);
    CamStatus WriteRegs(const NicTarget* target, const uint32_t* addresses, const uint32_t* values, uint32_t n);
    CamStatus ReadReg(const NicTarget* target, uint32_t address, uint32_t* value);
    CamStatus WriteMemory(const NicTarget* target, const uint8_t* data, uint32_t length, uint32_t address);
    CamStatus ReadPacket(int skip);
    CamStatus DispatchPacket(const uint8_t* packet);
    static int ParsePacketWords(const uint8_t* packet, uint16_t words[3]);

    double TransferRate() const { return m_dTransferRate; }

private:
    std::unique_ptr<tarvex::protocol::INicDevice> m_device;
    uint32_t m_dwRequestWord0 = 0;
    uint32_t m_dwRequestWord1 = 0;
    uint32_t m_dwReadSize = 0;
    double m_dTransferRate = 0.0;
};
