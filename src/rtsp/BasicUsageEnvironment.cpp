#include "rtsp/BasicUsageEnvironment.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Diagnostics.h"

using namespace tarvex::rtsp;

namespace tarvex::rtsp {
namespace {

// One line through the diagnostics writer, which never blocks the loop.
void ReportLine(const char* a, const char* b, const char* c = "")
{
    tarvex::platform::DiagnosticLine((std::string(a) + b + c).c_str());
}

// Uses the steady clock, so setting the system time neither delays tasks nor makes them due early.
int64_t NowMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace
} // namespace tarvex::rtsp

// ---- BasicTaskScheduler0 ----

BasicTaskScheduler0::BasicTaskScheduler0()
{
    // Non-blocking, so that neither a drain with nothing to read nor a trigger on a full counter
    // can stall its thread. If this fails, events still queue but wait until the step ends for
    // another reason.
    fWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fWakeFd < 0)
        ReportLine("BasicTaskScheduler: eventfd() failed: ", std::strerror(errno));
}

BasicTaskScheduler0::~BasicTaskScheduler0()
{
    if (fWakeFd >= 0)
        ::close(fWakeFd);
}

TaskToken BasicTaskScheduler0::scheduleDelayedTask(int64_t microseconds, TaskFunc* proc,
                                                   void* clientData)
{
    if (proc == nullptr)
        return nullptr;
    if (microseconds < 0)
        microseconds = 0;
    const int64_t due = NowMicroseconds() + microseconds;
    const uint64_t token = fNextToken++;
    fSpareDueTimes.put(fDueTimes, due, token);
    fSpareTasks.put(fTasks, token, std::make_pair(due, DelayedTask{proc, clientData}));
    return reinterpret_cast<TaskToken>(static_cast<uintptr_t>(token));
}

void BasicTaskScheduler0::unscheduleDelayedTask(TaskToken& prevTask)
{
    const auto token = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(prevTask));
    prevTask = nullptr;
    auto it = fTasks.find(token);
    if (it == fTasks.end())
        return;
    auto range = fDueTimes.equal_range(it->second.first);
    for (auto d = range.first; d != range.second; ++d) {
        if (d->second == token) {
            fSpareDueTimes.erase(fDueTimes, d);
            break;
        }
    }
    fSpareTasks.erase(fTasks, it);
}

int64_t BasicTaskScheduler0::microsecondsToNextTask() const
{
    if (fDueTimes.empty())
        return -1;
    // An overdue task gives 0 rather than a negative number, because -1 means that there is no
    // task.
    const int64_t delta = fDueTimes.begin()->first - NowMicroseconds();
    return delta < 0 ? 0 : delta;
}

void BasicTaskScheduler0::runDueDelayedTasks()
{
    // Only tasks due at the start run in this step, so a task that schedules
    // itself with no delay cannot starve the sockets.
    const int64_t now = NowMicroseconds();
    const uint64_t lastToken = fNextToken;
    while (!fDueTimes.empty()) {
        auto first = fDueTimes.begin();
        if (first->first > now)
            break;
        const uint64_t token = first->second;
        if (token >= lastToken)
            break;
        fSpareDueTimes.erase(fDueTimes, first);
        auto it = fTasks.find(token);
        if (it == fTasks.end())
            continue;
        const DelayedTask task = it->second.second;
        fSpareTasks.erase(fTasks, it);
        task.proc(task.clientData);
    }
}

void BasicTaskScheduler0::doEventLoop(EventLoopWatchVariable* watchVariable)
{
    // Without a descriptor that wakes it, a step is bounded so that the
    // loop still sees a set watch variable or a triggered event soon.
    constexpr unsigned kUnwokenStepUs = 10000;
    const int watch = watchVariable != nullptr ? watchVariable->wakeFd() : -1;
    const bool unwoken = fWakeFd < 0 || (watchVariable != nullptr && watch < 0);
    fWatchFd = watch;
    for (;;) {
        if (watchVariable != nullptr && watchVariable->load(std::memory_order_acquire) != 0)
            break;
        SingleStep(unwoken ? kUnwokenStepUs : 0);
    }
    // Steps taken outside the loop must not wake on the set variable.
    fWatchFd = -1;
}

