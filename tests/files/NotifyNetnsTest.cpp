// File reception against simulated cameras on a network of their own: the
// library's cameras listen on the lab adapter's address, port 3456, and the
// simulated cameras announce files to it and serve them.
//
// The test thread enters the lab's library namespace, so every thread the
// library starts is there too; each camera runs in a host namespace on the
// lab's subnet.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <future>
#include <thread>

#include "FileRig.h"
#include "NetworkLabTest.h"
#include "camsim/Wire.h"

namespace {

using namespace filetest;
using tarvex::camsim::SimCamera;
using tarvex::testsupport::NamespaceScope;

constexpr int kArrivesWithinMs = 20000;

// Threads of this process, as the kernel counts them.
int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// Whether a UDP socket can take address:3456 right now.
bool PortIsFree(const std::string& address)
{
    tarvex::platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(3456);
    local.sin_addr.s_addr = Ip(address);
    return fd && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

// tag, seq, then the path; a 0 byte after it unless unterminated; then
// filler up to padTo bytes.
std::vector<uint8_t> Datagram(uint8_t tag, uint8_t seq, const std::string& path, size_t padTo = 0,
                              bool unterminated = false)
{
    std::vector<uint8_t> d(2 + path.size() + (unterminated ? 0 : 1), 0);
    d[0] = tag;
    d[1] = seq;
    std::copy(path.begin(), path.end(), d.begin() + 2);
    if (d.size() < padTo)
        d.resize(padTo, 'p');
    return d;
}

class FileReception : public tarvex::testsupport::NetworkLabTest {
protected:
    static constexpr int kCameras = 2;

    void SetUp() override
    {
        NetworkLabTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_FALSE(temp.path().empty());
        for (int i = 0; i < kCameras + 1; ++i) {
            tarvex::camsim::CameraConfig config;
            config.enableRtsp = false;
            sims[i] = lab.AddCamera(0, config);
            ASSERT_NE(sims[i], nullptr) << lab.error();
        }
        inLibrary = std::make_unique<NamespaceScope>(lab.libraryNamespace());
        ASSERT_TRUE(inLibrary->entered());
        adapter = lab.libraryAddress(0);
        baselineThreads = ThreadCount();
        testing::internal::CaptureStdout();
        const CamStatus built = KZ_InitRes(kCameras);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(built, CAM_OK);
        built_ = true;
        for (int i = 0; i < kCameras; ++i) {
            Camera(i)->SetIP(Ip(sims[i]->config().address));
            Camera(i)->SetLocalAddress(Ip(adapter));
            dirs[i] = temp.path() / ("camera" + std::to_string(i));
            fs::create_directory(dirs[i]);
        }
    }
    void TearDown() override
    {
        if (built_) {
            EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
        }
        inLibrary.reset();
        NetworkLabTest::TearDown();
    }
    static CKOVA_310W* Camera(int index) { return dynamic_cast<CKOVA_310W*>(g_CameraManager.GetCamera(index)); }
    CamStatus Enable(int index) { return KZ_ReceiveFile(index, 1, Wide(dirs[index]).c_str()); }
    // Waits until dir holds name with exactly data, and the camera has no
    // download left.
    bool Arrives(int index, const std::string& name, const std::vector<uint8_t>& data)
    {
        return WaitUntil([&] { return ReadBytes(dirs[index] / name) == data && Camera(index)->IsFileReceiveIdle(); },
                         kArrivesWithinMs);
    }
    bool Idle(int index)
    {
        return WaitUntil([&] { return Camera(index)->IsFileReceiveIdle(); }, kArrivesWithinMs);
    }
    // The switch writes (value) of file reception the camera got.
    static std::vector<uint32_t> Switches(const SimCamera& sim)
    {
        std::vector<uint32_t> values;
        for (const auto& packet : sim.GvcpLog())
            if (packet.command() == tarvex::camsim::kCmdWriteMem && packet.address() == 0x01000000u)
                values.push_back(packet.value());
        return values;
    }

    TempDir temp;
    SimCamera* sims[kCameras + 1] = {};
    fs::path dirs[kCameras];
    std::unique_ptr<NamespaceScope> inLibrary;
    std::string adapter;
    int baselineThreads = 0;
    bool built_ = false;
};

TEST_F(FileReception, AcknowledgesFetchesAndDropsRepeatsAndWhatDoesNotCount)
{
    const auto data = Bytes(30000);
    sims[0]->AddFile("/a/b.jpg", data);
    ASSERT_EQ(Enable(0), CAM_OK);
    EXPECT_EQ(Switches(*sims[0]), std::vector<uint32_t>{1});

    EXPECT_TRUE(sims[0]->AnnounceFile("/a/b.jpg", 5));
    EXPECT_TRUE(Arrives(0, "b.jpg", data));
    // The same sequence: acknowledged, nothing fetched; the next one is.
    EXPECT_TRUE(sims[0]->AnnounceFile("/a/b.jpg", 5));
    EXPECT_TRUE(sims[0]->AnnounceFile("/a/b.jpg", 6));
    EXPECT_TRUE(Arrives(0, "b_1.jpg", data));
    // Sequence bytes are signed: 127, -128 and -1 are three announcements.
    for (uint8_t seq : {0x7F, 0x80, 0xFF})
        EXPECT_TRUE(sims[0]->AnnounceFile("/a/b.jpg", seq)) << int(seq);
    EXPECT_TRUE(Arrives(0, "b_4.jpg", data));

    // Too short, the wrong tag, longer than the listener takes: none is
    // acknowledged or fetched. The longest that counts, 1024 bytes with the
    // path running to its end, is. The acknowledgement of the announcement
    // after them comes back after whatever they got.
    std::string longPath = "/";
    while (longPath.size() < 1022 - 11)
        longPath += "d/";
    longPath += "longest.bin";
    ASSERT_EQ(longPath.size(), 1022u);
    sims[0]->AddFile(longPath.substr(0, 100), data);  // the path field carries 100 bytes
    const std::vector<uint8_t> longest = Datagram(0x17, 0x0D, longPath, 0, /*unterminated=*/true);
    ASSERT_EQ(longest.size(), 1024u);
    EXPECT_TRUE(sims[0]->SendRawAnnouncement({0x17, 0x09, '/'}));
    EXPECT_TRUE(sims[0]->SendRawAnnouncement({0x17, 0x0C}));
    EXPECT_TRUE(sims[0]->SendRawAnnouncement(Datagram(0x18, 0x0A, "/a/b.jpg")));
    EXPECT_TRUE(sims[0]->SendRawAnnouncement(Datagram(0x17, 0x0B, "/a/b.jpg", 1025)));
    EXPECT_TRUE(sims[0]->SendRawAnnouncement(longest));
    EXPECT_TRUE(sims[0]->AnnounceFile("/a/b.jpg", 0x0E));
    EXPECT_TRUE(Arrives(0, "b_5.jpg", data));
    EXPECT_TRUE(Arrives(0, "longest.bin", data));
    bool longestAcknowledged = false;
    for (const auto& reply : sims[0]->AnnouncementReplies()) {
        ASSERT_EQ(reply.size(), 2u);
        EXPECT_EQ(reply[0], 0x17);
        EXPECT_TRUE(reply[1] != 0x09 && reply[1] != 0x0A && reply[1] != 0x0B && reply[1] != 0x0C) << int(reply[1]);
        longestAcknowledged = longestAcknowledged || reply[1] == 0x0D;
    }
    EXPECT_TRUE(longestAcknowledged);
    EXPECT_EQ(Listing(dirs[0]).size(), 7u);
}

TEST_F(FileReception, CamerasOnOneAdapterGetTheirOwnFilesAndAStrangerIsIgnored)
{
    const auto one = Bytes(20000, 1), two = Bytes(25000, 2), strange = Bytes(100, 3);
    sims[0]->AddFile("/dcim/one.jpg", one);
    sims[1]->AddFile("/dcim/two.jpg", two);
    sims[2]->AddFile("/dcim/strange.jpg", strange);
    ASSERT_EQ(Enable(0), CAM_OK);
    ASSERT_EQ(Enable(1), CAM_OK);

    // A host that is none of the library's cameras.
    sims[2]->SetAnnounceTarget(adapter);
    EXPECT_TRUE(sims[2]->SendRawAnnouncement(Datagram(0x17, 1, "/dcim/strange.jpg")));
    // Each camera with a sequence rule of its own: both use 1.
    EXPECT_TRUE(sims[0]->AnnounceFile("/dcim/one.jpg", 1));
    EXPECT_TRUE(sims[1]->AnnounceFile("/dcim/two.jpg", 1));
    EXPECT_TRUE(Arrives(0, "one.jpg", one));
    EXPECT_TRUE(Arrives(1, "two.jpg", two));
    EXPECT_FALSE(sims[2]->AnnounceFile("/dcim/strange.jpg", 2, 1500)) << "a stranger is not acknowledged";

    EXPECT_EQ(Listing(dirs[0]), std::vector<std::string>{"one.jpg"});
    EXPECT_EQ(Listing(dirs[1]), std::vector<std::string>{"two.jpg"});
    EXPECT_TRUE(sims[2]->FileLog().empty());
    // Only its own camera was asked for each file.
    ASSERT_EQ(sims[0]->FileLog().size(), 1u);
    EXPECT_EQ(sims[0]->FileLog()[0].path, "/dcim/one.jpg");
    ASSERT_EQ(sims[1]->FileLog().size(), 1u);
    EXPECT_EQ(sims[1]->FileLog()[0].path, "/dcim/two.jpg");
}

TEST_F(FileReception, NamesFromTheCameraStayInsideTheDirectory)
{
    const fs::path deep = dirs[0] / "a" / "b";
    fs::create_directories(deep);
    const auto data = Bytes(5000);
    sims[0]->AddFile("../../x", data);
    sims[0]->AddFile("/a/../../etc/y", data);
    ASSERT_EQ(KZ_ReceiveFile(0, 1, Wide(deep).c_str()), CAM_OK);
    EXPECT_TRUE(sims[0]->AnnounceFile("../../x", 1));
    EXPECT_TRUE(sims[0]->AnnounceFile("/a/../../etc/y", 2));
    EXPECT_TRUE(Idle(0));
    EXPECT_EQ(Listing(deep), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(ReadBytes(deep / "x"), data);
    EXPECT_EQ(ReadBytes(deep / "y"), data);
    EXPECT_EQ(Listing(dirs[0] / "a"), std::vector<std::string>{"b"});
    EXPECT_EQ(Listing(dirs[0]), std::vector<std::string>{"a"});
}

TEST_F(FileReception, DirectoryCheckedFirstDisableFreesThePortAndEnableStartsAfresh)
{
    const auto data = Bytes(8000);
    sims[0]->AddFile("/d/f.bin", data);
    EXPECT_EQ(KZ_ReceiveFile(0, 1, nullptr), CAM_ERR_NULL_POINTER);
    const std::wstring tooLong(1024, L'd');
    EXPECT_EQ(KZ_ReceiveFile(0, 1, tooLong.c_str()), CAM_ERR_INVALID_ARG);
    EXPECT_TRUE(Switches(*sims[0]).empty()) << "nothing is sent for a refused directory";
    EXPECT_EQ(KZ_ReceiveFile(kCameras, 1, Wide(dirs[0]).c_str()), CAM_ERR_NO_CAMERA);

    ASSERT_EQ(Enable(0), CAM_OK);
    EXPECT_FALSE(PortIsFree(adapter));
    EXPECT_TRUE(sims[0]->AnnounceFile("/d/f.bin", 3));
    EXPECT_TRUE(Arrives(0, "f.bin", data));

    EXPECT_EQ(KZ_ReceiveFile(0, 0, nullptr), CAM_OK);
    EXPECT_EQ(Switches(*sims[0]), (std::vector<uint32_t>{1, 0}));
    EXPECT_FALSE(sims[0]->fileReceiveEnabled());
    EXPECT_TRUE(PortIsFree(adapter)) << "port 3456 is let go when reception goes off";

    // On again: the sequence rule starts afresh, so 3 is new.
    ASSERT_EQ(Enable(0), CAM_OK);
    EXPECT_TRUE(sims[0]->AnnounceFile("/d/f.bin", 3));
    EXPECT_TRUE(Arrives(0, "f_1.bin", data));
    // Twice on in a row: still one listener, and it hears the camera.
    ASSERT_EQ(Enable(0), CAM_OK);
    EXPECT_TRUE(sims[0]->AnnounceFile("/d/f.bin", 4));
    EXPECT_TRUE(Arrives(0, "f_2.bin", data));
}

TEST_F(FileReception, AFileThatKeepsFailingIsTriedElevenTimesThenLetGo)
{
    const auto data = Bytes(3000);
    sims[0]->AddFile("/d/refused.bin", data);
    sims[0]->AddFile("/d/next.bin", data);
    tarvex::camsim::FileServeOptions refuse;
    refuse.refuse = true;
    sims[0]->SetFileServeOptions(refuse);
    ASSERT_EQ(Enable(0), CAM_OK);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(sims[0]->AnnounceFile("/d/refused.bin", 1));
    // Given up, it no longer counts as pending.
    EXPECT_TRUE(sims[0]->WaitForFileRequests(11, kArrivesWithinMs));
    EXPECT_TRUE(Idle(0));
    sims[0]->SetFileServeOptions({});
    EXPECT_TRUE(sims[0]->AnnounceFile("/d/next.bin", 2));
    EXPECT_TRUE(Arrives(0, "next.bin", data));
    testing::internal::GetCapturedStdout();
    const auto log = sims[0]->FileLog();
    ASSERT_EQ(log.size(), 12u) << "11 tries, then the next file";
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(log[i].path, "/d/refused.bin");
    EXPECT_EQ(Listing(dirs[0]), std::vector<std::string>{"next.bin"});
}

TEST_F(FileReception, ClosingWhileDownloadsKeepFailingEndsAndLeavesNothingRunning)
{
    sims[0]->AddFile("/d/f.bin", Bytes(100));
    tarvex::camsim::FileServeOptions refuse;
    refuse.refuse = true;
    sims[0]->SetFileServeOptions(refuse);
    ASSERT_EQ(Enable(0), CAM_OK);
    ASSERT_EQ(Enable(1), CAM_OK);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(sims[0]->AnnounceFile("/d/f.bin", 1));
    EXPECT_TRUE(sims[0]->WaitForFileRequests(2, kArrivesWithinMs)) << "the download is being tried";

    auto closing = std::async(std::launch::async, [] { return KZ_UnInitRes(); });
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "KZ_UnInitRes did not return";
    built_ = false;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(closing.get(), CAM_OK);
    EXPECT_TRUE(Listing(dirs[0]).empty());
    EXPECT_EQ(Switches(*sims[0]).back(), 0u);
    EXPECT_EQ(Switches(*sims[1]).back(), 0u);
    EXPECT_TRUE(PortIsFree(adapter));
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baselineThreads; }, 10000))
        << ThreadCount() << " threads, " << baselineThreads << " before the cameras were made";
}

TEST_F(FileReception, AFloodOfAnnouncementsKeepsThreadsBoundedAndTheHostAnswering)
{
    const auto data = Bytes(4000);
    sims[0]->AddFile("/d/after.bin", data);
    ASSERT_EQ(Enable(0), CAM_OK);
    const int threadsBefore = ThreadCount();

    // Names with no directory: each one taken is done at its first try.
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        for (int i = 0; i < 10000; ++i)
            sims[0]->SendRawAnnouncement(Datagram(0x17, uint8_t(i), "n" + std::to_string(i)));
        flooding = false;
    });
    int most = 0;
    while (flooding) {
        most = std::max(most, ThreadCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    flood.join();
    EXPECT_LE(most, threadsBefore + 1) << "the flood started threads (the one sending it aside)";

    // The camera is still heard (once its queue has room), and the host's
    // calls still answer.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(sims[0]->AnnounceFile("/d/after.bin", 0x55, kArrivesWithinMs));
    EXPECT_TRUE(Arrives(0, "after.bin", data));
    EXPECT_EQ(KZ_ReceiveFile(0, 0, nullptr), CAM_OK);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(PortIsFree(adapter));
}

} // namespace
