// The frame-side pieces of auto exposure: the blinking marker, the
// measurement of the mean red, green and blue levels, and the line count
// that the next exposure aims at.
#pragma once

#include <cstdint>

namespace tarvex::imaging {

// The marker square: rows 50 to 99, columns width - 100 to width - 51, each
// sample raised by 200 (odd countdown) or 100 (even), wrapping. Only the
// part of the square inside the frame is drawn.
void DrawAeMarker(uint8_t* frame, uint32_t width, uint32_t height, int countdown);

struct AeMeans {
    uint32_t r = 0, g = 0, b = 0;
};

// Means over the measuring area: window (first column, first row, end
// column, end row, ends excluded) when no field is below 0, else the centre
// 640 x 480 of frames at least that large, else the whole frame. The window
// is held inside the frame, and only 2 x 2 cells wholly inside the frame
// count. The sums are divided by the number of cells plus one.
AeMeans MeasureAe(const uint8_t* frame, uint32_t width, uint32_t height, const int32_t window[4],
                  uint32_t pattern);

// Target window of a level: 0 bright, 2 dark, anything else the middle.
struct AeTarget {
    int low, high;
};
AeTarget AeTargetOf(int level);

// -1 when the brightest mean lies in the level's target window; otherwise
// the largest t * lines / (m + 1) for low <= t < high that divides exactly,
// else middle * lines / (m + 1). Products are 64-bit and the result is held
// within 0 .. INT32_MAX; lines below 0 count as 0 and means below 0 as 0.
int ComputeAeLinesForLevel(int level, int lines, int meanR, int meanG, int meanB);

// The line count after a measurement whose ComputeAeLines result was not
// -1: a result of 0 doubles the lines. Never below 1, never above INT32_MAX,
// so a run cannot stick at 0 lines.
int NextAeLines(int lines, int result);

} // namespace tarvex::imaging
