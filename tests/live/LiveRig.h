// Test fixtures for the live view: a camera whose shown frames are recorded,
// an event loop of its own on a thread, and a scripted RTSP server on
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

#include "ScriptedRtspServer.h"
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
    // The cast gives null for a null pointer and for a camera of another type, so callers check
    // the result before using it.
    auto* camera = dynamic_cast<CKOVA_310W*>(g_CameraManager.GetCamera(index));
    if (camera == nullptr)
        return nullptr;
    // The port is the same for every camera, so simulators running side by side are told apart by
    // address alone. Port and address are both set before the receive thread starts.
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
    // The base constructor runs before this class's own members are built, so the record whose
    // address it gets is static.
    RecordingCamera() : CKOVA_310W(nullptr, &kZeroRecord) {}

    // Takes the place of real display: it reads the pattern from both pictures, stores the result,
    // then runs the hook. A test can therefore check the two pictures against each other for the
    // same frame.
    CamStatus DisplayFrame(uint8_t* image, uint32_t width, uint32_t height, struct timeval, uint8_t* copy) override
    {
        // Both pictures are read here, as a window and a callback would.
        ProvidePicture(image);
        ProvidePicture(copy);
        ShownFrame shown;
        shown.width = width;
        shown.height = height;
        // The copy has tightly packed rows, top row first.
        shown.fromCopy = tarvex::camsim::ReadPattern(copy, int(width), int(height), size_t(width) * 3, false);
        // Rows of the display picture are padded to a multiple of 4 bytes. At width 321, 963 bytes
        // become 964; at width 320, 960 stays 960, so both pictures have the same stride there.
        shown.fromDisplay =
            tarvex::camsim::ReadPattern(image, int(width), int(height), (size_t(width) * 3 + 3) & ~size_t(3), true);
        std::function<void(uint8_t*, uint32_t, uint32_t, uint8_t*)> hook;
        {
            std::lock_guard<std::mutex> lock(m_recordMutex);
            // The frame is stored before the hook runs, so a hook that asks for ShownCount already
            // finds its own frame counted.
            m_shown.push_back(shown);
            // The hook is copied under the lock and called after its release. A hook may therefore
            // call Shown or SetHook, which would deadlock on this non-recursive mutex if it were
            // still held.
            hook = m_hook;
        }
        if (hook)
            hook(image, width, height, copy);
        return CAM_OK;
    }

    std::vector<ShownFrame> Shown() const
    {
        // The caller gets a copy, which it can walk through while the receive thread goes on
        // adding frames.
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
        // The count starts again from 0, so a following WaitForShown waits for frames that arrive
        // after this call.
        std::lock_guard<std::mutex> lock(m_recordMutex);
        m_shown.clear();
    }
    // Called on the receive thread for every shown frame, inside m_csFrame.
    void SetHook(std::function<void(uint8_t*, uint32_t, uint32_t, uint8_t*)> hook)
    {
        // An empty function removes the hook. A frame that has already copied the old hook may
        // still run it after this returns, so whatever the hook captures must live beyond that.
        std::lock_guard<std::mutex> lock(m_recordMutex);
        m_hook = std::move(hook);
    }

private:
    static inline const DiscoveryRecord kZeroRecord{};
    // Guards m_shown and m_hook between the receive thread and the test; it is mutable so that the
    // const readers can lock it.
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
        // The thread starts last, because its loop uses the scheduler at once.
        m_thread = std::thread([this] { m_scheduler->doEventLoop(&m_stop); });
    }
    ~LoopThread() { Stop(); }
    void Stop()
    {
        // After the first join the thread is no longer joinable, so a second call does nothing.
        // LiveRig relies on this: it calls Stop itself and the destructor calls it again.
        if (!m_thread.joinable())
            return;
        // The event loop watches this variable and returns once it is non-zero. The join must come
        // before the delete, as the loop uses the scheduler until it returns.
        m_stop = 1;
        m_thread.join();
        delete m_scheduler;
        m_scheduler = nullptr;
        // A live555 environment has no public destructor and is given back through reclaim.
        m_env->reclaim();
        m_env = nullptr;
    }
    UsageEnvironment* env() const { return m_env; }

