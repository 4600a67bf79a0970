// The event loop: delayed tasks, socket handlers, cross-thread triggers, the
// watch variable, and steps that fail without ending the loop.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RtspTestSupport.h"
#include "wireless/CameraTaskScheduler.h"
#include "wireless/CameraUsageEnvironment.h"

using namespace rtsptest;
using tarvex::rtsp::EventLoopWatchVariable;

namespace {

// A camera scheduler whose wait fails the first few times, as a select()
// with an unexpected error would.
class FailingWaitScheduler : public CameraTaskScheduler {
public:
    FailingWaitScheduler() : CameraTaskScheduler(10000) {}
    // The first three waits return -1 and the fourth reaches the real one; failuresSeen lets the
    // test check afterwards that each planned failure was really met.
    int failuresLeft = 3;
    int failuresSeen = 0;

protected:
    int waitForSockets(pollfd* fds, nfds_t count, int timeoutMs) override
    {
        if (failuresLeft > 0) {
            --failuresLeft;
            ++failuresSeen;
            // A failing system call returns -1 and leaves its reason in errno, so both are set
            // here.
            errno = EBADF;
            return -1;
        }
        return BasicTaskScheduler::waitForSockets(fds, count, timeoutMs);
    }
};

// Counts the base scheduler's internal-error calls.
class CountingScheduler : public BasicTaskScheduler {
public:
    CountingScheduler() : BasicTaskScheduler(10000) {}
    int errors = 0;
    // Cleared by the first wait, so exactly one failure is played; a test that wants real waits
    // from the start sets it to false before stepping.
    bool failNext = true;
    void internalError() override { ++errors; }

protected:
    int waitForSockets(pollfd* fds, nfds_t count, int timeoutMs) override
    {
        if (failNext) {
            failNext = false;
            errno = ENOMEM;
            return -1;
        }
        return BasicTaskScheduler::waitForSockets(fds, count, timeoutMs);
    }
};

// The client data points to a pair of target vector and number. Both must outlive the scheduled
// task, as only the pointer is handed over.
void AppendInt(void* clientData)
{
    auto* p = static_cast<std::pair<std::vector<int>*, int>*>(clientData);
    p->first->push_back(p->second);
}

} // namespace

