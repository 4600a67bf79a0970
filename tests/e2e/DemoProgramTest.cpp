// The demo program as the README runs it: --simulate against simulated
// cameras on loopback. It runs in a network namespace of the test's own
// with only loopback up, so that it cannot reach any adapter of the machine
// whatever it did.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NetworkLabTest.h"
#include "camsim/Pattern.h"

// After everything else: Xlib's macros would clash with GoogleTest's names.
#ifdef TARVEX_E2E_HAS_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

extern char** environ;

namespace {

struct Outcome {
    int exitCode = -1;
    std::string output;
};

// A started demo process; its standard output and error come through out.
struct DemoProcess {
    pid_t pid = -1;
    int out = -1;
    bool started = false;  // false: the namespace could not be made
};

// Starts the demo with args; isolated: in a fresh network namespace with
// only loopback up. display: the DISPLAY it gets ("" for none). netns: a
// named network namespace to run in instead. Everything the child needs is
// made before the fork: the test process may run threads (simulated
// cameras), so the child only calls what is safe after a fork.
DemoProcess StartDemo(const std::vector<std::string>& args, bool isolated, const std::string& display = "",
                      const std::string& netns = "")
{
    DemoProcess d;
    std::vector<std::string> command;
    if (isolated && netns.empty()) {
        // Bring loopback up inside the new namespace, then become the demo.
        command = {"/bin/sh", "-c", "ip link set lo up && exec \"$0\" \"$@\"", TARVEX_DEMO_PROGRAM};
    } else {
        command = {TARVEX_DEMO_PROGRAM};
    }
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0)
            environment.push_back(*e);
    if (!display.empty())
        environment.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string netnsPath = "/run/netns/" + netns;

