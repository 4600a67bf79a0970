// The concrete event loop: a poll-based scheduler and an environment that
// writes its output to standard error.
#pragma once

#include <poll.h>

#include <array>
#include <cstdint>
#include <utility>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rtsp/UsageEnvironment.h"

namespace tarvex::rtsp {

// The nodes of a map's erased entries, kept for the entries put in next: an
// entry that comes and goes (a task scheduled each frame, a socket handler
// turned off and on) costs no allocation once the loop has run a while.
template <class Map>
class SpareNodes {
public:
    void put(Map& map, const typename Map::key_type& key, typename Map::mapped_type value)
    {
        if (fNodes.empty()) {
            map.emplace(key, std::move(value));
            return;
        }
        typename Map::node_type node = std::move(fNodes.back());
        fNodes.pop_back();
        node.key() = key;
        node.mapped() = std::move(value);
        map.insert(std::move(node));
    }
    void erase(Map& map, typename Map::iterator it) { fNodes.push_back(map.extract(it)); }

private:
    std::vector<typename Map::node_type> fNodes;
};

} // namespace tarvex::rtsp

// Delayed tasks, event triggers and the event loop itself.
class BasicTaskScheduler0 : public TaskScheduler {
public:
    ~BasicTaskScheduler0() override;

    // One step: waits until a socket is ready, a delayed task is due, an
    // event is triggered or the watched variable is set, at most
    // maxDelayTime µs (0: the scheduler's own bound, if any), then runs
    // ready socket handlers, triggered events and due delayed tasks.
    virtual void SingleStep(unsigned maxDelayTime = 0) = 0;

    TaskToken scheduleDelayedTask(int64_t microseconds, TaskFunc* proc, void* clientData) override;
    void unscheduleDelayedTask(TaskToken& prevTask) override;
    void doEventLoop(tarvex::rtsp::EventLoopWatchVariable* watchVariable = nullptr) override;

    static constexpr unsigned MAX_NUM_EVENT_TRIGGERS = 32;
    EventTriggerId createEventTrigger(TaskFunc* eventHandlerProc) override;
    void deleteEventTrigger(EventTriggerId eventTriggerId) override;
    void triggerEvent(EventTriggerId eventTriggerId, void* clientData = nullptr) override;

protected:
    BasicTaskScheduler0();

    // Microseconds until the next delayed task is due (-1: none).
    int64_t microsecondsToNextTask() const;
    void runDueDelayedTasks();
    // Runs every event triggered before it took the pending ones, taking
    // the trigger lock once.
    void runTriggeredEvents();
    // The descriptor that becomes readable when an event is triggered.
    int wakeFd() const { return fWakeFd; }
    void drainWakeFd();
    // The descriptor of the variable doEventLoop is watching (-1: none). It
    // is only waited on, never read: it wakes every loop that watches it.
    int watchFd() const { return fWatchFd; }

private:
    struct DelayedTask {
        TaskFunc* proc;
        void* clientData;
    };
    uint64_t fNextToken = 1;
    using DueTimes = std::multimap<int64_t, uint64_t>; // due time (µs, steady) -> token
    using Tasks = std::map<uint64_t, std::pair<int64_t, DelayedTask>>;
    DueTimes fDueTimes;
    Tasks fTasks;
    tarvex::rtsp::SpareNodes<DueTimes> fSpareDueTimes;
    tarvex::rtsp::SpareNodes<Tasks> fSpareTasks;

    struct Trigger {
        TaskFunc* proc = nullptr;
        uint64_t generation = 0; // changes when the trigger is deleted
        std::vector<void*> pending; // under fTriggerMutex
        std::vector<void*> running; // the loop's: taken from pending by this step
    };
    std::mutex fTriggerMutex;
    EventTriggerId fPendingMask = 0; // under fTriggerMutex: triggers with pending events
    std::array<Trigger, MAX_NUM_EVENT_TRIGGERS> fTriggers;
    int fWakeFd = -1;
    int fWatchFd = -1;
};

// Socket handling through poll().
class BasicTaskScheduler : public BasicTaskScheduler0 {
public:
    // maxSchedulerGranularity: the longest a step waits (µs) when nothing
    // wakes it. 0 means no bound: the loop sleeps until there is work, and
    // setting its watch variable wakes it.
    static BasicTaskScheduler* createNew(unsigned maxSchedulerGranularity = 10000);
    ~BasicTaskScheduler() override;

    void SingleStep(unsigned maxDelayTime = 0) override;
    void setBackgroundHandling(int socketNum, int conditionSet, BackgroundHandlerProc* handlerProc,
                               void* clientData) override;

protected:
    explicit BasicTaskScheduler(unsigned maxSchedulerGranularity);
    // The wait itself; a seam for tests that need the wait to fail.
    virtual int waitForSockets(pollfd* fds, nfds_t count, int timeoutMs);

private:
    struct Handler {
        int conditionSet;
        BackgroundHandlerProc* proc;
        void* clientData;
        uint64_t generation;
    };
    unsigned fMaxSchedulerGranularity;
    uint64_t fGeneration = 0;
    // The poll set of the handlers, rebuilt only after they changed.
    void rebuildPollSet();

    std::map<int, Handler> fHandlers;
    tarvex::rtsp::SpareNodes<std::map<int, Handler>> fSpareHandlers;
    bool fPollSetStale = true;                             // fHandlers changed since the poll set was built
    int fPolledWatchFd = -1;                               // the watched descriptor the poll set has
    std::vector<pollfd> fPollFds;                          // kept from step to step
    std::vector<std::pair<int, uint64_t>> fPollOwners;     // fd, generation
};

// Output to standard error and the result message.
class BasicUsageEnvironment : public UsageEnvironment {
public:
    static BasicUsageEnvironment* createNew(TaskScheduler& taskScheduler);

    const char* getResultMsg() const override { return fResultMsg.c_str(); }
    void setResultMsg(const char* msg) override;
    void setResultMsg(const char* msg1, const char* msg2) override;
    void setResultMsg(const char* msg1, const char* msg2, const char* msg3) override;
    void setResultErrMsg(const char* msg, int err = 0) override;
    void appendToResultMsg(const char* msg) override;

    UsageEnvironment& operator<<(const char* str) override;
    UsageEnvironment& operator<<(int i) override;
    UsageEnvironment& operator<<(unsigned u) override;
    UsageEnvironment& operator<<(long l) override;
    UsageEnvironment& operator<<(unsigned long ul) override;
    UsageEnvironment& operator<<(double d) override;
    UsageEnvironment& operator<<(void* p) override;

protected:
    explicit BasicUsageEnvironment(TaskScheduler& taskScheduler);
    ~BasicUsageEnvironment() override;
    // Where the text goes: line by line to the diagnostics writer (standard
    // error, never waited for) unless a subclass says otherwise.
    virtual void writeOutput(const char* text, size_t length);

private:
    // The output of format, as printf gives it.
    UsageEnvironment& writeFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::string fResultMsg;
    std::string fLine; // output since the last line end
};
