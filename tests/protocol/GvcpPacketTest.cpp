/*
 * Compares packets built by GvcpPacket with their exact 16-byte wire images, then reads the fields
 * back through the accessors. It also pins the big-endian reader and the table that turns a
 * parameter index into the id placed in an address word. These are pure functions, so no socket or
 * camera is needed.
 */
#include <gtest/gtest.h>

#include "protocol/GvcpPacket.h"
#include "protocol/GvcpProtocol.h"

using namespace tarvex::protocol;

namespace {

using Wire = std::array<uint8_t, 16>;

TEST(GvcpPacket, LayoutOfEachCommand)
{
    struct Case {
        const char* name;
        GvcpPacket packet;
        Wire wire;
    };
    // Every command fills all 16 bytes, and the length field alone tells how many of the last
    // eight count: 0 for discovery, 4 for readreg, 8 for the others. Address words are stored low
    // byte first, so 0x0C0200FF becomes FF 00 02 0C, while id and value are stored high byte
    // first.
    const Case cases[] = {
        {"discovery", GvcpPacket::Discovery(0x0102),
         {0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0x01, 0x02, 0x0B, 0, 0, 0, 0, 0, 0, 0}},
        {"readreg", GvcpPacket::ReadReg(7, 0x0C0200FF),
         {0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x00, 0x07, 0xFF, 0x00, 0x02, 0x0C, 0, 0, 0, 0}},
        {"writereg", GvcpPacket::WriteReg(0xFFFF, 0x070100FF | (3u << 8), 0x11223344),
         {0x42, 0x01, 0x00, 0x82, 0x00, 0x08, 0xFF, 0xFF, 0xFF, 0x03, 0x01, 0x07, 0x11, 0x22, 0x33, 0x44}},
        {"readmem", GvcpPacket::ReadMem(1, ParamReadWord(0, 2)),
         {0x42, 0x01, 0x00, 0x84, 0x00, 0x08, 0x00, 0x01, 0xFF, 0x02, 0x02, 0x00, 0, 0, 0, 0}},
        {"writemem", GvcpPacket::WriteMem(2, MEM_SNAPSHOT | (5u << 8), 1),
         {0x42, 0x01, 0x00, 0x86, 0x00, 0x08, 0x00, 0x02, 0x02, 0x05, 0x00, 0x00, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.packet.bytes(), c.wire);
    }
    // The accessors must undo both byte orders, so the values come back as they were passed in.
    GvcpPacket p = GvcpPacket::WriteReg(9, 0x070100FF, 0xA0B0C0D0);
    EXPECT_EQ(p.command(), GVCP_WRITEREG_CMD);
    EXPECT_EQ(p.length(), 8);
    EXPECT_EQ(p.requestId(), 9);
    EXPECT_EQ(p.addressWord(), 0x070100FFu);
    EXPECT_EQ(p.value(), 0xA0B0C0D0u);
}

TEST(GvcpPacket, ReadBigEndian32IsUnsigned)
{
    // Offsets 1 and 5 are unaligned and start at a byte with its top bit set, where a signed
    // result would turn negative.
    const uint8_t bytes[] = {0x00, 0xFF, 0x00, 0x00, 0x01, 0x80, 0x00, 0x01, 0xF4};
    EXPECT_EQ(ReadBigEndian32(bytes, 1), 0xFF000001u);
    EXPECT_EQ(ReadBigEndian32(bytes, 5), 0x800001F4u);
    EXPECT_EQ(ReadBigEndian32(bytes, 0), 0x00FF0000u);
}

TEST(ParamTable, IdsAndHoles)
{
    // Index 0 has the valid id 0x00, so a hole cannot be told by a zero id and needs the empty
    // optional. The 0 at index 9 is a filler that is never compared. Ids 0x17 and 0x18 occur more
    // than once, so an id does not lead back to one index.
    const uint8_t expected[24] = {0x00, 0x03, 0x1E, 0x04, 0x02, 0x08, 0x06, 0x05, 0x0A, 0, 0x01, 0x07,
                                  0x15, 0x16, 0x17, 0x18, 0x09, 0x0C, 0x17, 0x18, 0x18, 0x28, 0x29, 0x2A};
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        if (i == 9)
            EXPECT_FALSE(ParamIdOf(i).has_value());
        else
            EXPECT_EQ(ParamIdOf(i), expected[i]);
    }
    for (int i : {-1, 24, 25, 1000, INT32_MIN})
        EXPECT_FALSE(ParamIdOf(i).has_value()) << i;
    EXPECT_EQ(ParamWriteWord(*ParamIdOf(PARAM_BW_MODE), 0), ParamWriteWord(*ParamIdOf(PARAM_AF), 0));
    // The id lands in the top byte, above 01 for a write, the channel and FF.
    EXPECT_EQ(ParamWriteWord(0x17, 0), 0x170100FFu);
}

} // namespace
