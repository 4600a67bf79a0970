// The camera's snapshot of its newest decoded picture, on a wireless camera
// with its buffers and no stream: the picture is put into the display buffer
// the way the receive thread leaves it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "../platform/TempDir.h"
#include "ImageReader.h"
#include "tarvex.h"
#include "wireless/Kova310W.h"

namespace {

namespace fs = std::filesystem;
using namespace imagefiles;

// The overrides answer for the stream and for the capture on the device, so a test decides alone
// what the display buffer holds. Decoded() and Depth() change the picture's state under the same
// lock the snapshot tests use.
class SnapshotCamera : public CKOVA_310W {
public:
    // The base class receives the address of kZero while it is being constructed, before any
    // ordinary member of this class exists. A static record is valid by then. The resolution mode
    // is set here, ahead of AllocBuffers() in the fixture.
    SnapshotCamera() : CKOVA_310W(nullptr, &kZero) { m_nResolutionMode = RES_MODE_1920X1080; }
    CamStatus StartStream() override { return CAM_OK; }
    CamStatus StopStream() override { return CAM_OK; }
    // A camera-side capture that fails, as one without a driver channel does.
    CamStatus CaptureToFile(const wchar_t*, uint32_t) override
    {
        ++captures;
        return CAM_ERR_NO_CHANNEL;
    }
    int captures = 0;

    // A decoded bottom-up picture of width x height whose bytes tell their
    // place and carry `mark`.
    void Decoded(uint32_t width, uint32_t height, uint8_t mark = 0)
    {
        std::lock_guard<std::recursive_mutex> lock(m_csFrame);
        // The division drops the remainder: 12 bits give 1 byte and 30 bits give 3. Depth() has to
        // be called before Decoded() for the stored bytes to match the new depth.
        const uint32_t bytes = m_nBitsPerPixel / 8;
        for (uint32_t row = 0; row < height; ++row)
            for (uint32_t x = 0; x < width * bytes; ++x)
                m_pDisplayBuf[(size_t(row) * width) * bytes + x] = uint8_t(mark + row * 3 + x);
        // Both pairs of sizes are set, as they are once a picture of the current size has been
        // decoded. One test then changes only the first pair.
        m_nWidth = width;
        m_nHeight = height;
        m_nDecodedWidth = width;
        m_nDecodedHeight = height;
        m_bNewFrame = 1;
    }
    void Depth(uint32_t bits)
    {
        // Only the depth changes here. The bytes and sizes of the last picture stay as they were.
        std::lock_guard<std::recursive_mutex> lock(m_csFrame);
        m_nBitsPerPixel = bits;
    }
    // Tests that write the camera's fields directly hold this lock while they do so.
    std::recursive_mutex& FrameLock() { return m_csFrame; }

private:
    static inline const DiscoveryRecord kZero{};
};

// Each test gets a camera with its buffers allocated and an empty folder. No picture counts as
// decoded until the test calls Decoded() or fills the buffer itself.
class Snapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::internal::CaptureStdout(); // the buffer set-up prints a line
        // The buffers must exist before Decoded() writes through m_pDisplayBuf.
        ASSERT_EQ(camera.AllocBuffers(), CAM_OK);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(camera.InitDisplay(nullptr), CAM_OK);
    }
    void TearDown() override { camera.Close(); }

    CamStatus Save(const std::string& name, uint32_t type)
    {
        return camera.GetFrameToImage(dir.wide(name).c_str(), type, 0, 0);
    }

    TempDir dir;
    SnapshotCamera camera;
};

