// libFuzzer target: datagrams on a raw-UDP subsession's socket, from the
// camera's address and from another one, through the frame tap into the
// camera's frame ring. Only the camera's datagrams become frames, each one
// whole or cut to the tap's buffer, in the order they were sent. The
// process moves into a network namespace of its own (root).
#include <fuzzer/FuzzedDataProvider.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "OwnNetwork.h"
#include "rtsp/MediaSession.h"
#include "wireless/CameraTaskScheduler.h"
#include "wireless/CameraUsageEnvironment.h"
#include "wireless/FrameTapSink.h"
#include "wireless/Kova310W.h"
#include "wireless/Kova310WRtsp.h"

namespace {

constexpr uint32_t kCamera = 0x7f000001;  // 127.0.0.1
constexpr uint32_t kOther = 0x7f000002;   // 127.0.0.2
constexpr int kMaxDatagrams = 32;

struct World {
    CameraTaskScheduler* scheduler = CameraTaskScheduler::createNew(10000);
    CameraUsageEnvironment* env = CameraUsageEnvironment::createNew(*scheduler);
    DiscoveryRecord record{};
    CKOVA_310W* camera = new CKOVA_310W(nullptr, &record);
    int fromCamera = fuzznet::BoundUdp(kCamera, 0);
    int fromOther = fuzznet::BoundUdp(kOther, 0);
};

World& TheWorld()
{
    static World* world = [] {
        auto* w = new World;
        w->camera->m_pEnv = w->env;
        w->camera->Init(0); // buffers and the frame ring
        w->camera->m_bLive = 1;
        return w;
    }();
    return *world;
}

struct Expected {
    std::vector<std::vector<uint8_t>> frames; // as the tap must hand them on
    size_t seen = 0;
    CKOVA_310W* camera = nullptr;
};

void OnFrame(void* clientData, unsigned char* frame, unsigned size, struct timeval pts)
{
    auto* e = static_cast<Expected*>(clientData);
    if (e->seen >= e->frames.size())
        __builtin_trap(); // a frame nobody of the camera's address sent
    const auto& want = e->frames[e->seen++];
    if (size != want.size() || (size > 0 && std::memcmp(frame, want.data(), size) != 0))
        __builtin_trap();
    OnFrameReceived(e->camera, frame, size, pts);
}

void Nothing(void*) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzznet::EnterOwnNetwork();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& w = TheWorld();
    FuzzedDataProvider in(data, size);
    const unsigned bufferSize = in.ConsumeIntegralInRange<unsigned>(1, 4096);

    MediaSession* session = MediaSession::createNew(*w.env, "v=0\r\nm=video 0 UDP raw\r\n");
    MediaSubsessionIterator iter(*session);
    MediaSubsession* sub = iter.next();
    if (sub == nullptr || !sub->initiate(-1)) {
        Medium::close(session);
        return 0;
    }
    sub->setDestinations(htonl(kCamera));
    Expected expected;
    expected.camera = w.camera;
    FrameTapSink* sink = FrameTapSink::createNew(*w.env, bufferSize);
    sink->setFrameHandler(&expected, &OnFrame);
    sink->startPlaying(*sub->readSource(), nullptr, sub);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kCamera);
    to.sin_port = htons(sub->clientPortNum());
    // A bounded number of datagrams per input, and the loop stepped after
    // each one: the socket never holds more than a few, so the kernel has
    // no reason to drop one (sendto would not say so).
    auto step = [&w] {
        w.scheduler->scheduleDelayedTask(0, &Nothing, nullptr);
        w.scheduler->SingleStep(1);
    };
    for (int sent = 0; in.remaining_bytes() > 0 && sent < kMaxDatagrams; ++sent) {
        const bool fromCamera = in.ConsumeBool();
        const std::string datagram = in.ConsumeRandomLengthString(4096);
        if (fromCamera)
            expected.frames.emplace_back(datagram.begin(),
                                         datagram.begin() + std::min<size_t>(datagram.size(), bufferSize));
        const int fd = fromCamera ? w.fromCamera : w.fromOther;
        if (::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
            if (fromCamera)
                expected.frames.pop_back();
            continue;
        }
        step();
    }
    // Loopback has delivered every datagram by now: a few steps read the rest.
    for (int i = 0; i < 8 && expected.seen < expected.frames.size(); ++i)
        step();
    if (expected.seen != expected.frames.size())
        __builtin_trap(); // a datagram of the camera was lost
    Medium::close(sink);
    Medium::close(session);
    return 0;
}
