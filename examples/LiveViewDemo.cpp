// tarvex-demo: a small host program that drives the KZ_ functions.
//
// It finds cameras (by broadcast when asked, or at the addresses given),
// connects them by address, starts live view, shows the pictures in an X
// window when a display is there, and prints every camera's frame rate and
// frames received once a second. Each camera has a tile of its own: the
// picture keeps its aspect ratio inside it (KZ_SetVideoWindowPos) under a
// label with the camera's number, address and frame rate, drawn through the
// user-draw callback. With --simulate it first starts simulated cameras on
// loopback addresses and connects to them by address; it never broadcasts
// then. A camera that delivers no frame within a few seconds is looked at
// from outside the library, and the demo says why it is silent.
//
// It loads the library by its name, libtarvex.so.0: the build tree's copy
// through this program's run path, or the installed one.
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "CameraProbe.h"
#include "DemoWindow.h"
#include "TarvexLoader.h"
#include "camsim/Pattern.h"
#include "camsim/SimCamera.h"
#include "tarvex_version.h"

using tarvex::host::TarvexLibrary;

namespace {

// Exit codes.
enum ExitCode {
    kExitOk = 0,           // every camera delivered frames (or --help, --version)
    kExitNoFrames = 1,     // a camera delivered no frame, or none could be started or found
    kExitUsage = 2,        // a usage error
    kExitNoLibrary = 3,    // the library cannot be loaded, or lacks what was asked for
};

// A camera that has delivered nothing this long is looked into.
constexpr auto kNoFrameAfter = std::chrono::seconds(5);

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

struct Options {
    int simulate = 0;              // simulated cameras to start (0: none)
    std::vector<std::string> cameras;  // "IP" or "IP:PORT"
    bool discover = false;
    double seconds = 0;            // 0: until Ctrl-C
    double simFps = 15;
    int simWidth = 1280, simHeight = 720;
    bool window = true;
    bool help = false;
    bool version = false;
    std::string library = TarvexLibrary::DefaultPath();
};

void Usage(FILE* out)
{
    std::fprintf(out,
                 "usage: tarvex-demo [options]\n"
                 "  --simulate[=N]      start N simulated cameras (1 to %d, default 1) on loopback\n"
                 "                      and connect to them by address; nothing is broadcast\n"
                 "                      (--simulate N works too)\n"
                 "  --camera IP[:PORT]  connect the camera at this address (repeatable;\n"
                 "                      RTSP port %d unless given)\n"
                 "  --discover          broadcast a discovery on every adapter that is up and\n"
                 "                      connect what answers (not with --simulate)\n"
                 "  --seconds S         run this long (default: until Ctrl-C)\n"
                 "  --fps F             frame rate of simulated cameras (default 15, at most 120)\n"
                 "  --size WxH          picture size of simulated cameras (default 1280x720)\n"
                 "  --no-window         do not open an X window even when a display is there\n"
                 "  --library PATH      the library to load (default %s)\n"
                 "  --version           print the version and the library found, then exit\n"
                 "  -h, --help\n"
                 "exit status:\n"
                 "  0  every camera delivered frames\n"
                 "  1  a camera delivered no frame (the reason is printed), or the simulated\n"
                 "     cameras could not start, or the discovery found none\n"
                 "  2  usage error\n"
                 "  3  the library cannot be loaded, or lacks a function this needs\n",
                 MAX_CAMERAS, int(RTSP_DEFAULT_PORT), TarvexLibrary::DefaultPath().c_str());
}

// A whole decimal number in [min, max], nothing else around it.
std::optional<long> WholeNumber(std::string_view text, long min, long max)
{
    long value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || p != end || value < min || value > max)
        return std::nullopt;
    return value;
}

// A decimal number such as 15 or 2.5 in (0, max], nothing else around it.
std::optional<double> PositiveNumber(std::string_view text, double max)
{
    double value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (text.empty() || ec != std::errc() || p != end || !std::isfinite(value) || value <= 0 || value > max)
        return std::nullopt;
    return value;
}

struct Target {
    uint32_t ip = 0;  // network byte order, as the KZ_ functions take it
    uint16_t port = RTSP_DEFAULT_PORT;
    std::string text;  // the dotted address
};

