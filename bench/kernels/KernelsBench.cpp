// Demosaic and Bayer-to-grey at 1080p and 4K for each Bayer pattern, one
// thread, in megapixels per second. Where OpenCV is built in, its bilinear
// Bayer conversion and its Bayer-to-grey run on the same frames in the same
// run, so the figures can be read as ratios.
#include <cstdint>
#include <cstdio>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "imaging/DemosaicKernels.h"
#include "imaging/GrayKernels.h"
#include "imaging/SimdSupport.h"

#if TARVEX_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

namespace img = tarvex::imaging;

struct Resolution {
    const char* name;
    uint32_t w, h;
};
// Frame works out an index from an element's address, and the registered benchmarks keep pointers
// into this table.
const Resolution kResolutions[] = {{"1080p", 1920, 1080}, {"4K", 3840, 2160}};

struct Pattern {
    const char* name;
    uint32_t code;
#if TARVEX_BENCH_OPENCV
    int cvColour, cvGrey; // OpenCV names a layout by its second row
#endif
};
// OpenCV's two letters are read from the second row, starting at its second column. RGGB has G B G
// B there, which gives "BG", hence COLOR_BayerBG2BGR.
const Pattern kPatterns[] = {
#if TARVEX_BENCH_OPENCV
    {"BGGR", 1, cv::COLOR_BayerRG2BGR, cv::COLOR_BayerRG2GRAY},
    {"GBRG", 2, cv::COLOR_BayerGR2BGR, cv::COLOR_BayerGR2GRAY},
    {"RGGB", 3, cv::COLOR_BayerBG2BGR, cv::COLOR_BayerBG2GRAY},
    {"GRBG", 4, cv::COLOR_BayerGB2BGR, cv::COLOR_BayerGB2GRAY},
#else
    {"BGGR", 1}, {"GBRG", 2}, {"RGGB", 3}, {"GRBG", 4},
#endif
};

// The argument must refer to an element of kResolutions itself, not to a copy, because its offset
// in that table selects the slot. The slots must be as many as the resolutions.
const std::vector<uint8_t>& Frame(const Resolution& r)
{
    static std::vector<uint8_t> frames[2];
    std::vector<uint8_t>& f = frames[&r - kResolutions];
    // Filled on first use and then shared by all kernels of that size. The fixed seed gives the
    // same bytes in each run of the program.
    if (f.empty()) {
        std::mt19937 rng(42);
        f.resize(size_t(r.w) * r.h);
        for (auto& v : f)
            v = uint8_t(rng());
    }
    return f;
}

void SetRate(benchmark::State& state, const Resolution& r)
{
    // The library multiplies this by the iterations and divides by the time: 2,073,600 pixels at 2
    // ms an iteration come to about 1037 Mpx/s.
    state.counters["px/s"] = benchmark::Counter(double(r.w) * r.h, benchmark::Counter::kIsIterationInvariantRate);
}

// The console report, then a summary in Mpx/s with each figure's ratio to
// OpenCV's conversion of the same kind (bilinear colour or grey) on the same
// frames, where OpenCV ran.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto it = run.counters.find("px/s");
            // Aggregates such as means and medians are passed over, so with repetitions the
            // summary has one row per repetition.
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                rates_.push_back({run.benchmark_name(), double(it->second) / 1e6});
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The ratios wait until all runs are over, because a kernel's OpenCV counterpart is registered
    // after it and has no rate yet when the kernel reports.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-28s %10s %12s\n", "kernel", "Mpx/s", "vs OpenCV");
        for (const auto& [name, rate] : rates_) {
            const std::string reference = ReferenceOf(name);
            double ratio = 0;
            // When repetitions give several rates under the reference name, the last one counts.
            // Without a match the ratio stays 0 and a dash is printed; 3000 against 1500 Mpx/s
            // prints 2.00x.
            for (const auto& [other, otherRate] : rates_)
                if (other == reference && otherRate > 0)
                    ratio = rate / otherRate;
            if (ratio > 0)
                std::printf("%-28s %10.0f %11.2fx\n", name.c_str(), rate, ratio);
            else
                std::printf("%-28s %10.0f %12s\n", name.c_str(), rate, "-");
        }
    }

