// One event loop shared by every run of a target: the scheduler and the
// environment live for the whole process.
#pragma once

#include "rtsp/BasicUsageEnvironment.h"

namespace fuzzenv {

inline BasicTaskScheduler& Scheduler()
{
    static BasicTaskScheduler* scheduler = BasicTaskScheduler::createNew(10000);
    return *scheduler;
}

inline UsageEnvironment& Env()
{
    static BasicUsageEnvironment* env = BasicUsageEnvironment::createNew(Scheduler());
    return *env;
}

} // namespace fuzzenv
