// What the end-to-end tests share: a frame callback that reads the
// simulator's pattern back from every decoded picture, and small helpers.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim/Pattern.h"
#include "camsim/SimCamera.h"
#include "tarvex.h"

namespace tarvex::e2e {

inline uint32_t IpWord(const std::string& text)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return 0;
    return a.s_addr;
}

// Counts what the library hands the host's frame callback. Every picture is
// decoded output: the pattern the simulator drew must read back from it.
class FrameSink {
public:
    static void OnFrame(uint8_t* image, FrameInfo* info, void* user)
    {
        static_cast<FrameSink*>(user)->Take(image, info);
    }

    struct Seen {
        bool readable = false;
        uint16_t frame = 0;
        uint8_t stream = 0;
        uint32_t width = 0, height = 0, bitsPerPixel = 0;
    };

    uint64_t count() const
    {
        std::lock_guard lk(m_mu);
        return m_seen.size();
    }

    std::vector<Seen> seen() const
    {
        std::lock_guard lk(m_mu);
        return m_seen;
    }

    // Waits until at least n frames have come in all.
    bool WaitFor(uint64_t n, int timeoutMs) const
    {
        std::unique_lock lk(m_mu);
        return m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return m_seen.size() >= n; });
    }

private:
    void Take(uint8_t* image, FrameInfo* info)
    {
        Seen s;
        if (info) {
            s.width = info->width;
            s.height = info->height;
            s.bitsPerPixel = info->bitsPerPixel;
        }
        if (image && info && info->bitsPerPixel == 24) {
            auto code = camsim::ReadPattern(image, int(info->width), int(info->height), size_t(info->width) * 3);
            if (code) {
                s.readable = true;
                s.frame = code->frame;
                s.stream = code->stream;
            }
        }
        {
            std::lock_guard lk(m_mu);
            m_seen.push_back(s);
        }
        m_cv.notify_all();
    }

    mutable std::mutex m_mu;
    mutable std::condition_variable m_cv;
    std::vector<Seen> m_seen;
};

// Frames sent by the simulator and delivered to the host over the same
// stretch of time.
struct RateSample {
    uint32_t sent = 0;
    uint64_t delivered = 0;
};

inline RateSample SampleRate(const camsim::SimCamera& camera, const FrameSink& sink, int ms)
{
    const uint32_t s0 = camera.framesSent();
    const uint64_t d0 = sink.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return {camera.framesSent() - s0, sink.count() - d0};
}

inline size_t CountRequests(const camsim::SimCamera& camera, const std::string& method)
{
    size_t n = 0;
    for (const auto& r : camera.RtspLog())
        n += r.method == method;
    return n;
}

} // namespace tarvex::e2e
