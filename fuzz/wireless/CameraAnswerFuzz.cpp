// libFuzzer target: the camera's handling of its RTSP answers. Arbitrary
// bytes as the DESCRIBE answer (text and result code) and a run of SETUP
// and TEARDOWN answers, handed to the camera's continuations as its client
// would (a SETUP answer only while a SETUP is outstanding): sessions and
// subsessions made from any description stay bounded, every SETUP goes to
// an initiated subsession, and everything is released. The process moves
// into a network namespace of its own (root), where a server on
// 127.0.0.1:8554 takes the client's requests and never answers them.
#include <fuzzer/FuzzedDataProvider.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "OwnNetwork.h"
#include "rtsp/MediaSession.h"
#include "rtsp/RTSPClient.h"
#include "wireless/CameraTaskScheduler.h"
#include "wireless/CameraUsageEnvironment.h"
#include "wireless/Kova310W.h"
#include "wireless/Kova310WRtsp.h"
#include "wireless/KovaLiveSession.h"

namespace {

struct World {
    CameraTaskScheduler* scheduler = CameraTaskScheduler::createNew(10000);
    CameraUsageEnvironment* env = CameraUsageEnvironment::createNew(*scheduler);
    DiscoveryRecord record{};
    CKOVA_310W* camera = new CKOVA_310W(nullptr, &record);
};

World& TheWorld()
{
    static World* world = [] {
        auto* w = new World;
        w->camera->m_pEnv = w->env;
        return w;
    }();
    return *world;
}

char* Copy(const std::string& s)
{
    char* c = new char[s.size() + 1];
    std::memcpy(c, s.data(), s.size());
    c[s.size()] = '\0';
    return c;
}

void Nothing(void*) {}

// Takes each connection, reads it to its end and closes it.
void Listen()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7f000001);
    a.sin_port = htons(8554);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0)
        std::abort();
    std::thread([fd] {
        for (;;) {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0)
                continue;
            char buf[4096];
            while (::read(c, buf, sizeof buf) > 0) {
            }
            ::close(c);
        }
    }).detach();
}

bool SetupOutstanding(CKOVA_310W* camera)
{
    std::lock_guard<std::mutex> lock(tarvex::wireless::g_RtspMapsMutex);
    return g_SetupIterMap.count(camera) != 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzznet::EnterOwnNetwork();
    Listen();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& w = TheWorld();
    CKOVA_310W* camera = w.camera;
    FuzzedDataProvider in(data, size);
    const int describeCode = in.ConsumeIntegralInRange<int>(-2, 600);
    const unsigned answers = in.ConsumeIntegralInRange<unsigned>(0, 20);
    const std::string description = in.ConsumeRandomLengthString(1 << 16);

    // A client whose requests are taken and never answered: the answers
    // are the input's.
    RTSPClient* client = RTSPClient::createNew(*w.env, "rtsp://127.0.0.1:8554/webcam", 0);
    camera->m_pLiveSession->m_pRtspClient = client;
    {
        std::lock_guard<std::mutex> lock(tarvex::wireless::g_RtspMapsMutex);
        g_RtspClientMap[client] = camera;
    }
    camera->m_bLive = 0;
    continueAfterDESCRIBE(client, describeCode, description.empty() ? nullptr : Copy(description));
    if (camera->m_pLiveSession->m_pSession != nullptr) {
        unsigned n = 0;
        MediaSubsessionIterator iter(*camera->m_pLiveSession->m_pSession);
        while (iter.next() != nullptr)
            ++n;
        if (n > MediaSession::kMaxSubsessions)
            __builtin_trap();
    }
    for (unsigned i = 0; i < answers; ++i) {
        const int code = in.ConsumeIntegralInRange<int>(-2, 600);
        const bool teardown = in.ConsumeBool();
        std::string text = in.ConsumeRandomLengthString(64);
        if (teardown)
            continueAfterTEARDOWN(client, code, text.empty() ? nullptr : Copy(text));
        else if (SetupOutstanding(camera))
            continueAfterSETUP(client, code, text.empty() ? nullptr : Copy(text));
    }
    w.scheduler->scheduleDelayedTask(0, &Nothing, nullptr);
    w.scheduler->SingleStep(1);

    // Closed as a stop would close it.
    CloseSubsessionSinks(camera);
    MediaSubsessionIterator* setupIter = nullptr;
    {
        std::lock_guard<std::mutex> lock(tarvex::wireless::g_RtspMapsMutex);
        auto it = g_SetupIterMap.find(camera);
        if (it != g_SetupIterMap.end()) {
            setupIter = it->second;
            g_SetupIterMap.erase(it);
        }
        g_RtspClientMap.erase(client);
    }
    delete setupIter;
    Medium::close(camera->m_pLiveSession->m_pSession);
    camera->m_pLiveSession->m_pSession = nullptr;
    Medium::close(client);
    camera->m_pLiveSession->m_pRtspClient = nullptr;
    delete[] camera->m_pLiveSession->m_pszSdp;
    camera->m_pLiveSession->m_pszSdp = nullptr;
    camera->m_pLiveSession->m_bDescribed = 0;
    camera->m_pLiveSession->m_bSetupDone = 0;
    camera->m_bLive = 0;
    return 0;
}
