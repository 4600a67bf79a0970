/*
 * Builds grey pictures from a raw Bayer frame two raw rows at a time. WholeFrame steps down the
 * frame with RowPair, which also reads the row below its pair, and finishes with LastRows, which
 * needs no such row. Pictures are bottom-up, so the output address falls as the raw address rises.
 * Columns go through SSSE3 blocks of 16 where available and scalar code for the rest; both give
 * the same values, so a change to one formula must be made in the other.
 */
#include "imaging/GrayKernels.h"

#include "imaging/KernelCommon.h"
#include "imaging/DemosaicKernels.h"
#include "imaging/SimdSupport.h"

#include <cstddef>

namespace tarvex::imaging {

namespace {

// Dividing before adding keeps the sum of four samples within a byte, at most 4 x 63 = 252. The
// low two bits of each sample are lost: 100, 101, 102 and 103 give 25 each, 100 in all.
inline uint32_t Q(uint8_t v) { return v >> 2; }

// Sum of the quartered samples of the window at column x of rows t and u.
inline uint8_t WindowGrey(const uint8_t* t, const uint8_t* u, uint32_t x)
{
    return uint8_t(Q(t[x]) + Q(t[x + 1]) + Q(u[x]) + Q(u[x + 1]));
}

// The grey of an odd column x of the lower row u, between rows t and v, for
// the patterns whose lower rows hold green there (GBRG and GRBG).
inline uint8_t CrossGrey(uint32_t pattern, const uint8_t* t, const uint8_t* u, const uint8_t* v,
                         uint32_t x)
{
    // Each pair is summed in 32 bits before the shift, so both samples weigh an eighth. In GBRG,
    // sides of 100 and 60 give 20, ends of 80 and 80 give 20, and an own sample of 50 gives 2 x
    // 12, in all 64. The largest result is 63 + 63 + 126 = 252.
    const uint32_t sides = (uint32_t(u[x - 1]) + u[x + 1]) >> 3;
    const uint32_t ends = (uint32_t(t[x]) + v[x]) >> 3;
    const uint32_t own = pattern == BAYER_GBRG ? 2 * Q(u[x]) : Q(v[x + 1]) + Q(u[x]);
    return uint8_t(sides + ends + own);
}

template <int Bpp>
inline void Put(uint8_t* row, uint32_t x, uint8_t g)
{
    uint8_t* p = row + size_t(x) * Bpp;
    for (int i = 0; i < Bpp; ++i)
        p[i] = g;
}

#if TARVEX_HAVE_X86_SIMD

struct TripleMasks {
    alignas(16) int8_t m[3][16];
    constexpr TripleMasks() : m{}
    {
        // Output byte n comes from grey lane n / 3. Mask 0 ends with lane 5 once and mask 1 starts
        // with it twice, so that pixel is completed across two stores.
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 16; ++i)
                m[k][i] = int8_t((16 * k + i) / 3);
    }
};
constexpr TripleMasks kTriple;

template <int Bpp>
TARVEX_TARGET_SSSE3 inline void StoreGrey16(uint8_t* row, uint32_t x, __m128i g)
{
    uint8_t* p = row + size_t(x) * Bpp;
    if constexpr (Bpp == 1) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), g);
    } else {
        for (int k = 0; k < 3; ++k) {
            const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(kTriple.m[k]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * k), _mm_shuffle_epi8(g, m));
        }
    }
}

TARVEX_TARGET_SSSE3 inline __m128i Quarter(__m128i v)
{
    // SSE has no byte shift, so the 16-bit shift drags two bits of each high byte into the low one
    // and the mask clears them: 0x0304 becomes 0x00C1, whose low byte masks to 1.
    return _mm_and_si128(_mm_srli_epi16(v, 2), _mm_set1_epi8(0x3F));
}

TARVEX_TARGET_SSSE3 inline __m128i Load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// (a + b) >> 3 per byte without leaving 8 bits: the rounded-up mean less the
// lost half, then a quarter of that.
TARVEX_TARGET_SSSE3 inline __m128i SumShift3(__m128i a, __m128i b)
{
    // For 15 and 0 the mean rounds up to 8, the differing low bits take 1 off, and a quarter of 7
    // is 1, equal to 15 >> 3; a quarter of 8 would be 2.
    const __m128i half = _mm_sub_epi8(_mm_avg_epu8(a, b),
                                      _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
    return Quarter(half);
}

// Columns 0 .. count - 1 of both rows in blocks of 16; reads columns up to
// count of rows t, u and v. Returns the first column not done.
template <int Bpp, uint32_t Cross>
TARVEX_TARGET_SSSE3 uint32_t RowPairSsse3(uint8_t* upper, uint8_t* lower, const uint8_t* t,
                                          const uint8_t* u, const uint8_t* v, uint32_t count)
{
    // x stays a multiple of 16, so the high byte of each 16-bit lane is an odd column, the kind
    // that takes the cross value.
    const __m128i odd = _mm_set1_epi16(int16_t(0xFF00));
    uint32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i t0 = Load(t + x), t1 = Load(t + x + 1);
        const __m128i u0 = Load(u + x), u1 = Load(u + x + 1);
        const __m128i v0 = Load(v + x), v1 = Load(v + x + 1);
        const __m128i qu = _mm_add_epi8(Quarter(u0), Quarter(u1));
        const __m128i gy = _mm_add_epi8(_mm_add_epi8(Quarter(t0), Quarter(t1)), qu);
        __m128i gy1 = _mm_add_epi8(qu, _mm_add_epi8(Quarter(v0), Quarter(v1)));
        if constexpr (Cross != 0) {
            // Lane i of uPrev is u[x + i - 1]; lane 0 is an even column,
            // whose value is not taken.
            const __m128i uPrev = _mm_slli_si128(u0, 1);
            __m128i c = _mm_add_epi8(SumShift3(uPrev, u1), SumShift3(t0, v0));
            if constexpr (Cross == BAYER_GBRG)
                c = _mm_add_epi8(c, _mm_add_epi8(Quarter(u0), Quarter(u0)));
            else
                c = _mm_add_epi8(c, _mm_add_epi8(Quarter(v1), Quarter(u0)));
            gy1 = _mm_or_si128(_mm_and_si128(odd, c), _mm_andnot_si128(odd, gy1));
        }
        StoreGrey16<Bpp>(upper, x, gy);
        StoreGrey16<Bpp>(lower, x, gy1);
    }
    return x;
}

