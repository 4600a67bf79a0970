// The JPEG stream header that RTP/JPEG (RFC 2435) leaves out and a receiver
// rebuilds in front of each frame's scan data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::rtsp {

// Room for the largest header: four 16-bit tables and a restart interval.
constexpr size_t kMaxJpegHeaderBytes = 1024;

// Writes SOI, APP0 "JFIF", DRI (when dri != 0), one DQT per table, SOF0,
// the four standard Huffman tables as four DHT segments and SOS into out.
// type: 0 (4:2:2) or 1 (4:2:0), restart markers already stripped to the
// base type; width and height in pixels; qtables holds the tables one after
// the other, table i having 128 bytes when bit i of precision is set, else
// 64. Returns the header's length, or 0 when it does not fit in capacity
// or the tables are malformed.
size_t BuildJpegHeader(uint8_t* out, size_t capacity, unsigned type, unsigned width, unsigned height,
                       const uint8_t* qtables, size_t qtablesLength, unsigned precision, unsigned dri);

// The length of the JPEG header at the start of frame: its segments from
// SOI up to and including SOS, as BuildJpegHeader writes them. 0 when frame
// does not begin with SOI or the header runs past size. Reads only the
// markers and length fields.
size_t JpegHeaderLength(const uint8_t* frame, size_t size);

// The two tables (luminance, chrominance; 64 bytes each in zigzag order)
// for quality factor q of 1 to 99 (RFC 2435, appendix A).
void MakeJpegQuantTables(unsigned q, uint8_t* tables128);

} // namespace tarvex::rtsp
