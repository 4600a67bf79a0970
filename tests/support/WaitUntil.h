// Waiting for an event in a test: polls the condition until it holds or a
// generous deadline passes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tarvex::testsupport {

// Polls cond every 5 ms until it holds (true) or timeoutMs pass (false).
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace tarvex::testsupport
