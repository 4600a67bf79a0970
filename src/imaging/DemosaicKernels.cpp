#include "imaging/DemosaicKernels.h"

#include "imaging/KernelCommon.h"
#include "imaging/FlipKernels.h"
#include "imaging/GrayKernels.h"
#include "imaging/MonoKernels.h"
#include "imaging/SimdSupport.h"

#include <cstddef>
#include <cstring>

namespace tarvex::imaging {

namespace {

// The four samples of a window W(a, b), whatever the parity of a: the even
// column e and the odd column o of {a, a + 1}, in raw rows b (T) and b + 1
// (U). Their colours depend only on the pattern and the parity of b, so one
// raw row pair has one layout. Slot 0 T[e], 1 T[o], 2 U[e], 3 U[o]; the red
// sample sits opposite the blue one (slot 3 - blue), greens in the others.
int BlueSlot(uint32_t pattern, uint32_t row)
{
    for (int slot = 0; slot < 4; ++slot)
        if (BayerColourAt(int(pattern), slot & 1, row + (slot >> 1)) == BayerColour::Blue)
            return slot;
    return 0;
}

template <int Blue>
struct Slots {
    static constexpr int kRed = 3 - Blue;
    static constexpr int kGreen1 = (Blue == 0 || Blue == 3) ? 1 : 0;
    static constexpr int kGreen2 = (Blue == 0 || Blue == 3) ? 2 : 3;
};

template <int Blue>
inline void WindowPixel(uint8_t* o, const uint8_t* t, const uint8_t* u, uint32_t a)
{
    const uint32_t e = (a + 1) & ~1u, od = a | 1u;
    const uint8_t s[4] = {t[e], t[od], u[e], u[od]};
    using S = Slots<Blue>;
    o[0] = s[Blue];
    o[1] = uint8_t((s[S::kGreen1] >> 1) + (s[S::kGreen2] >> 1));
    o[2] = s[S::kRed];
}

#if TARVEX_HAVE_X86_SIMD

// pshufb masks that interleave 16 blue, green and red bytes into 48 bytes of
// B, G, R pixels: chunk k, channel c.
struct InterleaveMasks {
    alignas(16) int8_t m[3][3][16];
    constexpr InterleaveMasks() : m{}
    {
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 16; ++i) {
                const int j = 16 * k + i;
                for (int c = 0; c < 3; ++c)
                    m[k][c][i] = (j % 3 == c) ? int8_t(j / 3) : int8_t(-128);
            }
    }
};
constexpr InterleaveMasks kInterleave;

TARVEX_TARGET_SSSE3 inline void StoreBgr48(uint8_t* o, __m128i b, __m128i g, __m128i r)
{
    for (int k = 0; k < 3; ++k) {
        const __m128i mb = _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.m[k][0]));
        const __m128i mg = _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.m[k][1]));
        const __m128i mr = _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.m[k][2]));
        const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, mb), _mm_shuffle_epi8(g, mg)),
                                       _mm_shuffle_epi8(r, mr));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * k), v);
    }
}

// Pixels from x = 0 in blocks of 16 while the block ends at or before count;
// reads t[0 .. count] and u[0 .. count]. Returns the first pixel not done.
template <int Blue>
TARVEX_TARGET_SSSE3 uint32_t WindowRunSsse3(uint8_t* out, const uint8_t* t, const uint8_t* u,
                                            uint32_t count)
{
    using S = Slots<Blue>;
    const __m128i even = _mm_set1_epi16(0x00FF);
    const __m128i low7 = _mm_set1_epi8(0x7F);
    uint32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + x));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + x + 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x + 1));
        // Even pixels take their even-column sample at x, odd ones at x + 1.
        const __m128i s[4] = {
            _mm_or_si128(_mm_and_si128(even, a), _mm_andnot_si128(even, a1)),
            _mm_or_si128(_mm_and_si128(even, a1), _mm_andnot_si128(even, a)),
            _mm_or_si128(_mm_and_si128(even, c), _mm_andnot_si128(even, c1)),
            _mm_or_si128(_mm_and_si128(even, c1), _mm_andnot_si128(even, c)),
        };
        const __m128i g1 = _mm_and_si128(_mm_srli_epi16(s[S::kGreen1], 1), low7);
        const __m128i g2 = _mm_and_si128(_mm_srli_epi16(s[S::kGreen2], 1), low7);
        StoreBgr48(out + 3 * size_t(x), s[Blue], _mm_add_epi8(g1, g2), s[S::kRed]);
    }
    return x;
}

