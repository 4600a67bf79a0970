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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NetworkLabTest.h"
#include "camsim/Pattern.h"
#include "tarvex_version.h"

// After everything else: Xlib's macros would clash with GoogleTest's names.
#ifdef TARVEX_E2E_HAS_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

extern char** environ;

namespace {

struct Outcome {
    int exitCode = -1;
    std::string output;  // standard output, then standard error
    std::string out, err;
    double seconds = 0;  // from start to exit
};

// A started demo process; its standard output and error come through out
// and err.
struct DemoProcess {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    bool started = false;  // false: the namespace could not be made
    std::chrono::steady_clock::time_point startedAt;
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

    int out[2], err[2];
    if (pipe(out) != 0)
        return d;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return d;
    }
    d.startedAt = std::chrono::steady_clock::now();
    d.pid = fork();
    if (d.pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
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
    close(err[1]);
    d.out = out[0];
    d.err = err[0];
    d.started = true;
    return d;
}

// Reads the demo's output until it has closed both streams and waits for
// it; a demo still running after limit is killed (and says so).
Outcome FinishDemo(DemoProcess& d, bool* started, std::chrono::seconds limit = std::chrono::seconds(100))
{
    Outcome o;
    const auto deadline = d.startedAt + limit;
    pollfd streams[2] = {{d.out, POLLIN, 0}, {d.err, POLLIN, 0}};
    std::string* text[2] = {&o.out, &o.err};
    bool killed = false;
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !killed) {
            kill(d.pid, SIGKILL);
            killed = true;
        }
        if (poll(streams, 2, killed ? 1000 : int(std::max<int64_t>(1, left.count()))) < 0 && errno != EINTR)
            break;
        for (int k = 0; k < 2; ++k) {
            if (streams[k].fd < 0 || !(streams[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = read(streams[k].fd, buf, sizeof buf);
            if (n > 0) {
                text[k]->append(buf, size_t(n));
            } else {
                close(streams[k].fd);
                streams[k].fd = -1;
            }
        }
    }
    int status = 0;
    waitpid(d.pid, &status, 0);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - d.startedAt).count();
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.output = o.out + o.err;
    if (killed)
        o.output += "\n[still running after " + std::to_string(limit.count()) + " s: killed]\n";
    else if (WIFSIGNALED(status))
        o.output += "\n[killed by signal " + std::to_string(WTERMSIG(status)) + "]\n";
    *started = o.exitCode != 125;
    return o;
}

// Why the demo cannot run in a network namespace of its own here, or "".
std::string IsolationMissing()
{
    if (geteuid() != 0)
        return "needs root for a network namespace";
    if (std::system("ip -V >/dev/null 2>&1") != 0)
        return "needs the ip command (iproute2)";
    return "";
}

#define SKIP_UNLESS_ISOLATED()                                           \
    if (const std::string missing = IsolationMissing(); !missing.empty()) \
    GTEST_SKIP() << missing

Outcome RunDemo(const std::vector<std::string>& args, bool isolated, bool* started)
{
    DemoProcess d = StartDemo(args, isolated);
    if (d.pid < 0)
        return {};
    return FinishDemo(d, started);
}

TEST(DemoProgram, SimulatedCamerasDeliverFramesWithoutLeavingLoopback)
{
    SKIP_UNLESS_ISOLATED();
    bool started = false;
    const Outcome o = RunDemo({"--simulate", "2", "--seconds", "3", "--no-window", "--size", "640x360"}, true, &started);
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

// A camera that delivers nothing is named with the reason the demo can see,
// one per way of failing, on standard error, and the run fails at once
// after that: without --seconds it does not wait to be stopped.
TEST_F(DemoProgramLab, SaysWhyACameraDeliversNothing)
{
    tarvex::camsim::CameraConfig config;
    config.width = 320;
    config.height = 180;
    tarvex::camsim::SimCamera* silent = lab.AddCamera(0, config);
    ASSERT_NE(silent, nullptr) << lab.error();
    silent->SetRtspSilent(true);
    tarvex::camsim::SimCamera* noRtp = lab.AddCamera(0, config);
    ASSERT_NE(noRtp, nullptr) << lab.error();
    noRtp->SetStopSending(true);
    tarvex::camsim::SimCamera* playRefused = lab.AddCamera(0, config);
    ASSERT_NE(playRefused, nullptr) << lab.error();
    playRefused->SetRtspStatus("PLAY", 456);
    // Frames that come but are no JPEG any decoder reads.
    tarvex::camsim::SimCamera* undecodable = lab.AddCamera(0, config);
    ASSERT_NE(undecodable, nullptr) << lab.error();
    undecodable->SetFrameProvider([](uint32_t, uint8_t) {
        std::vector<uint8_t> broken(3000, 0x55);
        broken[0] = 0xFF;
        broken[1] = 0xD8;
        return broken;
    });
    const std::string silentAt = silent->config().address;
    const std::string noRtpAt = noRtp->config().address;
    const std::string playRefusedAt = playRefused->config().address;
    const std::string undecodableAt = undecodable->config().address;
    // A port nothing listens on, and an address of the subnet no host has.
    const std::string refusedAt = noRtpAt + ":9";
    const std::string nobodyAt = silentAt.substr(0, silentAt.rfind('.')) + ".200";

    DemoProcess demo = StartDemo({"--camera", silentAt, "--camera", noRtpAt, "--camera", refusedAt, "--camera",
                                  nobodyAt, "--camera", playRefusedAt, "--camera", undecodableAt, "--no-window"},
                                 false, "", lab.libraryNamespace());
    ASSERT_GT(demo.pid, 0);
    bool started = false;
    const Outcome o = FinishDemo(demo, &started, std::chrono::seconds(90));
    ASSERT_TRUE(started) << "cannot enter " << lab.libraryNamespace();
    EXPECT_EQ(o.exitCode, 1) << o.output;
    const struct {
        std::string camera;
        const char* reason;
        const char* notSaid = "no frame decodes";  // a reason of another way of failing
    } expected[] = {
        {"camera 0 (" + silentAt + ":8554) delivered no frame", "no answer to DESCRIBE"},
        {"camera 1 (" + noRtpAt + ":8554) delivered no frame", "no RTP arrives"},
        {"camera 2 (" + refusedAt + ") delivered no frame", "was refused"},
        {"camera 3 (" + nobodyAt + ":8554) delivered no frame", "does not answer"},
        {"camera 4 (" + playRefusedAt + ":8554) delivered no frame", "PLAY refused (456 Header Field Not Valid"},
        {"camera 5 (" + undecodableAt + ":8554) delivered no frame", "RTP arrives but no frame decodes", "no RTP"},
    };
    for (const auto& e : expected) {
        const size_t at = o.err.find("FAILED: " + e.camera);
        ASSERT_NE(at, std::string::npos) << e.camera << " on standard error\n" << o.output;
        const std::string line = o.err.substr(at, o.err.find('\n', at) - at);
        EXPECT_NE(line.find(e.reason), std::string::npos) << line;
        EXPECT_EQ(line.find(e.notSaid), std::string::npos) << line;
    }
    EXPECT_EQ(o.out.find("FAILED"), std::string::npos) << "FAILED lines go to standard error only\n" << o.out;
    // Said while running too, not only at the end.
    EXPECT_NE(o.output.find("camera 2 (" + refusedAt + "): no frame after"), std::string::npos) << o.output;
}

// Without a window the demo says why: no DISPLAY, or the one it could not
// open, named.
TEST(DemoProgram, SaysWhichDisplayItCouldNotOpen)
{
    SKIP_UNLESS_ISOLATED();
    // A display number with no server: no socket file (and, in the demo's
    // fresh network namespace, no abstract socket either).
    int number = 4242;
    while (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0)
        ++number;
    const std::string absent = ":" + std::to_string(number);
    const struct {
        std::string display;
        std::string said;
    } cases[] = {
        {"", "no display (DISPLAY is not set)"},
        {absent, "no display (cannot open DISPLAY=" + absent + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("DISPLAY=" + c.display);
        DemoProcess demo = StartDemo({"--simulate", "--seconds", "1", "--size", "320x180"}, true, c.display);
        ASSERT_GT(demo.pid, 0);
        bool started = false;
        const Outcome o = FinishDemo(demo, &started);
        if (!started)
            GTEST_SKIP() << "cannot make a network namespace";
        EXPECT_EQ(o.exitCode, 0) << o.output;
        EXPECT_NE(o.out.find(c.said), std::string::npos) << o.output;
    }
}

// Every value is wholly what it says or a usage error: nothing is taken as
// something else (a port read up to its first non-digit, a count that is
// not one, a run that never ends).
TEST(DemoProgram, UsageErrors)
{
    const std::vector<std::vector<std::string>> cases = {
        {},                                // nothing to connect
        {"--simulate", "--discover"},      // --simulate never broadcasts
        {"--simulate=0"},
        {"--simulate=26"},
        {"--simulate", "x"},
        {"--simulate=4x"},
        {"--simulate", "2", "x"},
        {"--camera", "not-an-address"},
        {"--camera", "10.0.0.1:70000"},
        {"--camera", "127.0.0.1:80x"},
        {"--camera", "127.0.0.1:"},
        {"--camera", "127.0.0.1:0"},
        {"--camera", "127.0.0.1:+80"},
        {"--simulate", "--seconds", "abc"},
        {"--simulate", "--seconds", "10s"},
        {"--simulate", "--seconds", "0"},
        {"--simulate", "--seconds", "-3"},
        {"--simulate", "--seconds", "nan"},
        {"--simulate", "--seconds"},
        {"--simulate", "--fps", "inf"},
        {"--simulate", "--fps", "121"},
        {"--simulate", "--size", "8x8"},
        {"--simulate", "--size", "640x480junk"},
        {"--simulate", "--size", "640"},
        {"--simulate", "--no-window=1"},
        {"--bogus"},
    };
    for (const auto& args : cases) {
        bool started = false;
        std::string joined;
        for (auto& a : args)
            joined += a + " ";
        const Outcome o = RunDemo(args, false, &started);
        EXPECT_EQ(o.exitCode, 2) << joined << "\n" << o.output;
        EXPECT_NE(o.output.find("tarvex-demo: "), std::string::npos) << joined << ": says what is wrong";
    }
    bool started = false;
    const Outcome help = RunDemo({"--help"}, false, &started);
    EXPECT_EQ(help.exitCode, 0);
    for (const char* line : {"exit status", "  0  ", "  1  ", "  2  ", "  3  "})
        EXPECT_NE(help.output.find(line), std::string::npos) << line << "\n" << help.output;
}

// --version names this build's version and the library the loader found by
// its name through the program's run path, with the version of its file.
TEST(DemoProgram, VersionNamesTheLibraryFound)
{
    bool started = false;
    const Outcome o = RunDemo({"--version"}, false, &started);
    EXPECT_EQ(o.exitCode, 0) << o.output;
    EXPECT_NE(o.output.find(std::string("tarvex-demo ") + TARVEX_VERSION_STRING + "\n"), std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find(std::string("libtarvex.so.0 (libtarvex.so.") + TARVEX_VERSION_STRING + ")\n"),
              std::string::npos)
        << o.output;
    const Outcome missing = RunDemo({"--version", "--library", "/nonexistent/libtarvex.so.0"}, false, &started);
    EXPECT_EQ(missing.exitCode, 3) << missing.output;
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

    // A connection to the server, tried for a few seconds; null if none.
    Display* Connect() const
    {
        Display* display = nullptr;
        for (int i = 0; i < 50 && !display; ++i) {
            display = XOpenDisplay(m_name.c_str());
            if (!display)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return display;
    }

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

// The child windows of parent (the demo's tiles).
std::vector<Window> ChildrenOf(Display* display, Window parent)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(display, parent, &root, &up, &children, &count) && children)
        out.assign(children, children + count);
    if (children)
        XFree(children);
    return out;
}

// One 8-bit colour channel of an X pixel.
uint8_t Channel(unsigned long pixel, unsigned long mask)
{
    return mask ? uint8_t((pixel & mask) >> __builtin_ctzl(mask)) : 0;
}

// What a window shows, as top-down BGR.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;
    tarvex::camsim::Bgr At(int x, int y) const
    {
        const uint8_t* p = &bgr[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return {p[0], p[1], p[2]};
    }
};

std::optional<Shot> ShotOf(Display* display, Window window)
{
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(display, window, &attrs))
        return std::nullopt;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes,
                              ZPixmap);
    if (!image)
        return std::nullopt;
    Shot shot;
    shot.width = attrs.width;
    shot.height = attrs.height;
    shot.bgr.resize(size_t(attrs.width) * size_t(attrs.height) * 3);
    for (int y = 0; y < attrs.height; ++y) {
        for (int x = 0; x < attrs.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            uint8_t* out = &shot.bgr[(size_t(y) * size_t(attrs.width) + size_t(x)) * 3];
            out[0] = Channel(p, image->blue_mask);
            out[1] = Channel(p, image->green_mask);
            out[2] = Channel(p, image->red_mask);
        }
    }
    XDestroyImage(image);
    return shot;
}

bool Saturated(tarvex::camsim::Bgr c)
{
    return std::max({c.b, c.g, c.r}) - std::min({c.b, c.g, c.r}) > 150;
}

bool Near(tarvex::camsim::Bgr a, tarvex::camsim::Bgr b)
{
    return std::abs(a.b - b.b) <= 40 && std::abs(a.g - b.g) <= 40 && std::abs(a.r - b.r) <= 40;
}

// What one tile shows, found from the picture itself: the colour bars give
// the picture's place and size (bars 2 to 7 are the saturated ones).
struct TileView {
    int x = 0, y = 0, width = 0, height = 0;  // the tile inside the top window
    int picLeft = 0, picTop = 0, picWidth = 0, picHeight = 0;
    bool barsFound = false;
    bool barsInOrder = false;
    bool redIsRed = false;
    int labelPixels = 0;                 // bright pixels above the picture
    std::vector<uint8_t> labelStrip;     // the rows above the picture
    std::optional<tarvex::camsim::PatternCode> code;
};

TileView Inspect(const Shot& top, int tx, int ty, int tw, int th, int streamW, int streamH)
{
    TileView v;
    v.x = tx;
    v.y = ty;
    v.width = tw;
    v.height = th;
    int left = tw, right = -1, upper = th, lower = -1;
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x)
            if (Saturated(top.At(tx + x, ty + y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                upper = std::min(upper, y);
                lower = std::max(lower, y);
            }
    if (right < 0)
        return v;
    v.barsFound = true;
    const tarvex::camsim::PictureLayout layout = tarvex::camsim::LayoutOf(streamW, streamH);
    v.picWidth = (right - left + 1) * 7 / 6;
    v.picLeft = right + 1 - v.picWidth;
    v.picTop = upper;
    v.picHeight = (lower - upper + 1) * streamH / layout.barsHeight;

    const int barsMid = upper + (lower - upper) / 2;
    v.barsInOrder = true;
    for (size_t k = 0; k < tarvex::camsim::kColourBars.size(); ++k) {
        const int x = v.picLeft + int((2 * k + 1) * size_t(v.picWidth) / 14);
        if (!Near(top.At(tx + x, ty + barsMid), tarvex::camsim::kColourBars[k]))
            v.barsInOrder = false;
    }
    const tarvex::camsim::Bgr red = top.At(tx + v.picLeft + v.picWidth * 11 / 14, ty + barsMid);
    v.redIsRed = red.r > 200 && red.g < 60 && red.b < 60;

    for (int y = 0; y < v.picTop; ++y)
        for (int x = 0; x < tw; ++x) {
            const tarvex::camsim::Bgr c = top.At(tx + x, ty + y);
            v.labelPixels += c.r > 200 && c.g > 200 && c.b > 200;
            v.labelStrip.insert(v.labelStrip.end(), {c.b, c.g, c.r});
        }

    if (v.picLeft >= 0 && v.picTop + v.picHeight <= th && v.picWidth >= tarvex::camsim::kPatternMinWidth) {
        std::vector<uint8_t> picture;
        for (int y = 0; y < v.picHeight; ++y)
            for (int x = 0; x < v.picWidth; ++x) {
                const tarvex::camsim::Bgr c = top.At(tx + v.picLeft + x, ty + v.picTop + y);
                picture.insert(picture.end(), {c.b, c.g, c.r});
            }
        v.code = tarvex::camsim::ReadPattern(picture.data(), v.picWidth, v.picHeight, size_t(v.picWidth) * 3);
    }
    return v;
}

// The demo's window read back: one tile per camera with a gap between them;
// in each, the picture at its own aspect ratio (640 x 480 in tiles of a
// wider shape), the colour bars in the order sent with red where red is
// sent, the simulator's code, and a label above the picture that differs
// per camera.
TEST(DemoProgram, LiveViewShowsThePicturesInItsWindow)
{
    SKIP_UNLESS_ISOLATED();
    VirtualDisplay xvfb;
    if (!xvfb.Start())
        GTEST_SKIP() << "no Xvfb to show a window on";
    constexpr int kStreamW = 640, kStreamH = 480;
    DemoProcess demo = StartDemo({"--simulate=2", "--seconds", "60", "--size", "640x480"}, true, xvfb.name());
    ASSERT_GT(demo.pid, 0);

    Display* display = xvfb.Connect();
    ASSERT_NE(display, nullptr) << "cannot open " << xvfb.name() << ": the server is " << xvfb.State();

    // Read the window back until both tiles show a picture past the first
    // frame and a label, or a generous deadline passes.
    Window top = 0;
    std::vector<TileView> views;
    std::vector<int> gapColumns;  // x of every column between the two tiles
    std::optional<Shot> shot;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto ready = [&] {
        if (views.size() != 2)
            return false;
        for (const TileView& v : views)
            if (!v.code || v.code->frame == 0 || v.labelPixels == 0)
                return false;
        return true;
    };
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        views.clear();
        if (!top)
            top = FindWindow(display, DefaultRootWindow(display), "tarvex-demo");
        if (!top)
            continue;
        const std::vector<Window> tiles = ChildrenOf(display, top);
        shot = ShotOf(display, top);
        if (!shot)
            continue;
        for (Window tile : tiles) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(display, tile, &a))
                views.push_back(Inspect(*shot, a.x, a.y, a.width, a.height, kStreamW, kStreamH));
        }
    }
    XCloseDisplay(display);
    kill(demo.pid, SIGTERM);  // the demo ends its run as at the end of --seconds

    bool started = false;
    const Outcome o = FinishDemo(demo, &started);
    if (!started)
        GTEST_SKIP() << "cannot make a network namespace";
    EXPECT_EQ(o.exitCode, 0) << o.output << "\nthe X server is " << xvfb.State();
    EXPECT_NE(o.output.find("live view in an X window"), std::string::npos) << o.output;
    ASSERT_NE(top, 0u) << "no window called tarvex-demo";
    ASSERT_EQ(views.size(), 2u) << "one tile per camera";
    for (size_t i = 0; i < views.size(); ++i) {
        SCOPED_TRACE("tile " + std::to_string(i));
        const TileView& v = views[i];
        ASSERT_TRUE(v.barsFound) << "no colour bars";
        EXPECT_TRUE(v.barsInOrder);
        EXPECT_TRUE(v.redIsRed) << "red and blue swapped?";
        ASSERT_TRUE(v.code.has_value()) << "the simulator's code is not where the picture shows it";
        EXPECT_GT(v.code->frame, 0);
        // The aspect ratio kept: 4:3 in a tile that is not, centred, with
        // room for the label above it.
        EXPECT_NEAR(double(v.picWidth) / v.picHeight, double(kStreamW) / kStreamH, 0.03)
            << v.picWidth << "x" << v.picHeight;
        EXPECT_LT(v.picWidth, v.width - 20) << "the picture is not stretched over the tile";
        EXPECT_NEAR(v.picLeft, v.width - v.picLeft - v.picWidth, 2) << "centred";
        EXPECT_GT(v.picTop, 0);
        EXPECT_LE(v.picTop + v.picHeight, v.height);
        EXPECT_GT(v.labelPixels, 20) << "no label above the picture";
    }
    EXPECT_NE(views[0].labelStrip, views[1].labelStrip) << "each tile's label names its own camera";
    // A gap of the window's own colour between the tiles, all the way down.
    const TileView& a = views[0];
    const TileView& b = views[1];
    ASSERT_GE(b.x - (a.x + a.width), 2) << "the tiles touch";
    const tarvex::camsim::Bgr gap = shot->At(a.x + a.width, a.y);
    for (int x = a.x + a.width; x < b.x; ++x)
        for (int y = a.y; y < a.y + a.height; ++y) {
            const tarvex::camsim::Bgr c = shot->At(x, y);
            ASSERT_TRUE(c.b == gap.b && c.g == gap.g && c.r == gap.r) << "at " << x << "," << y;
        }
    EXPECT_FALSE(Near(gap, {0, 0, 0})) << "the gap shows against the tiles' black";
}

