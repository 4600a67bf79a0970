/*
 * Computes the expected bytes of the raw-frame kernels one pixel or one cell at a time. Img ties a
 * raw frame to its Bayer pattern; Colour and Grey ask it for each pixel and store raw row y at
 * memory row h - 1 - y. Demosaic chooses between those two, SmoothMono and plain copies, and
 * writes into the caller's buffer, so bytes that no rule covers keep their old values. The colour
 * fix, flips, turns and exposure rules stand apart and keep nothing between calls. Callers must
 * pass sizes that the edge rules can handle.
 */
#include "Reference.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ref {

namespace {

enum Col { R, G, B };

// Colour of column x, row y, from the table of the four layouts.
Col ColourOf(uint32_t pattern, uint32_t x, uint32_t y)
{
    // Indexed by pattern, row parity, column parity; pattern 3 at x = 5, y = 2 gives
    // kCells[3][0][1], green. Entry 0 only fills the slot so that patterns 1 to 4 index directly.
    static const Col kCells[5][2][2] = {
        {{G, G}, {G, G}},
        {{B, G}, {G, R}}, // 1 BGGR
        {{G, B}, {R, G}}, // 2 GBRG
        {{R, G}, {G, B}}, // 3 RGGB
        {{G, R}, {B, G}}, // 4 GRBG
    };
    return kCells[pattern][y % 2][x % 2];
}

struct Px {
    uint8_t b, g, r;
};

// Holds the frame by reference, so the vector must outlive it. Coordinates are raw ones, with row
// 0 first in memory.
struct Img {
    uint32_t w, h;
    const Bytes& raw;
    uint32_t pattern;

    int S(uint32_t x, uint32_t y) const { return raw.at(size_t(y) * w + x); }

    // Window W(a, b): its blue, its red, and the two greens halved and added.
    Px W(uint32_t a, uint32_t b) const
    {
        Px p{};
        int greens[2], n = 0;
        for (uint32_t dy = 0; dy < 2; ++dy)
            for (uint32_t dx = 0; dx < 2; ++dx) {
                const int v = S(a + dx, b + dy);
                // For patterns 1 to 4 any 2 x 2 window, whatever its parity, holds one blue, one
                // red and two greens, so greens gets exactly two entries.
                switch (ColourOf(pattern, a + dx, b + dy)) {
                case B: p.b = uint8_t(v); break;
                case R: p.r = uint8_t(v); break;
                case G: greens[n++] = v; break;
                }
            }
        // Halving before adding loses each green's low bit: 3 and 5 give 1 + 2 = 3, not 4, and 255
        // twice gives 254.
        p.g = uint8_t((greens[0] >> 1) + (greens[1] >> 1));
        return p;
    }

    // The inner-row rule of GRBG (and of BGGR's even rows).
    Px ShiftedTail(uint32_t x, uint32_t y) const
    {
        // With w = 8, columns 5 and 6 both use the window at 5 and column 7 the one at 6. w must
        // be at least 3, or the unsigned w - 3 wraps.
        if (x <= w - 3)
            return W(x, y);
        return x == w - 2 ? W(w - 3, y) : W(w - 2, y);
    }

    Px EdgeRow(uint32_t x, uint32_t upper, uint32_t lower, bool isLower) const
    {
        // Both columns of pair k share blue and red; only green depends on row and column. Upper
        // 10 21 over lower 30 50 gives m = 30, so the greens are 10, 30 above and 30, 50 below.
        const uint32_t k = x / 2;
        const int u0 = S(2 * k, upper), u1 = S(2 * k + 1, upper);
        const int l0 = S(2 * k, lower), l1 = S(2 * k + 1, lower);
        const int m = (l1 + u0) >> 1;
        const bool odd = x % 2;
        const int g = isLower ? (odd ? l1 : m) : (odd ? m : u0);
        return Px{uint8_t(u1), uint8_t(g), uint8_t(l0)};
    }

