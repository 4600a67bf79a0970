// tarvex-demo: a small host program that drives the KZ_ functions.
//
// It finds cameras (by broadcast when asked, or at the addresses given),
// connects them by address, starts live view, shows the pictures in an X
// window when a display is there, and prints every camera's frame rate and
// frames received once a second. With --simulate it first starts simulated
// cameras on loopback addresses and connects to them by address; it never
// broadcasts then.
//
// Exit status: 0 when every camera delivered at least one frame, 1 when one
// did not, 2 for a usage error, 3 when the library cannot do what was asked.
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DemoWindow.h"
#include "TarvexLoader.h"
#include "camsim/Pattern.h"
#include "camsim/SimCamera.h"

using tarvex::host::TarvexLibrary;

namespace {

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
    std::string library = TarvexLibrary::DefaultPath();
};

void Usage(FILE* out)
{
    std::fprintf(out,
                 "usage: tarvex-demo [options]\n"
                 "  --simulate[=N]      start N simulated cameras (default 1) on loopback and\n"
                 "                      connect to them by address; nothing is broadcast\n"
                 "  --camera IP[:PORT]  connect the camera at this address (repeatable;\n"
                 "                      RTSP port 8554 unless given)\n"
                 "  --discover          broadcast a discovery on every adapter that is up and\n"
                 "                      connect what answers (not with --simulate)\n"
                 "  --seconds S         run this long (default: until Ctrl-C)\n"
                 "  --fps F             frame rate of simulated cameras (default 15)\n"
                 "  --size WxH          picture size of simulated cameras (default 1280x720)\n"
                 "  --no-window         do not open an X window even when a display is there\n"
                 "  --library PATH      the libtarvex.so to load (default %s)\n"
                 "  -h, --help\n",
                 TarvexLibrary::DefaultPath().c_str());
}

// Parses the command line; nullopt (after a message) on a usage error.
std::optional<Options> ParseOptions(int argc, char** argv, bool* help)
{
    Options o;
    *help = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string inlineValue;
        bool hasInline = false;
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInline = true;
            }
        }
        auto value = [&]() -> std::optional<std::string> {
            if (hasInline)
                return inlineValue;
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tarvex-demo: %s needs a value\n", arg.c_str());
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        if (arg == "-h" || arg == "--help") {
            *help = true;
            return o;
        } else if (arg == "--simulate") {
            o.simulate = hasInline ? std::atoi(inlineValue.c_str()) : 1;
            if (o.simulate < 1 || o.simulate > MAX_CAMERAS) {
                std::fprintf(stderr, "tarvex-demo: --simulate takes 1 to %d cameras\n", MAX_CAMERAS);
                return std::nullopt;
            }
        } else if (arg == "--camera") {
            auto v = value();
            if (!v)
                return std::nullopt;
            o.cameras.push_back(*v);
        } else if (arg == "--discover") {
            o.discover = true;
        } else if (arg == "--seconds") {
            auto v = value();
            if (!v)
                return std::nullopt;
            o.seconds = std::atof(v->c_str());
        } else if (arg == "--fps") {
            auto v = value();
            if (!v)
                return std::nullopt;
            o.simFps = std::atof(v->c_str());
        } else if (arg == "--size") {
            auto v = value();
            if (!v || std::sscanf(v->c_str(), "%dx%d", &o.simWidth, &o.simHeight) != 2) {
                std::fprintf(stderr, "tarvex-demo: --size wants WxH\n");
                return std::nullopt;
            }
        } else if (arg == "--no-window") {
            o.window = false;
        } else if (arg == "--library") {
            auto v = value();
            if (!v)
                return std::nullopt;
            o.library = *v;
        } else {
            std::fprintf(stderr, "tarvex-demo: unknown option %s\n", argv[i]);
            return std::nullopt;
        }
    }
    if (o.simulate && o.discover) {
        std::fprintf(stderr, "tarvex-demo: --simulate connects by address; it never broadcasts\n");
        return std::nullopt;
    }
    if (!o.simulate && !o.discover && o.cameras.empty()) {
        std::fprintf(stderr, "tarvex-demo: say --simulate, --camera IP or --discover\n");
        return std::nullopt;
    }
    if (o.simFps <= 0 || o.simFps > 120 || o.simWidth < tarvex::camsim::kPatternMinWidth ||
        o.simHeight < tarvex::camsim::kPatternMinHeight || o.simWidth > 3840 || o.simHeight > 2160 ||
        o.seconds < 0) {
        std::fprintf(stderr, "tarvex-demo: bad --fps, --size or --seconds\n");
        return std::nullopt;
    }
    return o;
}

