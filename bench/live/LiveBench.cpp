// Live view through the exports, as a host sees it.
//
// Every case runs, alongside the live cameras and in the same process, the
// reference: a plain libjpeg-turbo decode of the very frames the simulated
// cameras send (the same bytes, in the same turn) on a thread of its own,
// one frame per period of the stream's rate, so that it works with the
// caches as cold as the library's receive threads do. The ratio of the
// library's CPU per delivered frame to the reference's CPU per decode is the
// figure to quote.
//
// BM_OneCamera: one camera at 1080p15 and at 4K15, with a frame callback
// only, with a frame callback and a memory window of the picture's size
// (drawn 1:1), and with a frame callback and a real X11 window of the
// picture's size on a private Xvfb (MIT-SHM; the server's own CPU is not
// counted).
// BM_TwentyFiveCameras: 25 cameras at 1080p15 with frame callbacks: frames
// sent against frames delivered, and the cores the library used.
// BM_IdleCameras: 25 cameras initialised, not live: the CPU the library
// spends per second doing nothing.
// BM_Ffmpeg, BM_Gstreamer: where the program is on the PATH, the same
// simulated 1080p15 stream decoded to BGR and written to /dev/null; its CPU
// per frame against the same paced reference.
//
// The simulated cameras run in a child process (tarvex-bench-cameras) on
// leased loopback addresses, so that their sending is not counted. The
// library's CPU is this process's less the reference thread's: the event
// loops, receive threads, decoding and drawing, plus a frame counter as the
// host's callback.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchFrames.h"
#include "LoopbackCamera.h"
#include "XvfbServer.h"
#include "camsim/SimCamera.h"
#include "platform/MemoryWindow.h"
#include "tarvex.h"

extern char** environ;