TEST_F(Snapshot, NothingIsSavedBeforeTheFirstDecodedPicture)
{
    for (uint32_t type : {IMAGE_TYPE_BMP, IMAGE_TYPE_JPEG})
        EXPECT_EQ(Save("none", type), CAM_ERR_FAILED) << type;
    // Nothing to swap and no file to write: done.
    EXPECT_EQ(Save("none", IMAGE_TYPE_SWAP_RB), CAM_OK);
    EXPECT_EQ(Save("none", IMAGE_TYPE_NONE), CAM_OK);
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // A live session starts without a picture, whatever the buffer held before.
    camera.Decoded(64, 32);
    // This save proves that a picture was there, so the failure after LiveStart() can only come
    // from the new session having dropped it.
    ASSERT_EQ(Save("before", IMAGE_TYPE_BMP), CAM_OK);
    camera.LiveStart();
    EXPECT_EQ(Save("after", IMAGE_TYPE_BMP), CAM_ERR_FAILED);
    EXPECT_FALSE(fs::exists(dir.path() / "after.bmp"));
}

TEST_F(Snapshot, SavesTheNewestPictureWhetherOrNotGetFrameTookIt)
{
    SKIP_WITHOUT_IMAGEMAGICK();
    camera.Decoded(64, 32);
    std::vector<uint8_t> host(64 * 32 * 3);
    // The first call takes the picture and the second finds nothing new. The snapshot that follows
    // therefore has to work from a picture already taken.
    ASSERT_EQ(camera.GetFrame(host.data()), CAM_OK);
    ASSERT_EQ(camera.GetFrame(host.data()), CAM_ERR_FAILED) << "taken";

    ASSERT_EQ(Save("taken", IMAGE_TYPE_BMP), CAM_OK);
    const auto picture = ReadPicture(dir.path() / "taken.bmp", "bgr");
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 64);
    ASSERT_EQ(picture->height, 32);
    // The file's top row is the last row of the bottom-up picture.
    EXPECT_EQ(std::memcmp(picture->At(0, 0, 3), host.data() + 31 * 64 * 3, 64 * 3), 0);
    EXPECT_EQ(std::memcmp(picture->At(0, 31, 3), host.data(), 64 * 3), 0);
    EXPECT_EQ(camera.GetFrame(host.data()), CAM_ERR_FAILED) << "the snapshot does not make the picture new again";

    camera.Decoded(64, 32, 9);
    ASSERT_EQ(Save("new", IMAGE_TYPE_JPEG), CAM_OK);
    EXPECT_EQ(camera.GetFrame(host.data()), CAM_OK) << "nor does it take a new picture from the host";
}

TEST_F(Snapshot, SavesAtTheDecodedSizeWhileANewSizeIsOnItsWay)
{
    SKIP_WITHOUT_IMAGEMAGICK();
    camera.Decoded(64, 32);
    {
        // A resolution change stores the new size before any picture of it.
        std::lock_guard<std::recursive_mutex> lock(camera.FrameLock());
        // Only the announced size changes and the decoded size stays 64 x 32. A snapshot that used
        // the announced one would describe the small picture's bytes as 1920 x 1080.
        camera.m_nWidth = 1920;
        camera.m_nHeight = 1080;
    }
    ASSERT_EQ(Save("sized", IMAGE_TYPE_BMP), CAM_OK);
    const auto picture = ReadPicture(dir.path() / "sized.bmp", "bgr");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 64);
    EXPECT_EQ(picture->height, 32);
}