    Px P(uint32_t x, uint32_t y) const
    {
        // Outer rows of patterns 1, 3 and 4 borrow an inner row by a recursive call. That needs h
        // of at least 3: with h = 2, rows 0 and 1 would send each other round without end.
        switch (pattern) {
        case 3:
            if (y == 0)
                return P(x, 1);
            if (y == h - 1)
                return P(x, h - 2);
            return W(std::min(x, w - 2), y);
        case 4:
            if (y == 0)
                return P(x, 1);
            if (y == h - 1)
                return P(x, h - 2);
            if (y == h - 2)
                return W(x - x % 2, h - 2);
            return ShiftedTail(x, y);
        case 1:
            if (y == 0)
                return P(x, 1);
            if (y == h - 1)
                return P(x, h - 2);
            if (y == h - 2) {
                if (x % 2 == 0)
                    return W(x, h - 2);
                // Odd columns reuse the window to their left but take the blue of the next cell.
                // At w = 8, column 5 reads it at column 6; column 7 has no next cell and reads
                // column 6 as well.
                Px p = W(x - 1, h - 2);
                p.b = uint8_t(x <= w - 3 ? S(x + 1, h - 2) : S(w - 2, h - 2));
                return p;
            }
            if (y % 2 == 0)
                return ShiftedTail(x, y);
            // Odd rows: the last two pixels repeat row y - 1's own windows.
            return x <= w - 3 ? W(x, y) : ShiftedTail(x, y - 1);
        default: // 2
            if (y <= 1)
                return EdgeRow(x, 0, 1, y == 1);
            if (y >= h - 2)
                return EdgeRow(x, h - 2, h - 1, y == h - 1);
            return W(std::min(x, w - 2), y);
        }
    }

    int V(uint32_t a, uint32_t b) const
    {
        // Shifting before adding keeps the sum within a byte, at most 4 * 63 = 252, and drops the
        // two low bits of each sample.
        return (S(a, b) >> 2) + (S(a + 1, b) >> 2) + (S(a, b + 1) >> 2) + (S(a + 1, b + 1) >> 2);
    }

    int GreyAt(uint32_t x, uint32_t y) const
    {
        // The order of these tests counts: the last two rows and columns are settled first, so the
        // cross formulas below never read past the frame.
        if (y >= h - 2)
            return V(x - x % 2, h - 2);
        const uint32_t top = y - y % 2;
        if (x >= w - 2)
            return V(w - 2, top);
        if (y % 2 == 0)
            return V(x, y);
        // An odd column of an odd row is green in GBRG. The four neighbours weigh an eighth each
        // and the centre a half; at constant 255 that is 63 + 63 + 126 = 252, the same as V.
        if (x % 2 == 1 && pattern == 2)
            return ((S(x - 1, y) + S(x + 1, y)) >> 3) + ((S(x, y - 1) + S(x, y + 1)) >> 3) +
                   2 * (S(x, y) >> 2);
        // GRBG gives half of the centre's weight to the green at the lower right, so the two
        // greens count a quarter each.
        if (x % 2 == 1 && pattern == 4)
            return ((S(x - 1, y) + S(x + 1, y)) >> 3) + ((S(x, y - 1) + S(x, y + 1)) >> 3) +
                   (S(x + 1, y + 1) >> 2) + (S(x, y) >> 2);
        return V(x, y);
    }
};

} // namespace

Bytes Colour(uint32_t pattern, uint32_t w, uint32_t h, const Bytes& raw)
{
    Bytes out(size_t(w) * h * 3);
    const Img img{w, h, raw, pattern};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const Px p = img.P(x, y);
            uint8_t* o = &out[(size_t(h - 1 - y) * w + x) * 3];
            o[0] = p.b, o[1] = p.g, o[2] = p.r;
        }
    return out;
}

Bytes Grey(uint32_t pattern, uint32_t w, uint32_t h, const Bytes& raw, int bpp)
{
    Bytes out(size_t(w) * h * bpp);
    const Img img{w, h, raw, pattern};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int i = 0; i < bpp; ++i)
                out[(size_t(h - 1 - y) * w + x) * bpp + i] = uint8_t(img.GreyAt(x, y));
    return out;
}

