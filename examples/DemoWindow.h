// The demo's X window: one tile (a child window) per camera, whose window id
// is the HWND the library draws into. Without a display (or without X11 at
// build time) Open gives null and the demo runs on callbacks alone.
#pragma once

#include <memory>

#include "tarvex.h"

class DemoWindow {
public:
    static std::unique_ptr<DemoWindow> Open(int cameras);
    virtual ~DemoWindow() = default;

    // The HWND of camera i's tile.
    virtual HWND Tile(int i) const = 0;
    virtual int tileWidth() const = 0;
    virtual int tileHeight() const = 0;
    // Handles pending window events; false once the window has been closed.
    virtual bool Pump() = 0;
};
