// RTP/JPEG reassembly on one core: packets of a 1080p and a 4K frame go
// through header parsing, ordering, header rebuild and the copy into the
// sink's buffer. The reference copies the same payload bytes with memcpy,
// so the ratio of the two byte rates is what the receive path costs over
// the one copy it has to make.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "RtspTestSupport.h"
#include "rtsp/JPEGVideoRTPSource.h"
#include "wireless/FrameTapSink.h"

namespace {

struct FrameSize {
    unsigned width, height;
    size_t scanBytes; // a typical high-quality frame of that size
};

const FrameSize kSizes[] = {{1920, 1080, 600000}, {3840, 2160, 2400000}};

std::vector<std::vector<uint8_t>> MakePackets(const FrameSize& size, uint16_t& seq, uint32_t ts)
{
    std::vector<uint8_t> scan(size.scanBytes);
    for (size_t i = 0; i < scan.size(); ++i)
        scan[i] = static_cast<uint8_t>((i * 131) & 0x7f);
    rtsptest::JpegFrameSpec spec{1, 80, size.width, size.height, 0, nullptr};
    return rtsptest::PacketiseJpeg(spec, scan.data(), scan.size(), seq, ts, 1400);
}

void CountFrame(void* clientData, unsigned char*, unsigned, timeval)
{
    ++*static_cast<size_t*>(clientData);
}

void BM_Reassembly(benchmark::State& state, int sizeIndex)
{
    const FrameSize& size = kSizes[sizeIndex];
    std::unique_ptr<BasicTaskScheduler> scheduler(BasicTaskScheduler::createNew(10000));
    auto* env = rtsptest::CapturingEnv::createNew(*scheduler);
    auto* source = tarvex::rtsp::JPEGVideoRTPSource::createNew(*env, nullptr, 26, 90000, size.width, size.height);
    auto* sink = FrameTapSink::createNew(*env, 9000000);
    size_t frames = 0;
    sink->setFrameHandler(&frames, &CountFrame);
    sink->startPlaying(*source, nullptr, nullptr);

    uint16_t seq = 0;
    // Packets of several frames, each with its own sequence numbers.
    std::vector<std::vector<std::vector<uint8_t>>> frameSets;
    for (uint32_t f = 0; f < 8; ++f)
        frameSets.push_back(MakePackets(size, seq, f * 3000));
    const uint16_t seqPerRound = seq;
    timeval arrival{1000, 0};
    size_t round = 0;
    for (auto _ : state) {
        for (auto& packets : frameSets) {
            // Renumber so that the stream goes on in sequence.
            for (auto& p : packets) {
                uint16_t s = static_cast<uint16_t>(((p[2] << 8) | p[3]) + (round ? seqPerRound : 0));
                p[2] = static_cast<uint8_t>(s >> 8);
                p[3] = static_cast<uint8_t>(s);
                source->handleIncomingPacket(p.data(), static_cast<unsigned>(p.size()), arrival);
            }
        }
        ++round;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8 * static_cast<int64_t>(size.scanBytes));
    state.counters["frames"] = static_cast<double>(frames);
    Medium::close(sink);
    Medium::close(source);
    env->reclaim();
}

void BM_MemcpyReference(benchmark::State& state, int sizeIndex)
{
    const FrameSize& size = kSizes[sizeIndex];
    uint16_t seq = 0;
    std::vector<std::vector<std::vector<uint8_t>>> frameSets;
    for (uint32_t f = 0; f < 8; ++f)
        frameSets.push_back(MakePackets(size, seq, f * 3000));
    std::vector<uint8_t> out(9000000);
    for (auto _ : state) {
        for (const auto& packets : frameSets) {
            size_t pos = 0;
            for (const auto& p : packets) {
                const size_t payload = p.size() - 20;
                std::memcpy(out.data() + pos, p.data() + 20, payload);
                pos += payload;
            }
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8 * static_cast<int64_t>(size.scanBytes));
}

} // namespace

BENCHMARK_CAPTURE(BM_Reassembly, 1080p, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MemcpyReference, 1080p, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reassembly, 4K, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MemcpyReference, 4K, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
