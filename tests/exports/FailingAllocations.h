// Allocation failure on demand, for the thread that asks for it: while a
// FailingAllocations lives, operator new on the constructing thread fails
// from its `first`-th call on (1: every call), by throwing std::bad_alloc or,
// for the nothrow forms, by returning null. Other threads allocate as usual.
// The test program replaces the global operator new and delete for it, which
// the shared object it loads uses as well.
#pragma once

namespace exporttest {

class FailingAllocations {
public:
    explicit FailingAllocations(unsigned first = 1);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // Calls of operator new on this thread so far, and how many of them failed.
    unsigned calls() const;
    unsigned failed() const;
};

} // namespace exporttest
