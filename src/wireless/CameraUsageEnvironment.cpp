/*
 * Creates the environment on the heap for the given scheduler.
 */
#include "wireless/CameraUsageEnvironment.h"

CameraUsageEnvironment* CameraUsageEnvironment::createNew(TaskScheduler& taskScheduler)
{
    return new CameraUsageEnvironment(taskScheduler);
}