void Demosaic(uint32_t w, uint32_t h, Bytes& out, const Bytes& raw, uint32_t format, const Settings& s)
{
    const bool mono = s.colorMode == 1 || s.colorMode == 2;
    const bool goodPattern = s.pattern >= 1 && s.pattern <= 4;
    switch (format) {
    case 0:
    case 5:
        if (goodPattern) {
            const Bytes c = Colour(s.pattern, w, h, raw);
            std::copy(c.begin(), c.end(), out.begin());
        }
        // Runs for a pattern out of range as well: byte 0 of each memory row takes byte 3, the
        // second pixel's blue, so w must be at least 2.
        for (uint32_t y = 0; y < h; ++y)
            out[size_t(y) * w * 3] = out[size_t(y) * w * 3 + 3];
        break;
    case 1:
    case 2: {
        const int bpp = format == 1 ? 3 : 1;
        if (mono && s.monoSmooth == 0) {
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    for (int i = 0; i < bpp; ++i)
                        out[(size_t(h - 1 - y) * w + x) * bpp + i] = raw[size_t(y) * w + x];
        } else if (mono && s.cameraMonoSmoothing == 1 && s.monoSmooth == 1) {
            // Smoothing needs both settings to be exactly 1. A mono sensor that misses this goes
            // on to the Bayer grey, not to the plain copy.
            SmoothMono(w, h, out, raw, format == 1 ? 24 : 8);
        } else if (goodPattern) {
            const Bytes g = Grey(s.pattern, w, h, raw, bpp);
            std::copy(g.begin(), g.end(), out.begin());
        }
        break;
    }
    case 3:
        std::copy(raw.begin(), raw.begin() + size_t(w) * h, out.begin());
        break;
    case 4:
        std::copy(raw.begin(), raw.begin() + size_t(w) * h * 2, out.begin());
        break;
    default:
        break;
    }
}

void SmoothMono(uint32_t w, uint32_t h, Bytes& out, const Bytes& raw, uint32_t bits)
{
    // The 10-bit branch writes rows in raw order, whereas the byte depths below write bottom-up.
    if (bits == 10) {
        auto s = [&](uint32_t x, uint32_t y) {
            const size_t i = (size_t(y) * w + x) * 2;
            return uint32_t(raw[i]) | uint32_t(raw[i + 1]) << 8;
        };
        auto value = [&](uint32_t x, uint32_t y) -> uint32_t {
            // Rows h - 2 and h - 1 repeat row h - 3; column w - 1 repeats w - 3.
            if (y >= h - 2)
                y = h - 3;
            if (x == w - 1)
                x = w - 3;
            return (s(x, y) + s(x + 1, y) + s(x, y + 1) + s(x + 1, y + 1)) >> 2;
        };
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t v = value(x, y);
                out[(size_t(y) * w + x) * 2] = uint8_t(v);
                out[(size_t(y) * w + x) * 2 + 1] = uint8_t(v >> 8);
            }
        return;
    }
    const int bpp = bits == 24 ? 3 : 1;
    auto s = [&](uint32_t x, uint32_t y) { return int(raw[size_t(y) * w + x]); };
    auto value = [&](uint32_t x, uint32_t y) {
        // Raw rows h - 2 and h - 1 carry the values of raw row h - 4.
        if (y >= h - 2)
            y = h - 4;
        if (x == w - 1)
            x = w - 3;
        return (s(x, y) + s(x + 1, y) + s(x, y + 1) + s(x + 1, y + 1)) >> 2;
    };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int i = 0; i < bpp; ++i)
                out[(size_t(h - 1 - y) * w + x) * bpp + i] = uint8_t(value(x, y));
}

void ColorFix(uint32_t pattern, Bytes& raw, uint32_t w, uint32_t h, bool enhance, const int32_t* lut)
{
    for (uint32_t y = 0; y + 1 < h; y += 2)
        for (uint32_t x = 0; x + 1 < w; x += 2) {
            uint8_t *pb = nullptr, *pr = nullptr, *pg[2] = {};
            int n = 0;
            for (uint32_t dy = 0; dy < 2; ++dy)
                for (uint32_t dx = 0; dx < 2; ++dx) {
                    uint8_t* p = &raw[size_t(y + dy) * w + x + dx];
                    switch (ColourOf(pattern, dx, dy)) {
                    case B: pb = p; break;
                    case R: pr = p; break;
                    case G: pg[n++] = p; break;
                    }
                }
            int b = *pb, r = *pr, g1 = *pg[0], g2 = *pg[1];
            if (enhance) {
                // B 200, G 100 100, R 100: 200 is above 2100 >> 4 = 131, so blue drops by 56 to
                // 144. Green falls by 308 / 10 = 30 to 70. Blue gains 74 >> 3 = 9, red gains 132 /
                // 16 = 8, and blue then gains 45 >> 1 = 22, ending at 175, 70, 108.
                if (b > (21 * r) >> 4)
                    b = b + (r - b) * 9 / 16;
                const int g = (g1 + g2) >> 1;
                const int d = 7 * std::min(g - b, 0) / 10;
                const int gp = std::max(g + d, 0);
                const int b1 = std::min(255, b + (std::max(b - gp, 0) >> 3));
                const int r1 = std::min(255, r + (3 * std::abs(r - b)) / 16);
                const int b2 = std::min(255, b1 + (std::max(b1 - r1, 0) >> 1));
                g1 = g2 = gp;
                r = r1;
                b = b2;
            }
            // The clamps above keep each index in 0 to 255; only the low byte of the entry is
            // used.
            if (lut) {
                b = lut[b] & 0xFF, r = lut[r] & 0xFF, g1 = lut[g1] & 0xFF, g2 = lut[g2] & 0xFF;
            }
            *pb = uint8_t(b), *pr = uint8_t(r), *pg[0] = uint8_t(g1), *pg[1] = uint8_t(g2);
        }
}

