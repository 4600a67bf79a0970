// Manual- and auto-reset events, and the process-wide registry of named events.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tarvex::platform {

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

class Event {
public:
    Event(bool manualReset, bool initiallySet);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Manual reset: wakes every waiter and stays set until Reset().
    // Auto reset: wakes one waiter, which clears it; with no waiter it stays
    // set until the next Wait().
    void Set();
    void Reset();
    // True when the event was set within timeoutMs (kWaitForever: no limit;
    // 0: only looks).
    bool Wait(uint32_t timeoutMs = kWaitForever);

    bool IsManualReset() const { return m_manualReset; }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    const bool m_manualReset;
    bool m_set;
};

// Opens the event with this name, creating it with the given settings when no
// holder has it open (alreadyExisted, when given, tells which). An event that
// exists keeps its own settings. One name, one event, for the life of its last
// holder. Other processes cannot see it. Names compare exactly.
std::shared_ptr<Event> OpenNamedEvent(const std::string& name, bool manualReset, bool initiallySet,
                                      bool* alreadyExisted = nullptr);
// The same for a wide name; nullptr when the name does not convert to UTF-8.
std::shared_ptr<Event> OpenNamedEvent(const std::wstring& name, bool manualReset, bool initiallySet,
                                      bool* alreadyExisted = nullptr);

} // namespace tarvex::platform
