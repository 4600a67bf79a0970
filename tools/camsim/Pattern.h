// Recognisable frame pictures, and the JPEG/BMP coding the simulated camera
// uses for them.
//
// A pattern picture is an 8 x 4 grid of big black/white blocks carrying 32
// bits: the frame number (16 bits), a stream id (8 bits, the sub-camera
// channel) and a check byte. It survives JPEG coding at any sane quality and
// can be read back from a decoded 24-bit BGR picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarvex::camsim {

struct PatternCode {
    uint16_t frame = 0;
    uint8_t stream = 0;
    bool operator==(const PatternCode&) const = default;
};

// Smallest picture the pattern fits in (one block at least 4 x 4 pixels).
inline constexpr int kPatternMinWidth = 32;
inline constexpr int kPatternMinHeight = 16;

// Draws the pattern into a top-down 24-bit BGR picture with the given row
// stride in bytes.
void DrawPattern(uint8_t* bgr, int width, int height, size_t stride, PatternCode code);

// Reads the pattern back. bottomUp: the rows are stored last row first (as a
// DIB is). Returns nothing when the picture does not carry a valid pattern.
std::optional<PatternCode> ReadPattern(const uint8_t* bgr, int width, int height, size_t stride,
                                       bool bottomUp = false);

// Top-down BGR picture, rows padded to 4 bytes.
struct BgrImage {
    int width = 0;
    int height = 0;
    size_t stride = 0;
    std::vector<uint8_t> pixels;
};

BgrImage MakePatternImage(int width, int height, PatternCode code);

// Baseline JPEG (4:2:0) of a top-down BGR picture; empty on failure.
std::vector<uint8_t> EncodeJpeg(const BgrImage& image, int quality);

// Decodes a JPEG to top-down BGR, rows padded to 4 bytes; nothing on a
// corrupt stream (never exits the process).
std::optional<BgrImage> DecodeJpeg(const uint8_t* data, size_t size);

// 24-bit BMP file (bottom-up rows padded to 4 bytes) of a top-down picture.
std::vector<uint8_t> EncodeBmp(const BgrImage& image);

// The two quantisation tables (luma, chroma; 64 bytes each in zigzag order)
// of a JPEG stream's DQT segments; false when the stream has no 8-bit table.
bool ExtractQuantTables(const uint8_t* jpeg, size_t size, uint8_t luma[64], uint8_t chroma[64]);

} // namespace tarvex::camsim
