// libFuzzer target: a sequence of datagrams, each an RTP packet for the
// receiving source or an RTCP compound packet for its RTCP instance, with
// arrival times the input picks. The frames delivered go into a buffer of an
// input-chosen size, held exactly so that any write past it is caught.
#include <fuzzer/FuzzedDataProvider.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzEnv.h"
#include "rtsp/GroupsockHelper.h"
#include "rtsp/JPEGVideoRTPSource.h"
#include "rtsp/JpegHeader.h"
#include "rtsp/RTCP.h"
#include "rtsp/RTPSource.h"

namespace {

struct Reader {
    tarvex::rtsp::RTPSource* source = nullptr;
    tarvex::rtsp::RTCPInstance* rtcp = nullptr;
    std::unique_ptr<uint8_t[]> buffer;
    unsigned capacity = 0;
    unsigned frames = 0;
    unsigned stopAfter = 0; // delete the source inside the n-th delivery; 0: never
    bool byeDeletes = false;
    bool jpeg = false;
};

Reader* gReader = nullptr;

void Request();

void AfterFrame(void*, unsigned frameSize, unsigned truncated, struct timeval, unsigned)
{
    Reader& r = *gReader;
    if (frameSize > r.capacity)
        __builtin_trap(); // a frame larger than the buffer it was written to
    // A whole JPEG frame begins with the header the source rebuilt, and the
    // frame tap finds its end from the segments.
    if (r.jpeg && truncated == 0 && tarvex::rtsp::JpegHeaderLength(r.buffer.get(), frameSize) == 0)
        __builtin_trap();
    unsigned sum = 0;
    for (unsigned i = 0; i < frameSize; ++i)
        sum += r.buffer[i]; // every byte said to be delivered is readable
    __asm__ volatile("" : : "r"(sum));
    ++r.frames;
    if (r.stopAfter != 0 && r.frames == r.stopAfter) {
        Medium::close(r.rtcp);
        r.rtcp = nullptr;
        Medium::close(r.source);
        r.source = nullptr;
        return;
    }
    Request();
}

void Request()
{
    Reader& r = *gReader;
    r.source->getNextFrame(r.buffer.get(), r.capacity, &AfterFrame, nullptr, nullptr, nullptr);
}

void OnBye(void*)
{
    Reader& r = *gReader;
    if (r.byeDeletes) {
        Medium::close(r.rtcp);
        r.rtcp = nullptr;
    }
}

// The RTCP socket: its reports go back to itself on loopback and are
// thrown away after each run.
tarvex::rtsp::Groupsock& RtcpSocket()
{
    static tarvex::rtsp::Groupsock* gs = [] {
        auto* g = new tarvex::rtsp::Groupsock(fuzzenv::Env(), 0);
        g->changeDestination(htonl(INADDR_LOOPBACK), g->portNum());
        return g;
    }();
    return *gs;
}

void DrainRtcp()
{
    uint8_t sink[2048];
    while (::recv(RtcpSocket().socketNum(), sink, sizeof sink, MSG_DONTWAIT) >= 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    UsageEnvironment& env = fuzzenv::Env();
    Reader r;
    gReader = &r;
    const bool jpeg = in.ConsumeBool();
    r.jpeg = jpeg;
    const uint8_t payloadType = jpeg ? 26 : in.ConsumeIntegralInRange<uint8_t>(0, 127);
    const unsigned frequency = in.ConsumeBool() ? 90000 : in.ConsumeIntegral<uint32_t>();
    if (jpeg) {
        const unsigned w = in.ConsumeIntegralInRange<unsigned>(0, 65535);
        const unsigned h = in.ConsumeIntegralInRange<unsigned>(0, 65535);
        r.source = tarvex::rtsp::JPEGVideoRTPSource::createNew(env, nullptr, payloadType, frequency, w, h);
    } else {
        r.source = tarvex::rtsp::SimpleRTPSource::createNew(env, nullptr, payloadType, frequency);
    }
    r.rtcp = tarvex::rtsp::RTCPInstance::createNew(env, &RtcpSocket(), 500, nullptr, nullptr, r.source);
    r.rtcp->setByeHandler(&OnBye, nullptr);
    r.byeDeletes = in.ConsumeBool();
    r.stopAfter = in.ConsumeIntegralInRange<unsigned>(0, 4);
    r.capacity = in.ConsumeIntegralInRange<unsigned>(0, 1 << 16);
    r.buffer.reset(r.capacity ? new uint8_t[r.capacity] : nullptr);
    Request();

    // Arrival times move forward by input-chosen steps from a fixed start.
    struct timeval arrival = {1800000000, 0};
    while (in.remaining_bytes() > 0 && r.source != nullptr) {
        const uint8_t kind = in.ConsumeIntegral<uint8_t>();
        const unsigned step = in.ConsumeIntegralInRange<unsigned>(0, 300000);
        arrival.tv_usec += step;
        arrival.tv_sec += arrival.tv_usec / 1000000;
        arrival.tv_usec %= 1000000;
        const size_t length = in.ConsumeIntegralInRange<size_t>(0, 2048);
        const std::vector<uint8_t> packet = in.ConsumeBytes<uint8_t>(length);
        if (kind < 0xE0) {
            r.source->handleIncomingPacket(packet.empty() ? nullptr : packet.data(),
                                           static_cast<unsigned>(packet.size()), arrival);
        } else if (r.rtcp != nullptr) {
            r.rtcp->handleIncomingReport(packet.empty() ? nullptr : packet.data(),
                                         static_cast<unsigned>(packet.size()));
            if (kind == 0xFF && r.rtcp != nullptr)
                r.rtcp->sendReport(); // builds a report from the statistics so far
        }
        // A new request between packets, as a sink that was slow would.
        if (kind == 0x7F && r.source != nullptr && !r.source->isCurrentlyAwaitingData())
            Request();
    }
    Medium::close(r.rtcp);
    Medium::close(r.source);
    DrainRtcp();
    gReader = nullptr;
    return 0;
}