TEST_F(Snapshot, AnswersByTypeAndDepth)
{
    camera.Decoded(16, 8);
    EXPECT_EQ(camera.GetFrameToImage(nullptr, IMAGE_TYPE_BMP, 0, 0), CAM_ERR_NULL_POINTER);
    EXPECT_EQ(Save("four", 4), CAM_ERR_INVALID_ARG);
    EXPECT_EQ(Save("nothing", IMAGE_TYPE_NONE), CAM_OK);
    EXPECT_EQ(Save("swap", IMAGE_TYPE_SWAP_RB), CAM_OK);
    EXPECT_TRUE(fs::is_empty(dir.path()));

    camera.Depth(16);
    camera.Decoded(16, 8);
    EXPECT_EQ(Save("deep", IMAGE_TYPE_BMP), CAM_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Save("deep", IMAGE_TYPE_JPEG), CAM_ERR_NOT_SUPPORTED);
    // The answers have an order. An unknown type is refused first, then an unsupported depth, and
    // the lack of a picture counts only after both.
    camera.LiveStart(); // no picture: the depth is still what refuses
    EXPECT_EQ(Save("deep", IMAGE_TYPE_BMP), CAM_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Save("deep", 4), CAM_ERR_INVALID_ARG);
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // A JPEG takes the bytes per pixel: 12 bits are one byte, 30 bits three,
    // both written grey; a BMP still takes only 8 or 24 bits.
    for (uint32_t bits : {12u, 30u}) {
        camera.Depth(bits);
        camera.Decoded(16, 8);
        const std::string name = "odd" + std::to_string(bits);
        ASSERT_EQ(Save(name, IMAGE_TYPE_JPEG), CAM_OK) << bits;
        EXPECT_EQ(JpegComponents(FileBytes(dir.path() / (name + ".jpg"))), 1) << bits;
        EXPECT_EQ(Save(name, IMAGE_TYPE_BMP), CAM_ERR_NOT_SUPPORTED) << bits;
    }
    // These depths give 0, 2 and 4 bytes a pixel, and a JPEG takes only 1 or 3. No new picture is
    // needed, because the depth alone decides.
    for (uint32_t bits : {7u, 16u, 32u}) {
        camera.Depth(bits);
        EXPECT_EQ(Save("refused", IMAGE_TYPE_JPEG), CAM_ERR_NOT_SUPPORTED) << bits;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "refused.jpg"));

    camera.Depth(8);
    camera.Decoded(16, 8);
    EXPECT_EQ(Save("grey", IMAGE_TYPE_SWAP_RB), CAM_OK);
    ASSERT_EQ(Save("grey", IMAGE_TYPE_JPEG), CAM_OK);
    EXPECT_EQ(JpegComponents(FileBytes(dir.path() / "grey.jpg")), 1);
    ASSERT_EQ(Save("grey", IMAGE_TYPE_BMP), CAM_OK);
    // Offset 28 of a BMP holds the bits per pixel, so the file is a true 8-bit one and was not
    // widened to 24.
    EXPECT_EQ(Le16(FileBytes(dir.path() / "grey.bmp"), 28), 8);

    EXPECT_EQ(camera.GetFrameToImage(dir.wide("missing/x").c_str(), IMAGE_TYPE_BMP, 0, 0), CAM_ERR_FAILED);
}

TEST_F(Snapshot, RegionOfInterestAndQuarterTurnsGiveTheFileItsSize)
{
    SKIP_WITHOUT_IMAGEMAGICK();
    camera.Decoded(640, 480);
    ASSERT_EQ(camera.SetMCResolution(10, 20, 100, 50), CAM_OK);
    struct Case {
        const char* name;
        int rotation;
        uint32_t regionShown, type;
        int width, height;
    };
    // Rotation 4 exchanges the sides: 640 x 480 becomes 480 x 640, and the 100 x 50 region becomes
    // 50 x 100. Rotation 3 keeps them. In whole.bmp the region is still set but not shown, so the
    // entire picture is saved.
    const Case cases[] = {
        {"region.bmp", 0, 1, IMAGE_TYPE_BMP, 100, 50},
        {"whole.bmp", 4, 0, IMAGE_TYPE_BMP, 480, 640},
        {"turned.jpg", 4, 1, IMAGE_TYPE_JPEG, 50, 100},
        {"halfturn.jpg", 3, 1, IMAGE_TYPE_JPEG, 100, 50},
    };
    for (const Case& c : cases) {
        {
            // The inner block releases the lock before the camera's own methods are called.
            std::lock_guard<std::recursive_mutex> lock(camera.FrameLock());
            camera.m_nRotation = c.rotation;
        }
        ASSERT_EQ(camera.MCResolutionShow(c.regionShown), CAM_OK) << c.name;
        ASSERT_EQ(Save(c.name, c.type), CAM_OK) << c.name;
        const auto picture = ReadPicture(dir.path() / c.name);
        ASSERT_TRUE(picture) << c.name;
        EXPECT_EQ(picture->width, c.width) << c.name;
        EXPECT_EQ(picture->height, c.height) << c.name;
    }
}

