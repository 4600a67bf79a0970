#include "platform/DibDraw.h"

#include <algorithm>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarvex::platform {

namespace {

// Nearest source index for destination index d of n, when count source
// pixels are spread over n destination pixels: the source pixel under the
// centre of the destination pixel.
inline int64_t NearestSource(int64_t d, int64_t count, int64_t n)
{
    return ((2 * d + 1) * count) / (2 * n);
}

// 0x00RRGGBB of the B,G,R pixel at p.
inline uint32_t Xrgb(const uint8_t* p)
{
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

void BgrToXrgbScalar(const uint8_t* src, uint32_t* out, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        out[i] = Xrgb(src + i * 3);
}

#if defined(__x86_64__)
// Four pixels a step: 16 bytes are loaded for the 12 a step uses, so the
// vector steps stop while six pixels or more are left.
__attribute__((target("ssse3"))) void BgrToXrgbSsse3(const uint8_t* src, uint32_t* out, size_t count)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    // Up to the first 16-byte boundary of out one by one, then streaming
    // stores: the canvas is not read back by this thread, so its lines are
    // not fetched first.
    size_t i = 0;
    while (i < count && (reinterpret_cast<uintptr_t>(out + i) & 15) != 0) {
        out[i] = Xrgb(src + i * 3);
        ++i;
    }
    for (; i + 6 <= count; i += 4) {
        const __m128i bgr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 3));
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(bgr, spread));
    }
    _mm_sfence();
    BgrToXrgbScalar(src + i * 3, out + i, count - i);
}

// Eight pixels a step, as two four-pixel halves of one 32-byte store: the
// second 16-byte load ends 4 bytes past the 24 a step uses, so the vector
// steps stop while ten pixels or more are left; the SSSE3 steps take the
// rest.
__attribute__((target("avx2"))) void BgrToXrgbAvx2(const uint8_t* src, uint32_t* out, size_t count)
{
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                            5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    size_t i = 0;
    while (i < count && (reinterpret_cast<uintptr_t>(out + i) & 31) != 0) {
        out[i] = Xrgb(src + i * 3);
        ++i;
    }
    for (; i + 10 <= count; i += 8) {
        const uint8_t* p = src + i * 3;
        const __m256i bgr =
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i), _mm256_shuffle_epi8(bgr, spread));
    }
    BgrToXrgbSsse3(src + i * 3, out + i, count - i);
}
#endif

// Packs count B,G,R pixels from src into 0x00RRGGBB words at out: the row of
// a drawing without horizontal stretch.
void BgrToXrgb(const uint8_t* src, uint32_t* out, size_t count)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (avx2) {
        BgrToXrgbAvx2(src, out, count);
        return;
    }
    if (ssse3) {
        BgrToXrgbSsse3(src, out, count);
        return;
    }
#endif
    BgrToXrgbScalar(src, out, count);
}

} // namespace

