// The registry lock and the stream-control hold of the exports
// (CameraExport.h).
#include <atomic>
#include <shared_mutex>

#include "api/CameraExport.h"
#include "platform/LibraryThread.h"

namespace {

std::shared_mutex g_RegistryLock;
// KZ_InitRes and KZ_UnInitRes calls that hold the lock or wait for it. The
// lock lets new readers in while a writer waits, so without this gate a
// stream of overlapping exports could keep a tear-down out for good.
std::atomic<int> g_nRegistryChanges{0};

} // namespace

RegistryUse::RegistryUse()
{
    if (g_nRegistryChanges.load(std::memory_order_acquire) != 0)
        return;
    m_held = g_RegistryLock.try_lock_shared();
    // Taken only when a change holds the lock: a library thread, which the
    // change may be waiting for, must not wait for it in turn.
    if (m_held || tarvex::platform::OnLibraryThread())
        return;
    g_RegistryLock.lock_shared();
    m_held = true;
}

RegistryUse::~RegistryUse()
{
    if (m_held)
        g_RegistryLock.unlock_shared();
}

RegistryChange::RegistryChange()
{
    if (tarvex::platform::OnLibraryThread())
        return;
    g_nRegistryChanges.fetch_add(1, std::memory_order_acq_rel);
    try {
        g_RegistryLock.lock();
    } catch (...) {
        g_nRegistryChanges.fetch_sub(1, std::memory_order_acq_rel);
        throw;
    }
    m_held = true;
}

RegistryChange::~RegistryChange()
{
    if (!m_held)
        return;
    g_RegistryLock.unlock();
    g_nRegistryChanges.fetch_sub(1, std::memory_order_acq_rel);
}

StreamControl::StreamControl(IGigECamera* camera)
{
    if (!tarvex::platform::OnLibraryThread())
        m_lock = std::unique_lock<std::mutex>(camera->m_csStreamControl);
}
