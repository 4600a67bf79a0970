#include "protocol/GvcpSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Diagnostics.h"
#include "protocol/GvcpPacket.h"
#include "protocol/GvcpProtocol.h"

namespace tarvex::protocol {

sockaddr_in MakeSockAddr(uint32_t ipNetworkOrder, uint16_t port)
{
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ipNetworkOrder;
    addr.sin_port = htons(port);
    return addr;
}

platform::UniqueFd OpenUdpSocket()
{
    return platform::UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
}

bool SendPacket(int fd, const GvcpPacket& packet, const sockaddr_in& dest)
{
    if (fd < 0)
        return false;
    ssize_t n = ::sendto(fd, packet.data(), packet.size(), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&dest), sizeof dest);
    return n == static_cast<ssize_t>(packet.size());
}

WaitResult WaitReadable(int fd, int timeoutMs)
{
    // poll rather than select: a descriptor above FD_SETSIZE must not
    // overrun an fd_set in a host that holds many files open.
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r == 0)
        return WaitResult::Timeout;
    // poll reports POLLERR and POLLHUP without being asked, so a positive result alone does not
    // mean data. If POLLIN is set beside them, the socket still counts as readable.
    if (r < 0 || !(p.revents & POLLIN))
        return WaitResult::Failed;
    return WaitResult::Readable;
}

ssize_t ReceiveDatagram(int fd, void* buffer, size_t capacity, sockaddr_in* from)
{
    sockaddr_in source;
    socklen_t len = sizeof source;
    // MSG_DONTWAIT keeps the time limit with the earlier wait: if the datagram is gone by now,
    // this returns -1 instead of blocking. A datagram longer than capacity is cut off and the rest
    // is lost.
    ssize_t n = ::recvfrom(fd, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&source), &len);
    if (n < 0)
        return -1;
    if (from && len >= sizeof source && source.sin_family == AF_INET)
        *from = source;
    return n;
}

void ReportSelectTimeout()
{
    // perror's line, through the diagnostics writer: a standard error that
    // nobody reads never holds up a command.
    errno = ETIMEDOUT;
    tarvex::platform::DiagnosticLine((std::string("select timeout: ") + std::strerror(ETIMEDOUT)).c_str());
}

namespace {

// The camera is known by its address: which of its ports it answers from
// is its own affair.
bool SameSender(const sockaddr_in& a, const sockaddr_in& b) { return a.sin_addr.s_addr == b.sin_addr.s_addr; }

int MillisecondsLeft(std::chrono::steady_clock::time_point end)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

} // namespace

WaitResult AwaitAnswer(int fd, const sockaddr_in& peer, int waitMs, AnswerBuffer& answer)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const WaitResult wait = WaitReadable(fd, MillisecondsLeft(end));
        if (wait != WaitResult::Readable)
            return wait;
        // Look at the sender before the datagram is taken: a stranger's
        // bytes never reach the answer buffer.
        sockaddr_in source = MakeSockAddr(0, 0);
        socklen_t len = sizeof source;
        const ssize_t peeked = ::recvfrom(fd, nullptr, 0, MSG_PEEK | MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&source), &len);
        if (peeked < 0 || SameSender(source, peer)) {
            answer.received = ReceiveDatagram(fd, answer.buffer, answer.capacity, nullptr);
            return WaitResult::Readable;
        }
        uint8_t dropped;
        ::recv(fd, &dropped, sizeof dropped, MSG_DONTWAIT);
        if (MillisecondsLeft(end) == 0)
            return WaitResult::Timeout;
    }
}

bool SendUntilAnswered(int fd, const GvcpPacket& packet, const sockaddr_in& dest, int tries, int waitMs,
                       bool reportTimeouts, AnswerBuffer& answer)
{
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (!SendPacket(fd, packet, dest))
            continue;
        WaitResult wait = AwaitAnswer(fd, dest, waitMs, answer);
        if (wait == WaitResult::Readable)
            return true;
        if (wait == WaitResult::Timeout && reportTimeouts)
            ReportSelectTimeout();
    }
    return false;
}

bool ExchangeReadReg(int fd, uint16_t requestId, uint32_t addressWord, const sockaddr_in& dest, int tries, int waitMs,
                     char* reply)
{
    const GvcpPacket packet = GvcpPacket::ReadReg(requestId, addressWord);
    char scratch[COMMAND_ANSWER_BYTES];
    AnswerBuffer answer{reply ? reply : scratch, COMMAND_ANSWER_BYTES};
    return SendUntilAnswered(fd, packet, dest, tries, waitMs, false, answer);
}

} // namespace tarvex::protocol
