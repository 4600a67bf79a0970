// A private Xvfb for one test: started on a free display number (Xvfb picks
// it and reports it through -displayfd), listening only on its local socket,
// and stopped when the object goes. DISPLAY is pointed at it meanwhile.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string>

namespace tarvex::test {

class XvfbServer {
public:
    // screen: Xvfb's WIDTHxHEIGHTxDEPTH.
    explicit XvfbServer(const char* screen = "640x480x24")
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], 3);
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screen,
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (m_pid < 0) {
            close(fds[0]);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            Stop();
            return;
        }
        m_display = ":" + number;
        if (const char* old = std::getenv("DISPLAY"))
            m_oldDisplay = old;
        setenv("DISPLAY", m_display.c_str(), 1);
    }

    ~XvfbServer()
    {
        Stop();
        if (!m_oldDisplay.empty())
            setenv("DISPLAY", m_oldDisplay.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

    // Tells whether the start succeeded. It stays true after Stop.
    bool running() const { return !m_display.empty(); }
    const std::string& display() const { return m_display; }

    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status;
            // Waits until the server has really exited. The -1 set afterwards makes a second Stop,
            // such as the destructor's, do nothing.
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    std::string m_display;
    std::string m_oldDisplay;
};

// A mapped top-level window on its own connection, as a host toolkit would
// make it.
class HostWindow {
public:
    HostWindow(int width, int height)
    {
        m_display = XOpenDisplay(nullptr);
        if (m_display == nullptr)
            return;
        const int screen = DefaultScreen(m_display);
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 0, BlackPixel(m_display, screen),
                                       BlackPixel(m_display, screen));
        // Must come before mapping, or the MapNotify awaited below would never be delivered.
        XSelectInput(m_display, m_window, StructureNotifyMask);
        XMapWindow(m_display, m_window);
        XEvent event;
        do
            XNextEvent(m_display, &event);
        while (event.type != MapNotify);
    }
    ~HostWindow()
    {
        if (m_display != nullptr) {
            if (m_window != 0)
                XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
    }
    Display* display() const { return m_display; }
    Window window() const { return m_window; }
    void Destroy()
    {
        XDestroyWindow(m_display, m_window);
        // Returns only once the server has carried out the destruction, so other connections find
        // the window gone.
        XSync(m_display, False);
        m_window = 0;
    }

    // The window's pixel as 0x00RRGGBB (24-bit TrueColor server).
    unsigned long Pixel(int x, int y) const
    {
        XImage* image = XGetImage(m_display, m_window, x, y, 1, 1, AllPlanes, ZPixmap);
        // All bits set cannot equal a real pixel, which is masked to 24 bits.
        if (image == nullptr)
            return ~0ul;
        const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
};

} // namespace tarvex::test
