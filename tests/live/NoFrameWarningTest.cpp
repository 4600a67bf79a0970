// The warning about a live camera that has stopped sending: once, a little
// more than 60 s after its last frame, with the camera's index, the code and
// the host's user data; the frame rate reads 0 from then on.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "LiveRig.h"
#include "LoopbackCamera.h"

namespace {

using namespace livetest;

struct Warnings {
    std::mutex mutex;
    std::vector<std::pair<int, int>> calls;  // index, code
    std::vector<void*> users;
    std::vector<Clock::time_point> when;

    static void Callback(int index, int code, void* user)
    {
        auto* self = static_cast<Warnings*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->calls.emplace_back(index, code);
        self->users.push_back(user);
        self->when.push_back(Clock::now());
    }
};

TEST(NoFrameWarning, LiveCameraThatStopsSendingWarnsOnceAfterSixtySeconds)
{
    tarvex::camsim::CameraConfig config;
    config.width = 320;
    config.height = 176;
    tarvex::testsupport::LoopbackCamera sim(config);
    ASSERT_TRUE(sim.ok()) << sim.error();
    LiveRig rig(sim.address(), 8554);
    Warnings warnings;
    rig.camera->SetWarningCallBack(&Warnings::Callback, &warnings);

    ASSERT_EQ(rig.camera->LiveStart(), CAM_OK);
    ASSERT_TRUE(rig.WaitForShown(20));
    float fps = 0;
    ASSERT_TRUE(WaitUntil([&] {
        rig.camera->GetCameraFrameRate(&fps);
        return fps > 0;
    }, 5000)) << "a rate is measured while frames come";
    sim->SetStopSending(true);
    // The last frame may still be on its way; the silence starts after it.
    size_t shown = rig.camera->ShownCount();
    auto lastFrame = Clock::now();
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (rig.camera->ShownCount() != shown) {
            shown = rig.camera->ShownCount();
            lastFrame = Clock::now();
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(58));
    {
        std::lock_guard<std::mutex> lock(warnings.mutex);
        EXPECT_TRUE(warnings.calls.empty()) << "no warning before 60 s";
    }
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(warnings.mutex);
        return !warnings.calls.empty();
    }, 6000));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::lock_guard<std::mutex> lock(warnings.mutex);
    ASSERT_EQ(warnings.calls.size(), 1u) << "once";
    EXPECT_EQ(warnings.calls[0], std::make_pair(rig.camera->m_nIndex, int(WARN_NO_FRAME)));
    EXPECT_EQ(warnings.users[0], &warnings);
    // lastFrame is when this test saw the last frame shown, up to one 25 ms
    // poll after the library took it from the ring, which is what the
    // 60 s count from.
    EXPECT_GE(warnings.when[0] - lastFrame, std::chrono::seconds(60) - std::chrono::milliseconds(50));
    rig.camera->GetCameraFrameRate(&fps);
    EXPECT_EQ(fps, 0.0f);
}

} // namespace
