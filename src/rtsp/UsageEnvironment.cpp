#include "rtsp/UsageEnvironment.h"

#include <cerrno>
#include <cstdio>

UsageEnvironment::UsageEnvironment(TaskScheduler& scheduler) : fScheduler(scheduler) {}

UsageEnvironment::~UsageEnvironment() = default;

void UsageEnvironment::reclaim()
{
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
    unscheduleDelayedTask(task);
    task = scheduleDelayedTask(microseconds, proc, clientData);
}

void TaskScheduler::internalError()
{
    std::fputs("TaskScheduler: internal error (continuing)\n", stderr);
}