// "IP" or "IP:PORT", the port a whole number from 1 to 65535.
std::optional<Target> ParseTarget(const std::string& spec)
{
    Target t;
    std::string host = spec;
    const size_t colon = spec.find(':');
    if (colon != std::string::npos) {
        host = spec.substr(0, colon);
        auto port = WholeNumber(std::string_view(spec).substr(colon + 1), 1, 65535);
        if (!port)
            return std::nullopt;
        t.port = uint16_t(*port);
    }
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) != 1)
        return std::nullopt;
    t.ip = a.s_addr;
    t.text = host;
    return t;
}

bool Fail(const char* format, const std::string& what)
{
    std::fprintf(stderr, "tarvex-demo: ");
    std::fprintf(stderr, format, what.c_str());
    std::fprintf(stderr, "\n");
    return false;
}

// The command line, one argument at a time: "--name=value" or "--name
// value". Each option's handler takes what it needs from here.
struct ArgReader {
    int argc;
    char** argv;
    int i = 0;
    std::string name;                        // the option, without "=value"
    std::optional<std::string> inlineValue;  // what came after '='

    // The option's value: inline, or the next argument.
    std::optional<std::string> Value()
    {
        if (inlineValue)
            return inlineValue;
        if (i + 1 >= argc) {
            Fail("%s needs a value", name);
            return std::nullopt;
        }
        return std::string(argv[++i]);
    }
    // An option that takes no value.
    bool Flag() { return inlineValue ? Fail("%s takes no value", name) : true; }
    // The next argument when it is not an option.
    std::optional<std::string> OptionalValue()
    {
        if (inlineValue)
            return inlineValue;
        if (i + 1 < argc && argv[i + 1][0] != '-')
            return std::string(argv[++i]);
        return std::nullopt;
    }
};

bool ParseSimulate(ArgReader& a, Options& o)
{
    o.simulate = 1;
    const std::optional<std::string> count = a.OptionalValue();
    if (!count)
        return true;
    const auto n = WholeNumber(*count, 1, MAX_CAMERAS);
    o.simulate = n ? int(*n) : 0;
    return n ? true : Fail(("--simulate takes 1 to " + std::to_string(MAX_CAMERAS) + " cameras, not '%s'").c_str(),
                           *count);
}

bool ParseCamera(ArgReader& a, Options& o)
{
    const auto v = a.Value();
    if (!v)
        return false;
    if (!ParseTarget(*v))
        return Fail("--camera wants IP or IP:PORT (port 1-65535), not '%s'", *v);
    o.cameras.push_back(*v);
    return true;
}

// A positive number option into *out, at most max.
bool ParsePositive(ArgReader& a, double max, const char* what, double* out)
{
    const auto v = a.Value();
    if (!v)
        return false;
    const auto n = PositiveNumber(*v, max);
    if (!n)
        return Fail(what, *v);
    *out = *n;
    return true;
}

bool ParseSeconds(ArgReader& a, Options& o)
{
    return ParsePositive(a, 1e7, "--seconds wants a number of seconds above 0, not '%s'", &o.seconds);
}

bool ParseFps(ArgReader& a, Options& o)
{
    return ParsePositive(a, 120, "--fps wants a frame rate above 0 and at most 120, not '%s'", &o.simFps);
}

bool ParseSize(ArgReader& a, Options& o)
{
    using tarvex::camsim::kPatternMinHeight;
    using tarvex::camsim::kPatternMinWidth;
    const auto v = a.Value();
    if (!v)
        return false;
    const size_t x = v->find('x');
    const std::string_view text(*v);
    const auto w = x != std::string::npos ? WholeNumber(text.substr(0, x), kPatternMinWidth, 3840) : std::nullopt;
    const auto h = x != std::string::npos ? WholeNumber(text.substr(x + 1), kPatternMinHeight, 2160) : std::nullopt;
    if (!w || !h)
        return Fail(("--size wants WxH from " + std::to_string(kPatternMinWidth) + "x" +
                     std::to_string(kPatternMinHeight) + " to 3840x2160, not '%s'")
                        .c_str(),
                    *v);
    o.simWidth = int(*w);
    o.simHeight = int(*h);
    return true;
}

bool ParseLibrary(ArgReader& a, Options& o)
{
    const auto v = a.Value();
    if (!v)
        return false;
    if (v->empty())
        return Fail("--library wants a path%s", "");
    o.library = *v;
    return true;
}

// The flags: each sets one field.
template <bool Options::*field, bool value = true>
bool SetFlag(ArgReader& a, Options& o)
{
    o.*field = value;
    return a.Flag();
}

