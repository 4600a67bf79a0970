/*
 * Builds the JPEG header for a frame received without one, and measures such a header again later.
 * BuildJpegHeader runs the segment writers in stream order over one BoundedWriter, which tracks
 * the position and whether the output still fits. The table, component and selector numbers in the
 * frame header, Huffman tables and scan header refer to each other, so a change in one writer
 * usually needs a matching change in another. MakeJpegQuantTables supplies 8-bit tables in the
 * zigzag order that the DQT segments expect.
 */
#include "rtsp/JpegHeader.h"

#include "rtsp/BoundedWriter.h"

namespace tarvex::rtsp {

namespace {

// JPEG standard (ITU T.81, annex K) tables, natural order.
constexpr uint8_t kLumaQuantizer[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kChromaQuantizer[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Natural index of the i-th coefficient in zigzag order.
constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Entry i counts the codes of i + 1 bits, and the 16 counts add up to the number of symbols in the
// array that follows: here 1 + 5 + 6 = 12. A decoder uses the sum to find the end of the table.
constexpr uint8_t kLumDcCodeLens[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kLumDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kLumAcCodeLens[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t kLumAcSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kChmDcCodeLens[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kChmDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kChmAcCodeLens[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kChmAcSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

void WriteHuffmanTable(BoundedWriter& w, const uint8_t* codeLens, const uint8_t* symbols, size_t numSymbols,
                       unsigned tableNo, unsigned tableClass)
{
    w.u16(0xFFC4);
    // The length counts its own 2 bytes, the class and number byte, the 16 counts and the symbols,
    // but not the marker: 31 for a DC table, 181 for an AC table.
    w.u16(static_cast<unsigned>(3 + 16 + numSymbols));
    w.u8((tableClass << 4) | tableNo);
    w.bytes(codeLens, 16);
    w.bytes(symbols, numSymbols);
}

// APP0 "JFIF" 1.01, no units, 1:1, no thumbnail.
void WriteJfifSegment(BoundedWriter& w)
{
    w.u16(0xFFE0);
    w.u16(16);
    // Five bytes, because the terminating zero of the string is part of the identifier.
    w.bytes(reinterpret_cast<const uint8_t*>("JFIF"), 5);
    w.u8(1);
    w.u8(1);
    w.u8(0);
    w.u16(1);
    w.u16(1);
    w.u8(0);
    w.u8(0);
}

// DRI, for a restart interval other than 0.
void WriteRestartInterval(BoundedWriter& w, unsigned dri)
{
    if (dri == 0)
        return;
    w.u16(0xFFDD);
    w.u16(4);
    w.u16(dri);
}

// One DQT per table (see BuildJpegHeader); returns how many, 0 when the
// tables are malformed: none, more than four, or one cut short.
unsigned WriteQuantTables(BoundedWriter& w, const uint8_t* qtables, size_t qtablesLength, unsigned precision)
{
    size_t offset = 0;
    unsigned numTables = 0;
    while (offset < qtablesLength) {
        if (numTables == 4)
            return 0;
        // Bit i of precision decides the size of table i, so the tables have to be walked from the
        // start. With precision 1 and 192 bytes, table 0 takes 128 and table 1 the remaining 64;
        // with precision 0, 128 bytes are two tables of 64.
        const bool wide = (precision >> numTables) & 1;
        const size_t tableSize = wide ? 128 : 64;
        if (qtablesLength - offset < tableSize)
            return 0;
        w.u16(0xFFDB);
        w.u16(static_cast<unsigned>(3 + tableSize));
        // The high four bits say 16-bit entries, the low four are the table number that the frame
        // header refers to.
        w.u8((wide ? 0x10 : 0x00) | numTables);
        w.bytes(qtables + offset, tableSize);
        offset += tableSize;
        ++numTables;
    }
    return numTables;
}

// SOF0: baseline, 8-bit samples, three components; the two chroma
// components use chromaTable.
void WriteFrameHeader(BoundedWriter& w, unsigned type, unsigned width, unsigned height, unsigned chromaTable)
{
    w.u16(0xFFC0);
    w.u16(17);
    w.u8(8);
    // Height comes before width in SOF0, the reverse of the parameter order.
    w.u16(height);
    w.u16(width);
    w.u8(3);
    w.u8(0);
    // Sampling factors, horizontal in the high four bits: luma is 2x1 for type 0 and 2x2 for type
    // 1, against 1x1 for each chroma component.
    w.u8(type == 0 ? 0x21 : 0x22);
    w.u8(0);
    w.u8(1);
    w.u8(0x11);
    w.u8(chromaTable);
    w.u8(2);
    w.u8(0x11);
    w.u8(chromaTable);
}

// The four standard Huffman tables, one DHT each.
void WriteHuffmanTables(BoundedWriter& w)
{
    WriteHuffmanTable(w, kLumDcCodeLens, kLumDcSymbols, sizeof kLumDcSymbols, 0, 0);
    WriteHuffmanTable(w, kLumAcCodeLens, kLumAcSymbols, sizeof kLumAcSymbols, 0, 1);
    WriteHuffmanTable(w, kChmDcCodeLens, kChmDcSymbols, sizeof kChmDcSymbols, 1, 0);
    WriteHuffmanTable(w, kChmAcCodeLens, kChmAcSymbols, sizeof kChmAcSymbols, 1, 1);
}

// SOS: the three components, full spectral range.
void WriteScanHeader(BoundedWriter& w)
{
    w.u16(0xFFDA);
    w.u16(12);
    w.u8(3);
    // The component numbers 0, 1 and 2 repeat those in WriteFrameHeader. The byte after each
    // selects its DC table (high four bits) and AC table (low four), so chroma's 0x11 needs both
    // tables numbered 1.
    w.u8(0);
    w.u8(0x00);
    w.u8(1);
    w.u8(0x11);
    w.u8(2);
    w.u8(0x11);
    w.u8(0);
    w.u8(63);
    w.u8(0);
}

} // namespace

void MakeJpegQuantTables(unsigned q, uint8_t* tables128)
{
    unsigned factor = q < 1 ? 1 : (q > 99 ? 99 : q);
    // A smaller q gives coarser tables: q 10 scales by 500 percent, q 50 by 100, q 99 by 2. The
    // first luma entry, 16, becomes 80, 16 and, after the clamp below, 1.
    const unsigned scale = factor < 50 ? 5000 / factor : 200 - factor * 2;
    for (unsigned i = 0; i < 64; ++i) {
        unsigned lq = (kLumaQuantizer[kZigzag[i]] * scale + 50) / 100;
        unsigned cq = (kChromaQuantizer[kZigzag[i]] * scale + 50) / 100;
        // Kept within 1 to 255: a quantizer of 0 is not allowed, and a larger value would be cut
        // off by the 8-bit entry (99 at 500 percent is 495).
        tables128[i] = static_cast<uint8_t>(lq < 1 ? 1 : (lq > 255 ? 255 : lq));
        tables128[64 + i] = static_cast<uint8_t>(cq < 1 ? 1 : (cq > 255 ? 255 : cq));
    }
}

size_t BuildJpegHeader(uint8_t* out, size_t capacity, unsigned type, unsigned width, unsigned height,
                       const uint8_t* qtables, size_t qtablesLength, unsigned precision, unsigned dri)
{
    if (type > 1 || qtables == nullptr)
        return 0;
    BoundedWriter w(out, capacity);
    w.u16(0xFFD8); // SOI
    WriteJfifSegment(w);
    WriteRestartInterval(w, dri);
    const unsigned numTables = WriteQuantTables(w, qtables, qtablesLength, precision);
    // Earlier segments are already in out by now, so on a return of 0 its contents are not to be
    // used.
    if (numTables == 0)
        return 0;
    // With a single table, chroma shares table 0; otherwise it would name a table that no DQT
    // defined.
    WriteFrameHeader(w, type, width, height, numTables > 1 ? 1 : 0);
    WriteHuffmanTables(w);
    WriteScanHeader(w);
    // Fit is tested once, for the whole header. The largest one, with DRI and four 128-byte
    // tables, is 2 + 18 + 6 + 532 + 19 + 432 + 14 = 1023 bytes, so kMaxJpegHeaderBytes leaves one
    // byte to spare.
    return w.fits() ? w.size() : 0;
}

size_t JpegHeaderLength(const uint8_t* frame, size_t size)
{
    // A rebuilt header has about a dozen segments; more is no header of ours.
    constexpr unsigned kMaxSegments = 32;
    if (frame == nullptr || size < 4 || frame[0] != 0xFF || frame[1] != 0xD8)
        return 0;
    size_t pos = 2;
    for (unsigned n = 0; n < kMaxSegments && size - pos >= 4; ++n) {
        if (frame[pos] != 0xFF)
            return 0;
        const unsigned marker = frame[pos + 1];
        const size_t length = (size_t{frame[pos + 2]} << 8) | frame[pos + 3];
        // The length includes its own two bytes, hence at least 2. The upper bound keeps pos at or
        // below size, so the subtraction in the loop condition cannot wrap.
        if (length < 2 || length > size - pos - 2)
            return 0;
        pos += 2 + length;
        // SOS is the last header segment, so pos is now where the scan data begins: 623 for a
        // header with two 64-byte tables and no DRI.
        if (marker == 0xDA)
            return pos;
    }
    return 0;
}

} // namespace tarvex::rtsp