TEST(EventLoopTest, DelayedTasksRunInTimeOrderAndCanBeCancelled)
{
    std::unique_ptr<BasicTaskScheduler> s(BasicTaskScheduler::createNew(10000));
    std::vector<int> order;
    std::pair<std::vector<int>*, int> a{&order, 1}, b{&order, 2}, c{&order, 3};
    // Scheduled out of time order on purpose: the last one due goes in first, so running them in
    // order of insertion would give 3 before 1.
    s->scheduleDelayedTask(30000, &AppendInt, &c);
    s->scheduleDelayedTask(0, &AppendInt, &a);
    TaskToken cancelled = s->scheduleDelayedTask(10000, &AppendInt, &b);
    // The token is taken by reference and set to null, which is what makes the second cancel below
    // harmless.
    s->unscheduleDelayedTask(cancelled);
    EXPECT_EQ(cancelled, nullptr);
    s->unscheduleDelayedTask(cancelled); // a second cancel does nothing
    // Had the cancelled task survived, it would have come due before the 30000 one, so the wait
    // would end with {1, 2} and the comparison would fail.
    ASSERT_TRUE(RunUntil(*s, [&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

TEST(EventLoopTest, SocketHandlersSeeReadableSocketsAndMayRemoveThemselves)
{
    std::unique_ptr<BasicTaskScheduler> s(BasicTaskScheduler::createNew(10000));
    int fds[2];
    // Non-blocking, because the handler reads until recv() finds nothing; on a blocking socket
    // that last recv() would hang the loop.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, fds), 0);
    struct State {
        BasicTaskScheduler* s;
        int fd;
        int calls = 0;
    } state{s.get(), fds[0]};
    s->turnOnBackgroundReadHandling(
        fds[0],
        [](void* cd, int mask) {
            auto* st = static_cast<State*>(cd);
            EXPECT_TRUE(mask & TaskScheduler::SOCKET_READABLE);
            char b[16];
            // The socket is emptied so that the next call can only come from a new datagram, not
            // from one left over.
            while (recv(st->fd, b, sizeof b, 0) > 0) {
            }
            // The second call removes the handler while the scheduler is still inside it.
            if (++st->calls == 2)
                st->s->turnOffBackgroundReadHandling(st->fd);
        },
        &state);
    // Rounds one and two each bring one call. In round three the byte still arrives, but no
    // handler is left to read it, so the count stays at 2.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(send(fds[1], "x", 1, 0), 1);
        s->SingleStep(20000);
    }
    EXPECT_EQ(state.calls, 2);
    close(fds[0]);
    close(fds[1]);
}

TEST(EventLoopTest, HandlersAddedReplacedOrRemovedBetweenStepsAreWhatTheNextStepCalls)
{
    // The loop keeps its poll set from step to step; every change of the
    // handlers must show in the next step, and a step without one must see
    // the same sockets again.
    std::unique_ptr<BasicTaskScheduler> s(BasicTaskScheduler::createNew(10000));
    int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, b), 0);
    // What a handler call leaves behind is its name in the shared log. Two sinks on the same
    // socket differ only in that name, which shows whether the old or the new one was called.
    struct Sink {
        int fd;
        std::vector<char>* log;
        char name;
    };
    std::vector<char> log;
    Sink first{a[0], &log, '1'}, second{a[0], &log, '2'}, other{b[0], &log, 'b'};
    const auto drain = [](void* cd, int) {
        auto* sink = static_cast<Sink*>(cd);
        char buf[16];
        while (recv(sink->fd, buf, sizeof buf, 0) > 0) {
        }
        sink->log->push_back(sink->name); // one entry per call
    };
    // Both sockets are written before every step; each step's calls are kept.
    const auto step = [&] {
        // Emptied first, so that the returned text holds this step's calls alone.
        log.clear();
        EXPECT_EQ(send(a[1], "x", 1, 0), 1);
        EXPECT_EQ(send(b[1], "x", 1, 0), 1);
        s->SingleStep(20000);
        std::vector<char> calls = log;
        // The order in which one step serves its ready sockets is not under test. Sorting turns
        // both "b1" and "1b" into "1b", while a double call would still show as a repeated letter.
        std::sort(calls.begin(), calls.end());
        return std::string(calls.begin(), calls.end());
    };
    s->turnOnBackgroundReadHandling(a[0], drain, &first);
    EXPECT_EQ(step(), "1");
    EXPECT_EQ(step(), "1") << "no change: the same socket again";
    s->turnOnBackgroundReadHandling(a[0], drain, &first);
    EXPECT_EQ(step(), "1") << "the same handler set again";
    s->turnOnBackgroundReadHandling(b[0], drain, &other);
    EXPECT_EQ(step(), "1b") << "an added socket";
    // Same socket, other client data: "2b" without a '1' proves that the new handler took the old
    // one's place instead of joining it.
    s->turnOnBackgroundReadHandling(a[0], drain, &second);
    EXPECT_EQ(step(), "2b") << "a replaced handler";
    s->turnOffBackgroundReadHandling(a[0]);
    EXPECT_EQ(step(), "b") << "a removed socket";
    s->turnOffBackgroundReadHandling(b[0]);
    char buf[16];
    // The step after a[0] lost its handler left a byte unread there. Both sockets are emptied, so
    // the last step starts with just the bytes it sends itself.
    while (recv(a[0], buf, sizeof buf, 0) > 0 || recv(b[0], buf, sizeof buf, 0) > 0) {
    }
    EXPECT_EQ(step(), "") << "no handler left";
    for (int fd : {a[0], a[1], b[0], b[1]})
        close(fd);
}

TEST(EventLoopTest, TriggersFromOtherThreadsEachRunOnceOnTheLoopInOrder)
{
    std::unique_ptr<BasicTaskScheduler> s(BasicTaskScheduler::createNew(10000));
    // Filled in by the handler on the loop thread and read by the test only after that thread is
    // joined, so it needs no lock.
    struct Work {
        std::thread::id loopThread;
        std::vector<std::vector<int>> seen = std::vector<std::vector<int>>(4);
        bool wrongThread = false;
    };
    // The handler captures nothing and its client data is taken up by the packed number, so it
    // finds the results through this static pointer.
    static Work* work;
    Work w;
    work = &w;
    EventTriggerId id = s->createEventTrigger([](void* cd) {
        const auto v = reinterpret_cast<uintptr_t>(cd);
        if (std::this_thread::get_id() != work->loopThread)
            work->wrongThread = true;
        // Sender and count share one pointer-sized value: sender 2, count 5 is sent as 0x20005 and
        // puts 5 into seen[2]. Counts must stay below 65536; 500 does.
        work->seen[v >> 16].push_back(static_cast<int>(v & 0xffff));
    });
    ASSERT_NE(id, 0u);
    EventLoopWatchVariable stop{0};
    std::atomic<bool> ready{false};
    std::thread loop([&] {
        // Set by the loop thread before it enters the loop, hence before a handler can compare
        // against it.
        w.loopThread = std::this_thread::get_id();
        ready.store(true);
        s->doEventLoop(&stop);
    });
    while (!ready.load())
        std::this_thread::yield();
    constexpr int kPerThread = 500;
    std::vector<std::thread> senders;
    for (uintptr_t t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            // Each sender counts upwards, so its own triggers must arrive as 0, 1, 2 and so on.
            // How the four senders interleave is left open.
            for (uintptr_t i = 0; i < kPerThread; ++i)
                s->triggerEvent(id, reinterpret_cast<void*>((t << 16) | i));
        });
    // With the senders joined, all 2000 triggers have been fired before the stopping one is, so
    // none may be missing when the loop ends.
    for (auto& t : senders)
        t.join();
    // One more trigger whose handler stops the loop after everything before it.
    EventTriggerId stopId = s->createEventTrigger([](void* cd) {
        static_cast<EventLoopWatchVariable*>(cd)->store(1);
    });
    s->triggerEvent(stopId, &stop);
    loop.join();
    EXPECT_FALSE(w.wrongThread);
    for (const auto& v : w.seen) {
        ASSERT_EQ(v.size(), static_cast<size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_EQ(v[i], i);
    }
    s->deleteEventTrigger(id);
    s->triggerEvent(id, nullptr); // a deleted trigger runs nothing
    s->SingleStep(1000);
}

TEST(EventLoopTest, TheLoopNoticesItsWatchVariableWithinAGranularityPeriod)
{
    std::unique_ptr<BasicTaskScheduler> s(BasicTaskScheduler::createNew(10000));
    EventLoopWatchVariable stop{0};
    std::atomic<bool> returned{false};
    std::thread loop([&] {
        s->doEventLoop(&stop);
        returned = true;
    });
    // Gives the loop time to go round while the variable is still 0; it must not have returned by
    // then.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(returned.load());
    stop = 1; // no socket, task or trigger wakes it: only the granularity does
    loop.join();
    EXPECT_TRUE(returned.load());

    // A set variable ends the loop before its first step.
    bool ran = false;
    // The variable is still 1 from above, so a task that is due at once must stay unrun.
    s->scheduleDelayedTask(0, [](void* cd) { *static_cast<bool*>(cd) = true; }, &ran);
    s->doEventLoop(&stop);
    EXPECT_FALSE(ran);
}

// A scheduler with no bound on its wait that records how each wait was
// asked for and how it ended.
class RecordingScheduler : public BasicTaskScheduler {
public:
    RecordingScheduler() : BasicTaskScheduler(0) {}
    // Atomic because the test thread reads them while the loop thread may still be writing.
    std::atomic<int> waits{0};
    std::atomic<int> lastTimeoutMs{0};
    std::atomic<int> lastReady{0};

protected:
    int waitForSockets(pollfd* fds, nfds_t count, int timeoutMs) override
    {
        // The time limit is stored before the count goes up, so whoever sees the count also sees
        // the limit. It is the value asked for, not the capped one.
        lastTimeoutMs = timeoutMs;
        ++waits;
        // Capped, so that a loop nothing wakes fails the test instead of
        // hanging it.
        constexpr int kCapMs = 20000;
        // A limit of -1 or 30000 becomes 20000, and 5 stays 5. If the cap runs out, the wait
        // returns 0, which the test tells apart from a real wake by lastReady.
        const int ready =
            BasicTaskScheduler::waitForSockets(fds, count, timeoutMs < 0 || timeoutMs > kCapMs ? kCapMs : timeoutMs);
        lastReady = ready;
        return ready;
    }
};

TEST(EventLoopTest, IdleLoopsSleepUntilTheSharedWatchVariableWakesEveryOne)
{
    constexpr int kLoops = 3;
    std::vector<std::unique_ptr<RecordingScheduler>> schedulers;
    for (int i = 0; i < kLoops; ++i)
        schedulers.push_back(std::make_unique<RecordingScheduler>());
    EventLoopWatchVariable stop{0};
    std::vector<std::thread> loops;
    for (auto& s : schedulers)
        loops.emplace_back([&stop, p = s.get()] { p->doEventLoop(&stop); });
    // The count rises just before the real wait, so the store below may come before a loop is
    // actually asleep. The wake must reach it in that case too.
    for (auto& s : schedulers)
        while (s->waits.load() == 0)
            std::this_thread::yield();
    stop = 1; // nothing else would ever wake them
    for (auto& t : loops)
        t.join();
    for (auto& s : schedulers) {
        EXPECT_EQ(s->lastTimeoutMs.load(), -1) << "an idle step waits without a time limit";
        EXPECT_GT(s->lastReady.load(), 0) << "woken by the variable, not by a time limit";
        // One wait means that the loop slept once, was woken and saw the variable before waiting
        // again; a loop that polls would count more.
        EXPECT_EQ(s->waits.load(), 1) << "no step without work";
    }

    // Cleared, the variable wakes nobody: a loop waits for its next task.
    stop = 0;
    bool ran = false;
    // Its loop thread is joined, so this scheduler can now be stepped from the test thread, and a
    // plain bool is enough for the result.
    RecordingScheduler& s = *schedulers[0];
    s.scheduleDelayedTask(1000, [](void* cd) { *static_cast<bool*>(cd) = true; }, &ran);
    while (!ran) {
        s.SingleStep();
        EXPECT_GE(s.lastTimeoutMs.load(), 0) << "a task to come bounds the wait";
    }
}

TEST(EventLoopTest, TriggersFiredByAHandlerRunInTheNextStepAndADeletedTriggerRunsNoMore)
{
    std::unique_ptr<BasicTaskScheduler> s(BasicTaskScheduler::createNew(0));
    struct State {
        BasicTaskScheduler* s;
        // The handler needs its own trigger's id to fire and delete it, and the id is known only
        // once the trigger exists, so it is filled in afterwards.
        EventTriggerId self = 0;
        std::vector<int> seen;
    };
    static State* state;
    State st{s.get(), 0, {}};
    state = &st;
    st.self = s->createEventTrigger([](void* cd) {
        const int v = static_cast<int>(reinterpret_cast<uintptr_t>(cd));
        state->seen.push_back(v);
        if (v == 1)
            state->s->triggerEvent(state->self, reinterpret_cast<void*>(uintptr_t{9}));
        if (v == 3)
            state->s->deleteEventTrigger(state->self);
    });
    // All four are queued before the step. Handling 1 queues a 9 behind them, 2 is just noted, and
    // 3 deletes the trigger, so the 4 already waiting in the same step is dropped.
    for (uintptr_t v = 1; v <= 4; ++v)
        s->triggerEvent(st.self, reinterpret_cast<void*>(v));
    s->SingleStep(1000);
    EXPECT_EQ(st.seen, (std::vector<int>{1, 2, 3})) << "4 follows the deletion; 9 waits for the next step";
    // The 9 would have its turn here, but its trigger was deleted before this step began.
    s->SingleStep(1000);
    EXPECT_EQ(st.seen, (std::vector<int>{1, 2, 3})) << "a deleted trigger's events are gone";
}

TEST(EventLoopTest, AFailedWaitDoesNotEndTheCameraLoop)
{
    FailingWaitScheduler s;
    CameraUsageEnvironment* env = CameraUsageEnvironment::createNew(s);
    env->internalError(); // does nothing
    bool ran = false;
    s.scheduleDelayedTask(0, [](void* cd) { *static_cast<bool*>(cd) = true; }, &ran);
    EventLoopWatchVariable stop{0};
    EventTriggerId id = s.createEventTrigger([](void* cd) { static_cast<EventLoopWatchVariable*>(cd)->store(1); });
    // The stop comes late enough for the three failing waits to be over, and from another thread,
    // as the loop itself occupies this one.
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s.triggerEvent(id, &stop);
    });
    s.doEventLoop(&stop);
    t.join();
    // Reaching three shows that the loop took further steps after the first and second failure.
    EXPECT_EQ(s.failuresSeen, 3);
    EXPECT_TRUE(ran) << "the step went on to the delayed tasks";
    // The environment refers to the scheduler, so it is given back before the scheduler goes out
    // of scope.
    env->reclaim();
}

