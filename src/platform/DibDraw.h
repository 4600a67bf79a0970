// Device-independent bitmaps and the nearest-neighbour stretch that paints
// one into a 32-bit canvas (a memory window, or the image sent to an X11
// window).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvex::platform {

inline constexpr uint32_t kBiRgb = 0; // uncompressed

// The 40-byte header of a DIB, field for field as in a BMP file.
struct BitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight; // positive: rows bottom-up; negative: top-down
    uint16_t biPlanes;
    uint16_t biBitCount; // 8 (through the palette) or 24 (B, G, R)
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

struct RgbQuad {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};
static_assert(sizeof(RgbQuad) == 4);

// Header followed by a full 256-entry palette.
struct BitmapInfo {
    BitmapInfoHeader bmiHeader;
    RgbQuad bmiColors[256];
};
static_assert(sizeof(BitmapInfo) == 40 + 256 * 4);

// Bytes of one DIB row: width * bits / 8, rounded up to a multiple of 4.
inline uint32_t DibRowBytes(int32_t width, uint32_t bitsPerPixel)
{
    return ((static_cast<uint32_t>(width) * bitsPerPixel + 31u) / 32u) * 4u;
}

struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Columns [x0, x1) and rows [y0, y1) of a surface: the part of a rectangle
// that lies inside an area of it (nothing when x0 >= x1 or y0 >= y1).
struct VisiblePart {
    int64_t x0 = 0;
    int64_t y0 = 0;
    int64_t x1 = 0;
    int64_t y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};
inline VisiblePart PartInside(const Rect& rect, const Rect& area)
{
    return VisiblePart{
        std::max<int64_t>(rect.x, area.x),
        std::max<int64_t>(rect.y, area.y),
        std::min<int64_t>(int64_t{rect.x} + rect.width, int64_t{area.x} + area.width),
        std::min<int64_t>(int64_t{rect.y} + rect.height, int64_t{area.y} + area.height),
    };
}

// 0x00RRGGBB pixels, top row first. Pixel (0, 0) of the canvas is point
// (originX, originY) of the surface it stands for, so a canvas can cover just
// the visible part of a larger window.
struct Canvas {
    uint32_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0; // pixels per row
    int32_t originX = 0;
    int32_t originY = 0;

    // The part of the surface it covers.
    Rect area() const { return Rect{originX, originY, width, height}; }
};

// Paints the source rectangle of the DIB (in picture coordinates: top row of
// the picture as shown at y 0) stretched nearest-neighbour into the
// destination rectangle (surface coordinates). Only canvas pixels inside the
// destination are written; source pixels outside the bitmap are never read
// (their destination pixels stay as they were). columnMap is scratch space,
// grown as needed and kept by the caller so that a steady stream of frames
// allocates nothing. Returns false, drawing nothing, for a bitmap this
// function cannot read (compressed, or neither 8 nor 24 bits per pixel) or an
// empty rectangle.
bool StretchDib(const Canvas& canvas, const Rect& dest, const BitmapInfo& info, const void* bits,
                const Rect& source, std::vector<int32_t>& columnMap);

// Where the rows of a picture go when the destination shows its source
// rectangle unstretched: picture row y (0 at the top), columns
// [firstColumn, firstColumn + count), lands on canvas row y + rowOffset from
// column `column` on, for the visible rows [firstRow, endRow).
struct RowPlan {
    uint32_t* pixels = nullptr; // the canvas
    std::size_t stride = 0;          // pixels per canvas row
    std::size_t column = 0;
    std::size_t firstColumn = 0;
    std::size_t count = 0;
    int64_t firstRow = 0;
    int64_t endRow = 0;
    int64_t rowOffset = 0;
    uint32_t pictureWidth = 0;
};

// The plan for drawing a 24-bit picture of the DIB's size row by row, as
// StretchDib would draw it whole. False (nothing planned) when the drawing
// stretches, the bitmap is not 24-bit, or part of the source lies outside the
// bitmap; a plan with no visible row when nothing of it is on the canvas.
bool PlanRows(const Canvas& canvas, const Rect& dest, const BitmapInfo& info, const Rect& source, RowPlan* plan);

// Draws picture row y of plan.pictureWidth B,G,R pixels by the plan; rows
// outside the plan are left alone.
void DrawPlannedRow(const RowPlan& plan, int64_t y, const uint8_t* bgr);

} // namespace tarvex::platform
