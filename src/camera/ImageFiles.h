// Snapshot image files: a BMP writer and a JPEG front end that take a pixel
// buffer from memory, and the steps that prepare its pixels.
//
// Pixel buffers: rows packed with nothing between them, width x bits / 8
// bytes each. 24-bit pixels are B, G, R; 32-bit pixels B, G, R and a fourth
// byte; 8-bit pixels grey levels. The camera's buffers hold the picture
// bottom-up (the first row in memory is the bottom row), so its callers pass
// row order 1 / flipRows 1.
//
// Names: the BMP writer keeps a path that ends in exactly ".bmp" or ".BMP"
// and appends ".bmp" to any other; the JPEG writer keeps ".jpg", ".JPG",
// ".jpeg" and ".JPEG" and appends ".jpg". The comparison is case-sensitive
// (".Bmp" gets ".bmp" appended). Paths have no length limit of their own.
//
// The writers keep no state; each call allocates what it needs and frees it.
#pragma once

#include <cstdint>
#include <optional>

#include "tarvex.h"

// Writes a BMP file (a 14-byte file header, the 40-byte information header,
// the grey palette for 8 bits, then the rows bottom row first, each padded
// with zeros to a multiple of 4 bytes). rowOrder 1: the first memory row is
// the bottom row of the picture; 0: the top row. 1 when the whole file was
// written; 0 when the picture is refused, the row order is neither 0 nor 1,
// or the file could not be created or written.
int SaveBmpFile(const wchar_t* path, const uint8_t* bits, uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                uint32_t rowOrder);

// Writes a baseline JPEG file at the given quality from an 8-, 24- or 32-bit
// buffer (a fourth byte is dropped). flipRows 1: the buffer is bottom-up.
// colour 0 writes a one-component grey picture. 1 when written; 0 for any
// other depth, a picture libjpeg cannot hold, a failed allocation, or a file
// that could not be created or written (reported to the diagnostics sink).
int SaveJpegFile(const wchar_t* path, const uint8_t* bits, uint32_t flipRows, uint32_t colour, uint32_t width,
                 uint32_t height, uint16_t bitsPerPixel, uint32_t quality);

// SaveJpegFile under the name exactly as given: the pixels become packed R,
// G, B rows, top row first, for CInterJpeg::WriteJpegFile.
int SaveJpegFromBits(const wchar_t* path, const uint8_t* bits, uint32_t flipRows, uint32_t colour,
                     uint32_t quality, uint32_t width, uint32_t height, uint16_t bitsPerPixel);

// Copies the height rows of src into dst in reverse order; a row is
// (bitsPerPixel x width) / 8 bytes. src and dst must not overlap.
void FlipRowsCopy(const uint8_t* src, uint8_t* dst, uint32_t height, uint32_t width, uint16_t bitsPerPixel);

// Writes the first 3 of every 4 source bytes to dst. byteCount counts source
// bytes; a partial group of fewer than 4 at the end is not copied.
void BgraToBgr(uint32_t byteCount, uint8_t* dst, const uint8_t* src);

// Image types 2 and 3 of KZ_FrameToImage write no file: this does nothing
// and answers 1.
int FrameToImageNoop(const wchar_t* path, const uint8_t* bits, uint32_t width, uint32_t height,
                     uint32_t bitsPerPixel);

namespace tarvex::camera {

// The layout of a BMP file for a width x height picture of bitsPerPixel:
// nothing when the writer refuses it (a depth other than 8, 24 or 32, a
// zero size, or a size whose file does not fit the format's 32-bit fields).
struct BmpLayout {
    uint32_t dataOffset;  // 1078 with the 256-entry grey palette (8 bits), else 54
    uint32_t packedRow;   // bytes of one row in memory
    uint32_t paddedRow;   // bytes of one row in the file, a multiple of 4
    uint32_t imageBytes;  // paddedRow x height
    uint32_t fileBytes;   // dataOffset + imageBytes
};
std::optional<BmpLayout> BmpLayoutFor(uint32_t width, uint32_t height, uint32_t bitsPerPixel);

// The answer an image-type request gets before any picture is looked at:
// CAM_ERR_INVALID_ARG for a type other than 0 to 3, CAM_ERR_NOT_SUPPORTED for
// type 0 at a depth other than 8 or 24 and for type 1 at a depth whose bytes
// per pixel (bits / 8, rounded down) are not 1 or 3, else CAM_OK.
CamStatus ImageRequestStatus(uint32_t type, uint32_t bitsPerPixel);

// Saves a picture from memory by image type (tarvex.h ImageType): 0 a BMP
// file, 1 a JPEG file at quality 100 (colour at 24 bits, grey at any other
// depth), both with the first memory row as the bottom row; 2 red and blue
// swapped in place at 24 bits (other depths unchanged), no file; 3 nothing.
// Result: ImageRequestStatus's refusals first; then CAM_ERR_NULL_POINTER (a
// path or pixel pointer that the type needs is null); CAM_ERR_INVALID_ARG (a
// zero size, or a size that the file format or memory cannot hold);
// CAM_ERR_FAILED (the file could not be created or written); else CAM_OK.
CamStatus SaveImage(const wchar_t* path, uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                    uint32_t type);

} // namespace tarvex::camera
