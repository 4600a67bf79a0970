// Memory windows: windows without a screen, for headless hosts and tests.
// A memory window is a canvas of 0x00RRGGBB pixels that the display draws
// into exactly as into an X11 window, and whose pixels can be read back.
//
// Its handle is an HWND like any other. Memory-window handles carry a tag in
// their high bits, so no X11 window id (at most 32 bits) is ever taken for
// one, and a destroyed memory window's handle is never taken for an X11 one.
//
// Internal to the library and its tests: not exported from libtarvex.so.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tarvex.h"

namespace tarvex::platform {

class MemoryWindow {
public:
    MemoryWindow(int32_t width, int32_t height, uint32_t fill);
    MemoryWindow(const MemoryWindow&) = delete;
    MemoryWindow& operator=(const MemoryWindow&) = delete;

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }

    // Drawing and reading take this lock around the pixels.
    std::mutex& mutex() { return m_mutex; }
    uint32_t* pixels() { return m_pixels.data(); }

    // A copy of the pixels, top row first, width() per row.
    std::vector<uint32_t> Snapshot();
    void Fill(uint32_t colour);

private:
    const int32_t m_width;
    const int32_t m_height;
    std::mutex m_mutex;
    std::vector<uint32_t> m_pixels;
};

// Creates a memory window of width x height pixels (each at least 1, at most
// 16384), filled with the colour. Null when the size is out of range.
HWND CreateMemoryWindow(int32_t width, int32_t height, uint32_t fill = 0);

// Removes the window. A device context still held on it keeps the canvas
// alive until it is released; drawing into it then shows nowhere.
void DestroyMemoryWindow(HWND window);

// True when the handle has the tag of a memory window (live or destroyed).
bool IsMemoryWindowHandle(HWND window);

// The live memory window behind the handle, or null.
std::shared_ptr<MemoryWindow> FindMemoryWindow(HWND window);

// A copy of the window's pixels, top row first; empty for an unknown handle.
std::vector<uint32_t> ReadMemoryWindow(HWND window);

} // namespace tarvex::platform
