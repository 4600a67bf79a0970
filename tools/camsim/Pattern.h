// Recognisable frame pictures, and the JPEG/BMP coding the simulated camera
// uses for them.
//
// Every picture carries a code: an 8 x 4 grid of big black/white blocks
// holding 32 bits, the frame number (16 bits), a stream id (8 bits, the
// sub-camera channel) and a check byte. It survives JPEG coding at any sane
// quality and can be read back from a decoded 24-bit BGR picture.
//
// A picture of at least kPictureMinWidth x kPictureMinHeight is also one a
// person recognises: colour bars across its top half (so a red/blue swap or
// a wrong crop shows at a glance), then a dark strip with the camera's label
// and the frame number in large digits, then the code in a band of its own
// along the bottom. A smaller picture is the code alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "camsim/Wire.h"

namespace tarvex::camsim {

struct PatternCode {
    uint16_t frame = 0;
    uint8_t stream = 0;
    bool operator==(const PatternCode&) const = default;
};

// Smallest picture the pattern fits in (one block at least 4 x 4 pixels).
inline constexpr int kPatternMinWidth = 32;
inline constexpr int kPatternMinHeight = 16;
// Smallest picture that shows the bars, the label and the number.
inline constexpr int kPictureMinWidth = 128;
inline constexpr int kPictureMinHeight = 96;

struct Bgr {
    uint8_t b = 0, g = 0, r = 0;
};

// The colour bars, left to right, each 1/7 of the width: white, yellow,
// cyan, green, magenta, red, blue, all at full strength.
inline constexpr std::array<Bgr, 7> kColourBars{{
    {255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0}, {255, 0, 255}, {0, 0, 255}, {255, 0, 0},
}};

// Rows of each part of a picture of the given size, top row 0. A picture
// below the minimum size has no bars and no label strip: the code fills it.
struct PictureLayout {
    int barsTop = 0, barsHeight = 0;
    int labelTop = 0, labelHeight = 0;
    int codeTop = 0, codeHeight = 0;
};
PictureLayout LayoutOf(int width, int height);

// Draws the picture into a top-down 24-bit BGR buffer with the given row
// stride in bytes. label: the camera's name or address, lines split by '\n';
// letters are drawn as capitals, characters outside A-Z, 0-9 and " -.:#/_"
// as '?'.
void DrawPattern(uint8_t* bgr, int width, int height, size_t stride, PatternCode code,
                 std::string_view label = {});

// Reads the code back from the band where LayoutOf puts it. bottomUp: the rows are stored last row first (as a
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

BgrImage MakePatternImage(int width, int height, PatternCode code, std::string_view label = {});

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

// One marker segment of a JPEG stream.
struct JpegSegment {
    uint8_t marker = 0;
    size_t length = 0;             // the length field's value, which counts itself
    const uint8_t* body = nullptr; // right behind the length field
    size_t next = 0;               // offset of what follows the segment
};

// What a visitor of WalkJpegSegments asks for after a segment.
enum class SegmentStep { Next, Done, Broken };

// Hands the marker segments of a JPEG stream, from the one after SOI, to
// visit in turn until it answers Done or Broken or fewer than four bytes
// are left. false when the stream does not begin with SOI, a segment is
// not whole (no 0xFF before its marker, a length below 2 or past the end),
// or visit answered Broken.
template <class Visit>
bool WalkJpegSegments(const uint8_t* jpeg, size_t size, Visit&& visit)
{
    if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return false;
    for (size_t i = 2; i + 4 <= size;) {
        if (jpeg[i] != 0xFF)
            return false;
        JpegSegment segment;
        segment.marker = jpeg[i + 1];
        segment.length = GetBe16(jpeg + i + 2);
        if (segment.length < 2 || i + 2 + segment.length > size)
            return false;
        segment.body = jpeg + i + 4;
        segment.next = i + 2 + segment.length;
        const SegmentStep step = visit(segment);
        if (step != SegmentStep::Next)
            return step == SegmentStep::Done;
        i = segment.next;
    }
    return true;
}

} // namespace tarvex::camsim
