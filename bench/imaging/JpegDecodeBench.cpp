// DecodeToBgr against a plain libjpeg-turbo decode of the same pictures.
// After the run, each picture's time ratio (DecodeToBgr / plain libjpeg) is
// printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "JpegFixtures.h"
#include "imaging/InterJpeg.h"

namespace {

// Both pictures are encoded on the first call, whichever is asked for, and kept until exit; later
// calls only index. The benchmarks call this before their timing loops, so encoding is not timed.
// The index is not checked and must be 0 or 1.
const std::vector<uint8_t>& Picture(int which)
{
    static const std::vector<uint8_t> pictures[2] = {
        [] {
            fixtures::EncodeOptions o;
            o.width = 1920;
            o.height = 1080;
            return fixtures::Encode(o);
        }(),
        [] {
            fixtures::EncodeOptions o;
            o.width = 3840;
            o.height = 2160;
            return fixtures::Encode(o);
        }(),
    };
    return pictures[which];
}

const char* const kNames[2] = {"1080p", "4K"};

void BM_DecodeToBgr(benchmark::State& state)
{
    const std::vector<uint8_t>& jpeg = Picture(int(state.range(0)));
    // Sized for the larger picture at three bytes a pixel, 24,883,200 bytes; the 1080p picture
    // fills 6,220,800 of them.
    std::vector<uint8_t> out(3840 * 2160 * 3);
    // One codec serves every iteration, so its construction stays out of the measured time.
    CInterJpeg codec;
    for (auto _ : state) {
        uint32_t width = 0, height = 0;
        const int status =
            codec.DecodeToBgr(jpeg.data(), out.data(), uint32_t(jpeg.size()), &width, &height, out.size());
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
    state.SetLabel(kNames[state.range(0)]);
}

void BM_PlainLibjpeg(benchmark::State& state)
{
    const std::vector<uint8_t>& jpeg = Picture(int(state.range(0)));
    std::vector<uint8_t> out(3840 * 2160 * 3);
    for (auto _ : state) {
        uint32_t width = 0, height = 0;
        fixtures::ReferenceDecodeBgrInto(jpeg.data(), jpeg.size(), out.data(), &width, &height);
        benchmark::ClobberMemory();
    }
    state.SetLabel(kNames[state.range(0)]);
}

// The argument picks the picture and its label, and ends the run's name, as in "BM_DecodeToBgr/1".
// PrintRatios looks results up by that name, so a rename here must be made there too.
BENCHMARK(BM_DecodeToBgr)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLibjpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Console output plus the time of each run, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // One time per benchmark: the median when repetitions are asked for.
        for (const Run& run : runs) {
            // The run name carries no aggregate suffix, so single runs and their median share one
            // key.
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_seconds[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !m_medians.count(name))
                m_seconds[name] = run.GetAdjustedRealTime();
            // Once a median is noted, a later single run of that name can no longer overwrite it.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians.insert(name);
        }
    }
    void PrintRatios() const
    {
        for (int i = 0; i < 2; ++i) {
            const std::string arg = "/" + std::to_string(i);
            const auto ours = m_seconds.find("BM_DecodeToBgr" + arg);
            const auto plain = m_seconds.find("BM_PlainLibjpeg" + arg);
            // A command-line filter may leave out either side, and then no ratio is printed for
            // that picture. With 12 ms against 8 ms the line shows 1.500.
            if (ours != m_seconds.end() && plain != m_seconds.end() && plain->second > 0)
                std::printf("DecodeToBgr / plain libjpeg-turbo, %s: %.3f\n", kNames[i], ours->second / plain->second);
        }
    }

private:
    // Times are in the unit the benchmark was registered with, milliseconds for both, so the unit
    // cancels in the ratio.
    std::map<std::string, double> m_seconds;
    std::set<std::string> m_medians;
};

} // namespace

int main(int argc, char** argv)
{
    // Initialize removes the flags it knows from argv, so whatever remains is reported as
    // unrecognised.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
