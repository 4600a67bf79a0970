#include "rtsp/GroupsockHelper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvex::rtsp {

// Buffers, message headers and sender addresses for one recvmmsg call.
struct Groupsock::ReadBatch {
    // Index i means the same datagram in all the arrays, and its bytes start at i * kDatagramBytes
    // in the one buffer.
    static constexpr unsigned kCount = 32;
    // Left uninitialised: the pages of a buffer a datagram never reached
    // are never touched.
    std::unique_ptr<uint8_t[]> bytes{new uint8_t[size_t{kCount} * kDatagramBytes]};
    mmsghdr messages[kCount];
    iovec vectors[kCount];
    sockaddr_in senders[kCount];
};

Groupsock::Groupsock(UsageEnvironment& env, uint16_t port) : fEnv(env)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        env.setResultErrMsg("unable to create datagram socket: ");
        return;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        env.setResultErrMsg("bind() error: ", errno);
        ::close(fd);
        return;
    }
    // Port 0 lets the kernel choose, so the port actually bound is read back.
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        env.setResultErrMsg("getsockname() error: ");
        ::close(fd);
        return;
    }
    // Set only after every step has worked; the failing paths above close the descriptor
    // themselves.
    fSocketNum = fd;
    fPort = ntohs(local.sin_port);
}

Groupsock::~Groupsock()
{
    if (fSocketNum >= 0) {
        // Must come before the close: the kernel may give the same number to a new socket, which
        // the old handler would then be called for.
        fEnv.taskScheduler().disableBackgroundHandling(fSocketNum);
        ::close(fSocketNum);
    }
}

void Groupsock::changeDestination(uint32_t address, uint16_t port)
{
    // The address is kept in network order and the port in host order, as output() expects them.
    fDestAddress = address;
    fDestPort = port;
}

// Sends one datagram or returns false: without a socket, without a destination port, or when the
// kernel does not take it now. Nothing is kept for a later try.
bool Groupsock::output(const uint8_t* data, unsigned size)
{
    if (fSocketNum < 0 || fDestPort == 0)
        return false;
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_addr.s_addr = fDestAddress;
    dest.sin_port = htons(fDestPort);
    return ::sendto(fSocketNum, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&dest), sizeof dest) ==
           static_cast<ssize_t>(size);
}

unsigned Groupsock::readDatagrams(DatagramHandler* handler, void* clientData, unsigned maxDatagrams)
{
    if (fSocketNum < 0)
        return 0;
    if (!fBatch)
        fBatch = std::make_unique<ReadBatch>();
    ReadBatch& b = *fBatch;
    unsigned handed = 0;
    for (unsigned read = 0; read < maxDatagrams;) {
        const unsigned want = std::min(ReadBatch::kCount, maxDatagrams - read);
        for (unsigned i = 0; i < want; ++i) {
            b.vectors[i] = {b.bytes.get() + size_t{i} * kDatagramBytes, kDatagramBytes};
            b.messages[i] = {};
            b.messages[i].msg_hdr.msg_name = &b.senders[i];
            b.messages[i].msg_hdr.msg_namelen = sizeof b.senders[i];
            b.messages[i].msg_hdr.msg_iov = &b.vectors[i];
            b.messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = ::recvmmsg(fSocketNum, b.messages, want, MSG_DONTWAIT, nullptr);
        if (got <= 0)
            break; // EAGAIN: nothing left; an error: the next wake-up sees it again
        read += static_cast<unsigned>(got);
        struct timeval arrival;
        gettimeofday(&arrival, nullptr);
        // Who sent it is settled here, before any reader sees a byte.
        for (int i = 0; i < got; ++i) {
            const msghdr& h = b.messages[i].msg_hdr;
            const sockaddr_in& from = b.senders[i];
            if (h.msg_namelen < sizeof from || from.sin_family != AF_INET || !allowsSender(from.sin_addr.s_addr)) {
                ++fFromOthers;
                continue;
            }
            if (h.msg_flags & MSG_TRUNC)
                continue; // cut: a reader counts what it misses as lost
            ++handed;
            if (!handler(clientData, static_cast<const uint8_t*>(b.vectors[i].iov_base), b.messages[i].msg_len,
                         arrival))
                return handed;
        }
        if (static_cast<unsigned>(got) < want)
            break; // the socket is empty
    }
    return handed;
}

namespace {

// A failed query gives 0, which makes IncreaseBufferTo() try the full request.
unsigned GetBufferSize(UsageEnvironment& env, int bufOptName, int socket)
{
    int size = 0;
    socklen_t len = sizeof size;
    if (::getsockopt(socket, SOL_SOCKET, bufOptName, &size, &len) < 0) {
        env.setResultErrMsg("getBufferSize() error: ");
        return 0;
    }
    return size < 0 ? 0 : static_cast<unsigned>(size);
}

// Never shrinks a buffer: a request at or below the current size changes nothing.
unsigned IncreaseBufferTo(UsageEnvironment& env, int bufOptName, int socket, unsigned requestedSize)
{
    const unsigned curSize = GetBufferSize(env, bufOptName, socket);
    if (requestedSize <= curSize)
        return curSize;
    // Linux caps a request silently; another system may refuse it, so halve
    // the distance to the current size until one is taken.
    while (requestedSize > curSize) {
        const int size = requestedSize > 0x7fffffffu ? 0x7fffffff : static_cast<int>(requestedSize);
        if (::setsockopt(socket, SOL_SOCKET, bufOptName, &size, sizeof size) == 0)
            break;
        // From a current 200000, a refused 1000000 becomes 600000, then 400000. The distance ends
        // at 0, so the loop stops even if every size is refused.
        requestedSize = curSize + (requestedSize - curSize) / 2;
    }
    // Asked again because the kernel may set a size other than the one requested; Linux, for one,
    // doubles it.
    return GetBufferSize(env, bufOptName, socket);
}

} // namespace

unsigned getReceiveBufferSize(UsageEnvironment& env, int socket)
{
    return GetBufferSize(env, SO_RCVBUF, socket);
}

unsigned getSendBufferSize(UsageEnvironment& env, int socket)
{
    return GetBufferSize(env, SO_SNDBUF, socket);
}

} // namespace tarvex::rtsp

unsigned increaseReceiveBufferTo(UsageEnvironment& env, int socket, unsigned requestedSize)
{
    return tarvex::rtsp::IncreaseBufferTo(env, SO_RCVBUF, socket, requestedSize);
}

unsigned increaseSendBufferTo(UsageEnvironment& env, int socket, unsigned requestedSize)
{
    return tarvex::rtsp::IncreaseBufferTo(env, SO_SNDBUF, socket, requestedSize);
}
