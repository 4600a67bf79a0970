// The demo's X window: one tile (a child window) per camera, a small gap
// between tiles, whose window id is the HWND the library draws into. Each
// tile has a label strip along its top and the picture area below it. The
// window can be resized; the tiles follow it. Without a display (or without
// X11 at build time) Open gives null, says why, and the demo runs on
// callbacks alone.
#pragma once

#include <memory>
#include <string>

#include "tarvex.h"

struct TileRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const TileRect&) const = default;
};

// The largest rectangle of the picture's aspect ratio inside area, centred.
TileRect FitPicture(const TileRect& area, int pictureWidth, int pictureHeight);

// What is drawn over a tile after each frame, through the library's device
// context on the receive thread.
struct TileOverlay {
    const char* label = "";   // drawn in the label strip
    TileRect strip;           // the label strip, tile coordinates
    TileRect area;            // where pictures go
    TileRect picture;         // where the picture went (inside area)
    bool clearMargins = false;  // paint area outside picture black
};

// Draws the overlay through dc (an X11 device context; anything else is
// left alone).
void DrawTileOverlay(HDC dc, const TileOverlay& overlay);

class DemoWindow {
public:
    static constexpr int kGap = 6;          // pixels between tiles and around them
    static constexpr int kLabelHeight = 18;  // the label strip: one line of the server's default font

    // Null when there is no display to open; *why then says which DISPLAY
    // was tried (or that none is set).
    static std::unique_ptr<DemoWindow> Open(int cameras, std::string* why);
    virtual ~DemoWindow() = default;

    // The HWND of camera i's tile.
    virtual HWND Tile(int i) const = 0;
    // Where the label strip and the pictures go in every tile.
    virtual TileRect LabelStrip() const = 0;
    virtual TileRect PictureArea() const = 0;
    // Handles pending window events; false once the window has been closed.
    virtual bool Pump() = 0;
    // Goes up by one each time Pump has given the tiles a new size: the
    // label strip and the picture area are then to be read again.
    virtual int LayoutVersion() const = 0;
};
