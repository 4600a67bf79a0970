/*
 * Builds the fixed 16-byte GVCP command and reads its fields back, on top of byte-order helpers
 * that other protocol code shares. Each named factory picks a command code and a length field and
 * passes them to the one constructor, which fills all 16 bytes. The byte order is mixed: the
 * address word goes low byte first, the other multi-byte fields high byte first. A getter must
 * therefore use the same order as the constructor's write of that field.
 */
#include "protocol/GvcpPacket.h"

#include "protocol/GvcpProtocol.h"

namespace tarvex::protocol {

namespace {

void PutBig32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

} // namespace

void WriteBigEndian16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void WriteLittleEndian32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint16_t ReadBigEndian16(const uint8_t* buffer, int offset)
{
    const uint8_t* p = buffer + offset;
    return uint16_t((p[0] << 8) | p[1]);
}

GvcpPacket::GvcpPacket(uint16_t command, uint16_t length, uint16_t requestId, uint32_t addressWord,
                       uint32_t value)
{
    m_bytes[GVCP_OFF_KEY] = GVCP_KEY;
    m_bytes[GVCP_OFF_FLAGS] = GVCP_FLAG_ACK_REQUESTED;
    WriteBigEndian16(&m_bytes[GVCP_OFF_COMMAND], command);
    WriteBigEndian16(&m_bytes[GVCP_OFF_LENGTH], length);
    WriteBigEndian16(&m_bytes[GVCP_OFF_REQUEST_ID], requestId);
    // Low byte first, so the parameter id in the top byte leaves last: 0x030101FF (id 0x03,
    // channel 1) goes out as FF 01 01 03.
    WriteLittleEndian32(&m_bytes[GVCP_OFF_ADDRESS], addressWord);
    PutBig32(&m_bytes[GVCP_OFF_VALUE], value);
}

GvcpPacket GvcpPacket::Discovery(uint16_t requestId)
{
    return GvcpPacket(GVCP_DISCOVERY_CMD, GVCP_DISCOVERY_LEN, requestId, GVCP_DISCOVERY_WORD);
}

GvcpPacket GvcpPacket::ReadReg(uint16_t requestId, uint32_t addressWord)
{
    return GvcpPacket(GVCP_READREG_CMD, GVCP_READREG_LEN, requestId, addressWord);
}

GvcpPacket GvcpPacket::WriteReg(uint16_t requestId, uint32_t addressWord, uint32_t value)
{
    return GvcpPacket(GVCP_WRITEREG_CMD, GVCP_WRITEREG_LEN, requestId, addressWord, value);
}

// The length field counts 8 bytes, address word and value, but no value is passed, so the last
// four bytes go out as zero.
GvcpPacket GvcpPacket::ReadMem(uint16_t requestId, uint32_t addressWord)
{
    return GvcpPacket(GVCP_READMEM_CMD, GVCP_READMEM_LEN, requestId, addressWord);
}

GvcpPacket GvcpPacket::WriteMem(uint16_t requestId, uint32_t addressWord, uint32_t value)
{
    return GvcpPacket(GVCP_WRITEMEM_CMD, GVCP_WRITEMEM_LEN, requestId, addressWord, value);
}

uint16_t GvcpPacket::command() const { return ReadBigEndian16(m_bytes.data(), GVCP_OFF_COMMAND); }
uint16_t GvcpPacket::length() const { return ReadBigEndian16(m_bytes.data(), GVCP_OFF_LENGTH); }
uint16_t GvcpPacket::requestId() const { return ReadBigEndian16(m_bytes.data(), GVCP_OFF_REQUEST_ID); }

uint32_t GvcpPacket::addressWord() const
{
    const uint8_t* p = &m_bytes[GVCP_OFF_ADDRESS];
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t GvcpPacket::value() const { return ReadBigEndian32(m_bytes.data(), GVCP_OFF_VALUE); }

uint32_t ReadBigEndian32(const uint8_t* buffer, int offset)
{
    const uint8_t* p = buffer + offset;
    // Each byte is widened to uint32_t before its shift. Left as a promoted int, a first byte of
    // 0x80 or more would be shifted into the sign bit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace tarvex::protocol