// The same in blocks of 32 pixels: each 128-bit lane shuffles its 16 pixels
// as above, and the lane halves are then put in memory order.
template <int Blue>
TARVEX_TARGET_AVX2 uint32_t WindowRunAvx2(uint8_t* out, const uint8_t* t, const uint8_t* u, uint32_t count)
{
    using S = Slots<Blue>;
    const __m256i even = _mm256_set1_epi16(0x00FF);
    const __m256i low7 = _mm256_set1_epi8(0x7F);
    __m256i mask[3][3];
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c)
            mask[k][c] = _mm256_broadcastsi128_si256(
                _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.m[k][c])));
    uint32_t x = 0;
    for (; x + 32 <= count; x += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + x));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + x + 1));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + x));
        const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + x + 1));
        const __m256i s[4] = {
            _mm256_blendv_epi8(a1, a, even),
            _mm256_blendv_epi8(a, a1, even),
            _mm256_blendv_epi8(c1, c, even),
            _mm256_blendv_epi8(c, c1, even),
        };
        const __m256i g1 = _mm256_and_si256(_mm256_srli_epi16(s[S::kGreen1], 1), low7);
        const __m256i g2 = _mm256_and_si256(_mm256_srli_epi16(s[S::kGreen2], 1), low7);
        const __m256i b = s[Blue], g = _mm256_add_epi8(g1, g2), r = s[S::kRed];
        __m256i v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(b, mask[k][0]), _mm256_shuffle_epi8(g, mask[k][1])),
                _mm256_shuffle_epi8(r, mask[k][2]));
        // v[k] holds chunk k of pixels 0-15 (low lane) and of 16-31 (high).
        uint8_t* o = out + 3 * size_t(x);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(v[0], v[1], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), _mm256_permute2x128_si256(v[2], v[0], 0x30));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 64), _mm256_permute2x128_si256(v[1], v[2], 0x31));
    }
    return x;
}

#endif

// Pixels 0 .. count - 1 of one output row by the window rule, from raw rows
// t and u. Reads columns 0 .. count.
template <int Blue>
void WindowRun(uint8_t* out, const uint8_t* t, const uint8_t* u, uint32_t count)
{
    uint32_t x = 0;
#if TARVEX_HAVE_X86_SIMD
    if (UseAvx2()) {
        x = WindowRunAvx2<Blue>(out, t, u, count);
        x += WindowRunSsse3<Blue>(out + 3 * size_t(x), t + x, u + x, count - x);
    } else if (UseSsse3()) {
        x = WindowRunSsse3<Blue>(out, t, u, count);
    }
#endif
    for (; x < count; ++x)
        WindowPixel<Blue>(out + 3 * size_t(x), t, u, x);
}

struct Frame {
    uint32_t w, h;
    uint8_t* out;
    const uint8_t* raw;
    uint32_t pattern;

    const uint8_t* RawRow(uint32_t y) const { return raw + size_t(y) * w; }
    uint8_t* OutRow(uint32_t y) const { return out + size_t(h - 1 - y) * w * 3; }
    uint8_t* Pixel(uint32_t x, uint32_t y) const { return OutRow(y) + 3 * size_t(x); }

    // P(x, y) = W(a, b) for one pixel.
    void Window(uint32_t x, uint32_t y, uint32_t a, uint32_t b) const
    {
        uint8_t* o = Pixel(x, y);
        const uint8_t *t = RawRow(b), *u = RawRow(b + 1);
        switch (BlueSlot(pattern, b)) {
        case 0: WindowPixel<0>(o, t, u, a); break;
        case 1: WindowPixel<1>(o, t, u, a); break;
        case 2: WindowPixel<2>(o, t, u, a); break;
        default: WindowPixel<3>(o, t, u, a); break;
        }
    }

