// The event loop's abstract interfaces: a task scheduler that runs socket
// handlers, delayed tasks and cross-thread event triggers on one thread, and
// the environment that carries a scheduler, the last result message and the
// diagnostic output of every media object built on it.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstdint>

using Boolean = unsigned char;
#ifndef True
#define True 1
#endif
#ifndef False
#define False 0
#endif

class TaskScheduler;

namespace tarvex::rtsp {

// The variable that ends an event loop: the loop returns when it finds it
// non-zero before a step. Written by one thread at a time, read by any
// number of loops: setting it wakes every loop that watches it, however long
// each would otherwise sleep, through a descriptor that stays readable while
// the variable is non-zero.
class EventLoopWatchVariable {
public:
    EventLoopWatchVariable(char value = 0) noexcept;
    ~EventLoopWatchVariable();
    EventLoopWatchVariable(const EventLoopWatchVariable&) = delete;
    EventLoopWatchVariable& operator=(const EventLoopWatchVariable&) = delete;

    char load(std::memory_order order = std::memory_order_seq_cst) const noexcept { return fValue.load(order); }
    void store(char value) noexcept;
    EventLoopWatchVariable& operator=(char value) noexcept
    {
        store(value);
        return *this;
    }

    // Readable while the variable is non-zero. -1 when none could be made:
    // a loop then looks at the variable at short intervals instead.
    int wakeFd() const noexcept { return fWakeFd; }

private:
    std::atomic<char> fValue;
    const int fWakeFd;
};

} // namespace tarvex::rtsp

using TaskFunc = void(void* clientData);
using TaskToken = void*;
using EventTriggerId = uint32_t;

class UsageEnvironment {
public:
    // Deletes the environment when no media object is attached to it any
    // more; otherwise it stays (and is left to the process's end).
    void reclaim();

    TaskScheduler& taskScheduler() const { return fScheduler; }

    // Result message: the text that explains the latest failure.
    virtual const char* getResultMsg() const = 0;
    virtual void setResultMsg(const char* msg) = 0;
    virtual void setResultMsg(const char* msg1, const char* msg2) = 0;
    virtual void setResultMsg(const char* msg1, const char* msg2, const char* msg3) = 0;
    // msg followed by the text of err (errno when 0).
    virtual void setResultErrMsg(const char* msg, int err = 0) = 0;
    virtual void appendToResultMsg(const char* msg) = 0;
    virtual int getErrno() const;

    // Diagnostic output. An absent text is written as "(NULL)".
    virtual UsageEnvironment& operator<<(const char* str) = 0;
    virtual UsageEnvironment& operator<<(int i) = 0;
    virtual UsageEnvironment& operator<<(unsigned u) = 0;
    virtual UsageEnvironment& operator<<(long l) = 0;
    virtual UsageEnvironment& operator<<(unsigned long ul) = 0;
    virtual UsageEnvironment& operator<<(double d) = 0;
    virtual UsageEnvironment& operator<<(void* p) = 0;

    // Called where a media object meets a state it cannot go on from. The
    // default reports it on the output and returns; nothing ever ends the
    // process.
    virtual void internalError();

    // Bookkeeping of attached media objects (see reclaim).
    void noteMediumCreated() { ++fMediumCount; }
    void noteMediumDeleted() { --fMediumCount; }
    unsigned mediumCount() const { return fMediumCount; }

protected:
    explicit UsageEnvironment(TaskScheduler& scheduler);
    virtual ~UsageEnvironment();

private:
    TaskScheduler& fScheduler;
    unsigned fMediumCount = 0;
};

class TaskScheduler {
public:
    virtual ~TaskScheduler();

    // Runs proc(clientData) once, after at least `microseconds`.
    virtual TaskToken scheduleDelayedTask(int64_t microseconds, TaskFunc* proc, void* clientData) = 0;
    // Cancels a task that has not run yet and clears the token.
    virtual void unscheduleDelayedTask(TaskToken& prevTask) = 0;
    virtual void rescheduleDelayedTask(TaskToken& task, int64_t microseconds, TaskFunc* proc,
                                       void* clientData);

    using BackgroundHandlerProc = void(void* clientData, int mask);
    static constexpr int SOCKET_READABLE = 1 << 1;
    static constexpr int SOCKET_WRITABLE = 1 << 2;
    static constexpr int SOCKET_EXCEPTION = 1 << 3;

    // Calls handlerProc(clientData, readyMask) from the loop whenever the
    // socket meets one of conditionSet. An empty set or a null proc removes it.
    virtual void setBackgroundHandling(int socketNum, int conditionSet,
                                       BackgroundHandlerProc* handlerProc, void* clientData) = 0;
    void disableBackgroundHandling(int socketNum) { setBackgroundHandling(socketNum, 0, nullptr, nullptr); }
    void turnOnBackgroundReadHandling(int socketNum, BackgroundHandlerProc* handlerProc, void* clientData)
    {
        setBackgroundHandling(socketNum, SOCKET_READABLE, handlerProc, clientData);
    }
    void turnOffBackgroundReadHandling(int socketNum) { disableBackgroundHandling(socketNum); }

    // Takes one step after another until *watchVariable is non-zero before a
    // step (forever when it is null).
    virtual void doEventLoop(tarvex::rtsp::EventLoopWatchVariable* watchVariable = nullptr) = 0;

    // Event triggers. createEventTrigger and deleteEventTrigger belong to the
    // loop's thread (or to the time before the loop runs); triggerEvent may be
    // called from any thread: each call runs eventHandlerProc(clientData) once
    // on the loop's thread, in the order of the calls. 0 means "no trigger".
    virtual EventTriggerId createEventTrigger(TaskFunc* eventHandlerProc) = 0;
    virtual void deleteEventTrigger(EventTriggerId eventTriggerId) = 0;
    virtual void triggerEvent(EventTriggerId eventTriggerId, void* clientData = nullptr) = 0;

    // Called where a step fails (for instance, waiting for the sockets). The
    // default writes a line to standard error and returns.
    virtual void internalError();

protected:
    TaskScheduler() = default;
};
