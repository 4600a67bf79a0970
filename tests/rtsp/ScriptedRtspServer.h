// A tiny RTSP server on 127.0.0.1 for client tests: it takes one connection
// and answers each complete request as the test's script says.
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

namespace rtsptest {

// Plays the server side of an RTSP exchange over a loopback TCP socket, on a thread of its own.
// The constructor lets the system pick a port and starts run(), which gathers bytes until a
// request and its body are complete, records the request and sends what the script returns. The
// script runs on the server thread while the test may call requests(), so the list is guarded by
// fMutex. The destructor raises fStop, wakes a waiting accept and joins the thread before the
// members go.
class ScriptedRtspServer {
public:
    // What to send for request number index (0-based): chunks written one
    // after another with a short pause; an empty list sends nothing. close:
    // the connection is closed after the chunks.
    struct Reply {
        std::vector<std::string> chunks;
        bool close = false;
    };
    using Script = std::function<Reply(const std::string& request, size_t index)>;

    explicit ScriptedRtspServer(Script script) : fScript(std::move(script))
    {
        fListen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        // The port was left at 0, so the number the system chose has to be read back for url() and
        // port().
        getsockname(fListen, reinterpret_cast<sockaddr*>(&addr), &len);
        fPort = ntohs(addr.sin_port);
        listen(fListen, 4);
        // Started last, because run() uses the listening socket. A client may connect before
        // accept is reached; the backlog holds it.
        fThread = std::thread([this] { run(); });
    }
    ~ScriptedRtspServer()
    {
        fStop = true;
        ::shutdown(fListen, SHUT_RDWR);
        if (fThread.joinable())
            fThread.join();
        ::close(fListen);
    }

    unsigned short port() const { return fPort; }
    std::string url(const std::string& path = "/webcam") const
    {
        return "rtsp://127.0.0.1:" + std::to_string(fPort) + path;
    }
    std::vector<std::string> requests()
    {
        std::lock_guard lock(fMutex);
        return fRequests;
    }

private:
    void run()
    {
        const int fd = ::accept(fListen, nullptr, nullptr);
        if (fd < 0)
            return;
        // recv gives up after 100 ms, so the loop gets to see fStop even when the client is
        // silent.
        timeval tv{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string in;
        size_t index = 0;
        bool open = true;
        while (!fStop && open) {
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n == 0)
                break;
            if (n > 0)
                in.append(buf, static_cast<size_t>(n));
            // One read may bring several requests, or part of one; whole ones are answered in turn
            // and the rest stays in the buffer.
            for (;;) {
                const size_t end = in.find("\r\n\r\n");
                if (end == std::string::npos)
                    break;
                size_t length = 0;
                const size_t cl = in.find("Content-Length: ");
                // A match beyond the header end belongs to a body or a later request and is
                // ignored. The 16 is the length of the searched text.
                if (cl != std::string::npos && cl < end)
                    length = std::stoul(in.substr(cl + 16));
                // With the blank line found at 100 and a body of 20, 124 bytes must be there;
                // otherwise more is read first.
                if (in.size() < end + 4 + length)
                    break;
                const std::string request = in.substr(0, end + 4 + length);
                in.erase(0, end + 4 + length);
                {
                    std::lock_guard lock(fMutex);
                    fRequests.push_back(request);
                }
                // Called after the request is stored and the lock released, so the script may
                // itself call requests() and will find this request there.
                const Reply reply = fScript(request, index++);
                for (size_t i = 0; i < reply.chunks.size(); ++i) {
                    if (i > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    ::send(fd, reply.chunks[i].data(), reply.chunks[i].size(), MSG_NOSIGNAL);
                }
                if (reply.close) {
                    // break leaves only the inner loop; open ends the outer one, and the socket is
                    // closed after it.
                    open = false;
                    break;
                }
            }
        }
        ::close(fd);
    }

    Script fScript;
    int fListen = -1;
    unsigned short fPort = 0;
    std::atomic<bool> fStop{false};
    std::mutex fMutex;
    std::vector<std::string> fRequests;
    std::thread fThread;
};

// The CSeq of a request text.
inline std::string CSeqOf(const std::string& request)
{
    const size_t p = request.find("CSeq: ");
    if (p == std::string::npos)
        return "";
    // For "CSeq: 12" at 30 the line ends at 38, and 38 - 30 - 6 leaves 2 characters.
    return request.substr(p + 6, request.find("\r\n", p) - p - 6);
}

} // namespace rtsptest