struct Target {
    uint32_t ip = 0;  // network byte order, as the KZ_ functions take it
    uint16_t port = RTSP_DEFAULT_PORT;
    std::string text;
};

bool ParseTarget(const std::string& spec, Target* t)
{
    std::string host = spec;
    t->port = RTSP_DEFAULT_PORT;
    const size_t colon = spec.find(':');
    if (colon != std::string::npos) {
        host = spec.substr(0, colon);
        const int port = std::atoi(spec.c_str() + colon + 1);
        if (port < 1 || port > 65535)
            return false;
        t->port = uint16_t(port);
    }
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) != 1)
        return false;
    t->ip = a.s_addr;
    t->text = host;
    return true;
}

std::string IpText(uint32_t ip)
{
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = ip;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// What the frame callback of one camera counts. Written on the camera's
// receive thread, read on the main thread.
struct CameraCounters {
    std::atomic<uint64_t> frames{0};
    std::atomic<uint32_t> width{0}, height{0};
    std::atomic<bool> readPattern{false};   // main thread asks for one pattern read
    std::atomic<int> lastPattern{-1};       // frame number read from the picture
    bool simulated = false;
};

void OnFrame(uint8_t* image, FrameInfo* info, void* user)
{
    auto* c = static_cast<CameraCounters*>(user);
    c->frames.fetch_add(1, std::memory_order_relaxed);
    if (!info)
        return;
    c->width = info->width;
    c->height = info->height;
    if (c->simulated && image && info->bitsPerPixel == 24 && c->readPattern.exchange(false)) {
        auto code = tarvex::camsim::ReadPattern(image, int(info->width), int(info->height), size_t(info->width) * 3);
        c->lastPattern = code ? int(code->frame) : -2;
    }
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

int Run(const Options& o)
{
    TarvexLibrary lib;
    if (!lib.Open(o.library)) {
        std::fprintf(stderr, "tarvex-demo: cannot load the library: %s\n", lib.error().c_str());
        return 3;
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
        return 3;
    }

    std::vector<std::unique_ptr<tarvex::camsim::SimCamera>> sims;
    std::vector<Target> targets;
    if (o.simulate) {
        sims = StartSimulatedCameras(o);
        if (int(sims.size()) < o.simulate) {
            std::fprintf(stderr, "tarvex-demo: could only start %zu of %d simulated cameras\n", sims.size(),
                         o.simulate);
            return 1;
        }
        for (auto& s : sims) {
            Target t;
            ParseTarget(s->config().address, &t);
            targets.push_back(t);
        }
    }
    for (const std::string& spec : o.cameras) {
        Target t;
        if (!ParseTarget(spec, &t)) {
            std::fprintf(stderr, "tarvex-demo: bad camera address %s\n", spec.c_str());
            return 2;
        }
        targets.push_back(t);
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
        targets.clear();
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
        for (const std::string& spec : o.cameras) {
            Target t;
            if (ParseTarget(spec, &t))
                targets.push_back(t);
        }
        if (targets.empty()) {
            std::printf("no camera to connect\n");
            return 1;
        }
    }
    const int n = int(targets.size());
    if (n > MAX_CAMERAS) {
        std::fprintf(stderr, "tarvex-demo: at most %d cameras\n", MAX_CAMERAS);
        return 2;
    }

    CamStatus s = lib.KZ_InitRes(n);
    std::printf("\n");  // the library leaves its buffer line open
    if (s != CAM_OK)
        std::fprintf(stderr, "tarvex-demo: KZ_InitRes(%d) gave %d\n", n, int(s));

    std::unique_ptr<DemoWindow> window;
    if (o.window)
        window = DemoWindow::Open(n);
    std::printf("%s\n", window ? "live view in an X window" : "no display: frames go to the callback only");

    std::vector<std::unique_ptr<CameraCounters>> counters;
    for (int i = 0; i < n; ++i) {
        counters.push_back(std::make_unique<CameraCounters>());
        counters.back()->simulated = i < int(sims.size());
        // Camera object i reads search result i (empty tables unless
        // --discover): channel, type, box port rule, local adapter.
        lib.KZ_InitCamera(i, targets[i].ip, targets[i].port);
        lib.KZ_SetFrameCallBack(i, OnFrame, counters.back().get());
        if (lib.KZ_SetWarningCallBack)
            lib.KZ_SetWarningCallBack(i, OnWarning, nullptr);
        if (window && lib.KZ_SetNewHwnd) {
            lib.KZ_SetNewHwnd(i, window->Tile(i));
            if (lib.KZ_SetVideoWindowPos)
                lib.KZ_SetVideoWindowPos(i, 0, 0, window->tileWidth(), window->tileHeight());
        }
        s = lib.KZ_LiveStart(i);
        std::printf("camera %d: %s port %u, live start %d\n", i, targets[i].text.c_str(), targets[i].port, int(s));
    }
    std::fflush(stdout);

    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    const auto start = std::chrono::steady_clock::now();
    auto nextReport = start + std::chrono::seconds(1);
    std::vector<uint64_t> lastFrames(n, 0);
    while (!g_stop) {
        const auto now = std::chrono::steady_clock::now();
        if (o.seconds > 0 && now - start >= std::chrono::duration<double>(o.seconds))
            break;
        if (window && !window->Pump())
            break;  // the window was closed
        if (now >= nextReport) {
            const double t = std::chrono::duration<double>(now - start).count();
            for (int i = 0; i < n; ++i) {
                float fps = 0;
                if (lib.KZ_GetCameraFrameRate)
                    lib.KZ_GetCameraFrameRate(i, &fps);
                const uint64_t frames = counters[i]->frames.load();
                std::printf("%6.1f s  camera %d: %5.1f fps (library), %llu frames received (+%llu), %ux%u", t, i,
                            double(fps), static_cast<unsigned long long>(frames),
                            static_cast<unsigned long long>(frames - lastFrames[i]), counters[i]->width.load(),
                            counters[i]->height.load());
                if (counters[i]->simulated) {
                    const int p = counters[i]->lastPattern.load();
                    if (p >= 0)
                        std::printf(", picture #%d", p);
                    else if (p == -2)
                        std::printf(", picture unreadable");
                    counters[i]->readPattern = true;
                }
                std::printf("\n");
                lastFrames[i] = frames;
                // The first decoded frame sets the display up for its size;
                // keep the picture stretched over the tile.
                if (window && lib.KZ_SetVideoWindowPos)
                    lib.KZ_SetVideoWindowPos(i, 0, 0, window->tileWidth(), window->tileHeight());
            }
            std::fflush(stdout);
            nextReport += std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    int result = 0;
    for (int i = 0; i < n; ++i) {
        lib.KZ_LiveStop(i);
        const uint64_t frames = counters[i]->frames.load();
        std::printf("camera %d: %llu frames received in all\n", i, static_cast<unsigned long long>(frames));
        if (frames == 0)
            result = 1;
    }
    if (window && lib.KZ_SetNewHwnd)
        for (int i = 0; i < n; ++i)
            lib.KZ_SetNewHwnd(i, nullptr);
    lib.KZ_UnInitRes();
    window.reset();
    for (auto& sim : sims) {
        std::printf("simulated camera at %s sent %u frames\n", sim->config().address.c_str(), sim->framesSent());
        sim->Stop();
    }
    std::printf("%s\n", result == 0 ? "ok: every camera delivered frames" : "FAILED: a camera delivered no frame");
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    bool help = false;
    auto options = ParseOptions(argc, argv, &help);
    if (help) {
        Usage(stdout);
        return 0;
    }
    if (!options) {
        Usage(stderr);
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return Run(*options);
}
