// Why a camera delivers no frame: a look from outside the library at what
// the camera's RTSP port and the system say. It connects to the port as the
// library does, asks for the stream as the library does (DESCRIBE, SETUP,
// PLAY with an open range) and names the first step that fails:
//   - the connection is refused (nothing listens on that port),
//   - the address does not answer, or cannot be reached at all,
//   - the port accepts but a request gets no answer, or an error answer
//     ("PLAY refused (456 ...)"),
//   - the stream is granted but no RTP arrives (a firewall?),
//   - RTP arrives, so the camera sends, but no frame of it decodes.
// It ends its session with TEARDOWN.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// The explanation, one line. ip in network byte order. Takes at most about
// connectTimeoutMs + 4 x answerTimeoutMs (three answers and the wait for
// RTP).
std::string ExplainNoFrames(uint32_t ip, uint16_t port, int connectTimeoutMs = 3000, int answerTimeoutMs = 3000);

// ExplainNoFrames on a thread of its own, so that the window stays alive
// meanwhile.
class CameraProbe {
public:
    CameraProbe(uint32_t ip, uint16_t port);
    ~CameraProbe();
    CameraProbe(const CameraProbe&) = delete;
    CameraProbe& operator=(const CameraProbe&) = delete;

    bool done() const { return m_done.load(std::memory_order_acquire); }
    // Waits for the answer.
    const std::string& Wait();

private:
    std::string m_answer;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};
