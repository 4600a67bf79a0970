// Helpers of the lifecycle tests: thread and descriptor counts, a quiet
// KZ_InitRes, the empty tables, and build/tear-down cycles.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "api/LibraryObjects.h"
#include "api/Lifecycle.h"
#include "wireless/Kova310W.h"

namespace lifecycle_test {


inline size_t CountEntries(const char* dir)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}
inline size_t ThreadCount() { return CountEntries("/proc/self/task"); }
inline size_t DescriptorCount() { return CountEntries("/proc/self/fd"); }

// The thread count to compare against, taken once a thread has come and gone
// (a sanitizer's runtime starts a helper thread of its own with the first).
inline size_t BaselineThreadCount()
{
    std::thread([] {}).join();
    return ThreadCount();
}

// Waits (up to 5 s) until n event loops run.
inline bool WaitForRunningLoops(int n)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (tarvex::wireless::RunningEventLoopCount() != n) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline CamStatus InitRes(int count)
{
    testing::internal::CaptureStdout(); // each camera prints its buffer line
    const CamStatus r = KZ_InitRes(count);
    testing::internal::GetCapturedStdout();
    return r;
}

inline void ExpectTablesEmpty()
{
    for (int i = 0; i < MAX_CAMERAS; ++i) {
        EXPECT_EQ(g_pScheduler[i], nullptr) << i;
        EXPECT_EQ(g_pEnv[i], nullptr) << i;
        EXPECT_FALSE(tarvex::wireless::EventLoopThreadHeld(i)) << i;
    }
}

// Cycles of the largest build and tear-down leave nothing behind.
inline void Cycle(int cycles)
{
    const size_t threads = BaselineThreadCount();
    const size_t fds = DescriptorCount();
    for (int c = 0; c < cycles; ++c) {
        ASSERT_EQ(InitRes(MAX_CAMERAS), CAM_OK) << "cycle " << c;
        ASSERT_EQ(KZ_UnInitRes(), CAM_OK) << "cycle " << c;
        ASSERT_EQ(ThreadCount(), threads) << "cycle " << c;
        ASSERT_EQ(DescriptorCount(), fds) << "cycle " << c;
    }
    ExpectTablesEmpty();
}

} // namespace lifecycle_test
