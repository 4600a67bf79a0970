// Copies of a rectangle of an image: out into a packed buffer (the crop of
// the region of interest) and back. Images are rows of width * bits / 8
// bytes, with no padding; bits per pixel are 8 or 24.
#pragma once

#include <cstdint>

// Copies the width x height window at (x, y) of the srcWidth x srcHeight
// image src into dst, as packed rows. 1 when copied (or when height < 1,
// with nothing copied); 0, with nothing copied, when the window does not lie
// inside the image.
int CropRegion(uint8_t* dst, const uint8_t* src, int32_t x, int32_t y, int32_t width, int32_t height,
               int32_t srcWidth, int32_t srcHeight, int32_t bitsPerPixel);

// The reverse: the packed width x height rows of src into the window at
// (x, y) of the dstWidth x dstHeight image dst. Same results.
int PasteRegion(uint8_t* dst, const uint8_t* src, int32_t x, int32_t y, int32_t dstWidth, int32_t dstHeight,
                int32_t width, int32_t height, int32_t bitsPerPixel);
