/*
 * Checks the set, reset and timeout rules of the platform event, first on local objects, then on
 * events shared by name. The wake-up tests start threads through Waiters, call Set once these have
 * had time to block, and join them before reading the woken count. The named tests compare
 * returned pointers to tell whether two opens share one event.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace tarvex::platform;
using namespace std::chrono_literals;

namespace {

// Starts n waiters on the event; each counts itself when its wait succeeds.
struct Waiters {
    Waiters(Event& event, int n, uint32_t timeoutMs)
    {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([&event, this, timeoutMs] {
                // Counted before Wait is entered, so started reaching n shows that the threads
                // run, not that they block; the sleep after the loop covers that gap.
                started.fetch_add(1);
                if (event.Wait(timeoutMs))
                    woken.fetch_add(1);
            });
        while (started.load() < n)
            std::this_thread::yield();
        std::this_thread::sleep_for(50ms); // let them block
    }
    // Destroying a joinable std::thread would end the process. After an explicit Join this finds
    // nothing left to join.
    ~Waiters() { Join(); }
    void Join()
    {
        for (auto& t : threads)
            if (t.joinable())
                t.join();
    }
    std::atomic<int> started{0};
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
};

TEST(EventTest, AutoResetWakesExactlyOneWaiter)
{
    Event event(false, false);
    // One wait succeeds and the other two run out after 400 ms, which lets Join return. The
    // timeout has to outlast the 50 ms sleep, or the waiters give up before Set.
    Waiters waiters(event, 3, 400);
    event.Set();
    waiters.Join();
    EXPECT_EQ(waiters.woken.load(), 1);
    EXPECT_FALSE(event.Wait(0)) << "the woken waiter clears the event";
}

TEST(EventTest, AutoResetStaysSetUntilOneWait)
{
    Event event(false, false);
    event.Set();
    // Sets are not counted: two in a row still satisfy a single Wait.
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, ManualResetWakesAllAndStaysSet)
{
    Event event(true, false);
    // With no timeout, Join returns only once Set has released all three threads.
    Waiters waiters(event, 3, kWaitForever);
    event.Set();
    waiters.Join();
    EXPECT_EQ(waiters.woken.load(), 3);
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, WaitTimesOut)
{
    Event event(true, false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.Wait(60));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
    Event initiallySet(false, true);
    EXPECT_TRUE(initiallySet.Wait(0));
}

TEST(NamedEventTest, OneNameOneEvent)
{
    bool existed = true;
    auto first = OpenNamedEvent("Local\\test_one", false, false, &existed);
    EXPECT_FALSE(existed);
    // A second open gets the same event; its own settings are ignored.
    auto second = OpenNamedEvent("Local\\test_one", true, true, &existed);
    EXPECT_TRUE(existed);
    EXPECT_EQ(first, second);
    EXPECT_FALSE(second->IsManualReset());
    EXPECT_FALSE(second->Wait(0));

    auto wide = OpenNamedEvent(std::wstring(L"Local\\test_one"), true, false);
    EXPECT_EQ(wide, first);

    auto other = OpenNamedEvent("Local\\test_two", false, false);
    EXPECT_NE(other, first);
    EXPECT_NE(OpenNamedEvent("local\\test_one", false, false), first) << "names compare exactly";

    first->Set();
    EXPECT_TRUE(second->Wait(0));
}

TEST(NamedEventTest, NameIsFreedWithItsLastHolder)
{
    // A weak_ptr does not keep the event alive, so it expires with the last shared_ptr.
    std::weak_ptr<Event> weak;
    {
        auto event = OpenNamedEvent("Local\\test_gone", true, true);
        weak = event;
    }
    EXPECT_TRUE(weak.expired());
    bool existed = true;
    auto fresh = OpenNamedEvent("Local\\test_gone", false, false, &existed);
    EXPECT_FALSE(existed);
    EXPECT_FALSE(fresh->Wait(0));

    // A lone surrogate is not valid text, so the open yields null instead of an event.
    const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
    EXPECT_EQ(OpenNamedEvent(std::wstring(bad), false, false), nullptr);
}

} // namespace
