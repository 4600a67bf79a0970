// The cameras' event-loop threads: one per position of the KZ_InitRes call,
// all watching one stop flag. The library's lifecycle starts and joins
// them; a host-thread step asks here whether the loops have ended.
#pragma once

#include "rtsp/UsageEnvironment.h"
#include "tarvex.h"

// The watch variable of every camera's event loop, shared by all cameras.
extern tarvex::rtsp::EventLoopWatchVariable g_bStopEventLoop;

// The procedure of each camera's event-loop thread: runs the environment's
// scheduler until the stop flag is set. Returns 0.
int CameraEventLoopThread(UsageEnvironment* env);

namespace tarvex::wireless {

// Starts position's loop thread over env. false when no thread could be
// made (that camera's live view then never gets an answer).
bool StartEventLoop(int position, UsageEnvironment* env);
// Waits for position's loop thread, if it holds one, to return.
void JoinEventLoop(int position);

// For inspection: how many event loops are inside their loop right now, and
// whether position i holds a thread not yet waited for.
int RunningEventLoopCount();
bool EventLoopThreadHeld(int position);

// Every camera's event loop has ended for good: the stop flag is set and no
// loop is still inside its loop. From then on a host thread may use a
// camera's RTSP objects itself.
bool EventLoopsEnded();

} // namespace tarvex::wireless
