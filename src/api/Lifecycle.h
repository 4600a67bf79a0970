// Library lifecycle: the cameras' schedulers, environments and event-loop
// threads that KZ_InitRes builds and KZ_UnInitRes tears down.
//
// Position i of the tables is the camera's position in the KZ_InitRes call,
// which is also its index: KZ_InitRes runs only on an empty registry. The
// tables are touched only under the registry's exclusive hold; the stop
// flag is read by every loop before each of its steps.
#pragma once

#include "rtsp/UsageEnvironment.h"
#include "tarvex.h"

extern TaskScheduler* g_pScheduler[MAX_CAMERAS];
extern UsageEnvironment* g_pEnv[MAX_CAMERAS];

// The watch variable of every camera's event loop, shared by all cameras.
extern EventLoopWatchVariable g_bStopEventLoop;

// Connects the layers that must not know each other, once, from here: the
// cameras' port moves and the driver channel's packets go to the registry,
// and the wireless camera learns when every event loop has ended. KZ_InitRes
// calls it before it builds a camera; calling it again changes nothing.
void InstallLibraryHooks();

// The procedure of each camera's event-loop thread: runs the environment's
// scheduler until the stop flag is set. Returns 0.
int CameraEventLoopThread(UsageEnvironment* env);

// For inspection: how many event loops are inside their loop right now, and
// whether position i holds a thread not yet waited for.
int RunningEventLoopCount();
bool EventLoopThreadHeld(int position);