private:
    CameraTaskScheduler* m_scheduler = nullptr;
    UsageEnvironment* m_env = nullptr;
    tarvex::rtsp::EventLoopWatchVariable m_stop{0};
    std::thread m_thread;
};

// A started camera (buffers, ring, started flag) on a loop of its own,
// pointed at ip:port, with its receive thread running.
struct LiveRig {
    // The resolution mode and environment are in place before Init, and the address and port
    // before the receive thread starts. Init is checked with EXPECT_EQ because the fatal ASSERT
    // macros cannot be used in a constructor.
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
        // UnInit runs while the event loop is still turning, then the loop ends, and the camera is
        // destroyed last, so no loop callback can reach a freed camera. Leaving this to the
        // members' own destructors would destroy the camera first, as it is declared after the
        // loop.
        if (camera)
            camera->UnInit();
        loop.Stop();
        camera.reset();
    }
    bool WaitForShown(size_t count, int timeoutMs = 10000)
    {
        // The count is the total since the start or the last ClearShown, not a number of further
        // frames.
        return WaitUntil([&] { return camera->ShownCount() >= count; }, timeoutMs);
    }

    LoopThread loop;
    std::unique_ptr<RecordingCamera> camera;
};

// Whether the library-wide maps still know the camera.
inline bool MapsHoldCamera(CKOVA_310W* camera)
{
    std::lock_guard<std::mutex> lock(tarvex::wireless::g_RtspMapsMutex);
    for (const auto& [client, owner] : g_RtspClientMap) {
        if (owner == camera)
            return true;
    }
    return g_SetupIterMap.count(camera) != 0;
}

// A scripted RTSP server that answers every request with success, a
// description of `subsessions` JPEG tracks for DESCRIBE. A method whose
// answer is held gets none.
class ScriptedServer {
public:
    using Request = tarvex::testsupport::ScriptedRtspServer::Request;

    explicit ScriptedServer(int subsessions = 1)
        : m_subsessions(subsessions), m_server([this](const std::string& text, size_t) { return Script(text); })
    {
    }

    uint16_t port() const { return m_server.port(); }
    void Hold(const std::string& method, bool hold)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held[method] = hold;
    }
    std::vector<Request> Requests() const { return m_server.Requests(); }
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
    int Closed() const { return m_server.Closed(); }
    int Accepted() const { return m_server.Accepted(); }

private:
    tarvex::testsupport::ScriptedRtspServer::Reply Script(const std::string& text)
    {
        const std::string method = text.substr(0, text.find(' '));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_held[method])
                return {};
        }
        return {{Answer(method, tarvex::testsupport::CSeqOf(text))}};
    }

    std::string Answer(const std::string& method, const std::string& cseq) const
    {
        std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n";
        if (method == "DESCRIBE") {
            std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=scripted\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
                              "a=control:*\r\n";
            for (int i = 0; i < m_subsessions; ++i)
                sdp += "m=video 0 RTP/AVP 26\r\na=control:track" + std::to_string(i + 1) + "\r\n";
            return head + "Content-Base: " + m_server.url() +
                   "/\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
                   "\r\n\r\n" + sdp;
        }
        if (method == "SETUP")
            return head + "Transport: RTP/AVP;unicast;client_port=50000-50001;server_port=6970-6971\r\n"
                          "Session: 12345678\r\n\r\n";
        return head + "Session: 12345678\r\n\r\n";
    }

    int m_subsessions;
    std::mutex m_mutex;
    std::map<std::string, bool> m_held;
    // Last, so that its threads end before what the script reads goes.
    tarvex::testsupport::ScriptedRtspServer m_server;
};

} // namespace livetest
