// Live view through the exports, as a host sees it.
//
// Every case runs, alongside the live cameras and in the same process, the
// reference: a plain libjpeg-turbo decode of the same simulator's frames on
// a thread of its own, one frame per period of the stream's rate, so that it
// works with the caches as cold as the library's receive threads do. The
// ratio of the library's CPU per delivered frame to the reference's CPU per
// decode is the figure to quote.
//
// BM_OneCamera: one camera at 1080p15 and at 4K15, with a frame callback
// only, and with a frame callback and a window (a memory window of the
// picture's size, drawn 1:1).
// BM_TwentyFiveCameras: 25 cameras at 1080p15 with frame callbacks: frames
// sent against frames delivered, and the cores the library used.
// BM_Ffmpeg: where an ffmpeg program is on the PATH, `ffmpeg -i rtsp://...
// -f rawvideo -pix_fmt bgr24 -` on the same simulated 1080p15 stream, its
// CPU per frame against the same paced reference.
//
// The simulated cameras run in a child process (tarvex-bench-cameras) on
// leased loopback addresses, so that their JPEG coding is not counted. The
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

#include "LoopbackCamera.h"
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

// The reference: the simulator's frames at the stream's size, decoded on a
// thread of its own one per frame period, from construction until
// destruction.
class PacedDecode {
public:
    PacedDecode(int width, int height, double fps)
    {
        tarvex::camsim::CameraConfig c;
        c.width = width;
        c.height = height;
        tarvex::camsim::SimCamera source(c); // not started: only its frames
        for (uint32_t n = 0; n < 16; ++n)
            m_frames.push_back(source.FrameJpeg(n * 37));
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

Figures MeasureLive(int cameras, int width, int height, double fps, bool window, double warmupSeconds,
                    double seconds)
{
    Figures f;
    SimulatedCameras sim(cameras, width, height, fps);
    if (!sim.error.empty()) {
        f.error = sim.error;
        return f;
    }
    if (QuietInitRes(cameras) != CAM_OK) {
        f.error = "KZ_InitRes failed";
        KZ_UnInitRes();
        return f;
    }
    std::vector<std::atomic<uint64_t>> perCamera(static_cast<size_t>(cameras));
    std::vector<HWND> windows;
    for (int i = 0; i < cameras; ++i) {
        KZ_InitCamera(i, IpWord(sim.addresses[size_t(i)]), RTSP_DEFAULT_PORT);
        KZ_SetFrameCallBack(i, CountFrame, &perCamera[size_t(i)]);
        if (window) {
            windows.push_back(tarvex::platform::CreateMemoryWindow(width, height));
            KZ_SetNewHwnd(i, windows.back());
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
        if (window)
            KZ_SetNewHwnd(i, nullptr);
    }
    KZ_UnInitRes();
    for (HWND w : windows)
        tarvex::platform::DestroyMemoryWindow(w);
    return f;
}

// The ffmpeg program on the PATH, or empty.
std::string FindFfmpeg()
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t begin = 0;
    while (begin <= dirs.size()) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(begin, end - begin) + "/ffmpeg";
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

Figures MeasureFfmpeg(const std::string& ffmpeg, int width, int height, double fps, double warmupSeconds,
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
    std::vector<std::string> args = {ffmpeg, "-nostdin", "-loglevel", "error", "-i", url, "-f", "rawvideo",
                                     "-pix_fmt", "bgr24", "-"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, ffmpeg.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        f.error = "ffmpeg did not start";
        return f;
    }
    // The frames ffmpeg hands over, counted from the bytes it writes.
    std::atomic<uint64_t> bytes{0};
    std::thread reader([&bytes, fd = out[0]] {
        std::vector<char> buf(1 << 20);
        for (;;) {
            const ssize_t n = read(fd, buf.data(), buf.size());
            if (n <= 0)
                break;
            bytes.fetch_add(uint64_t(n), std::memory_order_relaxed);
        }
    });
    const uint64_t frameBytes = uint64_t(width) * uint64_t(height) * 3;
    {
        PacedDecode reference(width, height, fps);
        // ffmpeg first probes the stream for a while.
        if (!WarmUp([&] { return bytes.load() >= frameBytes; }, warmupSeconds, 30))
            f.error = "ffmpeg delivered no frame";
        if (f.error.empty()) {
            const uint64_t bytes0 = bytes.load();
            const double child0 = ChildCpuSeconds(pid);
            const Reading a = Look(sim.process, reference);
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            const Reading b = Look(sim.process, reference);
            const double child1 = ChildCpuSeconds(pid);
            Measured(f, a, b);
            f.delivered = (bytes.load() - bytes0) / frameBytes;
            f.cpuSeconds = child1 - child0;
            f.ok = f.delivered > 0 && f.referenceDecodes > 0;
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    reader.join();
    close(out[0]);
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

void BM_OneCamera(benchmark::State& state)
{
    const int height = int(state.range(0));
    const int width = height * 16 / 9;
    const bool window = state.range(1) != 0;
    for (auto _ : state) {
        const Figures f = MeasureLive(1, width, height, 15, window, 2, 8);
        Report(state, "1 camera " + SizeName(width, height) + (window ? " cb+window" : " callback"), f);
    }
}

void BM_TwentyFiveCameras(benchmark::State& state)
{
    for (auto _ : state) {
        const Figures f = MeasureLive(MAX_CAMERAS, 1920, 1080, 15, false, 3, 8);
        Report(state, "25 cameras 1920x1080 callback", f);
    }
}

void BM_Ffmpeg(benchmark::State& state)
{
    const int height = int(state.range(0));
    const int width = height * 16 / 9;
    const std::string ffmpeg = FindFfmpeg();
    for (auto _ : state) {
        if (ffmpeg.empty()) {
            state.SkipWithError("no ffmpeg on the PATH");
            break;
        }
        const Figures f = MeasureFfmpeg(ffmpeg, width, height, 15, 3, 8);
        Report(state, "ffmpeg " + SizeName(width, height) + " bgr24", f);
    }
}

BENCHMARK(BM_OneCamera)
    ->ArgsProduct({{1080, 2160}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_TwentyFiveCameras)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
// 1080p only: ffmpeg's RTP/JPEG reader takes the picture's size from the
// RTP/JPEG header, whose 8-pixel units end at 2040 pixels.
BENCHMARK(BM_Ffmpeg)->Arg(1080)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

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
    std::printf("(ratio: CPU per delivered frame / CPU of one plain libjpeg-turbo decode of the same frames, "
                "paced at the stream's rate on a thread alongside, this run)\n");
    return 0;
}
