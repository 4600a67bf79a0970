// Flips, half turns and quarter turns of whole pictures.
//
// Every function writes a new picture into a separate destination of the
// full size; none allocates. Rows are back to back with no padding.
#pragma once

#include <cstdint>

namespace tarvex::imaging {

// Orientation modes of the raw pipeline.
inline constexpr uint32_t kOrientMirror = 1;
inline constexpr uint32_t kOrientFlipVertical = 2;
inline constexpr uint32_t kOrientHalfTurn = 3;
inline constexpr uint32_t kOrientTurnLeft = 4;
inline constexpr uint32_t kOrientTurnRight = 5;

// 8-bit plane turned by mode: 1 mirror, 2 vertical flip, 3 half turn, any
// other mode (quarter turns included) a plain copy. CImageAlgorithm's
// MirrorHorizontal8, FlipVertical8 and Rotate180_8 are modes 1 to 3.
void FlipPlane(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, uint32_t mode);
// Grey rows copied in reverse row order (8-bit grey out of a grey frame).
void CopyFlipVertical8(uint32_t width, uint32_t height, uint8_t* dst, const uint8_t* src);
// Grey rows in reverse row order, each sample widened to (g, g, g).
void GrayToBgrFlip(uint32_t width, uint32_t height, uint8_t* dst, const uint8_t* src);

// Bits per pixel of an output format for the quarter turns: 24 for formats
// 0, 1 and 5, 8 for 2 and 3, 0 for any format that cannot be turned.
int RotateBitsForFormat(int format);

// Quarter turn of a picture in an output format: rotation 4 turns left, 5
// right, anything else writes nothing. Returns 0, or -1 with nothing written
// for a format that cannot be turned.
int Rotate(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, int format,
           uint32_t rotation);
// out[r][c] = src[height - 1 - c][r]; the result is height wide, width high.
// bitsPerPixel must be a positive multiple of 8 (else nothing is written).
// Always returns 0. Output rows are gathered straight into dst, a band of
// rows at a time, so no temporary row is allocated; dst must not overlap src.
int RotateLeft(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, int bitsPerPixel);
// out[r][c] = src[c][width - 1 - r]; otherwise as RotateLeft.
int RotateRight(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, int bitsPerPixel);

} // namespace tarvex::imaging
