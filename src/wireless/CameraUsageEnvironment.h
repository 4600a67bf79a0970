// The camera's environment: an internal error of a media object is not fatal.
#pragma once

#include "rtsp/BasicUsageEnvironment.h"

class CameraUsageEnvironment : public BasicUsageEnvironment {
public:
    static CameraUsageEnvironment* createNew(TaskScheduler& taskScheduler);
    void internalError() override {}

protected:
    explicit CameraUsageEnvironment(TaskScheduler& taskScheduler) : BasicUsageEnvironment(taskScheduler) {}
};
