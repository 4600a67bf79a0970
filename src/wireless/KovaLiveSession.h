// The live-view state of one wireless camera that is neither a field of the
// camera class nor shared with other areas: the event trigger that carries
// host-thread steps to the camera's loop, the stop marker the response
// handlers look at, and the receive thread's own view of the frame event.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Event.h"
#include "rtsp/UsageEnvironment.h"

class CKOVA_310W;

struct KovaLiveSession {
    // The trigger of the camera's scheduler (0: none yet) and the
    // environment it was made for; guarded by triggerMutex.
    std::mutex triggerMutex;
    UsageEnvironment* triggerEnv = nullptr;
    EventTriggerId trigger = 0;

    // Set by a stop or a reconnect before it tears the session down, cleared
    // when a new client is made: answers to DESCRIBE and SETUP that arrive in
    // between are dropped, so a stop cannot be undone by a late answer.
    std::atomic<bool> stopping{false};
    // A client has been made and not yet closed. Changed only by the host
    // threads' stream operations, so a stop can tell without asking the loop.
    std::atomic<bool> sessionOpen{false};

    // The receive thread's copy of the camera's frame event, taken before the
    // thread starts, so that the thread never reads the camera's own handle
    // while the host replaces it.
    std::shared_ptr<tarvex::platform::Event> frameEvent;
    std::atomic<std::thread::id> receiveThreadId{};
};

// The camera's live session, made on first use.
KovaLiveSession& LiveSessionOf(CKOVA_310W* camera);