bool StretchDib(const Canvas& canvas, const Rect& dest, const BitmapInfo& info, const void* bits,
                const Rect& source, std::vector<int32_t>& columnMap)
{
    const BitmapInfoHeader& h = info.bmiHeader;
    if (bits == nullptr || canvas.pixels == nullptr)
        return false;
    if (h.biCompression != kBiRgb || (h.biBitCount != 8 && h.biBitCount != 24))
        return false;
    if (h.biWidth <= 0 || h.biHeight == 0)
        return false;
    if (dest.width <= 0 || dest.height <= 0 || source.width <= 0 || source.height <= 0)
        return false;

    const int64_t bmpWidth = h.biWidth;
    const int64_t bmpHeight = std::llabs(static_cast<int64_t>(h.biHeight));
    const bool bottomUp = h.biHeight > 0;
    const uint32_t rowBytes = DibRowBytes(h.biWidth, h.biBitCount);

    // The part of the destination that lies on the canvas.
    const VisiblePart visible = PartInside(dest, canvas.area());
    if (visible.empty())
        return true;
    const auto [x0, y0, x1, y1] = visible;

    const size_t visibleWidth = static_cast<size_t>(x1 - x0);
    // Without horizontal stretch, destination column x shows source column
    // source.x + x - dest.x; when all of those lie in the bitmap, each row
    // is one run of pixels.
    const int64_t firstColumn = int64_t{source.x} + (x0 - dest.x);
    const bool oneRun = h.biBitCount == 24 && source.width == dest.width && firstColumn >= 0
                        && firstColumn + int64_t(visibleWidth) <= bmpWidth;
    if (!oneRun) {
        if (columnMap.size() < visibleWidth)
            columnMap.resize(visibleWidth);
        for (int64_t x = x0; x < x1; ++x) {
            const int64_t sx = source.x + NearestSource(x - dest.x, source.width, dest.width);
            columnMap[static_cast<size_t>(x - x0)] = (sx >= 0 && sx < bmpWidth) ? static_cast<int32_t>(sx) : -1;
        }
    }

    uint32_t palette[256];
    if (h.biBitCount == 8) {
        for (int i = 0; i < 256; ++i) {
            const RgbQuad& q = info.bmiColors[i];
            palette[i] = (uint32_t{q.rgbRed} << 16) | (uint32_t{q.rgbGreen} << 8) | q.rgbBlue;
        }
    }

    const auto* base = static_cast<const uint8_t*>(bits);
    for (int64_t y = y0; y < y1; ++y) {
        const int64_t sy = source.y + NearestSource(y - dest.y, source.height, dest.height);
        if (sy < 0 || sy >= bmpHeight)
            continue;
        const int64_t memoryRow = bottomUp ? bmpHeight - 1 - sy : sy;
        const uint8_t* row = base + static_cast<size_t>(memoryRow) * rowBytes;
        uint32_t* out = canvas.pixels + static_cast<size_t>(y - canvas.originY) * static_cast<size_t>(canvas.stride)
                        + static_cast<size_t>(x0 - canvas.originX);
        if (oneRun) {
            BgrToXrgb(row + static_cast<size_t>(firstColumn) * 3, out, visibleWidth);
        } else if (h.biBitCount == 24) {
            for (size_t i = 0; i < visibleWidth; ++i) {
                const int32_t sx = columnMap[i];
                if (sx >= 0)
                    out[i] = Xrgb(row + static_cast<size_t>(sx) * 3);
            }
        } else {
            for (size_t i = 0; i < visibleWidth; ++i) {
                const int32_t sx = columnMap[i];
                if (sx >= 0)
                    out[i] = palette[row[sx]];
            }
        }
    }
    return true;
}

bool PlanRows(const Canvas& canvas, const Rect& dest, const BitmapInfo& info, const Rect& source, RowPlan* plan)
{
    const BitmapInfoHeader& h = info.bmiHeader;
    if (plan == nullptr || canvas.pixels == nullptr || h.biCompression != kBiRgb || h.biBitCount != 24)
        return false;
    if (h.biWidth <= 0 || h.biHeight == 0 || dest.width <= 0 || dest.height <= 0)
        return false;
    if (source.width != dest.width || source.height != dest.height)
        return false; // stretched: StretchDib's own way
    const int64_t bmpHeight = std::llabs(static_cast<int64_t>(h.biHeight));
    if (source.x < 0 || source.y < 0 || int64_t{source.x} + source.width > h.biWidth
        || int64_t{source.y} + source.height > bmpHeight)
        return false;

    *plan = RowPlan{};
    plan->pictureWidth = static_cast<uint32_t>(h.biWidth);
    const VisiblePart visible = PartInside(dest, canvas.area());
    if (visible.empty())
        return true; // nothing of it is visible
    const auto [x0, y0, x1, y1] = visible;
    // Unstretched, destination row y shows source row source.y + y - dest.y,
    // and likewise for columns.
    plan->pixels = canvas.pixels;
    plan->stride = static_cast<size_t>(canvas.stride);
    plan->column = static_cast<size_t>(x0 - canvas.originX);
    plan->firstColumn = static_cast<size_t>(source.x + (x0 - dest.x));
    plan->count = static_cast<size_t>(x1 - x0);
    plan->rowOffset = int64_t{dest.y} - source.y - canvas.originY;
    plan->firstRow = source.y + (y0 - dest.y);
    plan->endRow = source.y + (y1 - dest.y);
    return true;
}

void DrawPlannedRow(const RowPlan& plan, int64_t y, const uint8_t* bgr)
{
    if (bgr == nullptr || y < plan.firstRow || y >= plan.endRow)
        return;
    uint32_t* out = plan.pixels + static_cast<size_t>(y + plan.rowOffset) * plan.stride + plan.column;
    BgrToXrgb(bgr + plan.firstColumn * 3, out, plan.count);
}

} // namespace tarvex::platform
