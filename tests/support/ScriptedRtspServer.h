// A small RTSP server on 127.0.0.1 with an ephemeral port for client tests.
// Every connection is served on a thread of its own; each complete request
// is logged with the index of its connection, then answered as the test's
// script says.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvex::testsupport {

// The CSeq of a request text.
inline std::string CSeqOf(const std::string& request)
{
    const size_t p = request.find("CSeq: ");
    if (p == std::string::npos)
        return "";
    return request.substr(p + 6, request.find("\r\n", p) - p - 6);
}

// Binds the socket to an ephemeral port on 127.0.0.1; returns the port.
inline unsigned short BindToLoopback(int fd)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

class ScriptedRtspServer {
public:
    // What to send for a request: chunks written one after another with a
    // short pause; an empty list sends nothing. close: the connection is
    // closed after the chunks.
    struct Reply {
        std::vector<std::string> chunks;
        bool close = false;
    };
    // The script gets the request's text and its index on its connection
    // (0-based). It runs under the log's lock, so a test that sees a request
    // in the log also sees what the script made of it; it must not call back
    // into the server.
    using Script = std::function<Reply(const std::string& request, size_t index)>;

    struct Request {
        int connection = 0;
        std::string method;
        std::string text;
    };

    explicit ScriptedRtspServer(Script script) : m_script(std::move(script))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        m_port = BindToLoopback(m_listen);
        listen(m_listen, 8);
        m_acceptThread = std::thread([this] { AcceptLoop(); });
    }
    ~ScriptedRtspServer()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_acceptThread.joinable())
            m_acceptThread.join();
        for (std::thread& t : m_connections)
            t.join();
        ::close(m_listen);
    }
    ScriptedRtspServer(const ScriptedRtspServer&) = delete;
    ScriptedRtspServer& operator=(const ScriptedRtspServer&) = delete;

    unsigned short port() const { return m_port; }
    std::string url(const std::string& path = "/webcam") const
    {
        return "rtsp://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Every request so far, in order.
    std::vector<Request> Requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // The texts of every request so far, in order.
    std::vector<std::string> requests() const
    {
        std::vector<std::string> texts;
        for (const Request& r : Requests())
            texts.push_back(r.text);
        return texts;
    }
    // Connections the client has closed.
    int Closed() const { return m_closed.load(); }
    int Accepted() const { return m_accepted.load(); }

private:
    void AcceptLoop()
    {
        while (!m_stop) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            const int index = m_accepted++;
            m_connections.emplace_back([this, fd, index] { Serve(fd, index); });
        }
    }

    // Takes one complete request off the front of in; empty when incomplete.
    static std::string TakeRequest(std::string& in)
    {
        const size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos)
            return {};
        size_t length = 0;
        const size_t cl = in.find("Content-Length: ");
        if (cl != std::string::npos && cl < end)
            length = std::stoul(in.substr(cl + 16));
        if (in.size() < end + 4 + length)
            return {};
        std::string request = in.substr(0, end + 4 + length);
        in.erase(0, end + 4 + length);
        return request;
    }

    // Logs the request and answers it; false when the connection is to close.
    bool Answer(int fd, int connection, size_t index, const std::string& text)
    {
        Reply reply;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back({connection, text.substr(0, text.find(' ')), text});
            reply = m_script(text, index);
        }
        for (size_t i = 0; i < reply.chunks.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ::send(fd, reply.chunks[i].data(), reply.chunks[i].size(), MSG_NOSIGNAL);
        }
        return !reply.close;
    }

    void Serve(int fd, int connection)
    {
        timeval tv{0, 50000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string in;
        size_t index = 0;
        bool open = true;
        while (!m_stop && open) {
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n == 0) {
                ++m_closed;
                break;
            }
            if (n > 0)
                in.append(buf, size_t(n));
            for (std::string text = TakeRequest(in); open && !text.empty(); text = TakeRequest(in))
                open = Answer(fd, connection, index++, text);
        }
        ::close(fd);
    }

    Script m_script;
    int m_listen = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_closed{0};
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::thread m_acceptThread;
    std::vector<std::thread> m_connections;
};

} // namespace tarvex::testsupport
