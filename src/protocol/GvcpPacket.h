// The 16-byte GVCP command packet and the byte readers and writers of the
// protocol code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvex::protocol {

// One command packet as it goes on the wire. Every command sends all 16
// bytes, whatever its length field says.
class GvcpPacket {
public:
    // key 0x42, flags 0x01, command and length big-endian, the request id
    // big-endian, the address word in the host's little-endian order
    // (unconverted), the value big-endian.
    GvcpPacket(uint16_t command, uint16_t length, uint16_t requestId, uint32_t addressWord,
               uint32_t value = 0);

    static GvcpPacket Discovery(uint16_t requestId);
    static GvcpPacket ReadReg(uint16_t requestId, uint32_t addressWord);
    static GvcpPacket WriteReg(uint16_t requestId, uint32_t addressWord, uint32_t value);
    static GvcpPacket ReadMem(uint16_t requestId, uint32_t addressWord);
    static GvcpPacket WriteMem(uint16_t requestId, uint32_t addressWord, uint32_t value);

    const uint8_t* data() const { return m_bytes.data(); }
    static constexpr size_t size() { return 16; }
    const std::array<uint8_t, 16>& bytes() const { return m_bytes; }

    uint16_t command() const;
    uint16_t length() const;
    uint16_t requestId() const;
    uint32_t addressWord() const; // as the host holds it
    uint32_t value() const;

private:
    std::array<uint8_t, 16> m_bytes{};
};

// The two or four bytes at buffer + offset, read big-endian and unsigned.
// The caller guarantees that they lie inside its buffer.
uint16_t ReadBigEndian16(const uint8_t* buffer, int offset);
uint32_t ReadBigEndian32(const uint8_t* buffer, int offset);

// Stores v at p: big-endian, or in the host's little-endian order as address
// words travel.
void WriteBigEndian16(uint8_t* p, uint16_t v);
void WriteLittleEndian32(uint8_t* p, uint32_t v);

} // namespace tarvex::protocol