private:
    // "Demosaic/4K/RGGB" -> "OpenCvBilinear/4K/RGGB"; grey kernels -> "OpenCvGrey/...".
    static std::string ReferenceOf(const std::string& name)
    {
        // The name must contain a slash, since substr throws when given npos. The prefix tests
        // below let DemosaicSsse3 and DemosaicScalar share the reference of Demosaic, and Grey8
        // and Grey24 that of Grey.
        const size_t slash = name.find('/');
        const std::string kind = name.substr(0, slash), rest = name.substr(slash);
        if (kind.rfind("Demosaic", 0) == 0)
            return "OpenCvBilinear" + rest;
        if (kind.rfind("Grey", 0) == 0)
            return "OpenCvGrey" + rest;
        return "";
    }

    std::vector<std::pair<std::string, double>> rates_;
};

void Colour(benchmark::State& state, const Resolution* r, const Pattern* p, img::SimdLevel level)
{
    // The level stays in force after this call, so it is set before the loop and put back to Avx2
    // afterwards; Grey sets none of its own.
    img::SetSimdLevel(level);
    const auto& raw = Frame(*r);
    std::vector<uint8_t> out(size_t(r->w) * r->h * 3);
    for (auto _ : state) {
        img::ColorFromPattern(p->code, r->w, r->h, out.data(), raw.data());
        // Works in place on the picture just written, so it has to follow ColorFromPattern, and
        // its cost is part of the Demosaic figure.
        img::CopySecondBlueToFirst(r->w, r->h, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    img::SetSimdLevel(img::SimdLevel::Avx2);
    SetRate(state, *r);
}

void Grey(benchmark::State& state, const Resolution* r, const Pattern* p, int bpp)
{
    const auto& raw = Frame(*r);
    // Here bpp counts bytes, not bits: 1 for Grey8 and 3 for Grey24.
    std::vector<uint8_t> out(size_t(r->w) * r->h * bpp);
    for (auto _ : state) {
        img::BayerToGray(r->w, r->h, out.data(), raw.data(), p->code, bpp);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, *r);
}

#if TARVEX_BENCH_OPENCV
void OpenCv(benchmark::State& state, const Resolution* r, int code, int channels)
{
    // Keeps OpenCV from spreading the conversion over several cores, which would spoil the
    // comparison with one thread.
    cv::setNumThreads(1);
    // The Mat wraps the shared frame without copying it. Its constructor takes a non-const
    // pointer, hence the cast; the frame serves only as the source.
    const cv::Mat raw(int(r->h), int(r->w), CV_8UC1, const_cast<uint8_t*>(Frame(*r).data()));
    // Already has the size and type of the result, so cvtColor can reuse the buffer and no
    // allocation is timed.
    cv::Mat out(int(r->h), int(r->w), CV_8UC(channels));
    for (auto _ : state) {
        cv::cvtColor(raw, out, code);
        benchmark::DoNotOptimize(out.data);
        benchmark::ClobberMemory();
    }
    SetRate(state, *r);
}
#endif

// Each of the eight pairs of size and pattern gets five benchmarks, or seven with OpenCV, so 40 or
// 56 in all. The pointers passed on stay valid because both tables have static storage.
int Register()
{
    for (const Resolution& r : kResolutions)
        for (const Pattern& p : kPatterns) {
            // ReferenceOf carries this part of the name over unchanged, so a kernel and its OpenCV
            // counterpart must share it.
            const std::string suffix = std::string("/") + r.name + "/" + p.name;
            benchmark::RegisterBenchmark(("Demosaic" + suffix).c_str(), Colour, &r, &p, img::SimdLevel::Avx2);
            benchmark::RegisterBenchmark(("DemosaicSsse3" + suffix).c_str(), Colour, &r, &p, img::SimdLevel::Ssse3);
            benchmark::RegisterBenchmark(("DemosaicScalar" + suffix).c_str(), Colour, &r, &p, img::SimdLevel::Scalar);
#if TARVEX_BENCH_OPENCV
            benchmark::RegisterBenchmark(("OpenCvBilinear" + suffix).c_str(), OpenCv, &r, p.cvColour, 3);
#endif
            benchmark::RegisterBenchmark(("Grey8" + suffix).c_str(), Grey, &r, &p, 1);
            benchmark::RegisterBenchmark(("Grey24" + suffix).c_str(), Grey, &r, &p, 3);
#if TARVEX_BENCH_OPENCV
            benchmark::RegisterBenchmark(("OpenCvGrey" + suffix).c_str(), OpenCv, &r, p.cvGrey, 1);
#endif
        }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The benchmarks exist only once this has run, so it must come before RunSpecifiedBenchmarks.
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
