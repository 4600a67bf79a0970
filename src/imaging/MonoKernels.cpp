/*
 * Averages 2 x 2 blocks of mono samples into grey pixels, and splits a 24-bit picture into its
 * colour planes. SmoothMono checks the size and picks the kernel by bit depth; the 8 and 24 bit
 * kernel turns the rows upside down, the 10 bit one keeps their order. Edge pixels without a full
 * block are filled by copying computed neighbours.
 */
#include "imaging/MonoKernels.h"

#include <cstddef>
#include <cstring>

namespace tarvex::imaging {

namespace {

// Built from single bytes, so it needs no alignment and gives the same value on any host: bytes
// 0x34, 0x12 give 0x1234.
inline uint32_t Load16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }

inline void Store16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Source samples are one byte each whatever Bpp is, so raw advances by w and out by stride.
template <int Bpp>
void Smooth8(uint32_t w, uint32_t h, uint8_t* out, const uint8_t* raw)
{
    const size_t stride = size_t(w) * Bpp;
    for (uint32_t y = 0; y + 1 < h; ++y) {
        const uint8_t* t = raw + size_t(y) * w;
        const uint8_t* u = t + w;
        // With h = 4, source rows 0, 1 and 2 go to output rows 3, 2 and 1.
        uint8_t* row = out + size_t(h - 1 - y) * stride;
        for (uint32_t x = 0; x + 1 < w; ++x) {
            // Summed in 32 bits before the shift: 10, 11, 12 and 14 give 47 >> 2 = 11.
            const uint8_t g = uint8_t((uint32_t(t[x]) + t[x + 1] + u[x] + u[x + 1]) >> 2);
            for (int i = 0; i < Bpp; ++i)
                row[size_t(x) * Bpp + i] = g;
        }
        // The last column has no right neighbour and repeats column w - 3, hence the minimum width
        // of 3.
        std::memcpy(row + size_t(w - 1) * Bpp, row + size_t(w - 3) * Bpp, Bpp);
    }
    // Row 1 is replaced by row 3 first and then copied to row 0, so both end up equal to row 3.
    // This needs at least 4 rows.
    std::memcpy(out + stride, out + 3 * stride, stride);
    std::memcpy(out, out + stride, stride);
}

void Smooth10(uint32_t w, uint32_t h, uint8_t* out, const uint8_t* raw)
{
    const size_t stride = size_t(w) * 2;
    for (uint32_t y = 0; y + 1 < h; ++y) {
        const uint8_t* t = raw + size_t(y) * stride;
        const uint8_t* u = t + stride;
        uint8_t* row = out + size_t(y) * stride;
        for (uint32_t x = 0; x + 1 < w; ++x) {
            const size_t i = size_t(x) * 2;
            // Four 16-bit samples add up to at most 262140, and the shifted mean fits 16 bits
            // again.
            Store16(row + i, (Load16(t + i) + Load16(t + i + 2) + Load16(u + i) + Load16(u + i + 2)) >> 2);
        }
        std::memcpy(row + size_t(w - 1) * 2, row + size_t(w - 3) * 2, 2);
    }
    // The order counts: row h - 2 takes row h - 3 first, then passes it on to the last row.
    std::memcpy(out + size_t(h - 2) * stride, out + size_t(h - 3) * stride, stride);
    std::memcpy(out + size_t(h - 1) * stride, out + size_t(h - 2) * stride, stride);
}

} // namespace

int SmoothMono(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw, uint32_t bits)
{
    if (width < 3 || height < 4)
        return 0;
    switch (bits) {
    case 8: Smooth8<1>(width, height, out, raw); break;
    case 24: Smooth8<3>(width, height, out, raw); break;
    case 10: Smooth10(width, height, out, raw); break;
    default: break;
    }
    return 0;
}

void FilterPlanes(uint8_t* out, uint8_t* planeR, uint8_t* planeG, uint8_t* planeB, uint32_t width,
                  uint32_t height, int sharpness, uint32_t bits)
{
    if (sharpness == 1 || bits != 24 || !out || !planeR || !planeG || !planeB)
        return;
    // Joining the planes again would give back the very bytes they came
    // from, so the picture is left as it is and only the planes are filled.
    const size_t n = size_t(width) * height;
    // Pixels are read as packed B,G,R with no row padding: pixel 2 is bytes 6, 7 and 8.
    for (size_t i = 0; i < n; ++i) {
        planeB[i] = out[3 * i];
        planeG[i] = out[3 * i + 1];
        planeR[i] = out[3 * i + 2];
    }
}

} // namespace tarvex::imaging
