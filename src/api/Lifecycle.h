// Library lifecycle: the cameras' schedulers and environments that
// KZ_InitRes builds and KZ_UnInitRes tears down, with the event-loop threads
// (wireless/EventLoops.h) it starts and joins.
//
// Position i of the tables is the camera's position in the KZ_InitRes call,
// which is also its index: KZ_InitRes runs only on an empty registry. The
// tables are touched only under the registry's exclusive hold.
#pragma once

#include "rtsp/UsageEnvironment.h"
#include "tarvex.h"
#include "wireless/EventLoops.h"

extern TaskScheduler* g_pScheduler[MAX_CAMERAS];
extern UsageEnvironment* g_pEnv[MAX_CAMERAS];
