// Live view through the exports, as a host sees it.
//
// BM_OneCamera: process CPU per delivered frame for one camera at 1080p and
// at 4K, against a plain libjpeg-turbo decode of the simulator's frames,
// measured in the same run; the ratio is the figure to quote.
// BM_TwentyFiveCameras: 25 cameras at 1080p15 at once: frames sent against
// frames delivered, and the process CPU that took.
//
// The simulated cameras run in a child process (tarvex-bench-cameras) on
// leased loopback addresses, so that their JPEG coding is not counted; the
// CPU measured is this process's: the library's event loops, receive
// threads and decoding, plus a frame counter as the host's callback.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <setjmp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackCamera.h"
#include "camsim/SimCamera.h"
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

std::atomic<uint64_t> g_delivered{0};

void CountFrame(uint8_t*, FrameInfo*, void* user)
{
    static_cast<std::atomic<uint64_t>*>(user)->fetch_add(1, std::memory_order_relaxed);
    g_delivered.fetch_add(1, std::memory_order_relaxed);
}

struct LiveFigures {
    bool ok = false;
    std::string error;
    double seconds = 0, cpuSeconds = 0;
    uint64_t sent = 0, delivered = 0;
};

LiveFigures MeasureLive(int cameras, int width, int height, double fps, double warmupSeconds, double seconds)
{
    LiveFigures f;
    std::vector<tarvex::testsupport::LoopbackLease> leases(static_cast<size_t>(cameras));
    std::vector<std::string> addresses;
    for (auto& lease : leases) {
        if (!lease.Acquire()) {
            f.error = "no free loopback address";
            return f;
        }
        addresses.push_back(lease.address());
    }
    CameraProcess sim;
    if (!sim.Start(width, height, fps, addresses)) {
        f.error = "the simulated cameras did not start";
        return f;
    }
    // The library prints a line per camera's buffers; keep it out of the
    // benchmark's table.
    std::fflush(stdout);
    const int savedStdout = dup(1);
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0)
        dup2(devNull, 1);
    const CamStatus initStatus = KZ_InitRes(cameras);
    std::fflush(stdout);
    if (savedStdout >= 0) {
        dup2(savedStdout, 1);
        close(savedStdout);
    }
    if (devNull >= 0)
        close(devNull);
    if (initStatus != CAM_OK) {
        f.error = "KZ_InitRes failed";
        KZ_UnInitRes();
        return f;
    }
    std::vector<std::atomic<uint64_t>> perCamera(static_cast<size_t>(cameras));
    for (int i = 0; i < cameras; ++i) {
        KZ_InitCamera(i, IpWord(addresses[size_t(i)]), RTSP_DEFAULT_PORT);
        KZ_SetFrameCallBack(i, CountFrame, &perCamera[size_t(i)]);
        KZ_LiveStart(i);
    }
    // Warm up until every camera delivers, at most 10 s.
    const double warmStart = WallSeconds();
    for (;;) {
        bool all = true;
        for (auto& c : perCamera)
            all = all && c.load() > 0;
        if (all && WallSeconds() - warmStart >= warmupSeconds)
            break;
        if (WallSeconds() - warmStart > 10) {
            f.error = "a camera delivered no frame";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (f.error.empty()) {
        const uint64_t sent0 = sim.Sent(), delivered0 = g_delivered.load();
        const double t0 = WallSeconds(), cpu0 = ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const uint64_t sent1 = sim.Sent(), delivered1 = g_delivered.load();
        const double t1 = WallSeconds(), cpu1 = ProcessCpuSeconds();
        f.seconds = t1 - t0;
        f.cpuSeconds = cpu1 - cpu0;
        f.sent = sent1 - sent0;
        f.delivered = delivered1 - delivered0;
        f.ok = f.delivered > 0;
    }
    for (int i = 0; i < cameras; ++i)
        KZ_LiveStop(i);
    KZ_UnInitRes();
    return f;
}

// A plain libjpeg-turbo decode to BGR rows padded to 4 bytes; errors return
// false through longjmp, never exit.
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
    const size_t stride = (size_t(cinfo.output_width) * 3 + 3) & ~size_t(3);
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

// CPU seconds per plain decode of the simulator's frames at this size.
double ReferenceDecodeSeconds(int width, int height)
{
    tarvex::camsim::CameraConfig c;
    c.width = width;
    c.height = height;
    tarvex::camsim::SimCamera source(c);  // not started: only its frames
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t n = 0; n < 16; ++n)
        frames.push_back(source.FrameJpeg(n * 37));
    std::vector<uint8_t> out;
    PlainDecode(frames[0], out);  // warm up
    uint64_t decodes = 0;
    const double cpu0 = ProcessCpuSeconds();
    double cpu = 0;
    do {
        for (const auto& f : frames) {
            benchmark::DoNotOptimize(PlainDecode(f, out));
            ++decodes;
        }
        cpu = ProcessCpuSeconds() - cpu0;
    } while (cpu < 1.0);
    return cpu / double(decodes);
}

