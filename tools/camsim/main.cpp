// tarvex-camsim: runs one or more simulated cameras until Ctrl-C or SIGTERM.
#include <arpa/inet.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camsim/SimCamera.h"

using tarvex::camsim::CameraConfig;
using tarvex::camsim::SimCamera;

namespace {

void Usage()
{
    std::printf(
        "usage: tarvex-camsim [options]\n"
        "  -n, --count N        number of cameras (default 1), on 127.0.0.2 upward\n"
        "  -a, --address IP     address of a camera (repeat for several; overrides --count)\n"
        "  -m, --model NAME     model name in the discovery answer (default PDRN-SIM)\n"
        "  -f, --fps RATE       frame rate (default 25)\n"
        "  -s, --size WxH       frame size (default 640x360)\n"
        "  -p, --port PORT      RTSP port (default 8554)\n"
        "      --broadcast      bind GVCP to 0.0.0.0 to hear discovery broadcasts\n"
        "                       (one camera only, on a host or namespace of its own)\n"
        "      --file PATH=LOCAL serve the local file under the remote path\n"
        "      --announce       announce every --file each time the library switches\n"
        "                       file reception on\n"
        "  -h, --help\n");
}

bool ReadFile(const char* path, std::vector<uint8_t>& out)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    CameraConfig base;
    int count = 1;
    std::vector<std::string> addresses;
    std::vector<std::pair<std::string, std::string>> files;
    bool announce = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tarvex-camsim: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            Usage();
            return 0;
        } else if (arg == "-n" || arg == "--count") {
            count = std::atoi(value());
        } else if (arg == "-a" || arg == "--address") {
            addresses.push_back(value());
        } else if (arg == "-m" || arg == "--model") {
            base.modelName = value();
        } else if (arg == "-f" || arg == "--fps") {
            base.frameRate = std::atof(value());
        } else if (arg == "-s" || arg == "--size") {
            if (std::sscanf(value(), "%dx%d", &base.width, &base.height) != 2) {
                std::fprintf(stderr, "tarvex-camsim: size must be WxH\n");
                return 2;
            }
        } else if (arg == "-p" || arg == "--port") {
            base.rtspPort = uint16_t(std::atoi(value()));
        } else if (arg == "--broadcast") {
            base.gvcpBindAny = true;
        } else if (arg == "--announce") {
            announce = true;
        } else if (arg == "--file") {
            const std::string spec = value();
            const size_t eq = spec.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "tarvex-camsim: --file wants REMOTE=LOCAL\n");
                return 2;
            }
            files.push_back({spec.substr(0, eq), spec.substr(eq + 1)});
        } else {
            std::fprintf(stderr, "tarvex-camsim: unknown option %s\n", arg.c_str());
            Usage();
            return 2;
        }
    }
    if (base.frameRate <= 0 || base.width < 32 || base.height < 16 || count < 1 || count > 250) {
        std::fprintf(stderr, "tarvex-camsim: bad frame rate, size or count\n");
        return 2;
    }
    if (addresses.empty())
        for (int k = 0; k < count; ++k)
            addresses.push_back("127.0.0." + std::to_string(2 + k));

    // Block the stop signals before any thread starts, then wait for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::vector<std::unique_ptr<SimCamera>> cameras;
    for (size_t k = 0; k < addresses.size(); ++k) {
        CameraConfig c = base;
        c.address = addresses[k];
        c.mac[5] = uint8_t(2 + k);
        c.serial = "SIM" + std::to_string(10000 + k);
        in_addr a{};
        if (inet_pton(AF_INET, c.address.c_str(), &a) != 1) {
            std::fprintf(stderr, "tarvex-camsim: bad address %s\n", c.address.c_str());
            return 2;
        }
        auto cam = std::make_unique<SimCamera>(c);
        for (auto& [remote, local] : files) {
            std::vector<uint8_t> data;
            if (!ReadFile(local.c_str(), data)) {
                std::fprintf(stderr, "tarvex-camsim: cannot read %s\n", local.c_str());
                return 1;
            }
            cam->AddFile(remote, std::move(data));
        }
        if (!cam->Start()) {
            std::fprintf(stderr, "tarvex-camsim: %s\n", cam->error().c_str());
            return 1;
        }
        std::printf("camera %zu: %s model %s: gvcp udp %u, rtsp://%s:%u/webcam (%dx%d @ %g fps), files tcp %u\n", k,
                    c.address.c_str(), c.modelName.c_str(), c.gvcpPort, c.address.c_str(), c.rtspPort, c.width,
                    c.height, c.frameRate, c.filePort);
        cameras.push_back(std::move(cam));
    }
    std::printf("serving; Ctrl-C stops\n");
    std::fflush(stdout);

    int sig = 0;
    if (!announce) {
        sigwait(&stopSignals, &sig);
    } else {
        // Looks at every camera's file-reception switch ten times a second
        // and announces the files when it goes on.
        std::vector<bool> receiving(cameras.size(), false);
        uint8_t seq = 0;
        const timespec pause{0, 100 * 1000 * 1000};
        while ((sig = sigtimedwait(&stopSignals, nullptr, &pause)) < 0) {
            for (size_t k = 0; k < cameras.size(); ++k) {
                const bool on = cameras[k]->fileReceiveEnabled();
                if (on && !receiving[k])
                    for (auto& file : files)
                        cameras[k]->AnnounceFile(file.first, ++seq);
                receiving[k] = on;
            }
        }
    }
    for (auto& cam : cameras)
        cam->Stop();
    std::printf("stopped (%s)\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
    return 0;
}
