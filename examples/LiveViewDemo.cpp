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

// Parses the command line; nullopt (after a message) on a usage error.
std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 >= argc) {
                Fail("%s needs a value", arg);
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        auto flag = [&]() {
            return inlineValue ? Fail("%s takes no value", arg) : true;
        };
        bool ok = true;
        if (arg == "-h" || arg == "--help") {
            ok = flag();
            o.help = true;
        } else if (arg == "--version") {
            ok = flag();
            o.version = true;
        } else if (arg == "--simulate") {
            // The count as --simulate=N, or as the next argument when that is
            // not an option.
            std::optional<std::string> count = inlineValue;
            if (!count && i + 1 < argc && argv[i + 1][0] != '-')
                count = argv[++i];
            o.simulate = 1;
            if (count) {
                auto n = WholeNumber(*count, 1, MAX_CAMERAS);
                ok = n ? true : Fail(("--simulate takes 1 to " + std::to_string(MAX_CAMERAS) + " cameras, not '%s'").c_str(), *count);
                o.simulate = n ? int(*n) : 0;
            }
        } else if (arg == "--camera") {
            auto v = value();
            ok = v && (ParseTarget(*v) ? true : Fail("--camera wants IP or IP:PORT (port 1-65535), not '%s'", *v));
            if (ok)
                o.cameras.push_back(*v);
        } else if (arg == "--discover") {
            ok = flag();
            o.discover = true;
        } else if (arg == "--seconds") {
            auto v = value();
            auto n = v ? PositiveNumber(*v, 1e7) : std::nullopt;
            ok = v && (n ? true : Fail("--seconds wants a number of seconds above 0, not '%s'", *v));
            o.seconds = n.value_or(0);
        } else if (arg == "--fps") {
            auto v = value();
            auto n = v ? PositiveNumber(*v, 120) : std::nullopt;
            ok = v && (n ? true : Fail("--fps wants a frame rate above 0 and at most 120, not '%s'", *v));
            o.simFps = n.value_or(0);
        } else if (arg == "--size") {
            auto v = value();
            const size_t x = v ? v->find('x') : std::string::npos;
            auto w = x != std::string::npos ? WholeNumber(std::string_view(*v).substr(0, x),
                                                          tarvex::camsim::kPatternMinWidth, 3840)
                                            : std::nullopt;
            auto h = x != std::string::npos ? WholeNumber(std::string_view(*v).substr(x + 1),
                                                          tarvex::camsim::kPatternMinHeight, 2160)
                                            : std::nullopt;
            ok = v && (w && h ? true
                              : Fail(("--size wants WxH from " + std::to_string(tarvex::camsim::kPatternMinWidth) +
                                      "x" + std::to_string(tarvex::camsim::kPatternMinHeight) +
                                      " to 3840x2160, not '%s'")
                                         .c_str(),
                                     *v));
            if (ok) {
                o.simWidth = int(*w);
                o.simHeight = int(*h);
            }
        } else if (arg == "--no-window") {
            ok = flag();
            o.window = false;
        } else if (arg == "--library") {
            auto v = value();
            ok = v && (!v->empty() ? true : Fail("--library wants a path%s", ""));
            if (ok)
                o.library = *v;
        } else {
            ok = Fail("unknown option %s", argv[i]);
        }
        if (!ok)
            return std::nullopt;
    }
    if (o.help || o.version)
        return o;
    if (o.simulate && o.discover) {
        Fail("--simulate connects by address; it never broadcasts%s", "");
        return std::nullopt;
    }
    if (!o.simulate && !o.discover && o.cameras.empty()) {
        Fail("say --simulate, --camera IP or --discover%s", "");
        return std::nullopt;
    }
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

// One camera as the demo shows it. The callbacks run on the camera's
// receive thread; the main thread reads the counters and writes the frame
// rate.
struct CameraView {
    int index = 0;
    const TarvexLibrary* lib = nullptr;
    Target target;
    bool simulated = false;
    bool hasTile = false;
    TileRect strip, area;  // tile coordinates, fixed before live view starts

    std::atomic<uint64_t> frames{0};
    std::atomic<uint32_t> width{0}, height{0};
    std::atomic<bool> readPattern{false};   // main thread asks for one pattern read
    std::atomic<int> lastPattern{-1};       // frame number read from the picture
    std::atomic<float> fps{0};              // the library's measure, once a second

    // Receive thread only.
    uint32_t shownW = 0, shownH = 0;  // picture size the window position is for
    TileRect picture;
    bool clearMargins = false;
};

