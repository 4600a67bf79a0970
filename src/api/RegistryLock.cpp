// The registry gate and the stream-control hold of the exports
// (CameraExport.h).
//
// The gate is one count of the exports inside it and one flag that a change
// raises: an export adds itself to the count and leaves at once when it
// finds the flag raised; KZ_InitRes / KZ_UnInitRes, one at a time, raise the
// flag and wait until the count is back to 0. Each thread also counts its
// own exports under way, so that a change called from inside an export is
// refused instead of waiting for itself.
#include <atomic>
#include <chrono>
#include <thread>

#include "api/CameraExport.h"
#include "platform/LibraryThread.h"

namespace tarvex::api {

namespace {

std::atomic<int> g_nInside{0};         // exports inside the gate, on every thread
std::atomic<bool> g_bChanging{false};  // a change closed the gate
std::mutex g_ChangeMutex;              // one change at a time
thread_local int t_nDepth = 0;         // exports under way on this thread

} // namespace

// The count goes up before the flag is looked at, and a change raises the
// flag before it looks at the count (both sequentially consistent): either
// the export sees the change and leaves, or the change sees the export and
// waits for it.
RegistryUse::RegistryUse()
{
    g_nInside.fetch_add(1, std::memory_order_seq_cst);
    if (g_bChanging.load(std::memory_order_seq_cst)) {
        g_nInside.fetch_sub(1, std::memory_order_release);
        return;
    }
    ++t_nDepth;
    m_held = true;
}

RegistryUse::~RegistryUse()
{
    if (!m_held)
        return;
    --t_nDepth;
    g_nInside.fetch_sub(1, std::memory_order_release);
}

RegistryChange::RegistryChange()
{
    // A callback must not build or tear down the cameras whose threads it
    // runs on, nor a thread wait for an export it is inside itself.
    if (tarvex::platform::OnLibraryThread() || t_nDepth != 0)
        return;
    m_lock = std::unique_lock<std::mutex>(g_ChangeMutex);
    g_bChanging.store(true, std::memory_order_seq_cst);
    while (g_nInside.load(std::memory_order_seq_cst) != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    m_held = true;
}

RegistryChange::~RegistryChange()
{
    if (m_held)
        g_bChanging.store(false, std::memory_order_release);
}

StreamControl::StreamControl(IGigECamera* camera)
{
    if (!tarvex::platform::OnLibraryThread())
        m_lock = std::unique_lock<std::mutex>(camera->m_csStreamControl);
}

} // namespace tarvex::api
