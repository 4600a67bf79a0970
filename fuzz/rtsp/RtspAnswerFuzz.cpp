// libFuzzer target: arbitrary bytes as a server's answers on the RTSP
// connection, cut into pieces at points the input chooses, between requests
// of every kind that the input sends when it chooses: so a request can be
// answered before the next goes out, and PLAY and TEARDOWN go out on the
// session a SETUP answer gave. Whatever arrives, the client hands each
// request at most one result, frees what it owns and never reads past what
// it received.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzEnv.h"
#include "rtsp/MediaSession.h"
#include "rtsp/RTSPClient.h"

namespace {

constexpr const char* kSdp =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=fuzz\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 26\r\na=control:track1\r\n";

struct Run {
    RTSPClient* client = nullptr;
    MediaSession* session = nullptr;
    unsigned answers = 0;
    unsigned deleteAfter = 0; // delete the client inside the n-th handler; 0: never
    unsigned parseBodyMask = 0;
};

Run* gRun = nullptr;

void OnAnswer(RTSPClient* client, int code, char* text)
{
    Run& run = *gRun;
    if (client != run.client)
        __builtin_trap(); // an answer for a client that is gone
    ++run.answers;
    // A description that came with a 2xx answer is parsed as the caller would.
    if (code == 0 && text != nullptr && (run.parseBodyMask & 1)) {
        MediaSession* described = MediaSession::createNew(client->envir(), text);
        Medium::close(described);
    }
    if (text != nullptr)
        (void)std::strlen(text); // the text is terminated inside its block
    delete[] text;
    if (run.deleteAfter != 0 && run.answers == run.deleteAfter) {
        Medium::close(run.client);
        run.client = nullptr;
    }
}

size_t Pending(int fd)
{
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0 || n < 0)
        return 0;
    return static_cast<size_t>(n);
}

void Drain(int fd)
{
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

void Nothing(void*) {}

// One step of the loop that does not wait: a task due now bounds the poll.
void Step()
{
    fuzzenv::Scheduler().scheduleDelayedTask(0, &Nothing, nullptr);
    fuzzenv::Scheduler().SingleStep(1);
}

// Steps the loop until the client has taken all that was written to it.
void Settle(int clientFd, int serverFd)
{
    for (int i = 0; i < 16; ++i) {
        Step();
        Drain(serverFd);
        if (gRun->client == nullptr || Pending(clientFd) == 0)
            break;
    }
}

// Writes all of bytes to the client, letting it read whenever the socket
// is full; false when the connection is gone.
bool SendAll(const std::vector<uint8_t>& bytes, int clientFd, int serverFd)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(serverFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (gRun->client == nullptr)
            return false;
        Settle(clientFd, serverFd);
    }
    return true;
}

// Steps below this value are requests (their kind: the value mod 7).
constexpr uint8_t kRequestSteps = 0x40;
constexpr unsigned kMaxRequests = 32;

void SendRequest(int kind, Run& run, MediaSubsession& sub)
{
    switch (kind) {
    case 0: run.client->sendDescribeCommand(&OnAnswer); break;
    case 1: run.client->sendOptionsCommand(&OnAnswer); break;
    case 2: run.client->sendSetupCommand(sub, &OnAnswer); break;
    case 3: run.client->sendSetupCommand(sub, &OnAnswer, False, True); break;
    case 4: run.client->sendPlayCommand(*run.session, &OnAnswer, 0.0, -1.0, 2.0f); break;
    case 5: run.client->sendTeardownCommand(*run.session, &OnAnswer); break;
    case 6: run.client->sendSetParameterCommand(*run.session, &OnAnswer, "fuzz", "1"); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    const int clientFd = sv[0];
    const int serverFd = sv[1];

    UsageEnvironment& env = fuzzenv::Env();
    Run run;
    gRun = &run;
    run.deleteAfter = in.ConsumeIntegralInRange<unsigned>(0, 8);
    run.parseBodyMask = in.ConsumeIntegral<uint8_t>();
    run.session = MediaSession::createNew(env, kSdp);
    MediaSubsessionIterator iter(*run.session);
    MediaSubsession* sub = iter.next();
    sub->setClientPortNum(50000);
    run.client = RTSPClient::createNew(env, "rtsp://127.0.0.1:8554/live", 0, nullptr, 0, clientFd);

    // Steps the input picks: a request of some kind, or a piece of answer
    // bytes (1 to 4096 of them; now and then sent many times over, to reach
    // the limits of a megabyte).
    const bool closeAtEnd = in.ConsumeBool();
    unsigned requests = 0;
    while (in.remaining_bytes() > 0 && run.client != nullptr) {
        const uint8_t step = in.ConsumeIntegral<uint8_t>();
        if (step < kRequestSteps) {
            if (requests++ < kMaxRequests)
                SendRequest(step % 7, run, *sub);
            Settle(clientFd, serverFd);
            continue;
        }
        const unsigned repeat = step == 0xFF ? in.ConsumeIntegralInRange<unsigned>(2, 600) : 1;
        const size_t piece = in.ConsumeIntegralInRange<size_t>(1, 4096);
        const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(piece);
        if (bytes.empty())
            break;
        std::vector<uint8_t> out;
        out.reserve(bytes.size() * repeat);
        for (unsigned i = 0; i < repeat; ++i)
            out.insert(out.end(), bytes.begin(), bytes.end());
        if (!SendAll(out, clientFd, serverFd))
            break;
        Settle(clientFd, serverFd);
    }
    if (closeAtEnd) {
        ::shutdown(serverFd, SHUT_WR);
        Settle(clientFd, serverFd);
    }
    // Failed requests are answered from the loop.
    for (int i = 0; i < 2 && run.client != nullptr; ++i)
        Step();

    Medium::close(run.client); // closes clientFd (a handler may have done so)
    Medium::close(run.session);
    ::close(serverFd);
    gRun = nullptr;
    return 0;
}