    // P(x, y) = W(x, y) for x = 0 .. w - 3.
    void WindowRow(uint32_t y) const
    {
        uint8_t* o = OutRow(y);
        const uint8_t *t = RawRow(y), *u = RawRow(y + 1);
        switch (BlueSlot(pattern, y)) {
        case 0: WindowRun<0>(o, t, u, w - 2); break;
        case 1: WindowRun<1>(o, t, u, w - 2); break;
        case 2: WindowRun<2>(o, t, u, w - 2); break;
        default: WindowRun<3>(o, t, u, w - 2); break;
        }
    }

    void CopyPixel(uint32_t toX, uint32_t toY, uint32_t fromX, uint32_t fromY) const
    {
        std::memcpy(Pixel(toX, toY), Pixel(fromX, fromY), 3);
    }

    // The last two pixels both from the window at w - 2.
    void RowClamped(uint32_t y) const
    {
        WindowRow(y);
        Window(w - 2, y, w - 2, y);
        CopyPixel(w - 1, y, w - 2, y);
    }

    // Pixel w - 2 from the window at w - 3, pixel w - 1 from the one at
    // w - 2; with fromRow = y - 1 both come from the row above.
    void RowShifted(uint32_t y, uint32_t fromRow) const
    {
        WindowRow(y);
        Window(w - 2, y, w - 3, fromRow);
        Window(w - 1, y, w - 2, fromRow);
    }

    void CopyMemoryRow(uint32_t to, uint32_t from) const
    {
        std::memcpy(out + size_t(to) * w * 3, out + size_t(from) * w * 3, size_t(w) * 3);
    }

    // Raw row h - 1 from raw row h - 2, then raw row 0 from raw row 1.
    void CopyEdgeRows() const
    {
        CopyMemoryRow(0, 1);
        CopyMemoryRow(h - 1, h - 2);
    }
};

} // namespace

void DemosaicRGGB(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw)
{
    if (!DemosaicSizeOk(width, height))
        return;
    const Frame f{width, height, out, raw, BAYER_RGGB};
    for (uint32_t y = 0; y + 1 < height; ++y)
        f.RowClamped(y);
}

void DemosaicGRBG(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw)
{
    if (!DemosaicSizeOk(width, height))
        return;
    const Frame f{width, height, out, raw, BAYER_GRBG};
    for (uint32_t y = 0; y + 2 < height; ++y)
        f.RowShifted(y, y);
    // Row h - 2 in whole cells.
    const uint32_t y = height - 2;
    for (uint32_t x = 0; x < width; x += 2) {
        f.Window(x, y, x, y);
        f.CopyPixel(x + 1, y, x, y);
    }
}

void DemosaicBGGR(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw)
{
    if (!DemosaicSizeOk(width, height))
        return;
    const Frame f{width, height, out, raw, BAYER_BGGR};
    for (uint32_t y = 0; y + 2 < height; ++y)
        f.RowShifted(y, (y & 1) ? y - 1 : y);
    // Row h - 2: even pixels from their window; odd ones keep the green and
    // red of the pixel before and take the blue sample of the next cell.
    const uint32_t y = height - 2;
    const uint8_t* s = f.RawRow(y);
    for (uint32_t x = 0; x < width; x += 2) {
        f.Window(x, y, x, y);
        uint8_t* odd = f.Pixel(x + 1, y);
        std::memcpy(odd, f.Pixel(x, y), 3);
        odd[0] = (x + 2 < width) ? s[x + 2] : s[width - 2];
    }
    f.CopyEdgeRows();
}