Bytes FlipPlane(const Bytes& src, uint32_t w, uint32_t h, uint32_t mode)
{
    Bytes out(src.size());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t sx = x, sy = y;
            if (mode == 1 || mode == 3)
                sx = w - 1 - x;
            if (mode == 2 || mode == 3)
                sy = h - 1 - y;
            out[size_t(y) * w + x] = src[size_t(sy) * w + sx];
        }
    return out;
}

Bytes RotateLeft(const Bytes& src, uint32_t w, uint32_t h, uint32_t bpp)
{
    Bytes out(size_t(w) * h * bpp);
    // The result is h wide and w high. Its row r is source column r read from the last row to the
    // first; RotateRight takes column w - 1 - r from the first row down.
    for (uint32_t r = 0; r < w; ++r)
        for (uint32_t c = 0; c < h; ++c)
            std::memcpy(&out[(size_t(r) * h + c) * bpp], &src[(size_t(h - 1 - c) * w + r) * bpp], bpp);
    return out;
}

Bytes RotateRight(const Bytes& src, uint32_t w, uint32_t h, uint32_t bpp)
{
    Bytes out(size_t(w) * h * bpp);
    for (uint32_t r = 0; r < w; ++r)
        for (uint32_t c = 0; c < h; ++c)
            std::memcpy(&out[(size_t(r) * h + c) * bpp], &src[(size_t(c) * w + (w - 1 - r)) * bpp], bpp);
    return out;
}

void AeMeans(const Bytes& frame, uint32_t w, uint32_t h, uint32_t pattern, uint32_t& r, uint32_t& g,
             uint32_t& b)
{
    uint32_t x0 = 0, y0 = 0, x1 = w, y1 = h;
    if (w >= 640 && h >= 480) {
        x0 = w / 2 - 320, x1 = w / 2 + 320, y0 = h / 2 - 240, y1 = h / 2 + 240;
    }
    // Which corner of a cell gives red, green and blue: top-left 0,
    // top-right 1, bottom-left 2, bottom-right 3.
    static const int kPick[5][3] = {{0, 0, 0}, {3, 2, 0}, {2, 0, 1}, {0, 2, 3}, {1, 0, 2}};
    uint64_t sum[3] = {}, cells = 0;
    for (uint32_t y = y0; y < y1; y += 2)
        for (uint32_t x = x0; x < x1; x += 2) {
            if (x + 1 >= w || y + 1 >= h)
                continue;
            ++cells;
            for (int c = 0; c < 3; ++c) {
                const int corner = kPick[pattern][c];
                sum[c] += frame[size_t(y + corner / 2) * w + x + corner % 2];
            }
        }
    // The extra 1 avoids a division by zero when no cell fits, at the price of a slightly lower
    // mean.
    r = uint32_t(sum[0] / (cells + 1));
    g = uint32_t(sum[1] / (cells + 1));
    b = uint32_t(sum[2] / (cells + 1));
}

int64_t AeLines(int level, int64_t lines, int64_t meanR, int64_t meanG, int64_t meanB)
{
    int64_t low = 140, high = 180;
    if (level == 0)
        low = 230, high = 245;
    else if (level == 2)
        low = 85, high = 125;
    const int64_t m = std::max({meanR, meanG, meanB});
    if (low <= m && m <= high)
        return -1;
    int64_t noted = -1;
    // Later hits overwrite earlier ones, so the largest exact t below high wins. With 1000 lines
    // and mean 255, t * 1000 must be a multiple of 256, which only t = 160 meets at level 1,
    // giving 625.
    for (int64_t t = low; t < high; ++t)
        if (t * lines % (m + 1) == 0)
            noted = t * lines / (m + 1);
    return noted >= 0 ? noted : (low + high) / 2 * lines / (m + 1);
}

} // namespace ref