    int out[2];
    if (pipe(out) != 0)
        return d;
    d.pid = fork();
    if (d.pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        if (!netns.empty()) {
            const int fd = open(netnsPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
                _exit(125);
        } else if (isolated && unshare(CLONE_NEWNET) != 0) {
            _exit(125);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(126);
    }
    close(out[1]);
    d.out = out[0];
    d.started = true;
    return d;
}

Outcome FinishDemo(DemoProcess& d, bool* started)
{
    Outcome o;
    char buf[4096];
    ssize_t n;
    while ((n = read(d.out, buf, sizeof buf)) > 0)
        o.output.append(buf, size_t(n));
    close(d.out);
    int status = 0;
    waitpid(d.pid, &status, 0);
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (WIFSIGNALED(status))
        o.output += "\n[killed by signal " + std::to_string(WTERMSIG(status)) + "]\n";
    *started = o.exitCode != 125;
    return o;
}

Outcome RunDemo(const std::vector<std::string>& args, bool isolated, bool* started)
{
    DemoProcess d = StartDemo(args, isolated);
    if (d.pid < 0)
        return {};
    return FinishDemo(d, started);
}

TEST(DemoProgram, SimulatedCamerasDeliverFramesWithoutLeavingLoopback)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    bool started = false;
    const Outcome o = RunDemo({"--simulate=2", "--seconds", "3", "--no-window", "--size", "640x360"}, true, &started);
    if (!started)
        GTEST_SKIP() << "cannot make a network namespace";
    EXPECT_EQ(o.exitCode, 0) << o.output;
    EXPECT_NE(o.output.find("ok: every camera delivered frames"), std::string::npos) << o.output;
    // Once a second, per camera: the frame rate and the frames received;
    // the picture read back from the callback is the simulator's.
    EXPECT_NE(o.output.find("camera 1:"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("frames received"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find(", picture #"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("picture unreadable"), std::string::npos) << o.output;
}

class DemoProgramLab : public tarvex::testsupport::NetworkLabTest {};

TEST_F(DemoProgramLab, DiscoversAndConnectsWhatAnswers)
{
    tarvex::camsim::CameraConfig config;
    config.modelName = "MWQ-LAB";
    config.width = 320;
    config.height = 180;
    tarvex::camsim::SimCamera* camera = lab.AddCamera(0, config);
    ASSERT_NE(camera, nullptr) << lab.error();

    // The demo runs in the lab's library namespace, where its broadcast
    // reaches the lab's subnet and nothing else.
    DemoProcess demo = StartDemo({"--discover", "--seconds", "2", "--no-window"}, false, "", lab.libraryNamespace());
    ASSERT_GT(demo.pid, 0);
    bool started = false;
    const Outcome o = FinishDemo(demo, &started);
    ASSERT_TRUE(started) << "cannot enter " << lab.libraryNamespace();
    EXPECT_EQ(o.exitCode, 0) << o.output;
    EXPECT_NE(o.output.find("1 camera(s)"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("0: " + camera->config().address + ", type 1"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("ok: every camera delivered frames"), std::string::npos) << o.output;
    EXPECT_GT(camera->framesSent(), 0u);
}

TEST(DemoProgram, UsageErrors)
{
    const std::vector<std::vector<std::string>> cases = {
        {},                                // nothing to connect
        {"--simulate", "--discover"},      // --simulate never broadcasts
        {"--simulate=0"},
        {"--simulate=26"},
        {"--camera", "not-an-address"},
        {"--camera", "10.0.0.1:70000"},
        {"--simulate", "--size", "8x8"},
        {"--bogus"},
    };
    for (const auto& args : cases) {
        bool started = false;
        std::string joined;
        for (auto& a : args)
            joined += a + " ";
        const Outcome o = RunDemo(args, false, &started);
        EXPECT_EQ(o.exitCode, 2) << joined << "\n" << o.output;
    }
    bool started = false;
    EXPECT_EQ(RunDemo({"--help"}, false, &started).exitCode, 0);
}

#ifdef TARVEX_E2E_HAS_X11

// A virtual X server of the test's own on a free display number, which it
// picks and reports through -displayfd; its messages go to a log file. Its
// screen is larger than the display tests' server: the demo's window must
// lie wholly on it to be read back.
class VirtualDisplay {
public:
    bool Start()
    {
        int fd[2];
        if (pipe2(fd, O_CLOEXEC) != 0)
            return false;
        m_logPath = "/tmp/tarvex-e2e-xvfb-" + std::to_string(getpid()) + ".log";
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fd[1], 3);  // dup2 clears close-on-exec on the copy
            const int log = open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (log >= 0) {
                dup2(log, 1);
                dup2(log, 2);
            }
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(126);
        }
        close(fd[1]);
        if (m_pid < 0) {
            close(fd[0]);
            return false;
        }
        std::string number;
        pollfd p{fd[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0) {
            char c;
            if (read(fd[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(fd[0]);
        if (number.empty())
            return false;
        m_name = ":" + number;
        return true;
    }

    ~VirtualDisplay()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (!m_logPath.empty())
            unlink(m_logPath.c_str());
    }

    const std::string& name() const { return m_name; }

    // "running", or how the server ended, with its messages.
    std::string State()
    {
        int status = 0;
        if (m_pid <= 0 || waitpid(m_pid, &status, WNOHANG) == 0)
            return "running";
        m_pid = -1;
        std::string text = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                               : "exited with " + std::to_string(WEXITSTATUS(status));
        if (FILE* f = std::fopen(m_logPath.c_str(), "r")) {
            char buf[512];
            size_t n;
            text += ":\n";
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                text.append(buf, n);
            std::fclose(f);
        }
        return text;
    }

private:
    pid_t m_pid = -1;
    std::string m_name;
    std::string m_logPath;
};

// The top-level window called name, or 0.
Window FindWindow(Display* display, Window parent, const char* name)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        if (XFetchName(display, children[i], &title) && title) {
            if (std::string(title) == name)
                found = children[i];
            XFree(title);
        }
    }
    if (children)
        XFree(children);
    return found;
}

// One 8-bit colour channel of an X pixel.
uint8_t Channel(unsigned long pixel, unsigned long mask)
{
    return mask ? uint8_t((pixel & mask) >> __builtin_ctzl(mask)) : 0;
}

// Reads the simulator's pattern from what a window shows.
std::optional<tarvex::camsim::PatternCode> PatternShownIn(Display* display, Window window)
{
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(display, window, &attrs))
        return std::nullopt;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes,
                              ZPixmap);
    if (!image)
        return std::nullopt;
    std::vector<uint8_t> bgr(size_t(attrs.width) * size_t(attrs.height) * 3);
    for (int y = 0; y < attrs.height; ++y) {
        for (int x = 0; x < attrs.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            uint8_t* out = &bgr[(size_t(y) * size_t(attrs.width) + size_t(x)) * 3];
            out[0] = Channel(p, image->blue_mask);
            out[1] = Channel(p, image->green_mask);
            out[2] = Channel(p, image->red_mask);
        }
    }
    XDestroyImage(image);
    return tarvex::camsim::ReadPattern(bgr.data(), attrs.width, attrs.height, size_t(attrs.width) * 3);
}

TEST(DemoProgram, LiveViewShowsThePicturesInItsWindow)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    VirtualDisplay xvfb;
    if (!xvfb.Start())
        GTEST_SKIP() << "no Xvfb to show a window on";
    DemoProcess demo = StartDemo({"--simulate=2", "--seconds", "4", "--size", "640x360"}, true, xvfb.name());
    ASSERT_GT(demo.pid, 0);

    Display* display = nullptr;
    for (int i = 0; i < 50 && !display; ++i) {
        display = XOpenDisplay(xvfb.name().c_str());
        if (!display)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(display, nullptr) << "cannot open " << xvfb.name() << ": the server is " << xvfb.State();
    // Give the demo time to connect and draw, then read every tile back.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const Window top = FindWindow(display, DefaultRootWindow(display), "tarvex-demo");
    std::vector<Window> tiles;
    if (top) {
        Window root = 0, up = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, top, &root, &up, &children, &count)) {
            tiles.assign(children, children + count);
            XFree(children);
        }
    }
    std::vector<std::optional<tarvex::camsim::PatternCode>> shown;
    for (Window tile : tiles)
        shown.push_back(PatternShownIn(display, tile));
    XCloseDisplay(display);

    bool started = false;
    const Outcome o = FinishDemo(demo, &started);
    if (!started)
        GTEST_SKIP() << "cannot make a network namespace";
    EXPECT_EQ(o.exitCode, 0) << o.output << "\nthe X server is " << xvfb.State();
    EXPECT_NE(o.output.find("live view in an X window"), std::string::npos) << o.output;
    ASSERT_NE(top, 0u) << "no window called tarvex-demo";
    ASSERT_EQ(tiles.size(), 2u) << "one tile per camera";
    for (size_t i = 0; i < shown.size(); ++i) {
        ASSERT_TRUE(shown[i].has_value()) << "tile " << i << " does not show the simulator's picture";
        EXPECT_GT(shown[i]->frame, 0) << "tile " << i;
    }
}

#endif

} // namespace
