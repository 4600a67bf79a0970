/*
 * Default behaviour shared by concrete environments and schedulers: deletion once no medium is
 * attached, errno access and error reports that return to the caller.
 */
#include "rtsp/UsageEnvironment.h"

#include <cerrno>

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
