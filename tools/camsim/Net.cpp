/*
 * Wraps the IPv4 socket calls: building addresses, opening bound sockets, waiting for data and
 * sending it. The two functions that open sockets share one failure pattern: they put errno back
 * after closing the socket and return an empty UniqueFd, so the caller can still report the cause.
 */
#include "camsim/Net.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace tarvex::camsim {

bool ParseIpv4(const std::string& text, in_addr& out)
{
    return inet_pton(AF_INET, text.c_str(), &out) == 1;
}

std::string Ipv4Text(in_addr addr)
{
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, buf, sizeof buf);
    return buf;
}

std::string Ipv4Text(uint32_t networkOrder)
{
    in_addr a{};
    a.s_addr = networkOrder;
    return Ipv4Text(a);
}

sockaddr_in MakeSockAddr(in_addr addr, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = addr;
    sa.sin_port = htons(port);
    return sa;
}

UniqueFd BindUdp(in_addr addr, uint16_t port, bool broadcast)
{
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return fd;
    // No SO_REUSEADDR: UDP has no TIME_WAIT to wait out, and without it a
    // second camera on a taken address fails instead of sharing its packets.
    int one = 1;
    if (broadcast)
        ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in sa = MakeSockAddr(addr, port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // Closing the socket can overwrite errno, so the bind error is put aside first.
        const int saved = errno;
        fd.reset();
        errno = saved;
    }
    return fd;
}

void EnlargeReceiveBuffer(int fd, int bytes)
{
    // SO_RCVBUFFORCE needs CAP_NET_ADMIN. Without it, the plain option is tried, and the kernel
    // trims that request to its limit.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

UniqueFd ListenTcp(in_addr addr, uint16_t port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return fd;
    // Lets a restarted listener bind again while old connections on the port are still in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = MakeSockAddr(addr, port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd.get(), 16) != 0) {
        const int saved = errno;
        fd.reset();
        errno = saved;
    }
    return fd;
}

bool WaitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    // Hang-up and error count as readable, so the caller's next read reports them.
    return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

bool SendAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of SIGPIPE.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

uint16_t LocalPort(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

} // namespace tarvex::camsim
