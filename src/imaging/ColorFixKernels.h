// Colour fix of a raw Bayer frame, in place, cell by cell (2 x 2 cells at
// even columns and rows; a last odd column or row is never touched).
#pragma once

#include <cstdint>

namespace tarvex::imaging {

// The highlight step: blue far above red is pulled 9/16 of the way down to
// red. Frames under 2 rows are left alone. Pattern 1 to 4 (else nothing).
void HighlightFix(uint32_t pattern, uint8_t* raw, uint32_t width, uint32_t height);

// The colour step (when enhance is set) and then the table step (when lut
// is not null): each sample v of a cell becomes the low byte of lut[v].
// Frames under 2 rows are left alone. Pattern 1 to 4 (else nothing).
void ColorFixCells(uint32_t pattern, uint8_t* raw, uint32_t width, uint32_t height, bool enhance,
                   const int32_t* lut);

} // namespace tarvex::imaging
