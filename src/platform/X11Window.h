// Drawing into a host's X11 window.
//
// Each X11Window has its own connection to the X server named by $DISPLAY,
// so that the library's drawing never shares a connection with the host's
// toolkit. Xlib is put into thread-safe mode (XInitThreads) before the first
// connection. An X error on one of these connections (a window that is gone,
// an invalid id) is reported through the diagnostics sink and never ends the
// process; errors on the host's own connections still go to the handler the
// host had. A lost server connection is reported the same way and leaves the
// window drawing nothing.
//
// Pictures are sent with MIT-SHM when the server offers it, else with
// XPutImage. One X11Window is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/DibDraw.h"

namespace tarvex::platform {

class X11Window {
public:
    // Connects and checks that the window exists. Null (reported through the
    // diagnostics sink) when there is no X server or no such window.
    static std::unique_ptr<X11Window> Open(unsigned long window);
    ~X11Window();
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    void* display() const; // Display*
    unsigned long window() const;
    void* gc() const; // GC

    // Stretches the DIB's source rectangle into the destination rectangle of
    // the window (window coordinates; what falls outside the window is
    // clipped). False when nothing could be drawn: the window is gone, the
    // connection is lost, or the bitmap cannot be read.
    bool Draw(const Rect& dest, const BitmapInfo& info, const void* bits, const Rect& source,
              std::vector<int32_t>& columnMap);

    // A picture drawn row by row into the image sent to the window (see
    // DrawDibBeginRows): BeginRows plans the rows of the source rectangle
    // shown unstretched in the destination, false when they cannot be drawn
    // so; EndRows sends the image when show is true. One round trip (Flush)
    // per frame: a drawing sent and not yet flushed is waited for before the
    // image is written again.
    bool BeginRows(const Rect& dest, const BitmapInfo& info, const Rect& source, RowPlan* plan);
    bool EndRows(bool show);

    // Sends what has been drawn through this connection (the library's
    // picture and anything the host drew through display() and gc()) and
    // waits until the server has drawn it.
    void Flush();

    // The window has been destroyed or the connection to the server is lost.
    bool gone() const;
    // MIT-SHM is in use.
    bool sharedMemory() const;

    struct Impl;

private:
    explicit X11Window(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace tarvex::platform
