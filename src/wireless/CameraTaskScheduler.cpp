/*
 * Creates the scheduler on the heap, since its constructor is protected.
 */
#include "wireless/CameraTaskScheduler.h"

CameraTaskScheduler* CameraTaskScheduler::createNew(unsigned maxSchedulerGranularity)
{
    return new CameraTaskScheduler(maxSchedulerGranularity);
}
