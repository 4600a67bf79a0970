#include "rtsp/UsageEnvironment.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/Diagnostics.h"

UsageEnvironment::UsageEnvironment(TaskScheduler& scheduler) : fScheduler(scheduler) {}

UsageEnvironment::~UsageEnvironment() = default;

void UsageEnvironment::reclaim()
{
    // The caller must not touch the environment after this, as it may be gone.
    if (fMediumCount == 0)
        delete this;
}

int UsageEnvironment::getErrno() const
{
    return errno;
}

void UsageEnvironment::internalError()
{
    *this << "UsageEnvironment: internal error (continuing)\n";
}

TaskScheduler::~TaskScheduler() = default;

void TaskScheduler::rescheduleDelayedTask(TaskToken& task, int64_t microseconds, TaskFunc* proc,
                                          void* clientData)
{
    // Cancelling first keeps the old task from running beside the new one.
    unscheduleDelayedTask(task);
    task = scheduleDelayedTask(microseconds, proc, clientData);
}

void TaskScheduler::internalError()
{
    tarvex::platform::DiagnosticLine("TaskScheduler: internal error (continuing)");
}

// ---- EventLoopWatchVariable ----

namespace tarvex::rtsp {

EventLoopWatchVariable::EventLoopWatchVariable(char value) noexcept
    : fValue(value), fWakeFd(::eventfd(value != 0 ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

EventLoopWatchVariable::~EventLoopWatchVariable()
{
    if (fWakeFd >= 0)
        ::close(fWakeFd);
}

void EventLoopWatchVariable::store(char value) noexcept
{
    fValue.store(value);
    if (fWakeFd < 0)
        return;
    if (value != 0) {
        // The count only grows while the variable is set, so the descriptor
        // stays readable until it is cleared.
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fWakeFd, &one, sizeof one);
    } else {
        uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(fWakeFd, &count, sizeof count);
    }
}

} // namespace tarvex::rtsp
