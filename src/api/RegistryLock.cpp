// The registry gate and the stream-control hold of the exports
// (CameraExport.h).
//
// An export's way in costs two plain stores and a load: each thread that
// calls exports has a slot of its own whose depth it alone writes, and
// KZ_InitRes / KZ_UnInitRes, which come seldom, pay for the ordering
// instead. A change raises g_bChanging, makes every thread of the process
// pass a full memory barrier (membarrier), and then waits until no slot is
// inside an export. An export that finds g_bChanging raised leaves at once.
// Where the kernel has no membarrier, every export fences for itself.
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "api/CameraExport.h"
#include "platform/LibraryThread.h"

namespace tarvex::api {

struct alignas(64) RegistryReaderSlot {
    std::atomic<uint32_t> depth{0};  // exports under way on the owning thread
    std::atomic<bool> taken{false};
};

namespace {

using ReaderSlot = RegistryReaderSlot;
constexpr int kReaderSlots = 1024;

ReaderSlot g_ReaderSlots[kReaderSlots];
// The slot that threads which found none free share: its depth counts the
// exports under way on all of them.
ReaderSlot g_SharedSlot;
std::atomic<bool> g_bChanging{false};
std::mutex g_ChangeMutex;  // one change at a time

bool RegisterForBarriers()
{
    return ::syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

const bool g_bBarriers = RegisterForBarriers();

thread_local ReaderSlot* t_pSlot = nullptr;

// Gives the thread's slot back when the thread ends.
struct SlotRelease {
    ~SlotRelease()
    {
        if (t_pSlot != nullptr && t_pSlot != &g_SharedSlot)
            t_pSlot->taken.store(false, std::memory_order_release);
    }
};

ReaderSlot* ClaimSlot()
{
    for (ReaderSlot& slot : g_ReaderSlots) {
        bool expected = false;
        if (!slot.taken.load(std::memory_order_relaxed) &&
            slot.taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
            static thread_local SlotRelease release;
            (void)release;
            t_pSlot = &slot;
            return t_pSlot;
        }
    }
    t_pSlot = &g_SharedSlot;
    return t_pSlot;
}

ReaderSlot* ThisThreadSlot()
{
    ReaderSlot* slot = t_pSlot;
    return slot != nullptr ? slot : ClaimSlot();
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer follows no fences: there every entry is a sequentially
// consistent read-modify-write, which orders it by itself.
constexpr bool kEntryOrdersItself = true;
#else
constexpr bool kEntryOrdersItself = false;
#endif

// Orders an export's entry before its look at g_bChanging: the change's
// process-wide barrier does it, or else a fence of the export's own.
void ReaderBarrier()
{
#if !defined(__SANITIZE_THREAD__)
    if (g_bBarriers)
        std::atomic_signal_fence(std::memory_order_seq_cst);
    else
        std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

void WriterBarrier()
{
    if (!kEntryOrdersItself && g_bBarriers)
        ::syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}

void Enter(ReaderSlot* slot)
{
    if (slot == &g_SharedSlot || kEntryOrdersItself)
        slot->depth.fetch_add(1, std::memory_order_seq_cst);
    else
        slot->depth.store(slot->depth.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void Leave(ReaderSlot* slot)
{
    if (slot == &g_SharedSlot)
        slot->depth.fetch_sub(1, std::memory_order_release);
    else
        slot->depth.store(slot->depth.load(std::memory_order_relaxed) - 1, std::memory_order_release);
}

bool ReadersInside()
{
    if (g_SharedSlot.depth.load(std::memory_order_seq_cst) != 0)
        return true;
    for (const ReaderSlot& slot : g_ReaderSlots)
        if (slot.depth.load(std::memory_order_seq_cst) != 0)
            return true;
    return false;
}

} // namespace

RegistryUse::RegistryUse() : m_pSlot(ThisThreadSlot())
{
    Enter(m_pSlot);
    ReaderBarrier();
    if (g_bChanging.load(std::memory_order_seq_cst)) {
        Leave(m_pSlot);
        return;
    }
    m_held = true;
}

RegistryUse::~RegistryUse()
{
    if (m_held)
        Leave(m_pSlot);
}

RegistryChange::RegistryChange()
{
    // A callback must not build or tear down the cameras whose threads it
    // runs on, nor a thread wait for an export it is inside itself.
    if (tarvex::platform::OnLibraryThread())
        return;
    // (On the shared slot another thread's export may count too: that one
    // is waited for like any other.)
    const ReaderSlot* own = ThisThreadSlot();
    if (own != &g_SharedSlot && own->depth.load(std::memory_order_relaxed) != 0)
        return;
    m_lock = std::unique_lock<std::mutex>(g_ChangeMutex);
    g_bChanging.store(true, std::memory_order_seq_cst);
    WriterBarrier();
    while (ReadersInside())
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
