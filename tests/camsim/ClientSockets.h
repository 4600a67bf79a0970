// Plain client sockets for talking to the simulated camera in its tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace camsim_test {

using tarvex::platform::UniqueFd;

// Blocking IPv4 helpers that act as a raw client: they open UDP and TCP sockets, send packets or
// text, and read answers under a time limit. The openers return an owning descriptor, reset when
// bind or connect fails, so callers test it before use; the other helpers only borrow a raw
// descriptor. The receive helpers wait in poll before they read, so a silent peer ends the call
// instead of hanging the test.
inline sockaddr_in Addr(const std::string& ip, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    return sa;
}

// Port 0 lets the kernel pick a free port, which PortOf can read back afterwards.
inline UniqueFd Udp(const std::string& bindIp = "0.0.0.0", uint16_t port = 0, bool broadcast = false)
{
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The kernel refuses sends to a broadcast address unless this option is set.
    if (broadcast)
        ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in sa = Addr(bindIp, port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        fd.reset();
    return fd;
}

inline uint16_t PortOf(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

// Hang-up and socket errors also count as readable, so the read that follows reports them; a
// timeout or a failed poll gives false.
inline bool Readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

struct Datagram {
    std::vector<uint8_t> bytes;
    std::string fromIp;
    uint16_t fromPort = 0;
};

// An empty datagram is a value with no bytes; nullopt means timeout or error.
inline std::optional<Datagram> RecvFrom(int fd, int ms)
{
    if (!Readable(fd, ms))
        return std::nullopt;
    Datagram d;
    // Larger than any UDP payload over IPv4, so nothing is cut off; shrunk to the received size
    // below.
    d.bytes.resize(65536);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0)
        return std::nullopt;
    d.bytes.resize(size_t(n));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    d.fromIp = text;
    d.fromPort = ntohs(from.sin_port);
    return d;
}

inline bool SendTo(int fd, const std::vector<uint8_t>& bytes, const std::string& ip, uint16_t port)
{
    const sockaddr_in to = Addr(ip, port);
    return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           ssize_t(bytes.size());
}

// A GVCP command as the library builds it: key 42, flags 01, command,
// length, request id, then the address bytes and value bytes as given.
inline std::vector<uint8_t> GvcpCommand(uint16_t cmd, uint16_t length, uint16_t id, std::vector<uint8_t> address,
                                        uint32_t value = 0)
{
    // The packet is 16 bytes whatever length says: a discovery request passes length 0 and still
    // sends all 16.
    std::vector<uint8_t> p(16, 0);
    p[0] = 0x42;
    p[1] = 0x01;
    p[2] = uint8_t(cmd >> 8);
    p[3] = uint8_t(cmd);
    p[4] = uint8_t(length >> 8);
    p[5] = uint8_t(length);
    p[6] = uint8_t(id >> 8);
    p[7] = uint8_t(id);
    for (size_t i = 0; i < 4 && i < address.size(); ++i)
        p[8 + i] = address[i];
    // High byte first, so 500 goes out as 00 00 01 F4.
    p[12] = uint8_t(value >> 24);
    p[13] = uint8_t(value >> 16);
    p[14] = uint8_t(value >> 8);
    p[15] = uint8_t(value);
    return p;
}

inline UniqueFd TcpConnect(const std::string& ip, uint16_t port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa = Addr(ip, port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        fd.reset();
    return fd;
}

inline bool SendText(int fd, const std::string& s)
{
    // MSG_NOSIGNAL makes a closed peer a failed send rather than a SIGPIPE that would kill the
    // test program.
    return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size());
}

// Reads until the peer closes or nothing comes for ms.
inline std::vector<uint8_t> RecvAll(int fd, int ms = 2000, size_t limit = 64 << 20)
{
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    // The wait restarts for each chunk, so ms bounds the silence, not the whole read. The limit is
    // tested before a read, so the result can pass it by less than one buffer.
    while (out.size() < limit && Readable(fd, ms)) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// Reads one RTSP answer: up to the blank line after its headers and the
// body its Content-Length names, or until the peer closes or ms pass.
inline std::string RecvAnswer(int fd, int ms = 10000)
{
    std::string out;
    // Fixed once, so here ms bounds the whole answer however many pieces it comes in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[65536];
    for (;;) {
        const size_t end = out.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t body = 0;
            const size_t at = out.find("Content-Length: ");
            // A match past the blank line belongs to the body and is ignored. The 16 skips the
            // header name, colon and space.
            if (at != std::string::npos && at < end)
                body = std::strtoul(out.c_str() + at + 16, nullptr, 10);
            // With the blank line at offset 60 and a length of 20, the answer is complete at 84
            // bytes.
            if (out.size() >= end + 4 + body)
                return out;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !Readable(fd, int(left.count())))
            return out;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return out;
        out.append(buf, size_t(n));
    }
}

inline std::vector<uint8_t> RecvExactly(int fd, size_t n, int ms = 2000)
{
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    while (out.size() < n && Readable(fd, ms)) {
        // Never asks for more than is still missing, so later bytes stay in the socket for the
        // next read.
        const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0)
            break;
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

} // namespace camsim_test
