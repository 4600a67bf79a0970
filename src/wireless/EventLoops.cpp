// The cameras' event-loop threads, their stop flag and their running count.
#include "wireless/EventLoops.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "platform/LibraryThread.h"

tarvex::rtsp::EventLoopWatchVariable g_bStopEventLoop{0};

namespace tarvex::wireless {
namespace {

// Touched only under the registry's exclusive hold.
std::thread g_EventLoopThread[MAX_CAMERAS];
std::atomic<int> g_nRunningLoops{0};

bool ValidPosition(int position) { return position >= 0 && position < MAX_CAMERAS; }

} // namespace

bool StartEventLoop(int position, UsageEnvironment* env)
{
    if (!ValidPosition(position))
        return false;
    try {
        g_EventLoopThread[position] = std::thread(CameraEventLoopThread, env);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void JoinEventLoop(int position)
{
    if (EventLoopThreadHeld(position))
        g_EventLoopThread[position].join();
}

int RunningEventLoopCount() { return g_nRunningLoops.load(); }

bool EventLoopThreadHeld(int position)
{
    return ValidPosition(position) && g_EventLoopThread[position].joinable();
}

bool EventLoopsEnded() { return g_bStopEventLoop.load() != 0 && RunningEventLoopCount() == 0; }

} // namespace tarvex::wireless

int CameraEventLoopThread(UsageEnvironment* env)
{
    tarvex::platform::MarkLibraryThread();
    if (env) {
        tarvex::wireless::g_nRunningLoops.fetch_add(1);
        env->taskScheduler().doEventLoop(&g_bStopEventLoop);
        tarvex::wireless::g_nRunningLoops.fetch_sub(1);
    }
    return 0;
}
