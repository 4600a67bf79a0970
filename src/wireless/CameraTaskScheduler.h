// The camera's event-loop scheduler: a failed step is not treated as fatal.
#pragma once

#include "rtsp/BasicUsageEnvironment.h"

class CameraTaskScheduler : public BasicTaskScheduler {
public:
    static CameraTaskScheduler* createNew(unsigned maxSchedulerGranularity = 10000);
    void internalError() override {}

protected:
    explicit CameraTaskScheduler(unsigned maxSchedulerGranularity) : BasicTaskScheduler(maxSchedulerGranularity) {}
};
