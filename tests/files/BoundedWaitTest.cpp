// Cameras that stop answering or drip: a silent file server and a transfer
// that stalls halfway each fail their request within the download's bound,
// and the downloads after them go on; a snapshot from a camera that drips
// ends within its bound as a whole, and switching reception off or tearing
// the library down ends a transfer in flight once the wait for pending files
// is over.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "FileRig.h"

namespace {

using namespace filetest;
using tarvex::camsim::FileServeOptions;

// Far above the library's bounds (10 s of silence, 30 s for a snapshot, 15 s
// of waiting for pending files), far below "for ever".
constexpr auto kReturnsWithin = std::chrono::seconds(45);

// A byte a second: the 20000 bytes would take five and a half hours.
FileServeOptions Drip()
{
    FileServeOptions drip;
    drip.chunkSize = 1;
    drip.chunkDelayMs = 1000;
    return drip;
}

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
    static int Await(std::future<int>&& f) { return Await(f); }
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

TEST_F(StoppedCamera, SnapshotsFromACameraThatDripsEndWithinTheirBound)
{
    sims[0]->camera().SetFileServeOptions(Drip());
    const std::vector<uint8_t> hosts = Bytes(300, 8);
    WriteBytes(temp.path() / "drip.jpg", hosts);
    std::vector<uint8_t> buffer(data.size());
    uint32_t length = uint32_t(buffer.size());
    testing::internal::CaptureStdout();
    auto toFile = std::async(std::launch::async, [&] {
        return int(KZ_GetFrameFromCamera(0, Wide(temp.path() / "drip.jpg").c_str()));
    });
    auto toBuffer = std::async(std::launch::async, [&] {
        return int(KZ_GetFrameFromCamerabyBuffer(0, buffer.data(), &length));
    });
    // The other camera's snapshot waits for the file lock at most as long as
    // its own bound.
    ASSERT_TRUE(WaitUntil([&] {
        const auto log = sims[0]->camera().FileLog();
        return log.size() == 2 && log[0].bytesSent > 0 && log[1].bytesSent > 0;
    }, 20000));
    auto other = std::async(std::launch::async, [&] {
        return int(KZ_GetFrameFromCamera(1, Wide(temp.path() / "other.jpg").c_str()));
    });
    EXPECT_EQ(Await(toFile), -1);
    EXPECT_EQ(Await(toBuffer), -1);
    const int otherResult = Await(other);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadBytes(temp.path() / "drip.jpg"), hosts) << "the host's file untouched";
    if (otherResult == 0) {
        EXPECT_EQ(ReadBytes(temp.path() / "other.jpg"), data);
    } else {
        EXPECT_FALSE(fs::exists(temp.path() / "other.jpg"));
    }
    EXPECT_EQ(Listing(temp.path()).size(), otherResult == 0 ? 2u : 1u) << "no partial file";
}

TEST_F(StoppedCamera, ReceptionOffAndTearDownEndTransfersInFlight)
{
    // The library's cameras hear announcements on a loopback address of
    // their own.
    tarvex::testsupport::LoopbackLease local;
    ASSERT_TRUE(local.Acquire());
    for (int i = 0; i < 2; ++i) {
        sims[i]->camera().SetFileServeOptions(Drip());
        sims[i]->camera().SetAnnounceTarget(local.address());
        Camera(i)->SetLocalAddress(Ip(local.address()));
        fs::create_directory(temp.path() / std::to_string(i));
        ASSERT_EQ(KZ_ReceiveFile(i, 1, Wide(temp.path() / std::to_string(i)).c_str()), CAM_OK);
    }
    const auto inFlight = [&](int i) {
        EXPECT_TRUE(sims[i]->camera().AnnounceFile("/dcim/clip.mp4", 1));
        EXPECT_TRUE(WaitUntil([&] {
            const auto log = sims[i]->camera().FileLog();
            return !log.empty() && log.back().bytesSent >= 2;
        }, 20000));
    };
    // One at a time: a transfer holds the file lock, which the other
    // camera's download would wait for.
    inFlight(0);
    EXPECT_EQ(Await(std::async(std::launch::async, [] { return int(KZ_ReceiveFile(0, 0, nullptr)); })), CAM_OK);
    EXPECT_TRUE(sims[0]->camera().WaitForFileRequests(1, 5000)) << "the connection is closed";
    inFlight(1);
    EXPECT_EQ(Await(std::async(std::launch::async, [] { return int(KZ_UnInitRes()); })), CAM_OK);
    EXPECT_TRUE(sims[1]->camera().WaitForFileRequests(1, 5000));
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(Listing(temp.path() / std::to_string(i)).empty()) << i << ": the part that came is removed";
}

} // namespace
