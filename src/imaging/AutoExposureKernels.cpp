/*
 * Averages one red, one green and one blue sample per 2 x 2 Bayer cell, and scales the exposure
 * line count by the target level over the brightest mean. The means from MeasureAe feed
 * ComputeAeLinesForLevel, whose -1 says that the exposure already fits. That answer must be caught
 * before NextAeLines, which would clamp it to 1 line. Nothing is kept between calls.
 */
#include "imaging/AutoExposureKernels.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "imaging/KernelCommon.h"

namespace tarvex::imaging {

void DrawAeMarker(uint8_t* frame, uint32_t width, uint32_t height, int countdown)
{
    // The sum wraps at 256: a sample of 100 becomes 44 on an odd countdown and 200 on an even one.
    const uint8_t add = (countdown & 1) ? 200 : 100;
    const int64_t x0 = std::max<int64_t>(int64_t(width) - 100, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(width) - 50, width); // exclusive
    const int64_t y1 = std::min<int64_t>(100, height);
    for (int64_t y = 50; y < y1; ++y) {
        uint8_t* row = frame + size_t(y) * width;
        for (int64_t x = x0; x < x1; ++x)
            row[x] = uint8_t(row[x] + add);
    }
}

AeMeans MeasureAe(const uint8_t* frame, uint32_t width, uint32_t height, const int32_t window[4],
                  uint32_t pattern)
{
    int64_t x0 = 0, y0 = 0, x1 = width, y1 = height;
    if (window[0] >= 0 && window[1] >= 0 && window[2] >= 0 && window[3] >= 0) {
        // Ends are clamped first, then starts against them, so a reversed window becomes empty and
        // gives means of 0.
        x1 = std::min<int64_t>(window[2], width);
        y1 = std::min<int64_t>(window[3], height);
        x0 = std::min<int64_t>(window[0], x1);
        y0 = std::min<int64_t>(window[1], y1);
    } else if (width >= 640 && height >= 480) {
        x0 = int64_t(width / 2) - 320;
        x1 = int64_t(width / 2) + 320;
        y0 = int64_t(height / 2) - 240;
        y1 = int64_t(height / 2) + 240;
    }
    // Offsets of red, green and blue within a cell: column + 2 * row.
    int r, g, b;
    switch (pattern) {
    case BAYER_BGGR: r = 3, g = 2, b = 0; break;
    case BAYER_GBRG: r = 2, g = 0, b = 1; break;
    case BAYER_RGGB: r = 0, g = 2, b = 3; break;
    case BAYER_GRBG: r = 1, g = 0, b = 2; break;
    default: r = g = b = -1; break;
    }
    uint64_t sumR = 0, sumG = 0, sumB = 0, cells = 0;
    for (int64_t y = y0; y < y1 && y + 1 < int64_t(height); y += 2) {
        const uint8_t* top = frame + size_t(y) * width;
        const uint8_t* bottom = top + width;
        for (int64_t x = x0; x < x1 && x + 1 < int64_t(width); x += 2) {
            ++cells;
            // An unknown pattern still counts cells but adds no samples, so its means are 0.
            if (r < 0)
                continue;
            const uint8_t s[4] = {top[x], top[x + 1], bottom[x], bottom[x + 1]};
            sumR += s[r];
            sumG += s[g];
            sumB += s[b];
        }
    }
    // The extra one avoids dividing by zero when no cell fits; 99 cells of level 200 average to
    // 198.
    const uint64_t n = cells + 1;
    return AeMeans{uint32_t(sumR / n), uint32_t(sumG / n), uint32_t(sumB / n)};
}

AeTarget AeTargetOf(int level)
{
    switch (level) {
    case 0: return {230, 245};
    case 2: return {85, 125};
    default: return {140, 180};
    }
}

int ComputeAeLinesForLevel(int level, int lines, int meanR, int meanG, int meanB)
{
    const AeTarget target = AeTargetOf(level);
    const int m = std::max({meanR, meanG, meanB});
    if (target.low <= m && m <= target.high)
        return -1;
    const int64_t n = std::max<int64_t>(lines, 0);
    const int64_t divisor = std::max<int64_t>(m, 0) + 1;
    int64_t result = -1;
    // The last exact quotient wins: 100 lines and mean 69 at the middle level give divisor 70, t =
    // 175 and 250 lines.
    for (int64_t t = target.low; t < target.high; ++t)
        if ((t * n) % divisor == 0)
            result = t * n / divisor;
    // Reached when no target divides exactly: 100 lines and mean 200 at the middle level give 160
    // * 100 / 201 = 79.
    if (result < 0)
        result = int64_t((target.low + target.high) / 2) * n / divisor;
    return int(std::min<int64_t>(result, INT_MAX));
}

int NextAeLines(int lines, int result)
{
    const int64_t next = result == 0 ? 2 * int64_t(lines) : int64_t(result);
    return int(std::clamp<int64_t>(next, 1, INT_MAX));
}

} // namespace tarvex::imaging
