#include "DemoWindow.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

TileRect FitPicture(const TileRect& area, int pictureWidth, int pictureHeight)
{
    if (pictureWidth <= 0 || pictureHeight <= 0 || area.width <= 0 || area.height <= 0)
        return area;
    // Compare area.width / area.height with the picture's ratio in integers.
    TileRect r = area;
    if (int64_t(area.width) * pictureHeight > int64_t(area.height) * pictureWidth)
        r.width = int(int64_t(area.height) * pictureWidth / pictureHeight);
    else
        r.height = int(int64_t(area.width) * pictureHeight / pictureWidth);
    r.x = area.x + (area.width - r.width) / 2;
    r.y = area.y + (area.height - r.height) / 2;
    return r;
}

#ifdef TARVEX_DEMO_HAS_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace {

// Colours as pixel values of a 24-bit TrueColor visual, the one the library
// draws pictures into.
constexpr unsigned long kGapColour = 0x505050;
constexpr unsigned long kStripColour = 0x202020;
constexpr unsigned long kLabelColour = 0xFFFFFF;

// Without these, a lost X server would end the whole process from inside
// Xlib while the library's threads still run. The process-wide handler is
// also the one the library hands other connections' failures to.
int OnIoError(Display*) { return 0; }

class X11DemoWindow final : public DemoWindow {
public:
    X11DemoWindow(Display* display, int cameras) : m_display(display), m_cameras(cameras)
    {
        while (m_cols * m_cols < cameras)
            ++m_cols;
        m_rows = (cameras + m_cols - 1) / m_cols;
        // A label strip over a 16:9 picture area, the whole window at first
        // about 1280 pixels wide at most; the user may resize it.
        m_tileW = m_cols == 1 ? 960 : (1280 - (m_cols + 1) * kGap) / m_cols;
        m_tileH = kLabelHeight + m_tileW * 9 / 16;
        const int windowW = m_cols * m_tileW + (m_cols + 1) * kGap;
        const int windowH = m_rows * m_tileH + (m_rows + 1) * kGap;
        const int screen = DefaultScreen(m_display);
        const unsigned long black = BlackPixel(m_display, screen);
        m_top = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, unsigned(windowW),
                                    unsigned(windowH), 0, black, kGapColour);
        XStoreName(m_display, m_top, "tarvex-demo");
        XSizeHints hints{};
        hints.flags = PMinSize;
        hints.min_width = m_cols * kMinTileWidth + (m_cols + 1) * kGap;
        hints.min_height = m_rows * (kLabelHeight + kMinPictureHeight) + (m_rows + 1) * kGap;
        XSetWMNormalHints(m_display, m_top, &hints);
        m_deleteAtom = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(m_display, m_top, &m_deleteAtom, 1);
        for (int i = 0; i < cameras; ++i) {
            m_tiles.push_back(XCreateSimpleWindow(m_display, m_top, 0, 0, 1, 1, 0, black, black));
            PlaceTile(i);
        }
        m_windowW = windowW;
        m_windowH = windowH;
        XSetIOErrorExitHandler(m_display, OnConnectionLost, this);
        XSelectInput(m_display, m_top, StructureNotifyMask);
        XMapSubwindows(m_display, m_top);
        XMapWindow(m_display, m_top);
        XSync(m_display, False);
    }

    ~X11DemoWindow() override
    {
        // A dead connection is left alone: every call on it would fail.
        if (!m_lost) {
            XDestroyWindow(m_display, m_top);
            XCloseDisplay(m_display);
        }
    }

    HWND Tile(int i) const override
    {
        return reinterpret_cast<HWND>(static_cast<uintptr_t>(m_tiles.at(size_t(i))));
    }
    TileRect LabelStrip() const override { return {0, 0, m_tileW, kLabelHeight}; }
    TileRect PictureArea() const override { return {0, kLabelHeight, m_tileW, m_tileH - kLabelHeight}; }

    bool Pump() override
    {
        if (m_lost) {
            if (!m_lostReported) {
                std::printf("the X server went away: going on without a window\n");
                m_lostReported = true;
            }
            return true;
        }
        while (!m_lost && XPending(m_display) > 0) {
            XEvent e;
            XNextEvent(m_display, &e);
            if (e.type == ClientMessage && Atom(e.xclient.data.l[0]) == m_deleteAtom)
                return false;
            if (e.type == DestroyNotify && e.xdestroywindow.window == m_top)
                return false;
            if (e.type == ConfigureNotify && e.xconfigure.window == m_top)
                Resize(e.xconfigure.width, e.xconfigure.height);
        }
        return true;
    }

    int LayoutVersion() const override { return m_layoutVersion; }

