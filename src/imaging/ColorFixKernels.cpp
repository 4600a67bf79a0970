/*
 * Rewrites a raw Bayer frame one 2 x 2 cell at a time: ForEachCell hands references to the blue,
 * red and two green samples to a lambda, which changes them in place. LayoutOf turns the pattern
 * into sample positions, so each public function needs one formula for the four patterns. Neither
 * keeps state.
 */
#include "imaging/ColorFixKernels.h"

#include "imaging/KernelCommon.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace tarvex::imaging {

namespace {

// Offsets of B, R, G1 and G2 within a cell: column + 2 * row.
struct CellLayout {
    int b, r, g1, g2;
};

CellLayout LayoutOf(uint32_t pattern)
{
    // A value other than the three named gets the GRBG layout, so callers check IsBayerPattern
    // first.
    switch (pattern) {
    case BAYER_BGGR: return {0, 3, 1, 2};
    case BAYER_GBRG: return {1, 2, 0, 3};
    case BAYER_RGGB: return {3, 0, 1, 2};
    default: return {2, 1, 0, 3}; // BAYER_GRBG
    }
}

template <typename Fn>
void ForEachCell(uint8_t* raw, uint32_t width, uint32_t height, const CellLayout& l, Fn fn)
{
    for (uint32_t y = 0; y + 1 < height; y += 2) {
        uint8_t* top = raw + size_t(y) * width;
        uint8_t* rows[2] = {top, top + width};
        for (uint32_t x = 0; x + 1 < width; x += 2) {
            uint8_t* p[4] = {rows[0] + x, rows[0] + x + 1, rows[1] + x, rows[1] + x + 1};
            fn(*p[l.b], *p[l.r], *p[l.g1], *p[l.g2]);
        }
    }
}

inline uint8_t Clamp255(int v) { return uint8_t(std::min(v, 255)); }

} // namespace

void HighlightFix(uint32_t pattern, uint8_t* raw, uint32_t width, uint32_t height)
{
    if (!IsBayerPattern(pattern) || height < 2)
        return;
    ForEachCell(raw, width, height, LayoutOf(pattern), [](uint8_t& b, uint8_t& r, uint8_t&, uint8_t&) {
        const int bv = b, rv = r;
        // Blue must exceed about 1.31 times red: blue 200 over red 100 passes the limit of 131 and
        // drops to 144.
        if (bv > (21 * rv) >> 4)
            b = uint8_t(bv + (rv - bv) * 9 / 16);
    });
}

void ColorFixCells(uint32_t pattern, uint8_t* raw, uint32_t width, uint32_t height, bool enhance,
                   const int32_t* lut)
{
    if (!IsBayerPattern(pattern) || height < 2)
        return;
    ForEachCell(raw, width, height, LayoutOf(pattern),
                [enhance, lut](uint8_t& b, uint8_t& r, uint8_t& g1, uint8_t& g2) {
        if (enhance) {
            // Blue 200, red 100 and greens of 120 give gp 64, b1 217, r1 118 and b2 255, held down
            // from 266.
            const int bv = b, rv = r;
            const int g = (int(g1) + int(g2)) >> 1;
            const int d = 7 * std::min(g - bv, 0) / 10;
            const int gp = std::max(g + d, 0);
            const int b1 = std::min(255, bv + (std::max(bv - gp, 0) >> 3));
            const int r1 = std::min(255, rv + 3 * std::abs(rv - bv) / 16);
            const int b2 = std::min(255, b1 + (std::max(b1 - r1, 0) >> 1));
            g1 = g2 = uint8_t(gp);
            r = Clamp255(r1);
            b = Clamp255(b2);
        }
        // The table sees the enhanced samples and is indexed by values up to 255, so it needs 256
        // entries.
        if (lut) {
            b = uint8_t(lut[b]);
            r = uint8_t(lut[r]);
            g1 = uint8_t(lut[g1]);
            g2 = uint8_t(lut[g2]);
        }
    });
}

} // namespace tarvex::imaging