#endif

template <int Bpp>
void RowPair(uint32_t w, uint8_t* outRow, const uint8_t* t, uint32_t pattern)
{
    const uint8_t* u = t + w;
    const uint8_t* v = u + w;
    uint8_t* upper = outRow;
    uint8_t* lower = outRow - size_t(w) * Bpp;
    const bool cross = pattern == BAYER_GBRG || pattern == BAYER_GRBG;
    // Width 20 gives count 18: the vector code does columns 0 to 15, the loop 16 and 17, and the
    // closing stores 18 and 19. A width under 2 would wrap here; GreyArgsOk rules it out.
    const uint32_t count = w - 2;
    uint32_t x = 0;
#if TARVEX_HAVE_X86_SIMD
    if (UseSsse3()) {
        if (pattern == BAYER_GBRG)
            x = RowPairSsse3<Bpp, BAYER_GBRG>(upper, lower, t, u, v, count);
        else if (pattern == BAYER_GRBG)
            x = RowPairSsse3<Bpp, BAYER_GRBG>(upper, lower, t, u, v, count);
        else
            x = RowPairSsse3<Bpp, 0>(upper, lower, t, u, v, count);
    }
#endif
    for (; x < count; ++x) {
        Put<Bpp>(upper, x, WindowGrey(t, u, x));
        Put<Bpp>(lower, x, (cross && (x & 1)) ? CrossGrey(pattern, t, u, v, x) : WindowGrey(u, v, x));
    }
    // The last two columns of both rows repeat the upper row's last window.
    const uint8_t g = WindowGrey(t, u, w - 2);
    Put<Bpp>(upper, w - 2, g);
    Put<Bpp>(upper, w - 1, g);
    Put<Bpp>(lower, w - 2, g);
    Put<Bpp>(lower, w - 1, g);
}

template <int Bpp>
void LastRows(uint32_t w, uint8_t* outRow, const uint8_t* t)
{
    const uint8_t* u = t + w;
    uint8_t* upper = outRow;
    uint8_t* lower = outRow - size_t(w) * Bpp;
    for (uint32_t x = 0; x + 1 < w; x += 2) {
        const uint8_t g = WindowGrey(t, u, x);
        Put<Bpp>(upper, x, g);
        Put<Bpp>(upper, x + 1, g);
        Put<Bpp>(lower, x, g);
        Put<Bpp>(lower, x + 1, g);
    }
}

template <int Bpp>
void WholeFrame(uint32_t w, uint32_t h, uint8_t* out, const uint8_t* raw, uint32_t pattern)
{
    const size_t stride = size_t(w) * Bpp;
    // The test keeps the third row RowPair reads inside the frame. With h = 6, the pairs at y = 0
    // and 2 fill memory rows 5 to 2, and LastRows fills 1 and 0.
    for (uint32_t y = 0; y + 2 < h; y += 2)
        RowPair<Bpp>(w, out + size_t(h - 1 - y) * stride, raw + size_t(y) * w, pattern);
    LastRows<Bpp>(w, out + stride, raw + size_t(h - 2) * w);
}

bool GreyArgsOk(uint32_t width, uint32_t pattern, int bytesPerPixel)
{
    return IsBayerPattern(pattern) && (bytesPerPixel == 1 || bytesPerPixel == 3) && width >= 4 &&
           width % 2 == 0;
}

} // namespace

void BayerRowPairToGray(uint32_t width, uint8_t* outRow, const uint8_t* rawPair, uint32_t pattern,
                        int bytesPerPixel)
{
    if (!GreyArgsOk(width, pattern, bytesPerPixel))
        return;
    if (bytesPerPixel == 1)
        RowPair<1>(width, outRow, rawPair, pattern);
    else
        RowPair<3>(width, outRow, rawPair, pattern);
}

void BayerLastRowsToGray(uint32_t width, uint8_t* outRow, const uint8_t* rawPair, uint32_t pattern,
                         int bytesPerPixel)
{
    // The pattern does not change the values of these rows, yet an invalid one still writes
    // nothing.
    if (!GreyArgsOk(width, pattern, bytesPerPixel))
        return;
    if (bytesPerPixel == 1)
        LastRows<1>(width, outRow, rawPair);
    else
        LastRows<3>(width, outRow, rawPair);
}

void BayerToGray(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw,
                 uint32_t pattern, int bytesPerPixel)
{
    if (!GreyArgsOk(width, pattern, bytesPerPixel) || !DemosaicSizeOk(width, height))
        return;
    if (bytesPerPixel == 1)
        WholeFrame<1>(width, height, out, raw, pattern);
    else
        WholeFrame<3>(width, height, out, raw, pattern);
}

} // namespace tarvex::imaging