EventTriggerId BasicTaskScheduler0::createEventTrigger(TaskFunc* eventHandlerProc)
{
    if (eventHandlerProc == nullptr)
        return 0;
    std::lock_guard lock(fTriggerMutex);
    for (unsigned i = 0; i < MAX_NUM_EVENT_TRIGGERS; ++i) {
        if (fTriggers[i].proc == nullptr) {
            fTriggers[i].proc = eventHandlerProc;
            fTriggers[i].pending.clear();
            fPendingMask &= ~(EventTriggerId{1} << i);
            return EventTriggerId{1} << i;
        }
    }
    return 0;
}

void BasicTaskScheduler0::deleteEventTrigger(EventTriggerId eventTriggerId)
{
    std::lock_guard lock(fTriggerMutex);
    for (unsigned i = 0; i < MAX_NUM_EVENT_TRIGGERS; ++i) {
        if (eventTriggerId & (EventTriggerId{1} << i)) {
            fTriggers[i].proc = nullptr;
            ++fTriggers[i].generation;
            fTriggers[i].pending.clear();
            fPendingMask &= ~(EventTriggerId{1} << i);
        }
    }
}

void BasicTaskScheduler0::triggerEvent(EventTriggerId eventTriggerId, void* clientData)
{
    {
        std::lock_guard lock(fTriggerMutex);
        bool any = false;
        for (unsigned i = 0; i < MAX_NUM_EVENT_TRIGGERS; ++i) {
            if ((eventTriggerId & (EventTriggerId{1} << i)) && fTriggers[i].proc != nullptr) {
                fTriggers[i].pending.push_back(clientData);
                fPendingMask |= EventTriggerId{1} << i;
                any = true;
            }
        }
        if (!any)
            return;
    }
    if (fWakeFd >= 0) {
        const uint64_t one = 1;
        // A full counter still wakes the loop; nothing to do on failure.
        [[maybe_unused]] ssize_t n = ::write(fWakeFd, &one, sizeof one);
    }
}

void BasicTaskScheduler0::drainWakeFd()
{
    if (fWakeFd < 0)
        return;
    uint64_t value;
    // One read resets the eventfd counter to zero, however many triggers added to it; left unread,
    // it would end every later wait at once. Draining comes before runTriggeredEvents(), so an
    // event queued after that has run leaves the descriptor readable for the next step.
    [[maybe_unused]] ssize_t n = ::read(fWakeFd, &value, sizeof value);
}

void BasicTaskScheduler0::runTriggeredEvents()
{
    // The events pending now move to each trigger's running list under one
    // lock; the handlers run without it, so they may trigger (for the next
    // step), delete or create events.
    EventTriggerId ready;
    uint64_t generations[MAX_NUM_EVENT_TRIGGERS];
    TaskFunc* procs[MAX_NUM_EVENT_TRIGGERS];
    {
        std::lock_guard lock(fTriggerMutex);
        ready = std::exchange(fPendingMask, 0);
        for (unsigned i = 0; i < MAX_NUM_EVENT_TRIGGERS; ++i) {
            if (ready & (EventTriggerId{1} << i)) {
                fTriggers[i].running.swap(fTriggers[i].pending);
                generations[i] = fTriggers[i].generation;
                procs[i] = fTriggers[i].proc;
            }
        }
    }
    for (unsigned i = 0; i < MAX_NUM_EVENT_TRIGGERS; ++i) {
        if (!(ready & (EventTriggerId{1} << i)))
            continue;
        Trigger& trigger = fTriggers[i];
        // A handler that deletes this trigger (on the loop's thread) ends
        // the rest of its events.
        for (size_t k = 0; k < trigger.running.size() && trigger.generation == generations[i]; ++k)
            procs[i](trigger.running[k]);
        trigger.running.clear();
    }
}

// ---- BasicTaskScheduler ----

BasicTaskScheduler* BasicTaskScheduler::createNew(unsigned maxSchedulerGranularity)
{
    return new BasicTaskScheduler(maxSchedulerGranularity);
}

BasicTaskScheduler::BasicTaskScheduler(unsigned maxSchedulerGranularity)
    : fMaxSchedulerGranularity(maxSchedulerGranularity)
{
}