struct OptionHandler {
    const char* name;
    bool (*parse)(ArgReader&, Options&);
};

constexpr OptionHandler kOptionHandlers[] = {
    {"-h", SetFlag<&Options::help>},
    {"--help", SetFlag<&Options::help>},
    {"--version", SetFlag<&Options::version>},
    {"--simulate", ParseSimulate},
    {"--camera", ParseCamera},
    {"--discover", SetFlag<&Options::discover>},
    {"--seconds", ParseSeconds},
    {"--fps", ParseFps},
    {"--size", ParseSize},
    {"--no-window", SetFlag<&Options::window, false>},
    {"--library", ParseLibrary},
};

// Splits "--name=value" into the reader's name and inline value.
void SplitInlineValue(ArgReader& a)
{
    a.name = a.argv[a.i];
    a.inlineValue.reset();
    if (a.name.rfind("--", 0) != 0)
        return;
    const size_t eq = a.name.find('=');
    if (eq != std::string::npos) {
        a.inlineValue = a.name.substr(eq + 1);
        a.name = a.name.substr(0, eq);
    }
}

// The options that do not go together, or a run with nothing to connect.
bool CheckCombination(const Options& o)
{
    if (o.help || o.version)
        return true;
    if (o.simulate && o.discover)
        return Fail("--simulate connects by address; it never broadcasts%s", "");
    if (!o.simulate && !o.discover && o.cameras.empty())
        return Fail("say --simulate, --camera IP or --discover%s", "");
    return true;
}

// Parses the command line; nullopt (after a message) on a usage error.
std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options o;
    ArgReader reader{argc, argv, 1, {}, std::nullopt};
    for (reader.i = 1; reader.i < argc; ++reader.i) {
        SplitInlineValue(reader);
        const OptionHandler* handler = nullptr;
        for (const OptionHandler& h : kOptionHandlers)
            if (reader.name == h.name)
                handler = &h;
        if (!handler) {
            Fail("unknown option %s", argv[reader.i]);
            return std::nullopt;
        }
        if (!handler->parse(reader, o))
            return std::nullopt;
    }
    if (!CheckCombination(o))
        return std::nullopt;
    return o;
}

