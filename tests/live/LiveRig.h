// Test fixtures for the live view: a camera whose shown frames are recorded,
// an event loop of its own on a thread, and a small scripted RTSP server on
// 127.0.0.1 that can hold answers back.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "WaitUntil.h"
#include "api/LibraryObjects.h"
#include "camsim/Pattern.h"
#include "camsim/SimCamera.h"
#include "platform/Diagnostics.h"
#include "wireless/CameraTaskScheduler.h"
#include "wireless/CameraUsageEnvironment.h"
#include "wireless/Kova310W.h"
#include "wireless/Kova310WRtsp.h"

namespace livetest {

using Clock = std::chrono::steady_clock;

using tarvex::testsupport::WaitUntil;

// Lines that reached the diagnostics writer while it lives.
struct CapturedLines {
    CapturedLines() { tarvex::platform::SetDiagnosticsSink(&CapturedLines::Sink, this); }
    ~CapturedLines() { tarvex::platform::SetDiagnosticsSink(nullptr, nullptr); }
    CapturedLines(const CapturedLines&) = delete;
    CapturedLines& operator=(const CapturedLines&) = delete;

    std::mutex mutex;
    std::vector<std::string> lines;
    static void Sink(const char* line, void* user)
    {
        auto* self = static_cast<CapturedLines*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->lines.emplace_back(line);
    }
    size_t Containing(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const auto& l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

// The simulated camera the live tests stream from: 320 x 176 at 25 frames a
// second.
inline tarvex::camsim::CameraConfig SmallCamera()
{
    tarvex::camsim::CameraConfig config;
    config.width = 320;
    config.height = 176;
    config.frameRate = 25.0;
    return config;
}

// Points library camera `index` (built by KZ_InitRes) at a simulated camera
// and starts its receive thread, as connecting does.
inline CKOVA_310W* Connect(int index, const std::string& ip)
{
    auto* camera = dynamic_cast<CKOVA_310W*>(g_CameraManager.GetCamera(index));
    if (camera == nullptr)
        return nullptr;
    camera->SetPort(8554);
    camera->SetIP(inet_addr(ip.c_str()));
    camera->StartReceiveThread();
    return camera;
}

// One frame as DisplayFrame got it.
struct ShownFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<tarvex::camsim::PatternCode> fromCopy;     // read from the top-down copy
    std::optional<tarvex::camsim::PatternCode> fromDisplay;  // read from the bottom-up picture
};

// A wireless camera whose DisplayFrame records what it is given.
class RecordingCamera : public CKOVA_310W {
public:
    RecordingCamera() : CKOVA_310W(nullptr, &kZeroRecord) {}

    CamStatus DisplayFrame(uint8_t* image, uint32_t width, uint32_t height, struct timeval, uint8_t* copy) override
    {
        // Both pictures are read here, as a window and a callback would.
        ProvidePicture(image);
        ProvidePicture(copy);
        ShownFrame shown;
        shown.width = width;
        shown.height = height;
        shown.fromCopy = tarvex::camsim::ReadPattern(copy, int(width), int(height), size_t(width) * 3, false);
        shown.fromDisplay =
            tarvex::camsim::ReadPattern(image, int(width), int(height), (size_t(width) * 3 + 3) & ~size_t(3), true);
        std::function<void(uint8_t*, uint32_t, uint32_t, uint8_t*)> hook;
        {
            std::lock_guard<std::mutex> lock(m_recordMutex);
            m_shown.push_back(shown);
            hook = m_hook;
        }
        if (hook)
            hook(image, width, height, copy);
        return CAM_OK;
    }

    std::vector<ShownFrame> Shown() const
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        return m_shown;
    }
    size_t ShownCount() const
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        return m_shown.size();
    }
    void ClearShown()
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        m_shown.clear();
    }
    // Called on the receive thread for every shown frame, inside m_csFrame.
    void SetHook(std::function<void(uint8_t*, uint32_t, uint32_t, uint8_t*)> hook)
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        m_hook = std::move(hook);
    }

private:
    static inline const DiscoveryRecord kZeroRecord{};
    mutable std::mutex m_recordMutex;
    std::vector<ShownFrame> m_shown;
    std::function<void(uint8_t*, uint32_t, uint32_t, uint8_t*)> m_hook;
};

// A camera scheduler and environment with their event loop on a thread.
class LoopThread {
public:
    LoopThread()
    {
        m_scheduler = CameraTaskScheduler::createNew(10000);
        m_env = CameraUsageEnvironment::createNew(*m_scheduler);
        m_thread = std::thread([this] { m_scheduler->doEventLoop(&m_stop); });
    }
    ~LoopThread() { Stop(); }
    void Stop()
    {
        if (!m_thread.joinable())
            return;
        m_stop = 1;
        m_thread.join();
        delete m_scheduler;
        m_scheduler = nullptr;
        m_env->reclaim();
        m_env = nullptr;
    }
    UsageEnvironment* env() const { return m_env; }

private:
    CameraTaskScheduler* m_scheduler = nullptr;
    UsageEnvironment* m_env = nullptr;
    EventLoopWatchVariable m_stop{0};
    std::thread m_thread;
};

