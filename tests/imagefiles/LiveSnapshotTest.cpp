// Snapshots of a live camera through the exports, against a simulated camera
// on loopback: the files hold the camera's picture at its size.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "../platform/TempDir.h"
#include "ImageReader.h"
#include "LoopbackCamera.h"
#include "WaitUntil.h"
#include "api/LibraryObjects.h"
#include "camsim/Pattern.h"
#include "tarvex.h"
#include "wireless/Kova310W.h"

namespace {

namespace fs = std::filesystem;
using namespace imagefiles;
using tarvex::testsupport::LoopbackCamera;

// The simulator is configured with this size and PatternInFile demands it of each file, so both
// sides have to use these constants.
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 176;

using tarvex::testsupport::WaitUntil;

// The user pointer must be the address of a std::atomic<int>, since the cast cannot check it. The
// count is atomic because the test reads it while frames may be arriving on another thread.
void CountFrame(uint8_t*, FrameInfo*, void* user) { ++*static_cast<std::atomic<int>*>(user); }

// The simulator's frame code, read from a file's picture.
std::optional<tarvex::camsim::PatternCode> PatternInFile(const fs::path& file)
{
    // The reader drops row padding, so the stride passed on below is exactly width * 3. An
    // unreadable file or a wrong size gives an empty result, which the caller reports as a missing
    // picture.
    const auto picture = ReadPicture(file, "bgr");
    if (!picture || picture->width != int(kWidth) || picture->height != int(kHeight))
        return std::nullopt;
    return tarvex::camsim::ReadPattern(picture->pixels.data(), picture->width, picture->height,
                                       size_t(picture->width) * 3);
}

TEST(LiveSnapshot, FilesHoldTheCamerasPictureAtItsSize)
{
    SKIP_WITHOUT_IMAGEMAGICK();
    tarvex::camsim::CameraConfig config;
    config.width = int(kWidth);
    config.height = int(kHeight);
    config.frameRate = 25.0;
    LoopbackCamera sim(config);
    ASSERT_TRUE(sim.ok()) << sim.error();
    TempDir dir;

    testing::internal::CaptureStdout();
    ASSERT_EQ(KZ_InitRes(1), CAM_OK);
    testing::internal::GetCapturedStdout();
    // KZ_InitRes(1) sets up one camera, so index 0 exists and index 1 is answered with
    // CAM_ERR_NO_CAMERA below.
    IGigECamera* camera = g_CameraManager.GetCamera(0);
    ASSERT_NE(camera, nullptr);
    camera->SetPort(8554);
    // inet_addr returns the address in network byte order. Port and address are both set before
    // the receive thread is started.
    camera->SetIP(inet_addr(sim.address().c_str()));
    camera->StartReceiveThread();

    EXPECT_EQ(KZ_GetFrameToImage(0, dir.wide("early").c_str(), IMAGE_TYPE_BMP, 0, 0), CAM_ERR_FAILED)
        << "not live yet: no picture";
    EXPECT_EQ(KZ_GetFrameToImage(1, dir.wide("early").c_str(), IMAGE_TYPE_BMP, 0, 0), CAM_ERR_NO_CAMERA);
    EXPECT_TRUE(fs::is_empty(dir.path()));

    std::atomic<int> frames{0};
    ASSERT_EQ(KZ_SetFrameCallBack(0, CountFrame, &frames), CAM_OK);
    ASSERT_EQ(KZ_LiveStart(0), CAM_OK);
    // The snapshots below need a decoded picture, so the test first waits until CountFrame has run
    // at least three times.
    ASSERT_TRUE(WaitUntil([&] { return frames >= 3; }, 15000)) << frames;

    // Both calls use the name "live"; the added suffix keeps the two files apart.
    ASSERT_EQ(KZ_GetFrameToImage(0, dir.wide("live").c_str(), IMAGE_TYPE_BMP, 0, 0), CAM_OK);
    ASSERT_EQ(KZ_GetFrameToImage(0, dir.wide("live").c_str(), IMAGE_TYPE_JPEG, 0, 0), CAM_OK);
    for (const char* name : {"live.bmp", "live.jpg"}) {
        const auto code = PatternInFile(dir.path() / name);
        ASSERT_TRUE(code) << name << " holds the simulator's picture, " << kWidth << " x " << kHeight;
        EXPECT_EQ(code->stream, 0) << name;
    }

    // Setting the region and showing it are separate calls. The region ends at 40 + 100 = 140 and
    // 30 + 50 = 80, well inside 320 x 176, so the files should have its full 100 x 50.
    ASSERT_EQ(KZ_SetMCResolution(0, 40, 30, 100, 50), CAM_OK);
    ASSERT_EQ(KZ_MCResolutionShow(0, 1), CAM_OK);
    ASSERT_EQ(KZ_GetFrameToImage(0, dir.wide("region.jpg").c_str(), IMAGE_TYPE_JPEG, 0, 0), CAM_OK);
    ASSERT_EQ(KZ_GetFrameToImage(0, dir.wide("region.bmp").c_str(), IMAGE_TYPE_BMP, 0, 0), CAM_OK);
    for (const char* name : {"region.bmp", "region.jpg"}) {
        const auto picture = ReadPicture(dir.path() / name);
        ASSERT_TRUE(picture) << name;
        EXPECT_EQ(picture->width, 100) << name;
        EXPECT_EQ(picture->height, 50) << name;
    }
    // The region is switched off again, so the failures below do not depend on it.
    ASSERT_EQ(KZ_MCResolutionShow(0, 0), CAM_OK);

    // A folder that cannot hold the file: root is not stopped by access
    // rights, so the folder's place is taken by a plain file.
    WriteText(dir.path() / "plain", "not a folder");
    for (uint32_t type : {IMAGE_TYPE_BMP, IMAGE_TYPE_JPEG})
        EXPECT_EQ(KZ_GetFrameToImage(0, dir.wide("plain/x").c_str(), type, 0, 0), CAM_ERR_FAILED) << type;

    EXPECT_EQ(KZ_UnInitRes(), CAM_OK);
}

} // namespace