std::string IpText(uint32_t ip)
{
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = ip;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// Where a camera's picture goes in its tile, shared by the main thread
// (which changes the layout when the window is resized) and the camera's
// callbacks on its receive thread (which place each picture by it).
struct TileLayout {
    TileRect strip, area;  // tile coordinates
    TileRect picture;      // where the picture went, inside area
    uint32_t shownW = 0, shownH = 0;  // the picture size it was placed for
    bool changed = false;       // area changed: place the picture again
    bool clearMargins = false;  // paint the area around the picture black
};

// One camera as the demo shows it. The callbacks run on the camera's
// receive thread; the main thread reads the counters and writes the frame
// rate and the layout.
struct CameraView {
    int index = 0;
    const TarvexLibrary* lib = nullptr;
    Target target;
    bool simulated = false;
    bool hasTile = false;

    std::atomic<uint64_t> frames{0};
    std::atomic<uint32_t> width{0}, height{0};
    std::atomic<bool> readPattern{false};   // main thread asks for one pattern read
    std::atomic<int> lastPattern{-1};       // frame number read from the picture
    std::atomic<float> fps{0};              // the library's measure, once a second

    // Never held while calling into the library from the main thread: the
    // callbacks take it inside the camera's frame lock.
    std::mutex layoutLock;
    TileLayout layout;
};

// On the receive thread, inside the camera's frame lock: a picture of a new
// size, or a new tile size, is fitted into the tile before the library draws
// it (the destination stays until it is set again).
void PlacePicture(CameraView& c, uint32_t width, uint32_t height)
{
    TileRect picture;
    {
        std::lock_guard<std::mutex> lock(c.layoutLock);
        TileLayout& l = c.layout;
        if (!l.changed && width == l.shownW && height == l.shownH)
            return;
        l.changed = false;
        l.shownW = width;
        l.shownH = height;
        l.picture = FitPicture(l.area, int(width), int(height));
        l.clearMargins = true;
        picture = l.picture;
    }
    c.lib->KZ_SetVideoWindowPos(c.index, picture.x, picture.y, picture.width, picture.height);
}

void OnFrame(uint8_t* image, FrameInfo* info, void* user)
{
    auto* c = static_cast<CameraView*>(user);
    c->frames.fetch_add(1, std::memory_order_relaxed);
    if (!info)
        return;
    c->width = info->width;
    c->height = info->height;
    if (c->hasTile)
        PlacePicture(*c, info->width, info->height);
    if (c->simulated && image && info->bitsPerPixel == 24 && c->readPattern.exchange(false)) {
        auto code = tarvex::camsim::ReadPattern(image, int(info->width), int(info->height), size_t(info->width) * 3);
        c->lastPattern = code ? int(code->frame) : -2;
    }
}

void OnUserDraw(HDC dc, int, void* user)
{
    auto* c = static_cast<CameraView*>(user);
    char label[96];
    std::snprintf(label, sizeof label, "camera %d   %s:%u   %.1f fps", c->index, c->target.text.c_str(),
                  unsigned(c->target.port), double(c->fps.load(std::memory_order_relaxed)));
    TileOverlay overlay;
    overlay.label = label;
    {
        std::lock_guard<std::mutex> lock(c->layoutLock);
        overlay.strip = c->layout.strip;
        overlay.area = c->layout.area;
        overlay.picture = c->layout.picture;
        overlay.clearMargins = std::exchange(c->layout.clearMargins, false);
    }
    DrawTileOverlay(dc, overlay);
}

void OnWarning(int cameraIndex, int code, void*)
{
    if (code == WARN_NO_FRAME)
        std::printf("camera %d: no frame for more than 60 s\n", cameraIndex);
}

// Starts count simulated cameras on loopback addresses of their own. An
// address that another program holds is skipped.
std::vector<std::unique_ptr<tarvex::camsim::SimCamera>> StartSimulatedCameras(const Options& o)
{
    std::vector<std::unique_ptr<tarvex::camsim::SimCamera>> cams;
    // 127.0.9.x keeps clear of the camsim program's default 127.0.0.2 upward.
    for (int host = 1; host < 250 && int(cams.size()) < o.simulate; ++host) {
        tarvex::camsim::CameraConfig c;
        c.address = "127.0.9." + std::to_string(host);
        c.width = o.simWidth;
        c.height = o.simHeight;
        c.frameRate = o.simFps;
        c.serial = "DEMO" + std::to_string(host);
        c.mac[5] = uint8_t(host);
        auto cam = std::make_unique<tarvex::camsim::SimCamera>(c);
        if (!cam->Start())
            continue;
        std::printf("simulated camera %zu: rtsp://%s:%u/webcam, %dx%d at %g fps\n", cams.size(), c.address.c_str(),
                    c.rtspPort, c.width, c.height, c.frameRate);
        cams.push_back(std::move(cam));
    }
    return cams;
}

int PrintVersion(const Options& o)
{
    std::printf("tarvex-demo %s\n", TARVEX_VERSION_STRING);
    TarvexLibrary lib;
    if (!lib.Open(o.library)) {
        std::printf("library: not found (%s)\n", lib.error().c_str());
        return kExitNoLibrary;
    }
    // The name the loader found goes through the version links to the file
    // itself, whose name carries the library's own version.
    const std::string found = lib.path();
    std::string file = found;
    if (char* real = realpath(found.c_str(), nullptr)) {
        file = real;
        std::free(real);
    }
    file = file.substr(file.rfind('/') + 1);
    std::printf("library: %s (%s)\n", found.c_str(), file.c_str());
    return kExitOk;
}

// What the outside look and the library tell about a camera that delivered
// nothing.
std::string NoFrameReason(CamStatus liveStart, CameraProbe& probe)
{
    std::string reason = probe.Wait();
    if (liveStart != CAM_OK)
        reason += " (live start answered " + std::to_string(int(liveStart)) + ")";
    return reason;
}

// The window's tile layout into every view (the callbacks place the next
// picture by it).
void ApplyLayout(DemoWindow& window, std::vector<std::unique_ptr<CameraView>>& views)
{
    for (auto& v : views) {
        std::lock_guard<std::mutex> lock(v->layoutLock);
        v->layout.strip = window.LabelStrip();
        v->layout.area = window.PictureArea();
        v->layout.changed = true;
    }
}

// One run of the demo, step by step: load the library, gather the cameras,
// connect them, watch live view, then end and report.
class Demo {
public:
    explicit Demo(const Options& o) : m_o(o) {}

    int Run()
    {
        if (const int failed = LoadLibrary())
            return failed;
        if (const int failed = GatherTargets())
            return failed;
        InitCameras();
        OpenWindow();
        for (int i = 0; i < count(); ++i)
            ConnectCamera(i);
        std::fflush(stdout);
        WatchLiveView();
        ExplainSilentCameras();
        const int silent = StopCameras();
        return Report(silent);
    }

private:
    int count() const { return int(m_targets.size()); }
    CameraView& view(int i) { return *m_views[size_t(i)]; }

    // The library, with the functions this run needs.
    int LoadLibrary()
    {
        if (!m_lib.Open(m_o.library)) {
            std::fprintf(stderr, "tarvex-demo: cannot load the library: %s\n", m_lib.error().c_str());
            return kExitNoLibrary;
        }
        std::vector<std::string> needed = {"KZ_InitRes", "KZ_UnInitRes", "KZ_InitCamera", "KZ_SetFrameCallBack",
                                           "KZ_LiveStart", "KZ_LiveStop"};
        if (m_o.discover) {
            needed.push_back("KZ_BroadcastCamera");
            needed.push_back("KZ_BroadcastResult");
        }
        const auto missing = m_lib.Missing(needed);
        if (missing.empty())
            return kExitOk;
        std::fprintf(stderr, "tarvex-demo: the library lacks");
        for (auto& m : missing)
            std::fprintf(stderr, " %s", m.c_str());
        std::fprintf(stderr, "\n");
        return kExitNoLibrary;
    }

    // The cameras to connect: simulated ones, then those a discovery found
    // (camera object i takes search result i, so they come first among the
    // real ones), then the addresses given.
    int GatherTargets()
    {
        if (m_o.simulate && !StartSimulation())
            return kExitNoFrames;
        if (m_o.discover)
            Discover();
        for (const std::string& spec : m_o.cameras)
            m_targets.push_back(*ParseTarget(spec));  // checked with the options
        if (m_targets.empty()) {
            std::printf("no camera to connect\n");
            return kExitNoFrames;
        }
        if (count() > MAX_CAMERAS) {
            std::fprintf(stderr, "tarvex-demo: at most %d cameras\n", MAX_CAMERAS);
            return kExitUsage;
        }
        return kExitOk;
    }

    bool StartSimulation()
    {
        m_sims = StartSimulatedCameras(m_o);
        if (int(m_sims.size()) < m_o.simulate) {
            std::fprintf(stderr, "tarvex-demo: could only start %zu of %d simulated cameras\n", m_sims.size(),
                         m_o.simulate);
            return false;
        }
        for (auto& s : m_sims)
            m_targets.push_back(*ParseTarget(s->config().address));
        return true;
    }

    void Discover()
    {
        std::printf("searching every adapter that is up (up to 15 s an adapter)...\n");
        std::fflush(stdout);
        const CamStatus s = m_lib.KZ_BroadcastCamera();
        uint32_t found = 0;
        uint32_t addresses[MAX_SEARCH_RESULTS] = {};
        m_lib.KZ_BroadcastResult(&found, addresses);
        std::printf("search: status %d, %u camera(s)\n", int(s), found);
        for (uint32_t k = 0; k < found && k < MAX_SEARCH_RESULTS; ++k) {
            uint32_t type = 0;
            if (m_lib.KZ_BroadcastResultType)
                m_lib.KZ_BroadcastResultType(int(k), &type);
            Target t;
            t.ip = addresses[k];
            t.text = IpText(addresses[k]);
            m_targets.push_back(t);
            std::printf("  %u: %s, type %u\n", k, t.text.c_str(), type);
        }
    }

    void InitCameras()
    {
        const CamStatus s = m_lib.KZ_InitRes(count());
        std::printf("\n");  // the library leaves its buffer line open
        if (s != CAM_OK)
            std::fprintf(stderr, "tarvex-demo: KZ_InitRes(%d) gave %d\n", count(), int(s));
    }

    void OpenWindow()
    {
        std::string why = "--no-window";
        if (m_o.window)
            m_window = DemoWindow::Open(count(), &why);
        if (m_window)
            std::printf("live view in an X window\n");
        else
            std::printf("no display (%s): frames go to the callback only\n", why.c_str());
        m_tiles = m_window && m_lib.KZ_SetNewHwnd && m_lib.KZ_SetVideoWindowPos;
    }

    // Connects camera object i to its target, sets its callbacks and its
    // tile, and starts live view.
    void ConnectCamera(int i)
    {
        auto v = std::make_unique<CameraView>();
        v->index = i;
        v->lib = &m_lib;
        v->target = m_targets[size_t(i)];
        v->simulated = i < int(m_sims.size());
        // Camera object i reads search result i (empty tables unless
        // --discover): channel, type, box port rule, local adapter.
        m_lib.KZ_InitCamera(i, v->target.ip, v->target.port);
        m_lib.KZ_SetFrameCallBack(i, OnFrame, v.get());
        if (m_lib.KZ_SetWarningCallBack)
            m_lib.KZ_SetWarningCallBack(i, OnWarning, nullptr);
        if (m_tiles)
            GiveTile(*v);
        m_liveStart.push_back(m_lib.KZ_LiveStart(i));
        std::printf("camera %d: %s port %u, live start %d\n", i, v->target.text.c_str(), v->target.port,
                    int(m_liveStart.back()));
        m_views.push_back(std::move(v));
    }

    void GiveTile(CameraView& v)
    {
        v.hasTile = true;
        v.layout.strip = m_window->LabelStrip();
        v.layout.area = m_window->PictureArea();
        v.layout.picture = v.layout.area;
        m_lib.KZ_SetNewHwnd(v.index, m_window->Tile(v.index));
        m_lib.KZ_SetVideoWindowPos(v.index, v.layout.area.x, v.layout.area.y, v.layout.area.width,
                                   v.layout.area.height);
        if (m_lib.KZ_UserDrawCallBack)
            m_lib.KZ_UserDrawCallBack(v.index, OnUserDraw, &v);
    }

    // Until the time is up, Ctrl-C, the window is closed, or a camera that
    // gave no frame has been explained.
    void WatchLiveView()
    {
        signal(SIGINT, OnSignal);
        signal(SIGTERM, OnSignal);
        m_start = std::chrono::steady_clock::now();
        auto nextReport = m_start + std::chrono::seconds(1);
        m_lastFrames.assign(size_t(count()), 0);
        m_probes.resize(size_t(count()));
        while (!g_stop && !TimeIsUp()) {
            if (!FollowWindow())
                break;  // the window was closed
            if (LookIntoSilentCameras())
                break;  // said why a camera is silent: the run has failed
            const auto now = std::chrono::steady_clock::now();
            if (now >= nextReport) {
                ReportFrameRates(now);
                nextReport += std::chrono::seconds(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    bool TimeIsUp() const
    {
        return m_o.seconds > 0 &&
               std::chrono::steady_clock::now() - m_start >= std::chrono::duration<double>(m_o.seconds);
    }

    // Window events; a new size of the window goes into the tiles' layout.
    // False once the window has been closed.
    bool FollowWindow()
    {
        if (!m_window)
            return true;
        if (!m_window->Pump())
            return false;
        if (m_tiles && m_window->LayoutVersion() != m_layoutSeen) {
            m_layoutSeen = m_window->LayoutVersion();
            ApplyLayout(*m_window, m_views);
        }
        return true;
    }

    // Starts a look from outside at every camera without a frame after
    // kNoFrameAfter, and says what it found. True once one has been said.
    bool LookIntoSilentCameras()
    {
        const auto now = std::chrono::steady_clock::now();
        bool explained = false;
        for (int i = 0; i < count(); ++i) {
            CameraView& v = view(i);
            auto& probe = m_probes[size_t(i)];
            if (!probe && now - m_start >= kNoFrameAfter && v.frames.load() == 0) {
                std::printf("camera %d (%s:%u): no frame after %lld s; looking into why\n", i, v.target.text.c_str(),
                            v.target.port, static_cast<long long>(kNoFrameAfter.count()));
                probe = std::make_unique<CameraProbe>(v.target.ip, v.target.port);
            }
            if (probe && probe->done()) {
                std::printf("camera %d (%s:%u): %s\n", i, v.target.text.c_str(), v.target.port,
                            NoFrameReason(m_liveStart[size_t(i)], *probe).c_str());
                explained = true;
            }
        }
        return explained;
    }

    void ReportFrameRates(std::chrono::steady_clock::time_point now)
    {
        const double t = std::chrono::duration<double>(now - m_start).count();
        for (int i = 0; i < count(); ++i) {
            CameraView& v = view(i);
            float fps = 0;
            if (m_lib.KZ_GetCameraFrameRate)
                m_lib.KZ_GetCameraFrameRate(i, &fps);
            v.fps.store(fps, std::memory_order_relaxed);
            const uint64_t frames = v.frames.load();
            std::printf("%6.1f s  camera %d: %5.1f fps (library), %llu frames received (+%llu), %ux%u", t, i,
                        double(fps), static_cast<unsigned long long>(frames),
                        static_cast<unsigned long long>(frames - m_lastFrames[size_t(i)]), v.width.load(),
                        v.height.load());
            if (v.simulated)
                ReportPattern(v);
            std::printf("\n");
            m_lastFrames[size_t(i)] = frames;
        }
        std::fflush(stdout);
    }

    // The frame number read back from a simulated camera's picture, and a
    // request for the next read.
    static void ReportPattern(CameraView& v)
    {
        const int p = v.lastPattern.load();
        if (p >= 0)
            std::printf(", picture #%d", p);
        else if (p == -2)
            std::printf(", picture unreadable");
        v.readPattern = true;
    }

    // Cameras that delivered nothing are looked into while the library still
    // has them live; those the run was too short for, all at once now.
    void ExplainSilentCameras()
    {
        m_reasons.assign(size_t(count()), std::string());
        for (int i = 0; i < count(); ++i)
            if (view(i).frames.load() == 0 && !m_probes[size_t(i)])
                m_probes[size_t(i)] = std::make_unique<CameraProbe>(m_targets[size_t(i)].ip, m_targets[size_t(i)].port);
        for (int i = 0; i < count(); ++i)
            if (view(i).frames.load() == 0)
                m_reasons[size_t(i)] = NoFrameReason(m_liveStart[size_t(i)], *m_probes[size_t(i)]);
    }

    // Ends live view and the library; the number of cameras without a frame.
    int StopCameras()
    {
        int silent = 0;
        for (int i = 0; i < count(); ++i) {
            m_lib.KZ_LiveStop(i);
            const uint64_t frames = view(i).frames.load();
            std::printf("camera %d: %llu frames received in all\n", i, static_cast<unsigned long long>(frames));
            silent += frames == 0;
        }
        if (m_tiles)
            for (int i = 0; i < count(); ++i) {
                if (m_lib.KZ_UserDrawCallBack)
                    m_lib.KZ_UserDrawCallBack(i, nullptr, nullptr);
                m_lib.KZ_SetNewHwnd(i, nullptr);
            }
        m_lib.KZ_UnInitRes();
        m_window.reset();
        for (auto& sim : m_sims) {
            std::printf("simulated camera at %s sent %u frames\n", sim->config().address.c_str(), sim->framesSent());
            sim->Stop();
        }
        return silent;
    }

    int Report(int silent)
    {
        if (silent == 0) {
            std::printf("ok: every camera delivered frames\n");
            return kExitOk;
        }
        std::fflush(stdout);
        for (int i = 0; i < count(); ++i)
            if (!m_reasons[size_t(i)].empty())
                std::fprintf(stderr, "FAILED: camera %d (%s:%u) delivered no frame: %s\n", i,
                             m_targets[size_t(i)].text.c_str(), m_targets[size_t(i)].port,
                             m_reasons[size_t(i)].c_str());
        return kExitNoFrames;
    }

    const Options& m_o;
    TarvexLibrary m_lib;
    std::vector<std::unique_ptr<tarvex::camsim::SimCamera>> m_sims;
    std::vector<Target> m_targets;
    std::unique_ptr<DemoWindow> m_window;
    bool m_tiles = false;
    int m_layoutSeen = 0;
    std::vector<std::unique_ptr<CameraView>> m_views;
    std::vector<CamStatus> m_liveStart;
    std::chrono::steady_clock::time_point m_start;
    std::vector<uint64_t> m_lastFrames;
    std::vector<std::unique_ptr<CameraProbe>> m_probes;
    std::vector<std::string> m_reasons;
};

} // namespace

int main(int argc, char** argv)
{
    auto options = ParseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "(tarvex-demo --help lists the options)\n");
        return kExitUsage;
    }
    if (options->help) {
        Usage(stdout);
        return kExitOk;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (options->version)
        return PrintVersion(*options);
    return Demo(*options).Run();
}