void OnFrame(uint8_t* image, FrameInfo* info, void* user)
{
    auto* c = static_cast<CameraView*>(user);
    c->frames.fetch_add(1, std::memory_order_relaxed);
    if (!info)
        return;
    c->width = info->width;
    c->height = info->height;
    // A picture of a new size: fit it into the tile before the library
    // draws it (the destination stays until it is set again).
    if (c->hasTile && (info->width != c->shownW || info->height != c->shownH)) {
        c->shownW = info->width;
        c->shownH = info->height;
        c->picture = FitPicture(c->area, int(info->width), int(info->height));
        c->lib->KZ_SetVideoWindowPos(c->index, c->picture.x, c->picture.y, c->picture.width, c->picture.height);
        c->clearMargins = true;
    }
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
    overlay.strip = c->strip;
    overlay.area = c->area;
    overlay.picture = c->picture;
    overlay.clearMargins = std::exchange(c->clearMargins, false);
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

int Run(const Options& o)
{
    TarvexLibrary lib;
    if (!lib.Open(o.library)) {
        std::fprintf(stderr, "tarvex-demo: cannot load the library: %s\n", lib.error().c_str());
        return kExitNoLibrary;
    }
    std::vector<std::string> needed = {"KZ_InitRes", "KZ_UnInitRes", "KZ_InitCamera", "KZ_SetFrameCallBack",
                                       "KZ_LiveStart", "KZ_LiveStop"};
    if (o.discover) {
        needed.push_back("KZ_BroadcastCamera");
        needed.push_back("KZ_BroadcastResult");
    }
    if (auto missing = lib.Missing(needed); !missing.empty()) {
        std::fprintf(stderr, "tarvex-demo: this build of the library has no");
        for (auto& m : missing)
            std::fprintf(stderr, " %s", m.c_str());
        std::fprintf(stderr, " yet\n");
        return kExitNoLibrary;
    }

    std::vector<std::unique_ptr<tarvex::camsim::SimCamera>> sims;
    std::vector<Target> targets;
    if (o.simulate) {
        sims = StartSimulatedCameras(o);
        if (int(sims.size()) < o.simulate) {
            std::fprintf(stderr, "tarvex-demo: could only start %zu of %d simulated cameras\n", sims.size(),
                         o.simulate);
            return kExitNoFrames;
        }
        for (auto& s : sims)
            targets.push_back(*ParseTarget(s->config().address));
    }

    // The search tables are read by KZ_InitCamera: camera object i takes
    // search result i, so the found cameras come first.
    if (o.discover) {
        std::printf("searching every adapter that is up (up to 15 s an adapter)...\n");
        std::fflush(stdout);
        const CamStatus s = lib.KZ_BroadcastCamera();
        uint32_t count = 0;
        uint32_t found[MAX_SEARCH_RESULTS] = {};
        lib.KZ_BroadcastResult(&count, found);
        std::printf("search: status %d, %u camera(s)\n", int(s), count);
        for (uint32_t k = 0; k < count && k < MAX_SEARCH_RESULTS; ++k) {
            uint32_t type = 0;
            if (lib.KZ_BroadcastResultType)
                lib.KZ_BroadcastResultType(int(k), &type);
            Target t;
            t.ip = found[k];
            t.text = IpText(found[k]);
            targets.push_back(t);
            std::printf("  %u: %s, type %u\n", k, t.text.c_str(), type);
        }
    }
    for (const std::string& spec : o.cameras)
        targets.push_back(*ParseTarget(spec));  // checked with the options
    if (targets.empty()) {
        std::printf("no camera to connect\n");
        return kExitNoFrames;
    }
    const int n = int(targets.size());
    if (n > MAX_CAMERAS) {
        std::fprintf(stderr, "tarvex-demo: at most %d cameras\n", MAX_CAMERAS);
        return kExitUsage;
    }

    CamStatus s = lib.KZ_InitRes(n);
    std::printf("\n");  // the library leaves its buffer line open
    if (s != CAM_OK)
        std::fprintf(stderr, "tarvex-demo: KZ_InitRes(%d) gave %d\n", n, int(s));

    std::unique_ptr<DemoWindow> window;
    if (o.window)
        window = DemoWindow::Open(n);
    std::printf("%s\n", window ? "live view in an X window" : "no display: frames go to the callback only");
    const bool tiles = window && lib.KZ_SetNewHwnd && lib.KZ_SetVideoWindowPos;

    std::vector<std::unique_ptr<CameraView>> views;
    std::vector<CamStatus> liveStart(size_t(n), CAM_OK);
    for (int i = 0; i < n; ++i) {
        auto view = std::make_unique<CameraView>();
        view->index = i;
        view->lib = &lib;
        view->target = targets[size_t(i)];
        view->simulated = i < int(sims.size());
        // Camera object i reads search result i (empty tables unless
        // --discover): channel, type, box port rule, local adapter.
        lib.KZ_InitCamera(i, view->target.ip, view->target.port);
        lib.KZ_SetFrameCallBack(i, OnFrame, view.get());
        if (lib.KZ_SetWarningCallBack)
            lib.KZ_SetWarningCallBack(i, OnWarning, nullptr);
        if (tiles) {
            view->hasTile = true;
            view->strip = window->LabelStrip();
            view->area = window->PictureArea();
            view->picture = view->area;
            lib.KZ_SetNewHwnd(i, window->Tile(i));
            lib.KZ_SetVideoWindowPos(i, view->area.x, view->area.y, view->area.width, view->area.height);
            if (lib.KZ_UserDrawCallBack)
                lib.KZ_UserDrawCallBack(i, OnUserDraw, view.get());
        }
        liveStart[size_t(i)] = lib.KZ_LiveStart(i);
        std::printf("camera %d: %s port %u, live start %d\n", i, view->target.text.c_str(), view->target.port,
                    int(liveStart[size_t(i)]));
        views.push_back(std::move(view));
    }
    std::fflush(stdout);

    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    const auto start = std::chrono::steady_clock::now();
    auto nextReport = start + std::chrono::seconds(1);
    std::vector<uint64_t> lastFrames(size_t(n), 0);
    std::vector<std::unique_ptr<CameraProbe>> probes(static_cast<size_t>(n));
    std::vector<bool> explained(size_t(n), false);
    while (!g_stop) {
        const auto now = std::chrono::steady_clock::now();
        if (o.seconds > 0 && now - start >= std::chrono::duration<double>(o.seconds))
            break;
        if (window && !window->Pump())
            break;  // the window was closed
        for (int i = 0; i < n; ++i) {
            CameraView& v = *views[size_t(i)];
            auto& probe = probes[size_t(i)];
            if (!probe && now - start >= kNoFrameAfter && v.frames.load() == 0) {
                std::printf("camera %d (%s:%u): no frame after %lld s; looking into why\n", i, v.target.text.c_str(),
                            v.target.port, static_cast<long long>(kNoFrameAfter.count()));
                probe = std::make_unique<CameraProbe>(v.target.ip, v.target.port);
            }
            if (probe && probe->done() && !explained[size_t(i)]) {
                explained[size_t(i)] = true;
                std::printf("camera %d (%s:%u): %s\n", i, v.target.text.c_str(), v.target.port,
                            NoFrameReason(liveStart[size_t(i)], *probe).c_str());
            }
        }
        if (now >= nextReport) {
            const double t = std::chrono::duration<double>(now - start).count();
            for (int i = 0; i < n; ++i) {
                CameraView& v = *views[size_t(i)];
                float fps = 0;
                if (lib.KZ_GetCameraFrameRate)
                    lib.KZ_GetCameraFrameRate(i, &fps);
                v.fps.store(fps, std::memory_order_relaxed);
                const uint64_t frames = v.frames.load();
                std::printf("%6.1f s  camera %d: %5.1f fps (library), %llu frames received (+%llu), %ux%u", t, i,
                            double(fps), static_cast<unsigned long long>(frames),
                            static_cast<unsigned long long>(frames - lastFrames[size_t(i)]), v.width.load(),
                            v.height.load());
                if (v.simulated) {
                    const int p = v.lastPattern.load();
                    if (p >= 0)
                        std::printf(", picture #%d", p);
                    else if (p == -2)
                        std::printf(", picture unreadable");
                    v.readPattern = true;
                }
                std::printf("\n");
                lastFrames[size_t(i)] = frames;
            }
            std::fflush(stdout);
            nextReport += std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Cameras that delivered nothing are looked into while the library still
    // has them live; those the run was too short for, all at once now.
    std::vector<std::string> reasons(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        if (views[size_t(i)]->frames.load() == 0 && !probes[size_t(i)])
            probes[size_t(i)] = std::make_unique<CameraProbe>(targets[size_t(i)].ip, targets[size_t(i)].port);
    for (int i = 0; i < n; ++i)
        if (views[size_t(i)]->frames.load() == 0)
            reasons[size_t(i)] = NoFrameReason(liveStart[size_t(i)], *probes[size_t(i)]);

    int silent = 0;
    for (int i = 0; i < n; ++i) {
        lib.KZ_LiveStop(i);
        const uint64_t frames = views[size_t(i)]->frames.load();
        std::printf("camera %d: %llu frames received in all\n", i, static_cast<unsigned long long>(frames));
        if (frames == 0)
            ++silent;
    }
    if (tiles)
        for (int i = 0; i < n; ++i) {
            if (lib.KZ_UserDrawCallBack)
                lib.KZ_UserDrawCallBack(i, nullptr, nullptr);
            lib.KZ_SetNewHwnd(i, nullptr);
        }
    lib.KZ_UnInitRes();
    window.reset();
    for (auto& sim : sims) {
        std::printf("simulated camera at %s sent %u frames\n", sim->config().address.c_str(), sim->framesSent());
        sim->Stop();
    }
    if (silent == 0) {
        std::printf("ok: every camera delivered frames\n");
        return kExitOk;
    }
    for (int i = 0; i < n; ++i)
        if (!reasons[size_t(i)].empty())
            std::printf("FAILED: camera %d (%s:%u) delivered no frame: %s\n", i, targets[size_t(i)].text.c_str(),
                        targets[size_t(i)].port, reasons[size_t(i)].c_str());
    return kExitNoFrames;
}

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
    return Run(*options);
}
