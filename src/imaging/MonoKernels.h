// Smoothed grey from a monochrome frame, and the plane filter stage.
#pragma once

#include <cstdint>

namespace tarvex::imaging {

// Each pixel the mean (rounded down) of a 2 x 2 block of grey samples.
// bits 8 and 24: 1 or 3 bytes per pixel, rows bottom-up; bits 10: 16-bit
// little-endian samples in and out, rows top-down. Any other bits value, or
// a frame under 3 columns or 4 rows, writes nothing. Always returns 0.
int SmoothMono(uint32_t width, uint32_t height, uint8_t* out, const uint8_t* raw, uint32_t bits);

// The plane stage of a 24-bit picture: its blue, green and red planes go into
// the plane buffers and the picture itself is unchanged. Sharpness 1, another
// bit depth or a missing plane buffer leaves everything alone.
void FilterPlanes(uint8_t* out, uint8_t* planeR, uint8_t* planeG, uint8_t* planeB, uint32_t width,
                  uint32_t height, int sharpness, uint32_t bits);

} // namespace tarvex::imaging
