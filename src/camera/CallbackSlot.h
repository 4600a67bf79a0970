// A host callback and its user pointer, kept as one pair.
//
// The host may replace a callback at any time while a library thread is
// about to call it. Set() replaces both halves at once, and Get() hands out a
// copy of the pair, so a caller never sees the new function with the old user
// pointer (or the other way round). The caller calls its copy with no lock
// held.
#pragma once

#include <mutex>

namespace tarvex::camera {

template <typename Fn>
class CallbackSlot {
public:
    struct Pair {
        Fn fn = nullptr;
        void* user = nullptr;
    };

    void Set(Fn fn, void* user)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pair.fn = fn;
        m_pair.user = user;
    }
    // Switches the callback off and keeps its user pointer.
    void ClearFunction()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pair.fn = nullptr;
    }
    Pair Get() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pair;
    }
    Fn Function() const { return Get().fn; }
    void* User() const { return Get().user; }

private:
    mutable std::mutex m_lock;
    Pair m_pair;
};

} // namespace tarvex::camera