TEST_F(Snapshot, ACaptureOnTheDeviceAnswersWithItsOwnResult)
{
    // A picture that could be saved is in memory, so the empty folder at the end shows that the
    // failed capture was not replaced by it.
    camera.Decoded(16, 8);
    camera.m_bCaptureOnDevice = 1;
    EXPECT_EQ(Save("device", IMAGE_TYPE_BMP), CAM_ERR_NO_CHANNEL) << "a failed capture is not reported as success";
    EXPECT_EQ(camera.captures, 1);
    EXPECT_TRUE(fs::is_empty(dir.path())) << "the picture in memory is not saved instead";
}

// The receive thread replaces the picture with one of another size while
// snapshots are taken: every file holds one whole picture at its own size.
TEST_F(Snapshot, APictureAndItsSizeAreTakenTogether)
{
    std::atomic<bool> stop{false};
    std::atomic<bool> first{false};
    std::thread receive([&] {
        for (int i = 0; !stop; ++i) {
            {
                // One lock covers the bytes and all four size fields. Released in between, it
                // would let a snapshot pair one picture's bytes with the other's size.
                std::lock_guard<std::recursive_mutex> lock(camera.FrameLock());
                const bool small = i % 2 == 0;
                const uint32_t w = small ? 32 : 96, h = small ? 16 : 48;
                // At 3 bytes a pixel the small picture fills 1536 bytes and the large one 13824.
                // Each has a single value throughout, so a mixture of the two shows in any byte.
                std::memset(camera.m_pDisplayBuf, small ? 0x11 : 0xEE, size_t(w) * h * 3);
                camera.m_nWidth = camera.m_nDecodedWidth = w;
                camera.m_nHeight = camera.m_nDecodedHeight = h;
            }
            first = true;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    // A failed ASSERT returns from the test at once, and destroying a std::thread that was not
    // joined ends the process. This guard is declared after the thread, so it is destroyed first.
    // It sets stop before joining, or the join would wait for ever.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join()
        {
            stop = true;
            thread.join();
        }
    } join{stop, receive};
    // Before the receive loop has stored its first picture a snapshot would answer CAM_ERR_FAILED,
    // so the saves wait for it.
    while (!first)
        std::this_thread::yield();
    for (int i = 0; i < 150 && !HasFatalFailure(); ++i) {
        const std::string name = "s" + std::to_string(i) + ".bmp";
        ASSERT_EQ(Save(name, IMAGE_TYPE_BMP), CAM_OK);
        const std::vector<uint8_t> file = FileBytes(dir.path() / name);
        // Offsets 18 and 22 hold the width and height in the BMP header. The file's own size then
        // decides which fill value its pixels must have.
        const uint32_t w = Le32(file, 18), h = Le32(file, 22);
        ASSERT_TRUE((w == 32 && h == 16) || (w == 96 && h == 48)) << w << " x " << h;
        const uint8_t fill = w == 32 ? 0x11 : 0xEE;
        // Rows of 32 and 96 pixels take 96 and 288 bytes, both multiples of 4, so there is no
        // padding. The files are 1590 and 13878 bytes long, and every byte from 54 on is a pixel
        // byte.
        ASSERT_EQ(file.size(), 54 + size_t(w) * h * 3);
        for (size_t b = 54; b < file.size(); ++b)
            ASSERT_EQ(file[b], fill) << "byte " << b << " of a " << w << " x " << h << " file";
    }
}

} // namespace
