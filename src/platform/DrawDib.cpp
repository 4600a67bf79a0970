#include "platform/DrawDib.h"

#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/MemoryWindow.h"
#include "platform/X11Window.h"

namespace tarvex::platform {

struct DrawDibInstance {
    std::vector<int32_t> columnMap;
    // A drawing row by row in progress: into an X11 window, or into a
    // memory window held locked.
    RowPlan rows;
    X11Window* rowsWindow = nullptr;
    std::unique_lock<std::mutex> rowsMemoryLock;
    bool drawingRows() const { return rowsWindow != nullptr || rowsMemoryLock.owns_lock(); }
};

namespace {

// In a context that GetDC has returned, exactly one of memory and x11 is set. The shared pointer
// keeps the MemoryWindow object alive until ReleaseDC.
struct ContextState {
    HWND window = nullptr;
    std::shared_ptr<MemoryWindow> memory;
    std::unique_ptr<X11Window> x11;
    int bkMode = kOpaque;
    int stretchMode = kBlackOnWhite;
};

// The record the host sees comes first and the class is standard-layout, so
// HDC and the context convert into each other.
struct DeviceContext {
    TarvexDC record{};
    ContextState* state = nullptr;
};
static_assert(std::is_standard_layout_v<DeviceContext>);

// dc must be non-null and come from GetDC without having been released: the cast relies on record
// being the first member of a DeviceContext.
ContextState& StateOf(HDC dc)
{
    return *reinterpret_cast<DeviceContext*>(dc)->state;
}

// The whole of a memory window's pixels; drawn into under its lock.
Canvas CanvasOf(MemoryWindow& window)
{
    Canvas canvas;
    canvas.pixels = window.pixels();
    canvas.width = window.width();
    canvas.height = window.height();
    canvas.stride = window.width();
    return canvas;
}

// Hands a drawing to the context's memory window or, when it has none, to
// its X11 window; false when it has neither.
template <class OnMemory, class OnX11>
bool OnTarget(HDC dc, OnMemory onMemory, OnX11 onX11)
{
    ContextState& context = StateOf(dc);
    if (context.memory)
        return onMemory(*context.memory);
    if (context.x11)
        return onX11(*context.x11);
    return false;
}

} // namespace

HDRAWDIB DrawDibOpen()
{
    return new (std::nothrow) DrawDibInstance;
}

bool DrawDibClose(HDRAWDIB drawDib)
{
    delete drawDib;
    return drawDib != nullptr;
}

bool DrawDibDraw(HDRAWDIB drawDib, HDC dc, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                 const BitmapInfo* info, const void* bits, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                 int32_t dySrc, uint32_t /*flags*/)
{
    if (drawDib == nullptr || dc == nullptr || info == nullptr || bits == nullptr)
        return false;
    const Rect dest{xDst, yDst, dxDst, dyDst};
    const Rect source{xSrc, ySrc, dxSrc, dySrc};
    return OnTarget(
        dc,
        [&](MemoryWindow& window) {
            std::lock_guard lock(window.mutex());
            return StretchDib(CanvasOf(window), dest, *info, bits, source, drawDib->columnMap);
        },
        [&](X11Window& x11) { return x11.Draw(dest, *info, bits, source, drawDib->columnMap); });
}

bool DrawDibBeginRows(HDRAWDIB drawDib, HDC dc, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                      const BitmapInfo* info, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc)
{
    if (drawDib == nullptr || dc == nullptr || info == nullptr || drawDib->drawingRows())
        return false;
    const Rect dest{xDst, yDst, dxDst, dyDst};
    const Rect source{xSrc, ySrc, dxSrc, dySrc};
    return OnTarget(
        dc,
        [&](MemoryWindow& window) {
            std::unique_lock lock(window.mutex());
            if (!PlanRows(CanvasOf(window), dest, *info, source, &drawDib->rows))
                return false;
            drawDib->rowsMemoryLock = std::move(lock);
            return true;
        },
        [&](X11Window& x11) {
            if (!x11.BeginRows(dest, *info, source, &drawDib->rows))
                return false;
            drawDib->rowsWindow = &x11;
            return true;
        });
}

void DrawDibRow(HDRAWDIB drawDib, uint32_t y, const uint8_t* bgr, uint32_t width)
{
    if (drawDib != nullptr && drawDib->drawingRows() && width == drawDib->rows.pictureWidth)
        DrawPlannedRow(drawDib->rows, y, bgr);
}

bool DrawDibEndRows(HDRAWDIB drawDib, bool show)
{
    if (drawDib == nullptr || !drawDib->drawingRows())
        return false;
    drawDib->rows = RowPlan{};
    bool drawn = show;
    if (drawDib->rowsWindow != nullptr)
        drawn = std::exchange(drawDib->rowsWindow, nullptr)->EndRows(show);
    drawDib->rowsMemoryLock = {}; // unlocks the memory window
    return drawn;
}

HDC GetDC(HWND window)
{
    if (window == nullptr)
        return nullptr;
    // Both allocations stay in smart pointers until the end, so each early return below frees
    // them.
    auto context = std::unique_ptr<ContextState>(new (std::nothrow) ContextState);
    auto dc = std::unique_ptr<DeviceContext>(new (std::nothrow) DeviceContext);
    if (!context || !dc)
        return nullptr;
    TarvexDC& record = dc->record;
    context->window = window;
    if (IsMemoryWindowHandle(window)) {
        context->memory = FindMemoryWindow(window);
        if (!context->memory)
            return nullptr;
        record.kind = TARVEX_DC_MEMORY;
        record.pixels = context->memory->pixels();
        record.width = context->memory->width();
        record.height = context->memory->height();
        record.stride = context->memory->width();
    } else {
        const auto id = reinterpret_cast<uintptr_t>(window);
        // 0xFFFFFFFF still passes, 0x100000000 is refused.
        if (id > 0xFFFFFFFFu)
            return nullptr; // no X11 window id is that large
        context->x11 = X11Window::Open(static_cast<unsigned long>(id));
        if (!context->x11)
            return nullptr;
        record.kind = TARVEX_DC_X11;
        record.display = context->x11->display();
        record.window = context->x11->window();
        record.gc = context->x11->gc();
    }
    // Ownership leaves the smart pointers here; ReleaseDC deletes both objects.
    dc->state = context.release();
    return &dc.release()->record;
}

int ReleaseDC(HWND /*window*/, HDC dc)
{
    if (dc == nullptr)
        return 0;
    auto* context = reinterpret_cast<DeviceContext*>(dc);
    // The state goes first, since the pointer to it is stored in the context.
    delete context->state;
    delete context;
    return 1;
}

namespace {

// Stores one of the context's modes and gives the one it had (0, no context).
int ExchangeMode(HDC dc, int ContextState::*mode, int value)
{
    return dc == nullptr ? 0 : std::exchange(StateOf(dc).*mode, value);
}

} // namespace

int SetBkMode(HDC dc, int mode)
{
    return ExchangeMode(dc, &ContextState::bkMode, mode);
}

int SetStretchBltMode(HDC dc, int mode)
{
    return ExchangeMode(dc, &ContextState::stretchMode, mode);
}

void FlushDC(HDC dc)
{
    // Memory contexts need no flush: DrawDibDraw has already written their pixels.
    if (dc != nullptr && StateOf(dc).x11)
        StateOf(dc).x11->Flush();
}

} // namespace tarvex::platform
