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

namespace tarvex::camsim {
namespace {

// The defaults quoted in this text are plain words, not read from CameraConfig or Options, so a
// changed default has to be edited here too.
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

// Appends to out instead of replacing it, so the caller passes an empty vector. False means the
// file could not be opened; an empty file gives true and no bytes.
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

// What the command line asks for.
struct Options {
    // Template copied for each camera; StartCameras then overwrites the address, the last MAC byte
    // and the serial.
    CameraConfig base;
    // Generates addresses when none were given with --address; otherwise it is range-checked but
    // has no effect.
    int count = 1;
    std::vector<std::string> addresses;
    // Remote path first, local path second.
    std::vector<std::pair<std::string, std::string>> files;
    bool announce = false;
};

// An option's handler returns kGoOn, or the status the program ends with.
constexpr int kGoOn = -1;

// apply is a plain function pointer, so the lambdas in the table can capture nothing and keep
// their results in options. value is null when takesValue is false.
struct OptionHandler {
    const char* shortName;  // null: none
    const char* longName;
    bool takesValue;
    int (*apply)(Options& options, const char* value);
};

const OptionHandler kOptionHandlers[] = {
    {"-h", "--help", false, [](Options&, const char*) { Usage(); return 0; }},
    {"-n", "--count", true, [](Options& o, const char* v) { o.count = std::atoi(v); return kGoOn; }},
    {"-a", "--address", true, [](Options& o, const char* v) { o.addresses.push_back(v); return kGoOn; }},
    {"-m", "--model", true, [](Options& o, const char* v) { o.base.modelName = v; return kGoOn; }},
    {"-f", "--fps", true, [](Options& o, const char* v) { o.base.frameRate = std::atof(v); return kGoOn; }},
    {"-s", "--size", true,
     [](Options& o, const char* v) {
         // "640x360" fills both numbers and gives 2; "640" gives 1 and is refused. The minimum
         // size is checked later, in ParseOptions.
         if (std::sscanf(v, "%dx%d", &o.base.width, &o.base.height) != 2) {
             std::fprintf(stderr, "tarvex-camsim: size must be WxH\n");
             return 2;
         }
         return kGoOn;
     }},
    {"-p", "--port", true,
     [](Options& o, const char* v) { o.base.rtspPort = uint16_t(std::atoi(v)); return kGoOn; }},
    {nullptr, "--broadcast", false, [](Options& o, const char*) { o.base.gvcpBindAny = true; return kGoOn; }},
    {nullptr, "--announce", false, [](Options& o, const char*) { o.announce = true; return kGoOn; }},
    {nullptr, "--file", true,
     [](Options& o, const char* v) {
         // Splits at the first '=', so "a=b=c" serves local file "b=c" under "a": a remote path
         // cannot contain '=', a local one can.
         const std::string spec = v;
         const size_t eq = spec.find('=');
         if (eq == std::string::npos) {
             std::fprintf(stderr, "tarvex-camsim: --file wants REMOTE=LOCAL\n");
             return 2;
         }
         o.files.push_back({spec.substr(0, eq), spec.substr(eq + 1)});
         return kGoOn;
     }},
};

// Matches whole names exactly, so "--count=3" is unknown. The null test must come before the
// comparison, because a std::string cannot be compared with a null pointer.
const OptionHandler* FindOption(const std::string& arg)
{
    for (const OptionHandler& option : kOptionHandlers)
        if ((option.shortName != nullptr && arg == option.shortName) || arg == option.longName)
            return &option;
    return nullptr;
}

// Applies the command line in order: kGoOn, or the status to end with.
int ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const OptionHandler* option = FindOption(arg);
        if (option == nullptr) {
            std::fprintf(stderr, "tarvex-camsim: unknown option %s\n", arg.c_str());
            Usage();
            return 2;
        }
        const char* value = nullptr;
        if (option->takesValue) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tarvex-camsim: %s needs a value\n", arg.c_str());
                return 2;
            }
            // Takes the next argument whatever it looks like and steps past it: in "-m -a" the
            // model name becomes "-a".
            value = argv[++i];
        }
        // --help ends the program here with 0, which counts as a final status because kGoOn is -1.
        if (const int status = option->apply(options, value); status != kGoOn)
            return status;
    }
    // Checked once after the whole line is read, so option order does not matter. atoi and atof
    // give 0 for text that is not a number, so "-n abc" is refused here. The limit of 250 keeps
    // generated addresses at or below 127.0.0.251.
    if (options.base.frameRate <= 0 || options.base.width < 32 || options.base.height < 16 || options.count < 1 ||
        options.count > 250) {
        std::fprintf(stderr, "tarvex-camsim: bad frame rate, size or count\n");
        return 2;
    }
    if (options.addresses.empty())
        for (int k = 0; k < options.count; ++k)
            options.addresses.push_back("127.0.0." + std::to_string(2 + k));
    return kGoOn;
}