struct Summary {
    std::string name;
    LiveFigures live;
    double referenceSeconds = 0;
};
std::vector<Summary> g_summary;

void Report(benchmark::State& state, const std::string& name, const LiveFigures& live, double reference)
{
    if (!live.ok) {
        state.SkipWithError(live.error.empty() ? "no frame delivered" : live.error.c_str());
        return;
    }
    const double perFrame = live.cpuSeconds / double(live.delivered);
    state.counters["sent"] = double(live.sent);
    state.counters["delivered"] = double(live.delivered);
    state.counters["cpu_cores"] = live.cpuSeconds / live.seconds;
    state.counters["cpu_ms_per_frame"] = perFrame * 1e3;
    state.counters["plain_decode_ms"] = reference * 1e3;
    state.counters["ratio_vs_plain_decode"] = perFrame / reference;
    g_summary.push_back({name, live, reference});
}

void BM_OneCamera(benchmark::State& state)
{
    const int height = int(state.range(0));
    const int width = height * 16 / 9;
    for (auto _ : state) {
        // The reference is taken before and after the live run, so that a
        // change in the machine's load shows in both sides of the ratio.
        const double before = ReferenceDecodeSeconds(width, height);
        const LiveFigures live = MeasureLive(1, width, height, 15, 2, 6);
        const double reference = (before + ReferenceDecodeSeconds(width, height)) / 2;
        state.SetIterationTime(live.seconds > 0 ? live.seconds : 1);
        Report(state, "1 camera " + std::to_string(width) + "x" + std::to_string(height) + " at 15 fps", live,
               reference);
    }
}

void BM_TwentyFiveCameras(benchmark::State& state)
{
    for (auto _ : state) {
        const double before = ReferenceDecodeSeconds(1920, 1080);
        const LiveFigures live = MeasureLive(MAX_CAMERAS, 1920, 1080, 15, 3, 8);
        const double reference = (before + ReferenceDecodeSeconds(1920, 1080)) / 2;
        state.SetIterationTime(live.seconds > 0 ? live.seconds : 1);
        Report(state, "25 cameras 1920x1080 at 15 fps", live, reference);
    }
}

BENCHMARK(BM_OneCamera)->Arg(1080)->Arg(2160)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TwentyFiveCameras)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-34s %8s %10s %10s %12s %9s\n", "case", "sent", "delivered", "CPU cores", "CPU/frame",
                "vs plain");
    for (const Summary& s : g_summary) {
        const double perFrame = s.live.cpuSeconds / double(s.live.delivered);
        std::printf("%-34s %8llu %10llu %10.2f %9.2f ms %8.2fx\n", s.name.c_str(),
                    static_cast<unsigned long long>(s.live.sent), static_cast<unsigned long long>(s.live.delivered),
                    s.live.cpuSeconds / s.live.seconds, perFrame * 1e3, perFrame / s.referenceSeconds);
    }
    std::printf("(vs plain: process CPU per delivered frame / CPU of one plain libjpeg-turbo decode of the same "
                "frames, this run)\n");
    return 0;
}
