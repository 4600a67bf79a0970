// A tiny UDP peer for protocol tests: binds one loopback address and port,
// records every datagram it receives and answers each through a handler.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvex::test {

using Bytes = std::vector<uint8_t>;

inline uint32_t Ip(const char* dotted) { return ::inet_addr(dotted); }

struct Received {
    Bytes data;
    sockaddr_in from;
};

// Socket bound to ip:port (network-order ip); throws when it cannot bind.
inline int BindUdp(uint32_t ip, uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip;
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("bind " + std::to_string(port) + ": " + std::strerror(errno));
    }
    return fd;
}

// Sends data to `to` from a socket bound to fromIp (any port).
inline void SendFrom(uint32_t fromIp, const sockaddr_in& to, const Bytes& data)
{
    int fd = BindUdp(fromIp, 0);
    ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(fd);
}

class UdpResponder {
public:
    // The handler sees the n-th datagram (from 0) and returns the answer to
    // send back to its source, or nothing.
    using Handler = std::function<std::optional<Bytes>(const Received&, int n)>;

    UdpResponder(uint32_t ip, uint16_t port, Handler handler = {})
        : m_fd(BindUdp(ip, port)), m_handler(std::move(handler)), m_thread([this] { Run(); })
    {
    }
    ~UdpResponder()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }

    std::vector<Received> Packets() const
    {
        std::lock_guard lock(m_mutex);
        return m_packets;
    }
    size_t Count() const
    {
        std::lock_guard lock(m_mutex);
        return m_packets.size();
    }

private:
    void Run()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            Received r;
            r.data.resize(2048);
            socklen_t len = sizeof r.from;
            ssize_t n = ::recvfrom(m_fd, r.data.data(), r.data.size(), 0,
                                   reinterpret_cast<sockaddr*>(&r.from), &len);
            if (n < 0)
                continue;
            r.data.resize(size_t(n));
            int index;
            {
                std::lock_guard lock(m_mutex);
                index = int(m_packets.size());
                m_packets.push_back(r);
            }
            if (!m_handler)
                continue;
            if (std::optional<Bytes> answer = m_handler(r, index))
                ::sendto(m_fd, answer->data(), answer->size(), 0,
                         reinterpret_cast<const sockaddr*>(&r.from), sizeof r.from);
        }
    }

    int m_fd;
    Handler m_handler;
    mutable std::mutex m_mutex;
    std::vector<Received> m_packets;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A GVCP-shaped acknowledge of `size` bytes: ack header, then the value
// big-endian at bytes 8-11.
inline Bytes Ack(size_t size, uint16_t status = 0, uint32_t value = 0)
{
    Bytes b(size, 0);
    if (size >= 2) {
        b[0] = uint8_t(status >> 8);
        b[1] = uint8_t(status);
    }
    if (size >= 12) {
        b[8] = uint8_t(value >> 24);
        b[9] = uint8_t(value >> 16);
        b[10] = uint8_t(value >> 8);
        b[11] = uint8_t(value);
    }
    return b;
}

// A discovery answer with the model name at byte 112.
inline Bytes DiscoveryAnswer(const std::string& model, size_t size = 256)
{
    Bytes b(size, 0);
    for (size_t i = 0; i < model.size() && 112 + i < size; ++i)
        b[112 + i] = uint8_t(model[i]);
    return b;
}

// A multi-camera box's answer: n sub-cameras with their channels and types.
inline Bytes BoxAnswer(uint16_t n, const std::vector<uint32_t>& channels, const std::vector<uint8_t>& types)
{
    Bytes b = DiscoveryAnswer("GFAU-BOX");
    b[16] = uint8_t(n);
    b[17] = uint8_t(n >> 8);
    static const size_t kOff[9] = {32, 36, 40, 48, 52, 56, 64, 68, 72};
    for (size_t k = 0; k < channels.size() && k < 9; ++k)
        for (int i = 0; i < 4; ++i)
            b[kOff[k] + i] = uint8_t(channels[k] >> (8 * i));
    for (size_t k = 0; k < types.size(); ++k)
        b[80 + k] = types[k];
    return b;
}

} // namespace tarvex::test