void DemosaicEdgeRow(uint32_t width, uint8_t* outRow, const uint8_t* lower, const uint8_t* upper)
{
    uint8_t* lo = outRow;
    uint8_t* up = outRow + size_t(width) * 3;
    for (uint32_t x = 0; x + 1 < width; x += 2) {
        const uint8_t u0 = upper[x], u1 = upper[x + 1], l0 = lower[x], l1 = lower[x + 1];
        const uint8_t m = uint8_t((l1 + u0) >> 1);
        uint8_t* a = lo + 3 * size_t(x);
        uint8_t* b = up + 3 * size_t(x);
        a[0] = u1, a[1] = m, a[2] = l0;
        a[3] = u1, a[4] = l1, a[5] = l0;
        b[0] = u1, b[1] = u0, b[2] = l0;
        b[3] = u1, b[4] = m, b[5] = l0;
    }
}

void DemosaicGBRG(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw)
{
    if (!DemosaicSizeOk(width, height))
        return;
    // Inside the two edge row pairs a GBRG frame is an RGGB frame one row
    // down; its rows 1 and h - 2 would be overwritten, so they are skipped.
    const Frame f{width, height, out, raw, BAYER_GBRG};
    for (uint32_t y = 2; y + 2 < height; ++y)
        f.RowClamped(y);
    DemosaicEdgeRow(width, f.OutRow(1), f.RawRow(1), f.RawRow(0));
    DemosaicEdgeRow(width, f.OutRow(height - 1), f.RawRow(height - 1), f.RawRow(height - 2));
}

void ColorFromRGGB(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw)
{
    if (!DemosaicSizeOk(width, height))
        return;
    DemosaicRGGB(width, height, out, raw);
    Frame{width, height, out, raw, BAYER_RGGB}.CopyEdgeRows();
}

void ColorFromGRBG(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw)
{
    if (!DemosaicSizeOk(width, height))
        return;
    DemosaicGRBG(width, height, out, raw);
    Frame{width, height, out, raw, BAYER_GRBG}.CopyEdgeRows();
}

void ColorFromBGGR(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw)
{
    DemosaicBGGR(width, height, out, raw);
}

void ColorFromGBRG(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw)
{
    DemosaicGBRG(width, height, out, raw);
}

bool ColorFromPattern(uint32_t pattern, uint32_t width, uint32_t height, uint8_t* out,
                      const uint8_t* raw)
{
    switch (pattern) {
    case BAYER_BGGR: ColorFromBGGR(width, height, out, raw); return true;
    case BAYER_GBRG: ColorFromGBRG(width, height, out, raw); return true;
    case BAYER_RGGB: ColorFromRGGB(width, height, out, raw); return true;
    case BAYER_GRBG: ColorFromGRBG(width, height, out, raw); return true;
    default: return false;
    }
}

void CopySecondBlueToFirst(uint32_t width, uint32_t height, uint8_t* out)
{
    if (width < 2)
        return;
    const size_t stride = size_t(width) * 3;
    for (uint32_t y = 0; y < height; ++y)
        out[y * stride] = out[y * stride + 3];
}

void DemosaicToFormat(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw,
                      uint32_t format, const DemosaicSettings& settings)
{
    const bool mono = settings.colorMode == 1 || settings.colorMode == 2;
    switch (format) {
    case 0:
    case 5:
        ColorFromPattern(settings.pattern, width, height, out, raw);
        CopySecondBlueToFirst(width, height, out);
        break;
    case 1:
    case 2:
        if (mono && settings.monoSmooth == 0) {
            if (format == 1)
                GrayToBgrFlip(width, height, out, raw);
            else
                CopyFlipVertical8(width, height, out, raw);
        } else if (mono && settings.cameraMonoSmoothing == 1 && settings.monoSmooth == 1) {
            SmoothMono(width, height, out, raw, format == 1 ? 24 : 8);
        } else {
            BayerToGray(width, height, out, raw, settings.pattern, format == 1 ? 3 : 1);
        }
        break;
    case 3:
    case 4:
        if (const size_t n = size_t(width) * height * (format == 4 ? 2 : 1))
            std::memcpy(out, raw, n);
        break;
    default:
        break;
    }
}

} // namespace tarvex::imaging