TEST(EventLoopTest, TheBaseSchedulerReportsAFailedWaitThroughItsHook)
{
    CountingScheduler s;
    bool ran = false;
    s.scheduleDelayedTask(0, [](void* cd) { *static_cast<bool*>(cd) = true; }, &ran);
    s.SingleStep(1000);
    // A single step is enough for both checks: the failed wait is reported once, and the task that
    // is due still runs in that same step.
    EXPECT_EQ(s.errors, 1);
    EXPECT_TRUE(ran);
}

TEST(EventLoopTest, AClosedSocketsHandlerIsDroppedWithoutEndingTheLoop)
{
    CountingScheduler s;
    // No failure is played here, so an error counted below can only come from the closed socket.
    s.failNext = false;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    int calls = 0;
    s.turnOnBackgroundReadHandling(fds[0], [](void* cd, int) { ++*static_cast<int*>(cd); }, &calls);
    // No descriptor may be opened between here and the two steps: the system gives out the lowest
    // free number, and the handler would then be watching the new one.
    close(fds[0]); // closed under the scheduler's feet
    s.SingleStep(1000);
    s.SingleStep(1000);
    EXPECT_EQ(calls, 0);
    // One error over two steps: the first step reports the dead descriptor and drops its handler,
    // so the second has nothing left to complain about.
    EXPECT_EQ(s.errors, 1);
    close(fds[1]);
}

TEST(EventLoopTest, EnvironmentWritesNumbersAndAbsentTexts)
{
    std::unique_ptr<BasicTaskScheduler> s(BasicTaskScheduler::createNew(10000));
    CapturingEnv* env = CapturingEnv::createNew(*s);
    // Typed as a text pointer so that the text operator is chosen; it must write a placeholder
    // instead of reading through null.
    const char* absent = nullptr;
    *env << "a" << absent << -5 << 7u << "\n";
    EXPECT_EQ(env->output, "a(NULL)-57\n");
    // The widest number is written whole, and nothing beyond it.
    env->output.clear();
    *env << -1.0e308 << "\n";
    // The text is 317 characters long: the sign, 309 digits, the point and six decimals. A short
    // fixed buffer for numbers would cut it off.
    EXPECT_EQ(env->output, std::to_string(-1.0e308) + "\n");
    env->setResultMsg("one", "two");
    env->appendToResultMsg("three");
    // The parts are joined without separators, and appending keeps what was set before.
    EXPECT_STREQ(env->getResultMsg(), "onetwothree");
    env->reclaim();
}