BasicTaskScheduler::~BasicTaskScheduler() = default;

int BasicTaskScheduler::waitForSockets(pollfd* fds, nfds_t count, int timeoutMs)
{
    return ::poll(fds, count, timeoutMs);
}

void BasicTaskScheduler::setBackgroundHandling(int socketNum, int conditionSet,
                                               BackgroundHandlerProc* handlerProc, void* clientData)
{
    if (socketNum < 0)
        return;
    auto it = fHandlers.find(socketNum);
    if (conditionSet == 0 || handlerProc == nullptr) {
        if (it != fHandlers.end()) {
            fSpareHandlers.erase(fHandlers, it);
            fPollSetStale = true;
        }
        return;
    }
    if (it != fHandlers.end() && it->second.conditionSet == conditionSet && it->second.proc == handlerProc
        && it->second.clientData == clientData)
        return; // the same handler again: nothing changes
    const Handler handler{conditionSet, handlerProc, clientData, ++fGeneration};
    if (it == fHandlers.end())
        fSpareHandlers.put(fHandlers, socketNum, handler);
    else
        it->second = handler;
    fPollSetStale = true;
}

void BasicTaskScheduler::rebuildPollSet()
{
    fPollSetStale = false;
    fPolledWatchFd = watchFd();
    fPollFds.clear();
    fPollOwners.clear();
    if (wakeFd() >= 0) {
        fPollFds.push_back(pollfd{wakeFd(), POLLIN, 0});
        fPollOwners.emplace_back(-1, 0);
    }
    if (watchFd() >= 0) {
        fPollFds.push_back(pollfd{watchFd(), POLLIN, 0});
        fPollOwners.emplace_back(-2, 0);
    }
    for (const auto& [fd, handler] : fHandlers) {
        short events = 0;
        if (handler.conditionSet & SOCKET_READABLE)
            events |= POLLIN;
        if (handler.conditionSet & SOCKET_WRITABLE)
            events |= POLLOUT;
        if (handler.conditionSet & SOCKET_EXCEPTION)
            events |= POLLPRI;
        fPollFds.push_back(pollfd{fd, events, 0});
        fPollOwners.emplace_back(fd, handler.generation);
    }
}

void BasicTaskScheduler::SingleStep(unsigned maxDelayTime)
{
    if (fPollSetStale || fPolledWatchFd != watchFd())
        rebuildPollSet();

    int64_t waitUs = microsecondsToNextTask();
    const auto bound = [&waitUs](int64_t limit) {
        if (limit > 0 && (waitUs < 0 || waitUs > limit))
            waitUs = limit;
    };
    bound(fMaxSchedulerGranularity);
    bound(maxDelayTime);
    int timeoutMs = -1;
    if (waitUs >= 0)
        timeoutMs = static_cast<int>((waitUs + 999) / 1000);

    const int ready = waitForSockets(fPollFds.data(), fPollFds.size(), timeoutMs);
    if (ready < 0) {
        const int err = errno;
        if (err != EINTR) {
            ReportLine("BasicTaskScheduler::SingleStep(): poll() fails: ", std::strerror(err));
            internalError();
        }
        // The step goes on: triggered events and due tasks still run.
        for (auto& p : fPollFds)
            p.revents = 0;
    }

    for (size_t i = 0; i < fPollFds.size(); ++i) {
        const pollfd& p = fPollFds[i];
        if (p.revents == 0)
            continue;
        if (fPollOwners[i].first == -1) {
            drainWakeFd();
            continue;
        }
        if (fPollOwners[i].first < 0)
            continue; // the watch variable is set: the loop looks at it next
        auto it = fHandlers.find(p.fd);
        // A handler removed or replaced earlier in this step is not called.
        if (it == fHandlers.end() || it->second.generation != fPollOwners[i].second)
            continue;
        if (p.revents & POLLNVAL) {
            ReportLine("BasicTaskScheduler::SingleStep(): socket ", std::to_string(p.fd).c_str(),
                       " is not open; its handler is removed");
            fSpareHandlers.erase(fHandlers, it);
            fPollSetStale = true;
            internalError();
            continue;
        }
        int mask = 0;
        if (p.revents & (POLLIN | POLLHUP | POLLERR))
            mask |= SOCKET_READABLE;
        if (p.revents & (POLLOUT | POLLERR | POLLHUP))
            mask |= SOCKET_WRITABLE;
        if (p.revents & POLLPRI)
            mask |= SOCKET_EXCEPTION;
        mask &= it->second.conditionSet | SOCKET_EXCEPTION;
        if (mask == 0)
            mask = it->second.conditionSet;
        const Handler handler = it->second;
        handler.proc(handler.clientData, mask);
    }

    runTriggeredEvents();
    runDueDelayedTasks();
}

