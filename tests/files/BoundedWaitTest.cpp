// Cameras that stop answering: a silent file server and a transfer that
// stalls halfway each fail their request within the download's bound, and
// the downloads after them go on.
#include <gtest/gtest.h>

#include <future>

#include "FileRig.h"

namespace {

using namespace filetest;
using tarvex::camsim::FileServeOptions;

// Far above the library's bound (10 s of silence), far below "for ever".
constexpr auto kReturnsWithin = std::chrono::seconds(45);

class StoppedCamera : public LibraryCameras {
protected:
    int Cameras() const override { return 2; }
    void SetUp() override
    {
        LibraryCameras::SetUp();
        if (HasFatalFailure())
            return;
        for (int i = 0; i < 2; ++i) {
            sims[i] = StartSim();
            ASSERT_TRUE(sims[i]->ok());
            sims[i]->camera().AddFile("/dcim/clip.mp4", data);
            sims[i]->camera().SetSnapshot(data, {});
            Camera(i)->SetIP(Ip(sims[i]->address()));
        }
    }
    std::future<int> NamedAsync(int index, const fs::path& dir)
    {
        return std::async(std::launch::async, [this, index, dir] {
            return Camera(index)->DownloadNamedFile(sims[index]->address().c_str(), "/dcim/clip.mp4", dir.c_str());
        });
    }
    static int Await(std::future<int>& f)
    {
        if (f.wait_for(kReturnsWithin) != std::future_status::ready) {
            ADD_FAILURE() << "the download did not return";
            std::abort();  // a thread still blocked cannot be left behind
        }
        return f.get();
    }

    const std::vector<uint8_t> data = Bytes(20000);
    std::unique_ptr<tarvex::testsupport::LoopbackCamera> sims[2];
};

TEST_F(StoppedCamera, SilentServerFailsTheRequestAndTheNextOneWorks)
{
    FileServeOptions silent;
    silent.silent = true;
    sims[0]->camera().SetFileServeOptions(silent);
    auto named = NamedAsync(0, temp.path());
    uint8_t buffer[32];
    uint32_t length = sizeof buffer;
    auto toBuffer = std::async(std::launch::async, [&] { return int(KZ_GetFrameFromCamerabyBuffer(0, buffer, &length)); });
    EXPECT_EQ(Await(named), -1);
    EXPECT_EQ(Await(toBuffer), -1);
    EXPECT_EQ(length, sizeof buffer);
    EXPECT_TRUE(Listing(temp.path()).empty());

    sims[0]->camera().SetFileServeOptions({});
    auto again = NamedAsync(0, temp.path());
    EXPECT_EQ(Await(again), 0);
    EXPECT_EQ(ReadBytes(temp.path() / "clip.mp4"), data);
}

TEST_F(StoppedCamera, StalledTransferFailsAndReleasesTheOtherDownloads)
{
    FileServeOptions stall;
    stall.stallAfter = 3000;
    sims[0]->camera().SetFileServeOptions(stall);
    const fs::path stalledDir = temp.path() / "stalled", otherDir = temp.path() / "other";
    fs::create_directory(stalledDir);
    fs::create_directory(otherDir);

    auto stalled = NamedAsync(0, stalledDir);
    ASSERT_TRUE(WaitUntil([&] {
        const auto log = sims[0]->camera().FileLog();
        return !log.empty() && log.back().bytesSent == 3000;
    }, 10000));
    // Another camera's download waits for the stalled one's turn to end,
    // then goes through.
    auto other = NamedAsync(1, otherDir);
    EXPECT_EQ(Await(stalled), -1);
    EXPECT_EQ(Await(other), 0);
    EXPECT_TRUE(Listing(stalledDir).empty()) << "the part that came is removed";
    EXPECT_EQ(ReadBytes(otherDir / "clip.mp4"), data);

    // The same stall into the host's buffer.
    std::vector<uint8_t> buffer(data.size());
    uint32_t length = uint32_t(buffer.size());
    auto toBuffer = std::async(std::launch::async,
                               [&] { return int(KZ_GetFrameFromCamerabyBuffer(0, buffer.data(), &length)); });
    EXPECT_EQ(Await(toBuffer), -1);
    EXPECT_EQ(length, data.size());

    sims[0]->camera().SetFileServeOptions({});
    auto again = NamedAsync(0, stalledDir);
    EXPECT_EQ(Await(again), 0);
    EXPECT_EQ(ReadBytes(stalledDir / "clip.mp4"), data);
}

} // namespace
