// The hand-over of host-thread steps to a camera's event loop: each step is
// one call posted through the camera's event trigger, pending until the
// loop takes it, then running, then done; a host thread that gives up on a
// pending call takes it back, so that it never runs late.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <new>

#include "rtsp/MediaSession.h"
#include "wireless/EventLoops.h"
#include "wireless/Kova310W.h"
#include "wireless/Kova310WRtsp.h"
#include "wireless/KovaLiveSession.h"

namespace tarvex::wireless {
namespace {

// A loop that does not take a posted step within this long is taken to be
// absent (its thread never started); the step is then dropped.
constexpr auto kLoopStepLimit = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(2);

// The event loop whose posted step the current thread is running, if any.
thread_local const UsageEnvironment* tl_RunningLoopEnv = nullptr;

struct LoopCall {
    enum State { kPending, kRunning, kDone, kTaken };
    explicit LoopCall(const std::function<void()>& s, UsageEnvironment* e) : step(s), env(e) {}
    std::function<void()> step;
    UsageEnvironment* env;
    std::atomic<int> state{kPending};
    std::mutex mutex;
    std::condition_variable done;
};

// The trigger's handler, on the camera's loop. clientData is a heap copy of
// the call's shared pointer, so the call stays valid even when the host
// thread has given up on it.
void RunPostedStep(void* clientData)
{
    auto* holder = static_cast<std::shared_ptr<LoopCall>*>(clientData);
    std::shared_ptr<LoopCall> call = std::move(*holder);
    delete holder;
    int expected = LoopCall::kPending;
    if (!call->state.compare_exchange_strong(expected, LoopCall::kRunning))
        return;
    const UsageEnvironment* outer = tl_RunningLoopEnv;
    tl_RunningLoopEnv = call->env;
    try {
        call->step();
    } catch (...) {
        // A step that fails leaves what it had done; the loop goes on.
    }
    tl_RunningLoopEnv = outer;
    {
        std::lock_guard<std::mutex> lock(call->mutex);
        call->state = LoopCall::kDone;
    }
    call->done.notify_all();
}

EventTriggerId TriggerFor(KovaLiveSession& live, UsageEnvironment* env)
{
    std::lock_guard<std::mutex> lock(live.triggerMutex);
    if (live.triggerEnv != env || live.trigger == 0) {
        live.triggerEnv = env;
        live.trigger = env->taskScheduler().createEventTrigger(&RunPostedStep);
    }
    return live.trigger;
}

} // namespace

bool RunOnCameraLoop(CKOVA_310W* camera, const std::function<void()>& step)
{
    UsageEnvironment* env = camera->m_pEnv;
    if (env == nullptr)
        return false;
    if (tl_RunningLoopEnv == env || EventLoopsEnded()) {
        step();
        return true;
    }
    KovaLiveSession& live = LiveSessionOf(camera);
    const EventTriggerId trigger = TriggerFor(live, env);
    if (trigger == 0)
        return false;

    auto call = std::make_shared<LoopCall>(step, env);
    env->taskScheduler().triggerEvent(trigger, new std::shared_ptr<LoopCall>(call));

    const auto deadline = std::chrono::steady_clock::now() + kLoopStepLimit;
    std::unique_lock<std::mutex> lock(call->mutex);
    for (;;) {
        if (call->done.wait_for(lock, kPollInterval, [&] { return call->state == LoopCall::kDone; }))
            return true;
        if (call->state != LoopCall::kPending)
            continue; // running on the loop: wait for it, however long
        const bool ended = EventLoopsEnded();
        if (ended || std::chrono::steady_clock::now() >= deadline) {
            int expected = LoopCall::kPending;
            if (!call->state.compare_exchange_strong(expected, LoopCall::kTaken))
                continue; // the loop took it just now
            lock.unlock();
            if (!ended)
                return false;
            step();
            return true;
        }
    }
}

} // namespace tarvex::wireless