// ---- BasicUsageEnvironment ----

BasicUsageEnvironment* BasicUsageEnvironment::createNew(TaskScheduler& taskScheduler)
{
    return new BasicUsageEnvironment(taskScheduler);
}

BasicUsageEnvironment::BasicUsageEnvironment(TaskScheduler& taskScheduler)
    : UsageEnvironment(taskScheduler)
{
}

BasicUsageEnvironment::~BasicUsageEnvironment()
{
    // Sends the last piece of text if no line end followed it.
    if (!fLine.empty())
        tarvex::platform::DiagnosticLine(fLine.c_str());
}

void BasicUsageEnvironment::setResultMsg(const char* msg)
{
    fResultMsg = msg ? msg : "";
}

void BasicUsageEnvironment::setResultMsg(const char* msg1, const char* msg2)
{
    setResultMsg(msg1);
    appendToResultMsg(msg2);
}

void BasicUsageEnvironment::setResultMsg(const char* msg1, const char* msg2, const char* msg3)
{
    setResultMsg(msg1);
    appendToResultMsg(msg2);
    appendToResultMsg(msg3);
}

// Appends the system's text for err to msg; 0 stands for the current errno. A caller that made
// other calls after the failure should pass the saved code.
void BasicUsageEnvironment::setResultErrMsg(const char* msg, int err)
{
    setResultMsg(msg);
    if (err == 0)
        err = errno;
    appendToResultMsg(std::strerror(err));
}

void BasicUsageEnvironment::appendToResultMsg(const char* msg)
{
    if (msg)
        fResultMsg += msg;
}

void BasicUsageEnvironment::writeOutput(const char* text, size_t length)
{
    // Pieces are gathered into lines; each whole line goes to the
    // diagnostics writer, which drops what standard error cannot take now
    // rather than hold up the event loop.
    constexpr size_t kMaxLine = 65536;
    for (size_t i = 0; i < length; ++i) {
        // Separate << calls join into one line until a line end arrives, which is not stored
        // itself. A line that reaches kMaxLine is sent as it is, and the current character starts
        // the next one.
        if (text[i] == '\n' || fLine.size() >= kMaxLine) {
            tarvex::platform::DiagnosticLine(fLine.c_str());
            fLine.clear();
            if (text[i] == '\n')
                continue;
        }
        fLine += text[i];
    }
}

UsageEnvironment& BasicUsageEnvironment::operator<<(const char* str)
{
    if (str == nullptr)
        str = "(NULL)";
    writeOutput(str, std::strlen(str));
    return *this;
}

UsageEnvironment& BasicUsageEnvironment::writeFormatted(const char* format, ...)
{
    // Room for any number, the widest being the largest double as "%f".
    char text[320];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    writeOutput(text, n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof text - 1));
    return *this;
}

UsageEnvironment& BasicUsageEnvironment::operator<<(int i)
{
    return writeFormatted("%d", i);
}

UsageEnvironment& BasicUsageEnvironment::operator<<(unsigned u)
{
    return writeFormatted("%u", u);
}

UsageEnvironment& BasicUsageEnvironment::operator<<(long l)
{
    return writeFormatted("%ld", l);
}

UsageEnvironment& BasicUsageEnvironment::operator<<(unsigned long ul)
{
    return writeFormatted("%lu", ul);
}

UsageEnvironment& BasicUsageEnvironment::operator<<(double d)
{
    return writeFormatted("%f", d);
}

UsageEnvironment& BasicUsageEnvironment::operator<<(void* p)
{
    return writeFormatted("%p", p);
}
