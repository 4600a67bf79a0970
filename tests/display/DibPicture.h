// Small DIBs with a known colour at every pixel, for the drawing tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/DibDraw.h"

namespace tarvex::test {

// The colour the test pictures have at picture column x, row y (row 0 at the
// top of the picture): distinct for every pixel of a picture up to 256 x 256.
inline uint32_t PictureColour(int x, int y)
{
    return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) << 8) | 0x5Au;
}

struct Dib {
    platform::BitmapInfo info{};
    std::vector<uint8_t> bits;
};

// A bottom-up 24-bit DIB (rows padded to 4 bytes) of colour(x, y).
inline Dib MakeDib24(int width, int height, const std::function<uint32_t(int, int)>& colour = PictureColour)
{
    Dib dib;
    auto& h = dib.info.bmiHeader;
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    const uint32_t rowBytes = platform::DibRowBytes(width, 24);
    h.biSizeImage = rowBytes * static_cast<uint32_t>(height);
    dib.bits.assign(h.biSizeImage, 0xEE);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = dib.bits.data() + static_cast<size_t>(height - 1 - y) * rowBytes;
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colour(x, y);
            row[x * 3 + 0] = static_cast<uint8_t>(c);
            row[x * 3 + 1] = static_cast<uint8_t>(c >> 8);
            row[x * 3 + 2] = static_cast<uint8_t>(c >> 16);
        }
    }
    return dib;
}

} // namespace tarvex::test
