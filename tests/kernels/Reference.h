// Slow reference implementations of the raw kernels, written pixel by pixel
// from the rules (tables of cases, edge rules, formulas) with none of the
// fast kernels' structure: every output pixel is computed on its own.
#pragma once

#include <cstdint>
#include <vector>

namespace ref {

using Bytes = std::vector<uint8_t>;

// Colour picture (B, G, R, bottom-up) of one pattern 1 to 4.
Bytes Colour(uint32_t pattern, uint32_t w, uint32_t h, const Bytes& raw);
// Grey picture of one pattern, 1 or 3 bytes per pixel, bottom-up.
Bytes Grey(uint32_t pattern, uint32_t w, uint32_t h, const Bytes& raw, int bpp);
// The whole demosaic dispatch, starting from `out` (formats that write
// nothing leave it as it is).
struct Settings {
    uint32_t pattern;
    int colorMode;
    int monoSmooth;
    int cameraMonoSmoothing;
};
void Demosaic(uint32_t w, uint32_t h, Bytes& out, const Bytes& raw, uint32_t format, const Settings& s);

// Smoothed grey; bits 8, 24 (bytes) or 10 (16-bit little-endian samples).
void SmoothMono(uint32_t w, uint32_t h, Bytes& out, const Bytes& raw, uint32_t bits);

// Colour fix of a whole frame in place; the table is applied when lut is set.
void ColorFix(uint32_t pattern, Bytes& raw, uint32_t w, uint32_t h, bool enhance, const int32_t* lut);

// Orientation copy of an 8-bit plane by mode.
Bytes FlipPlane(const Bytes& src, uint32_t w, uint32_t h, uint32_t mode);
// Quarter turns, bpp bytes per pixel.
Bytes RotateLeft(const Bytes& src, uint32_t w, uint32_t h, uint32_t bpp);
Bytes RotateRight(const Bytes& src, uint32_t w, uint32_t h, uint32_t bpp);

// Auto-exposure measurement: the means of the area.
void AeMeans(const Bytes& frame, uint32_t w, uint32_t h, uint32_t pattern, uint32_t& r, uint32_t& g,
             uint32_t& b);
// ComputeAeLines for one level, by the rule, in exact arithmetic.
int64_t AeLines(int level, int64_t lines, int64_t meanR, int64_t meanG, int64_t meanB);

} // namespace ref
