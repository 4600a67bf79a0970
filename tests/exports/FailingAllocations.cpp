/*
 * Routes the program's operator new and delete to malloc and free, with a per-thread switch in
 * front of allocation. A guard's constructor sets the switch and clears the counters, and the
 * replaced operators consult them through FailThisCall. The destructor clears only the switch.
 */
#include "FailingAllocations.h"

#include <cstdlib>
#include <new>

namespace {

struct AllocationState {
    bool armed;
    unsigned first;
    unsigned calls;
    unsigned failed;
};
// Plain data: no thread-local constructor runs inside operator new.
thread_local AllocationState t_state{};

bool FailThisCall()
{
    if (!t_state.armed)
        return false;
    // With first = 3, calls 1 and 2 pass and calls 3, 4 and so on fail.
    if (++t_state.calls < t_state.first)
        return false;
    ++t_state.failed;
    return true;
}

// malloc(0) may return null, which operator new would take for a failure.
void* Allocate(std::size_t size) { return std::malloc(size ? size : 1); }

} // namespace

namespace exporttest {

// The state belongs to the thread, so a second guard inside the first restarts the counts, and its
// end disarms both.
FailingAllocations::FailingAllocations(unsigned first) { t_state = {true, first ? first : 1, 0, 0}; }
FailingAllocations::~FailingAllocations() { t_state.armed = false; }
unsigned FailingAllocations::calls() const { return t_state.calls; }
unsigned FailingAllocations::failed() const { return t_state.failed; }

} // namespace exporttest

void* operator new(std::size_t size)
{
    void* p = FailThisCall() ? nullptr : Allocate(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return FailThisCall() ? nullptr : Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return FailThisCall() ? nullptr : Allocate(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
