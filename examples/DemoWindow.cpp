#include "DemoWindow.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef TARVEX_DEMO_HAS_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Without these, a lost X server would end the whole process from inside
// Xlib while the library's threads still run. The process-wide handler is
// also the one the library hands other connections' failures to.
int OnIoError(Display*) { return 0; }

class X11DemoWindow final : public DemoWindow {
public:
    X11DemoWindow(Display* display, int cameras) : m_display(display)
    {
        int cols = 1;
        while (cols * cols < cameras)
            ++cols;
        const int rows = (cameras + cols - 1) / cols;
        // Tiles of 16:9, the whole window at most about 1280 pixels wide.
        m_tileW = cols == 1 ? 960 : 1280 / cols;
        m_tileH = m_tileW * 9 / 16;
        const int screen = DefaultScreen(m_display);
        const unsigned long black = BlackPixel(m_display, screen);
        m_top = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, unsigned(cols * m_tileW),
                                    unsigned(rows * m_tileH), 0, black, black);
        XStoreName(m_display, m_top, "tarvex-demo");
        XSizeHints hints{};
        hints.flags = PMinSize | PMaxSize;
        hints.min_width = hints.max_width = cols * m_tileW;
        hints.min_height = hints.max_height = rows * m_tileH;
        XSetWMNormalHints(m_display, m_top, &hints);
        m_deleteAtom = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(m_display, m_top, &m_deleteAtom, 1);
        for (int i = 0; i < cameras; ++i) {
            Window tile = XCreateSimpleWindow(m_display, m_top, (i % cols) * m_tileW, (i / cols) * m_tileH,
                                              unsigned(m_tileW), unsigned(m_tileH), 0, black, black);
            m_tiles.push_back(tile);
        }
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
    int tileWidth() const override { return m_tileW; }
    int tileHeight() const override { return m_tileH; }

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
        }
        return true;
    }

private:
    static void OnConnectionLost(Display*, void* self) { static_cast<X11DemoWindow*>(self)->m_lost = true; }

    Display* m_display;
    std::atomic<bool> m_lost{false};
    bool m_lostReported = false;
    Window m_top = 0;
    std::vector<Window> m_tiles;
    Atom m_deleteAtom = 0;
    int m_tileW = 0, m_tileH = 0;
};

} // namespace

std::unique_ptr<DemoWindow> DemoWindow::Open(int cameras)
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name || cameras < 1)
        return nullptr;
    // The library draws from its receive threads over connections of its
    // own: Xlib must be made thread-safe before this program's first call.
    XInitThreads();
    XSetIOErrorHandler(OnIoError);
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    return std::make_unique<X11DemoWindow>(display, cameras);
}

#else

std::unique_ptr<DemoWindow> DemoWindow::Open(int) { return nullptr; }

#endif
