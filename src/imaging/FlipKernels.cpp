/*
 * Turns whole pictures by copying pixels from src to new places in dst, so the two buffers must
 * not overlap. FlipPlane picks a flip of an 8-bit plane by mode, while Rotate takes the pixel size
 * from RotateBitsForFormat and then runs one of the two forms of RotateQuarter. Nothing is kept
 * between calls, and the caller must size dst for the result because no function can check it.
 */
#include "imaging/FlipKernels.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tarvex::imaging {

namespace {

void MirrorHorizontal8(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + size_t(y) * width;
        // d starts one past the row's end and is decremented before each store, so sample 0 lands
        // in column width - 1.
        uint8_t* d = dst + size_t(y) * width + width;
        for (uint32_t x = 0; x < width; ++x)
            *--d = s[x];
    }
}

void FlipVertical8(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height)
{
    if (width == 0)
        return;
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(dst + size_t(height - 1 - y) * width, src + size_t(y) * width, width);
}

void Rotate180_8(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height)
{
    // With no padding between rows, reversing the plane as one run turns both axes at once: a 2 x
    // 2 plane a, b, c, d becomes d, c, b, a.
    const size_t n = size_t(width) * height;
    uint8_t* d = dst + n;
    for (size_t i = 0; i < n; ++i)
        *--d = src[i];
}

} // namespace

void FlipPlane(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, uint32_t mode)
{
    switch (mode) {
    case kOrientMirror:
        MirrorHorizontal8(dst, src, width, height);
        break;
    case kOrientFlipVertical:
        FlipVertical8(dst, src, width, height);
        break;
    case kOrientHalfTurn:
        Rotate180_8(dst, src, width, height);
        break;
    default:
        // An empty plane skips memcpy, which needs valid pointers even for zero bytes.
        if (width && height)
            std::memcpy(dst, src, size_t(width) * height);
        break;
    }
}

void CopyFlipVertical8(uint32_t width, uint32_t height, uint8_t* dst, const uint8_t* src)
{
    FlipVertical8(dst, src, width, height);
}

void GrayToBgrFlip(uint32_t width, uint32_t height, uint8_t* dst, const uint8_t* src)
{
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + size_t(height - 1 - y) * width;
        uint8_t* d = dst + size_t(y) * width * 3;
        for (uint32_t x = 0; x < width; ++x, d += 3)
            d[0] = d[1] = d[2] = s[x];
    }
}

int RotateBitsForFormat(int format)
{
    switch (format) {
    case 0:
    case 1:
    case 5:
        return 24;
    case 2:
    case 3:
        return 8;
    default:
        return 0;
    }
}

namespace {

// Copies one pixel of `bytes` bytes; the common sizes get fixed-size copies.
inline void CopyPixel(uint8_t* d, const uint8_t* s, size_t bytes)
{
    switch (bytes) {
    case 1:
        *d = *s;
        break;
    case 3:
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        break;
    default:
        std::memcpy(d, s, bytes);
        break;
    }
}

bool RotateArgsOk(const uint8_t* dst, const uint8_t* src, int bitsPerPixel)
{
    return dst && src && bitsPerPixel > 0 && bitsPerPixel % 8 == 0;
}

// Output rows are gathered a band at a time: for each source row, the band's
// pixels lie side by side, so the source is read in runs instead of one
// pixel per row.
constexpr uint32_t kBandRows = 16;

// Output row r, column c of a quarter turn is source pixel
// (r, height - 1 - c) turning left, (width - 1 - r, c) turning right.
template <bool Left>
int RotateQuarter(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, int bitsPerPixel)
{
    if (width == 0 || height == 0 || !RotateArgsOk(dst, src, bitsPerPixel))
        return 0;
    const size_t bpp = size_t(bitsPerPixel) / 8;
    const size_t srcStride = size_t(width) * bpp;
    // The output has width rows of height pixels, so its stride comes from height: a 3 x 2 picture
    // at 24 bits has 9-byte source rows and 6-byte output rows.
    const size_t dstStride = size_t(height) * bpp;
    for (uint32_t r0 = 0; r0 < width; r0 += kBandRows) {
        const uint32_t r1 = std::min(width, r0 + kBandRows);
        for (uint32_t c = 0; c < height; ++c) {
            // The source row depends on c alone, so the inner loop walks along one row, forwards
            // turning left and backwards turning right.
            const uint8_t* s = src + size_t(Left ? height - 1 - c : c) * srcStride;
            for (uint32_t r = r0; r < r1; ++r)
                CopyPixel(dst + r * dstStride + c * bpp, s + size_t(Left ? r : width - 1 - r) * bpp, bpp);
        }
    }
    return 0;
}

} // namespace

int RotateLeft(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, int bitsPerPixel)
{
    return RotateQuarter<true>(dst, src, width, height, bitsPerPixel);
}

int RotateRight(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, int bitsPerPixel)
{
    return RotateQuarter<false>(dst, src, width, height, bitsPerPixel);
}

int Rotate(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height, int format,
           uint32_t rotation)
{
    // The format is checked before the rotation: format 4 gives -1 whatever the rotation, while
    // format 0 with rotation 3 gives 0 and leaves dst untouched.
    const int bits = RotateBitsForFormat(format);
    if (bits == 0)
        return -1;
    if (rotation == kOrientTurnLeft)
        RotateLeft(dst, src, width, height, bits);
    else if (rotation == kOrientTurnRight)
        RotateRight(dst, src, width, height, bits);
    return 0;
}

} // namespace tarvex::imaging