// The window can be resized: the tiles follow it, and the picture is
// fitted into the new tile at its own aspect ratio.
TEST(DemoProgram, TilesFollowTheResizedWindow)
{
    SKIP_UNLESS_ISOLATED();
    VirtualDisplay xvfb;
    if (!xvfb.Start())
        GTEST_SKIP() << "no Xvfb to show a window on";
    constexpr int kStreamW = 640, kStreamH = 360;
    DemoProcess demo = StartDemo({"--simulate=1", "--seconds", "60", "--size", "640x360"}, true, xvfb.name());
    ASSERT_GT(demo.pid, 0);
    Display* display = xvfb.Connect();
    ASSERT_NE(display, nullptr) << "cannot open " << xvfb.name() << ": the server is " << xvfb.State();

    // The one tile and what it shows, once the window is there.
    Window top = 0;
    auto look = [&]() -> std::optional<TileView> {
        if (!top)
            top = FindWindow(display, DefaultRootWindow(display), "tarvex-demo");
        const std::vector<Window> tiles = top ? ChildrenOf(display, top) : std::vector<Window>{};
        if (tiles.size() != 1)
            return std::nullopt;
        const Window tile = tiles[0];
        XWindowAttributes a{};
        const std::optional<Shot> shot = ShotOf(display, top);
        if (!shot || !XGetWindowAttributes(display, tile, &a))
            return std::nullopt;
        return Inspect(*shot, a.x, a.y, a.width, a.height, kStreamW, kStreamH);
    };
    // Waits until the tile is width x height (any size for 0) and shows a
    // picture; the last look.
    auto waitFor = [&](int width, int height) {
        std::optional<TileView> v;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            v = look();
            if (v && v->barsFound && v->code && (width == 0 || (v->width == width && v->height == height)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return v;
    };

    const std::optional<TileView> before = waitFor(0, 0);
    ASSERT_TRUE(before && before->barsFound) << "no picture in the window";
    // Smaller and of another shape: 500 x 400, so the picture is now held
    // by the tile's width.
    constexpr int kGap = 6;
    XResizeWindow(display, top, 500, 400);
    XSync(display, False);
    const std::optional<TileView> after = waitFor(500 - 2 * kGap, 400 - 2 * kGap);
    XCloseDisplay(display);
    kill(demo.pid, SIGTERM);
    bool started = false;
    const Outcome o = FinishDemo(demo, &started);
    if (!started)
        GTEST_SKIP() << "cannot make a network namespace";
    EXPECT_EQ(o.exitCode, 0) << o.output;
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->width, 500 - 2 * kGap) << "the tile follows the window";
    EXPECT_EQ(after->height, 400 - 2 * kGap);
    ASSERT_TRUE(after->barsFound);
    EXPECT_LT(after->picWidth, before->picWidth) << "the picture follows the tile";
    EXPECT_NEAR(after->picWidth, after->width, 4) << "held by the tile's width";
    EXPECT_NEAR(double(after->picWidth) / after->picHeight, double(kStreamW) / kStreamH, 0.05)
        << after->picWidth << "x" << after->picHeight;
}

#endif

} // namespace