private:
    static constexpr int kMinTileWidth = 64;
    static constexpr int kMinPictureHeight = 36;

    static void OnConnectionLost(Display*, void* self) { static_cast<X11DemoWindow*>(self)->m_lost = true; }

    // Tile i at its place in the grid, at the current tile size.
    void PlaceTile(int i)
    {
        XMoveResizeWindow(m_display, m_tiles[size_t(i)], kGap + (i % m_cols) * (m_tileW + kGap),
                          kGap + (i / m_cols) * (m_tileH + kGap), unsigned(m_tileW), unsigned(m_tileH));
    }

    // The window has a new size: the tiles share it, gaps kept.
    void Resize(int width, int height)
    {
        if (width == m_windowW && height == m_windowH)
            return;
        m_windowW = width;
        m_windowH = height;
        m_tileW = std::max(kMinTileWidth, (width - (m_cols + 1) * kGap) / m_cols);
        m_tileH = std::max(kLabelHeight + kMinPictureHeight, (height - (m_rows + 1) * kGap) / m_rows);
        for (int i = 0; i < m_cameras; ++i)
            PlaceTile(i);
        XFlush(m_display);
        ++m_layoutVersion;
    }

    Display* m_display;
    int m_cameras;
    int m_cols = 1, m_rows = 1;
    int m_windowW = 0, m_windowH = 0;
    int m_layoutVersion = 0;
    std::atomic<bool> m_lost{false};
    bool m_lostReported = false;
    Window m_top = 0;
    std::vector<Window> m_tiles;
    Atom m_deleteAtom = 0;
    int m_tileW = 0, m_tileH = 0;
};

} // namespace

void DrawTileOverlay(HDC dc, const TileOverlay& o)
{
    if (!dc || dc->kind != TARVEX_DC_X11 || !dc->display || !dc->gc)
        return;
    auto* display = static_cast<Display*>(dc->display);
    auto gc = static_cast<GC>(dc->gc);
    const Window window = dc->window;
    if (o.clearMargins) {
        // The area around the picture, which an earlier picture size may
        // have covered: above, below, left and right of it.
        const TileRect& a = o.area;
        const TileRect& p = o.picture;
        XSetForeground(display, gc, 0);
        auto rect = [](int x, int y, int w, int h) {
            return XRectangle{short(x), short(y), static_cast<unsigned short>(std::max(0, w)),
                              static_cast<unsigned short>(std::max(0, h))};
        };
        XRectangle margins[] = {
            rect(a.x, a.y, a.width, p.y - a.y),
            rect(a.x, p.y + p.height, a.width, a.y + a.height - p.y - p.height),
            rect(a.x, p.y, p.x - a.x, p.height),
            rect(p.x + p.width, p.y, a.x + a.width - p.x - p.width, p.height),
        };
        XFillRectangles(display, window, gc, margins, 4);
    }
    XSetForeground(display, gc, kStripColour);
    XFillRectangle(display, window, gc, o.strip.x, o.strip.y, unsigned(o.strip.width), unsigned(o.strip.height));
    XSetForeground(display, gc, kLabelColour);
    // The server's default font (6 x 13 "fixed"): baseline 13 of 18.
    XDrawString(display, window, gc, o.strip.x + 6, o.strip.y + 13, o.label, int(std::strlen(o.label)));
}

std::unique_ptr<DemoWindow> DemoWindow::Open(int cameras, std::string* why)
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        *why = "DISPLAY is not set";
        return nullptr;
    }
    if (cameras < 1) {
        *why = "no camera to show";
        return nullptr;
    }
    // The library draws from its receive threads over connections of its
    // own: Xlib must be made thread-safe before this program's first call.
    XInitThreads();
    XSetIOErrorHandler(OnIoError);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        *why = std::string("cannot open DISPLAY=") + name;
        return nullptr;
    }
    return std::make_unique<X11DemoWindow>(display, cameras);
}

#else

void DrawTileOverlay(HDC, const TileOverlay&) {}

std::unique_ptr<DemoWindow> DemoWindow::Open(int, std::string* why)
{
    *why = "built without X11";
    return nullptr;
}

#endif
