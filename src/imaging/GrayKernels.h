// Grey pictures from a raw Bayer frame: each grey value is, in the main, the
// sum of a quarter of each sample of a 2 x 2 window (green counts twice).
// Output rows are stored bottom-up, 1 or 3 equal bytes per pixel.
#pragma once

#include <cstdint>

namespace tarvex::imaging {

// Whole frame. Writes nothing for a pattern outside 1 to 4, a bytesPerPixel
// other than 1 and 3, or a size that is odd or under 4. CImageAlgorithm's
// eight grey entries (Gray24FromBGGR ... Gray8FromGRBG) are this with their
// pattern and depth.
void BayerToGray(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw,
                 uint32_t pattern, int bytesPerPixel);
// Raw rows y (even) and y + 1, reading row y + 2 too. Writes outRow (row y)
// and the memory row width * bytesPerPixel bytes before it (row y + 1).
void BayerRowPairToGray(uint32_t width, uint8_t* outRow, const uint8_t* rawPair, uint32_t pattern,
                        int bytesPerPixel);
// The last two raw rows as whole 2 x 2 cells, reading only those rows.
void BayerLastRowsToGray(uint32_t width, uint8_t* outRow, const uint8_t* rawPair, uint32_t pattern,
                         int bytesPerPixel);

} // namespace tarvex::imaging