namespace {

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint32_t IpWord(const std::string& text)
{
    in_addr a{};
    inet_pton(AF_INET, text.c_str(), &a);
    return a.s_addr;
}

// The simulated cameras' process: started with its addresses, asked for the
// frames sent so far, stopped when destroyed.
class CameraProcess {
public:
    bool Start(int width, int height, double fps, const std::vector<std::string>& addresses)
    {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        std::vector<std::string> args = {TARVEX_BENCH_CAMERAS, std::to_string(width), std::to_string(height),
                                         std::to_string(fps)};
        args.insert(args.end(), addresses.begin(), addresses.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, TARVEX_BENCH_CAMERAS, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        m_in = fdopen(toChild[1], "w");
        m_out = fdopen(fromChild[0], "r");
        if (rc != 0) {
            m_pid = -1;
            return false;
        }
        return ReadLine() == "ready";
    }

    uint64_t Sent()
    {
        std::fputs("sent\n", m_in);
        std::fflush(m_in);
        return std::strtoull(ReadLine().c_str(), nullptr, 10);
    }

    ~CameraProcess()
    {
        if (m_in) {
            std::fputs("quit\n", m_in);
            std::fclose(m_in);
        }
        if (m_pid > 0) {
            for (int i = 0; i < 50; ++i) {
                if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                    m_pid = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (m_pid > 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
        if (m_out)
            std::fclose(m_out);
    }

private:
    std::string ReadLine()
    {
        char buf[256] = {};
        if (!m_out || !std::fgets(buf, sizeof buf, m_out))
            return {};
        std::string s = buf;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        return s;
    }

    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
};

// A plain libjpeg-turbo decode to packed BGR rows, top row first, as a
// host's callback takes them; errors return false through longjmp, never
// exit.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

bool PlainDecode(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>& out)
{
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    err.mgr.output_message = [](j_common_ptr) {};
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * 3;
    if (out.size() < stride * cinfo.output_height)
        out.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

double ThreadCpuSeconds(pthread_t thread)
{
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The reference: the frames the simulated cameras send, in the order they
// send them, decoded on a thread of its own one per frame period, from
// construction until destruction.
class PacedDecode {
public:
    PacedDecode(int width, int height, double fps) : m_frames(tarvex::bench::BenchFrames(width, height))
    {
        m_thread = std::thread([this, fps] { Run(fps); });
    }
    ~PacedDecode()
    {
        m_stop = true;
        m_thread.join();
    }
    PacedDecode(const PacedDecode&) = delete;
    PacedDecode& operator=(const PacedDecode&) = delete;

    struct Mark {
        double threadCpu = 0;   // all the thread's CPU so far
        double decodeCpu = 0;   // the CPU of its decodes
        uint64_t decodes = 0;
    };
    Mark Now()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {ThreadCpuSeconds(m_thread.native_handle()), m_decodeCpu, m_decodes};
    }

private:
    void Run(double fps)
    {
        std::vector<uint8_t> out;
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / fps));
        auto next = std::chrono::steady_clock::now();
        for (size_t n = 0; !m_stop; ++n) {
            const double cpu0 = ThreadCpuSeconds(pthread_self());
            benchmark::DoNotOptimize(PlainDecode(m_frames[n % m_frames.size()], out));
            const double cpu1 = ThreadCpuSeconds(pthread_self());
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_decodeCpu += cpu1 - cpu0;
                ++m_decodes;
            }
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    std::vector<std::vector<uint8_t>> m_frames;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    double m_decodeCpu = 0;
    uint64_t m_decodes = 0;
    std::thread m_thread;
};

// Leases loopback addresses and starts the simulated cameras on them.
struct SimulatedCameras {
    std::vector<tarvex::testsupport::LoopbackLease> leases;
    std::vector<std::string> addresses;
    CameraProcess process;
    std::string error;

    SimulatedCameras(int cameras, int width, int height, double fps) : leases(static_cast<size_t>(cameras))
    {
        for (auto& lease : leases) {
            if (!lease.Acquire()) {
                error = "no free loopback address";
                return;
            }
            addresses.push_back(lease.address());
        }
        if (!process.Start(width, height, fps, addresses))
            error = "the simulated cameras did not start";
    }
};

struct Figures {
    bool ok = false;
    std::string error;
    double seconds = 0;
    double cpuSeconds = 0;             // the measured side's
    uint64_t sent = 0, delivered = 0;  // frames
    double referenceSeconds = 0;       // CPU of one paced plain decode
    uint64_t referenceDecodes = 0;
};

// One look at the measured window: wall time, the simulator's frames, the reference's
// CPU, the process's CPU, and whatever the measured side counts.
struct Reading {
    double wall = 0, processCpu = 0;
    uint64_t sent = 0;
    PacedDecode::Mark reference;
};

Reading Look(CameraProcess& sim, PacedDecode& reference)
{
    Reading w;
    w.sent = sim.Sent();
    w.reference = reference.Now();
    w.wall = WallSeconds();
    w.processCpu = ProcessCpuSeconds();
    return w;
}

void Measured(Figures& f, const Reading& a, const Reading& b)
{
    f.seconds = b.wall - a.wall;
    f.sent = b.sent - a.sent;
    f.referenceDecodes = b.reference.decodes - a.reference.decodes;
    if (f.referenceDecodes > 0)
        f.referenceSeconds = (b.reference.decodeCpu - a.reference.decodeCpu) / double(f.referenceDecodes);
}

// Waits until delivering() holds and warmupSeconds have passed; false when
// it does not hold within limitSeconds.
template <typename Delivering>
bool WarmUp(Delivering delivering, double warmupSeconds, double limitSeconds)
{
    const double start = WallSeconds();
    for (;;) {
        const double waited = WallSeconds() - start;
        const bool now = delivering();
        if (now && waited >= warmupSeconds)
            return true;
        if (!now && waited > limitSeconds)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::atomic<uint64_t> g_delivered{0};

void CountFrame(uint8_t*, FrameInfo*, void* user)
{
    static_cast<std::atomic<uint64_t>*>(user)->fetch_add(1, std::memory_order_relaxed);
    g_delivered.fetch_add(1, std::memory_order_relaxed);
}

// KZ_InitRes with the library's line per camera's buffers kept out of the
// benchmark's table.
CamStatus QuietInitRes(int cameras)
{
    std::fflush(stdout);
    const int savedStdout = dup(1);
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0)
        dup2(devNull, 1);
    const CamStatus status = KZ_InitRes(cameras);
    std::fflush(stdout);
    if (savedStdout >= 0) {
        dup2(savedStdout, 1);
        close(savedStdout);
    }
    if (devNull >= 0)
        close(devNull);
    return status;
}

enum class WindowKind { NoWindow, MemoryWindow, X11Window };

// The host's windows of one case: memory windows, or windows on a private
// Xvfb large enough for the picture.
class HostWindows {
public:
    HostWindows(WindowKind kind, int width, int height) : m_kind(kind), m_width(width), m_height(height)
    {
        if (kind == WindowKind::X11Window) {
            const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
            m_server = std::make_unique<tarvex::test::XvfbServer>(screen.c_str());
            if (!m_server->running())
                error = "no Xvfb";
        }
    }
    ~HostWindows()
    {
        for (HWND w : m_memory)
            tarvex::platform::DestroyMemoryWindow(w);
        m_x11.clear();
    }
    HostWindows(const HostWindows&) = delete;
    HostWindows& operator=(const HostWindows&) = delete;

    HWND Make()
    {
        if (m_kind == WindowKind::MemoryWindow) {
            m_memory.push_back(tarvex::platform::CreateMemoryWindow(m_width, m_height));
            return m_memory.back();
        }
        m_x11.push_back(std::make_unique<tarvex::test::HostWindow>(m_width, m_height));
        const auto id = static_cast<uintptr_t>(m_x11.back()->window());
        return reinterpret_cast<HWND>(id);
    }

    std::string error;

private:
    WindowKind m_kind;
    int m_width, m_height;
    std::unique_ptr<tarvex::test::XvfbServer> m_server;
    std::vector<HWND> m_memory;
    std::vector<std::unique_ptr<tarvex::test::HostWindow>> m_x11;
};

Figures MeasureLive(int cameras, int width, int height, double fps, WindowKind window, double warmupSeconds,
                    double seconds)
{
    Figures f;
    SimulatedCameras sim(cameras, width, height, fps);
    if (!sim.error.empty()) {
        f.error = sim.error;
        return f;
    }
    HostWindows windows(window, width, height);
    if (!windows.error.empty()) {
        f.error = windows.error;
        return f;
    }
    if (QuietInitRes(cameras) != CAM_OK) {
        f.error = "KZ_InitRes failed";
        KZ_UnInitRes();
        return f;
    }
    std::vector<std::atomic<uint64_t>> perCamera(static_cast<size_t>(cameras));
    for (int i = 0; i < cameras; ++i) {
        KZ_InitCamera(i, IpWord(sim.addresses[size_t(i)]), RTSP_DEFAULT_PORT);
        KZ_SetFrameCallBack(i, CountFrame, &perCamera[size_t(i)]);
        if (window != WindowKind::NoWindow) {
            KZ_SetNewHwnd(i, windows.Make());
            KZ_SetVideoWindowPos(i, 0, 0, width, height);
        }
        KZ_LiveStart(i);
    }
    {
        PacedDecode reference(width, height, fps);
        // Warm up until every camera delivers, at most 10 s.
        const auto everyCamera = [&perCamera] {
            for (auto& c : perCamera)
                if (c.load() == 0)
                    return false;
            return true;
        };
        if (!WarmUp(everyCamera, warmupSeconds, 10))
            f.error = "a camera delivered no frame";
        if (f.error.empty()) {
            const uint64_t delivered0 = g_delivered.load();
            const Reading a = Look(sim.process, reference);
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            const Reading b = Look(sim.process, reference);
            Measured(f, a, b);
            f.delivered = g_delivered.load() - delivered0;
            f.cpuSeconds = (b.processCpu - a.processCpu) - (b.reference.threadCpu - a.reference.threadCpu);
            f.ok = f.delivered > 0 && f.referenceDecodes > 0;
        }
    }
    for (int i = 0; i < cameras; ++i) {
        KZ_LiveStop(i);
        if (window != WindowKind::NoWindow)
            KZ_SetNewHwnd(i, nullptr);
    }
    KZ_UnInitRes();
    return f;
}

// CPU seconds per second of `cameras` cameras initialised and left idle.
double MeasureIdle(int cameras, double seconds, std::string& error)
{
    if (QuietInitRes(cameras) != CAM_OK) {
        error = "KZ_InitRes failed";
        KZ_UnInitRes();
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // past the start-up
    const double cpu0 = ProcessCpuSeconds(), wall0 = WallSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu1 = ProcessCpuSeconds(), wall1 = WallSeconds();
    KZ_UnInitRes();
    return (cpu1 - cpu0) / (wall1 - wall0);
}

// The named program on the PATH, or empty.
std::string FindProgram(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t begin = 0;
    while (begin <= dirs.size()) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(begin, end - begin) + "/" + name;
        if (end > begin && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return {};
}

// User plus system CPU of a child process and all its threads so far.
double ChildCpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    unsigned long long utime = 0, stime = 0;
    const char* p = text.c_str() + close + 2;
    for (int field = 3; field < 14 && *p; ++field) {
        p = std::strchr(p, ' ');
        if (!p)
            return 0;
        ++p;
    }
    if (std::sscanf(p, "%llu %llu", &utime, &stime) != 2)
        return 0;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A peer program that decodes the stream and writes its pictures to
// /dev/null; the frames it has done so far are read from the short status
// lines it prints on its standard output (a pipe), one count per line that
// counts() understands.
struct PeerProgram {
    std::vector<std::string> args;
    // The frames done as of this status line, or -1 when it says nothing.
    long long (*counts)(const std::string& line, long long framesSoFar);
};

long long FfmpegCount(const std::string& line, long long)
{
    // -progress writes "frame=N" among its key=value lines.
    if (line.rfind("frame=", 0) == 0)
        return std::atoll(line.c_str() + 6);
    return -1;
}

long long GstreamerCount(const std::string& line, long long framesSoFar)
{
    // identity silent=false under -v: one "chain" message per picture.
    return line.find("last-message = chain") != std::string::npos ? framesSoFar + 1 : -1;
}

Figures MeasurePeer(const PeerProgram& peer, int width, int height, double fps, double warmupSeconds,
                    double seconds)
{
    Figures f;
    SimulatedCameras sim(1, width, height, fps);
    if (!sim.error.empty()) {
        f.error = sim.error;
        return f;
    }
    int out[2];
    if (pipe(out) != 0) {
        f.error = "no pipe";
        return f;
    }
    const std::string url = "rtsp://" + sim.addresses[0] + ":" + std::to_string(RTSP_DEFAULT_PORT) + "/webcam";
    std::vector<std::string> args = peer.args;
    for (auto& a : args)
        if (a == "URL")
            a = url;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        f.error = "the program did not start";
        return f;
    }
    std::atomic<long long> frames{0};
    std::thread reader([&frames, &peer, fd = out[0]] {
        FILE* in = fdopen(fd, "r");
        char line[4096];
        while (in && std::fgets(line, sizeof line, in)) {
            const long long n = peer.counts(line, frames.load());
            if (n >= 0)
                frames.store(n);
        }
        if (in)
            std::fclose(in);
    });
    {
        PacedDecode reference(width, height, fps);
        // The program first probes the stream for a while.
        if (!WarmUp([&] { return frames.load() >= 1; }, warmupSeconds, 30))
            f.error = "the program delivered no frame";
        if (f.error.empty()) {
            const long long frames0 = frames.load();
            const double child0 = ChildCpuSeconds(pid);
            const Reading a = Look(sim.process, reference);
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            const Reading b = Look(sim.process, reference);
            const double child1 = ChildCpuSeconds(pid);
            Measured(f, a, b);
            f.delivered = uint64_t(frames.load() - frames0);
            f.cpuSeconds = child1 - child0;
            f.ok = f.delivered > 0 && f.referenceDecodes > 0;
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    reader.join();
    return f;
}

struct Summary {
    std::string name;
    Figures figures;
};
std::vector<Summary> g_summary;

void Report(benchmark::State& state, const std::string& name, const Figures& f)
{
    state.SetIterationTime(f.seconds > 0 ? f.seconds : 1);
    if (!f.ok) {
        state.SkipWithError(f.error.empty() ? "no frame delivered" : f.error.c_str());
        return;
    }
    const double perFrame = f.cpuSeconds / double(f.delivered);
    state.counters["sent"] = double(f.sent);
    state.counters["delivered"] = double(f.delivered);
    state.counters["cpu_cores"] = f.cpuSeconds / f.seconds;
    state.counters["cpu_ms_per_frame"] = perFrame * 1e3;
    state.counters["paced_decode_ms"] = f.referenceSeconds * 1e3;
    state.counters["ratio_vs_paced_decode"] = perFrame / f.referenceSeconds;
    g_summary.push_back({name, f});
}

std::string SizeName(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

const char* WindowName(WindowKind kind)
{
    switch (kind) {
    case WindowKind::MemoryWindow: return " cb+memory window";
    case WindowKind::X11Window: return " cb+X11 window";
    default: return " callback";
    }
}

void BM_OneCamera(benchmark::State& state)
{
    const int height = int(state.range(0));
    const int width = height * 16 / 9;
    const auto window = static_cast<WindowKind>(state.range(1));
    for (auto _ : state) {
        const Figures f = MeasureLive(1, width, height, 15, window, 2, 8);
        Report(state, "1 camera " + SizeName(width, height) + WindowName(window), f);
    }
}

void BM_TwentyFiveCameras(benchmark::State& state)
{
    for (auto _ : state) {
        const Figures f = MeasureLive(MAX_CAMERAS, 1920, 1080, 15, WindowKind::NoWindow, 3, 8);
        Report(state, "25 cameras 1920x1080 callback", f);
    }
}

double g_idleCpuPerSecond = -1;

void BM_IdleCameras(benchmark::State& state)
{
    for (auto _ : state) {
        std::string error;
        const double perSecond = MeasureIdle(MAX_CAMERAS, 5, error);
        state.SetIterationTime(5);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.counters["cpu_ms_per_s"] = perSecond * 1e3;
        g_idleCpuPerSecond = perSecond;
    }
}

void RunPeer(benchmark::State& state, const char* program, const char* label,
             std::vector<std::string> (*arguments)(const std::string& path),
             long long (*counts)(const std::string&, long long))
{
    const int height = int(state.range(0));
    const int width = height * 16 / 9;
    const std::string path = FindProgram(program);
    for (auto _ : state) {
        if (path.empty()) {
            state.SkipWithError((std::string("no ") + program + " on the PATH").c_str());
            break;
        }
        const Figures f = MeasurePeer(PeerProgram{arguments(path), counts}, width, height, 15, 3, 8);
        Report(state, std::string(label) + " " + SizeName(width, height) + " bgr24", f);
    }
}

std::vector<std::string> FfmpegArguments(const std::string& path)
{
    return {path,        "-nostdin", "-loglevel", "error", "-nostats", "-progress", "pipe:1", "-i", "URL",
            "-f",        "rawvideo", "-pix_fmt",  "bgr24", "-y",       "/dev/null"};
}

std::vector<std::string> GstreamerArguments(const std::string& path)
{
    return {path, "-v", "rtspsrc", "location=URL", "protocols=udp", "!", "rtpjpegdepay", "!", "jpegdec", "!",
            "videoconvert", "!", "video/x-raw,format=BGR", "!", "identity", "silent=false", "!", "filesink",
            "location=/dev/null"};
}

void BM_Ffmpeg(benchmark::State& state) { RunPeer(state, "ffmpeg", "ffmpeg", FfmpegArguments, FfmpegCount); }

void BM_Gstreamer(benchmark::State& state)
{
    RunPeer(state, "gst-launch-1.0", "gstreamer", GstreamerArguments, GstreamerCount);
}

BENCHMARK(BM_OneCamera)
    ->ArgsProduct({{1080, 2160},
                   {int(WindowKind::NoWindow), int(WindowKind::MemoryWindow), int(WindowKind::X11Window)}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_TwentyFiveCameras)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleCameras)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
// 1080p only: the peers' RTP/JPEG readers take the picture's size from the
// RTP/JPEG header, whose 8-pixel units end at 2040 pixels.
BENCHMARK(BM_Ffmpeg)->Arg(1080)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Gstreamer)->Arg(1080)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-34s %8s %10s %10s %12s %12s %9s\n", "case", "sent", "delivered", "CPU cores", "CPU/frame",
                "paced decode", "ratio");
    for (const Summary& s : g_summary) {
        const Figures& f = s.figures;
        const double perFrame = f.cpuSeconds / double(f.delivered);
        std::printf("%-34s %8llu %10llu %10.2f %9.2f ms %9.2f ms %8.2fx\n", s.name.c_str(),
                    static_cast<unsigned long long>(f.sent), static_cast<unsigned long long>(f.delivered),
                    f.cpuSeconds / f.seconds, perFrame * 1e3, f.referenceSeconds * 1e3,
                    perFrame / f.referenceSeconds);
    }
    if (g_idleCpuPerSecond >= 0)
        std::printf("%-34s %8s %10s %10.4f  (%.1f ms CPU per second)\n", "25 idle cameras", "-", "-",
                    g_idleCpuPerSecond, g_idleCpuPerSecond * 1e3);
    std::printf("(ratio: CPU per delivered frame / CPU of one plain libjpeg-turbo decode of the same frames, "
                "paced at the stream's rate on a thread alongside, this run)\n");
    return 0;
}
