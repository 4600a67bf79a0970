// The window drawing the display uses: device contexts on host windows and a
// DIB draw call, shaped like the DrawDib and GDI calls the camera code was
// written against.
//
// A window (HWND) is either an X11 window id of the host's or a memory window
// (platform/MemoryWindow.h). GetDC gives a device context on it, the record
// (struct TarvexDC, include/tarvex.h) that the host's user-draw callback gets;
// DrawDibDraw paints a DIB into it, stretched nearest-neighbour.
//
// A device context is used by one thread at a time.
#pragma once

#include <cstdint>

#include "platform/DibDraw.h"
#include "tarvex.h"

namespace tarvex::platform {

struct DrawDibInstance;
using HDRAWDIB = DrawDibInstance*;

inline constexpr uint32_t kDdfBackgroundPal = 0x200; // accepted; has no effect here
inline constexpr int kTransparent = 1;
inline constexpr int kOpaque = 2;
inline constexpr int kBlackOnWhite = 1;
inline constexpr int kColorOnColor = 3;

// A drawing instance: scratch space reused from frame to frame.
HDRAWDIB DrawDibOpen();
bool DrawDibClose(HDRAWDIB drawDib);

// Paints the source rectangle (xSrc, ySrc, dxSrc, dySrc) of the DIB, in
// picture coordinates with the top row of the picture at 0, into the
// destination rectangle of the device context, stretched nearest-neighbour
// and clipped to the window. False when nothing was drawn (no context, a
// window that is gone, a bitmap of another format than 8 or 24 bits).
bool DrawDibDraw(HDRAWDIB drawDib, HDC dc, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                 const BitmapInfo* info, const void* bits, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                 int32_t dySrc, uint32_t flags);

// A picture drawn while its rows are made (decoded), each row turned into the
// window's pixels while it is still in the cache, instead of a whole
// DrawDibDraw after it. Possible when the destination shows the source
// rectangle of a 24-bit DIB unstretched; DrawDibBeginRows says whether it is
// (false: nothing started, draw with DrawDibDraw). Then DrawDibRow for each
// picture row y (0 at the top) of `width` B,G,R pixels, a width other than
// the DIB's being ignored; then DrawDibEndRows, which sends the picture when
// show is true and says whether it was drawn. A memory window stays locked
// from Begin to End.
bool DrawDibBeginRows(HDRAWDIB drawDib, HDC dc, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                      const BitmapInfo* info, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc);
void DrawDibRow(HDRAWDIB drawDib, uint32_t y, const uint8_t* bgr, uint32_t width);
bool DrawDibEndRows(HDRAWDIB drawDib, bool show);

// A device context on the window, or null: a null window, a destroyed memory
// window, no X server, or no such X window (reported through the
// diagnostics sink).
HDC GetDC(HWND window);
// Releases a context from GetDC. Returns 1 when it was released.
int ReleaseDC(HWND window, HDC dc);

// Background and stretch modes are kept; every stretch is nearest-neighbour
// (the colour-on-colour mode). Each returns the previous mode, 0 for no context.
int SetBkMode(HDC dc, int mode);
int SetStretchBltMode(HDC dc, int mode);

// Sends what has been drawn into the context so far, the host's drawing of a
// user-draw callback included, to the window, and waits until it is shown.
void FlushDC(HDC dc);

} // namespace tarvex::platform