// Starts a camera on every address, each serving the files: kGoOn, or the
// status to end with.
int StartCameras(const Options& options, std::vector<std::unique_ptr<SimCamera>>& cameras)
{
    // On an early return, cameras started before the failure are still owned by the caller's
    // vector and are destroyed with it.
    for (size_t k = 0; k < options.addresses.size(); ++k) {
        CameraConfig c = options.base;
        c.address = options.addresses[k];
        // Keeps the cameras distinguishable in discovery: the first gets a MAC ending in 02 and
        // serial SIM10000, the second 03 and SIM10001.
        c.mac[5] = uint8_t(2 + k);
        c.serial = "SIM" + std::to_string(10000 + k);
        in_addr a{};
        // Validation alone; the parsed result is not used. Host names are refused, since inet_pton
        // accepts just dotted numeric IPv4 here.
        if (inet_pton(AF_INET, c.address.c_str(), &a) != 1) {
            std::fprintf(stderr, "tarvex-camsim: bad address %s\n", c.address.c_str());
            return 2;
        }
        auto cam = std::make_unique<SimCamera>(c);
        for (auto& [remote, local] : options.files) {
            std::vector<uint8_t> data;
            if (!ReadFile(local.c_str(), data)) {
                std::fprintf(stderr, "tarvex-camsim: cannot read %s\n", local.c_str());
                return 1;
            }
            // Added before Start(), so the files are in place when the first client connects.
            cam->AddFile(remote, std::move(data));
        }
        if (!cam->Start()) {
            std::fprintf(stderr, "tarvex-camsim: %s\n", cam->error().c_str());
            return 1;
        }
        std::printf("camera %zu: %s model %s: gvcp udp %u, rtsp://%s:%u/webcam (%dx%d @ %g fps), files tcp %u\n", k,
                    c.address.c_str(), c.modelName.c_str(), c.gvcpPort, c.address.c_str(), c.rtspPort, c.width,
                    c.height, c.frameRate, c.filePort);
        // Must stay last in the loop body: cam is null after the move.
        cameras.push_back(std::move(cam));
    }
    return kGoOn;
}

// Serves until a stop signal comes and returns it. With announce, looks at
// every camera's file-reception switch ten times a second meanwhile and
// announces the files when it goes on.
int ServeUntilStopped(const sigset_t& stopSignals, const Options& options,
                      const std::vector<std::unique_ptr<SimCamera>>& cameras)
{
    int sig = 0;
    if (!options.announce) {
        // sigwait needs these signals blocked beforehand, which Run does.
        sigwait(&stopSignals, &sig);
        return sig;
    }
    // Previous state of each camera's switch. Starting at false means a switch already on at the
    // first look is announced too.
    std::vector<bool> receiving(cameras.size(), false);
    // Shared by all cameras and files; the first announcement carries 1, and after 255 it wraps to
    // 0.
    uint8_t seq = 0;
    const timespec pause{0, 100 * 1000 * 1000};
    // Doubles as the 100 ms polling pause: a timeout returns -1 and runs another pass, a signal
    // returns its positive number and ends the loop.
    while ((sig = sigtimedwait(&stopSignals, nullptr, &pause)) < 0) {
        for (size_t k = 0; k < cameras.size(); ++k) {
            const bool on = cameras[k]->fileReceiveEnabled();
            // Acts on the change from off to on, so a switch left on is not announced again.
            // AnnounceFile may wait its default 3000 ms for an acknowledgement, so two unanswered
            // files hold this loop about 6 seconds; a stop signal stays pending meanwhile.
            if (on && !receiving[k])
                for (auto& file : options.files)
                    cameras[k]->AnnounceFile(file.first, ++seq);
            receiving[k] = on;
        }
    }
    return sig;
}

// Exit status: 0 after a stop signal or --help, 2 for a bad command line or address, 1 when a file
// cannot be read or a camera cannot start.
int Run(int argc, char** argv)
{
    Options options;
    if (const int status = ParseOptions(argc, argv, options); status != kGoOn)
        return status;

    // Block the stop signals before any thread starts, then wait for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit this mask, so no camera thread is interrupted by Ctrl-C and the signal stays
    // pending for the wait in ServeUntilStopped.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::vector<std::unique_ptr<SimCamera>> cameras;
    if (const int status = StartCameras(options, cameras); status != kGoOn)
        return status;
    std::printf("serving; Ctrl-C stops\n");
    // stdout is normally fully buffered when piped, so without the flush a script waiting for this
    // line would not see it.
    std::fflush(stdout);

    const int sig = ServeUntilStopped(stopSignals, options, cameras);
    for (auto& cam : cameras)
        cam->Stop();
    std::printf("stopped (%s)\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
    return 0;
}

} // namespace
} // namespace tarvex::camsim

int main(int argc, char** argv) { return tarvex::camsim::Run(argc, argv); }
