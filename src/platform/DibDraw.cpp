#include "platform/DibDraw.h"

#include <algorithm>
#include <cstdlib>

namespace tarvex::platform {

namespace {

// Nearest source index for destination index d of n, when count source
// pixels are spread over n destination pixels: the source pixel under the
// centre of the destination pixel.
inline int64_t NearestSource(int64_t d, int64_t count, int64_t n)
{
    return ((2 * d + 1) * count) / (2 * n);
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
    const int64_t x0 = std::max<int64_t>(dest.x, canvas.originX);
    const int64_t x1 = std::min<int64_t>(int64_t{dest.x} + dest.width, int64_t{canvas.originX} + canvas.width);
    const int64_t y0 = std::max<int64_t>(dest.y, canvas.originY);
    const int64_t y1 = std::min<int64_t>(int64_t{dest.y} + dest.height, int64_t{canvas.originY} + canvas.height);
    if (x0 >= x1 || y0 >= y1)
        return true;

    const size_t visibleWidth = static_cast<size_t>(x1 - x0);
    if (columnMap.size() < visibleWidth)
        columnMap.resize(visibleWidth);
    for (int64_t x = x0; x < x1; ++x) {
        const int64_t sx = source.x + NearestSource(x - dest.x, source.width, dest.width);
        columnMap[static_cast<size_t>(x - x0)] = (sx >= 0 && sx < bmpWidth) ? static_cast<int32_t>(sx) : -1;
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
        if (h.biBitCount == 24) {
            for (size_t i = 0; i < visibleWidth; ++i) {
                const int32_t sx = columnMap[i];
                if (sx < 0)
                    continue;
                const uint8_t* p = row + static_cast<size_t>(sx) * 3;
                out[i] = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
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

} // namespace tarvex::platform