// A started camera (buffers, ring, started flag) on a loop of its own,
// pointed at ip:port, with its receive thread running.
struct LiveRig {
    explicit LiveRig(const std::string& ip, uint16_t port, int mode = RES_MODE_1280X720)
    {
        camera = std::make_unique<RecordingCamera>();
        camera->SetResolutionMode(mode);
        camera->m_pEnv = loop.env();
        testing::internal::CaptureStdout();
        EXPECT_EQ(camera->Init(0), CAM_OK);
        testing::internal::GetCapturedStdout();
        camera->SetPort(port);
        camera->SetIP(inet_addr(ip.c_str()));
        camera->StartReceiveThread();
    }
    ~LiveRig()
    {
        if (camera)
            camera->UnInit();
        loop.Stop();
        camera.reset();
    }
    bool WaitForShown(size_t count, int timeoutMs = 10000)
    {
        return WaitUntil([&] { return camera->ShownCount() >= count; }, timeoutMs);
    }

    LoopThread loop;
    std::unique_ptr<RecordingCamera> camera;
};

// Whether the library-wide maps still know the camera.
inline bool MapsHoldCamera(CKOVA_310W* camera)
{
    std::lock_guard<std::mutex> lock(g_RtspMapsMutex);
    for (const auto& [client, owner] : g_RtspClientMap) {
        if (owner == camera)
            return true;
    }
    return g_SetupIterMap.count(camera) != 0;
}

// A small RTSP server on 127.0.0.1 with an ephemeral port. Every connection
// is served on a thread of its own; requests are logged with the index of
// their connection. A method whose answer is held gets none.
class ScriptedServer {
public:
    struct Request {
        int connection = 0;
        std::string method;
        std::string text;
    };

    explicit ScriptedServer(int subsessions = 1) : m_subsessions(subsessions)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        listen(m_listen, 8);
        m_acceptThread = std::thread([this] { AcceptLoop(); });
    }
    ~ScriptedServer()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_acceptThread.joinable())
            m_acceptThread.join();
        for (std::thread& t : m_connections)
            t.join();
        ::close(m_listen);
    }

    uint16_t port() const { return m_port; }
    void Hold(const std::string& method, bool hold)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held[method] = hold;
    }
    std::vector<Request> Requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // Methods of one connection's requests, in order.
    std::vector<std::string> Methods(int connection) const
    {
        std::vector<std::string> methods;
        for (const Request& r : Requests()) {
            if (r.connection == connection)
                methods.push_back(r.method);
        }
        return methods;
    }
    size_t Count(const std::string& method) const
    {
        size_t n = 0;
        for (const Request& r : Requests())
            n += r.method == method;
        return n;
    }
    bool WaitFor(const std::string& method, size_t count = 1, int timeoutMs = 5000) const
    {
        return WaitUntil([&] { return Count(method) >= count; }, timeoutMs);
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

    std::string Answer(const std::string& method, const std::string& cseq)
    {
        std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n";
        if (method == "DESCRIBE") {
            std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=scripted\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
                              "a=control:*\r\n";
            for (int i = 0; i < m_subsessions; ++i)
                sdp += "m=video 0 RTP/AVP 26\r\na=control:track" + std::to_string(i + 1) + "\r\n";
            return head + "Content-Base: rtsp://127.0.0.1:" + std::to_string(m_port) +
                   "/webcam/\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
                   "\r\n\r\n" + sdp;
        }
        if (method == "SETUP")
            return head + "Transport: RTP/AVP;unicast;client_port=50000-50001;server_port=6970-6971\r\n"
                          "Session: 12345678\r\n\r\n";
        return head + "Session: 12345678\r\n\r\n";
    }

    void Serve(int fd, int index)
    {
        timeval tv{0, 50000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string in;
        while (!m_stop) {
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n == 0) {
                ++m_closed;
                break;
            }
            if (n > 0)
                in.append(buf, size_t(n));
            for (;;) {
                const size_t end = in.find("\r\n\r\n");
                if (end == std::string::npos)
                    break;
                size_t length = 0;
                const size_t cl = in.find("Content-Length: ");
                if (cl != std::string::npos && cl < end)
                    length = std::stoul(in.substr(cl + 16));
                if (in.size() < end + 4 + length)
                    break;
                const std::string text = in.substr(0, end + 4 + length);
                in.erase(0, end + 4 + length);
                const std::string method = text.substr(0, text.find(' '));
                std::string cseq;
                const size_t c = text.find("CSeq: ");
                if (c != std::string::npos)
                    cseq = text.substr(c + 6, text.find("\r\n", c) - c - 6);
                bool held;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_requests.push_back({index, method, text});
                    held = m_held[method];
                }
                if (!held) {
                    const std::string answer = Answer(method, cseq);
                    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            }
        }
        ::close(fd);
    }

    int m_subsessions;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_closed{0};
    mutable std::mutex m_mutex;
    std::map<std::string, bool> m_held;
    std::vector<Request> m_requests;
    std::thread m_acceptThread;
    std::vector<std::thread> m_connections;
};

} // namespace livetest
