// Region of interest, frame copies for the host and the output format.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "CameraFixture.h"
#include "camera/RegionCopy.h"
#include "platform/MemoryWindow.h"

using tarvex::test::DisplayCamera;

namespace {

// Drives a camera without a video stream: tests set the image size, flags and display buffer by
// hand, then look at what region, copy and format calls return and leave behind. SetUp must
// allocate the buffers and set up the display before an image size is set. GetFrame ties the parts
// together, as it takes the new-frame flag, the region and the rotation and copies from the
// display buffer. The plain crop and paste functions are tested on their own small arrays.
class Region : public ::testing::Test {
protected:
    void SetUp() override
    {
        camera = std::make_unique<DisplayCamera>();
        ASSERT_EQ(camera->AllocBuffers(), CAM_OK);
        ASSERT_EQ(camera->InitDisplay(nullptr), CAM_OK);
        camera->SetImage(1920, 1080, 24);
    }
    void TearDown() override
    {
        camera->Close();
        camera.reset();
    }

    // A failed query is reported but still returns the array, so the caller's comparison runs as
    // well.
    std::array<uint32_t, 4> Get()
    {
        std::array<uint32_t, 4> r{};
        EXPECT_EQ(camera->GetMCResolution(&r[0], &r[1], &r[2], &r[3]), CAM_OK);
        return r;
    }

    // Marks the display buffer as a new frame, the way the receive thread does.
    void NewFrame()
    {
        // The flag is changed under the frame lock, so call this only after the display buffer is
        // filled.
        std::lock_guard lock(camera->FrameLock());
        camera->m_bNewFrame = 1;
    }

    std::unique_ptr<DisplayCamera> camera;
};

struct RegionCase {
    int32_t x, y, width, height;
    CamStatus status;
};

TEST_F(Region, AcceptsOnlyRegionsInsideTheImage)
{
    // A region may touch the edge but not cross it: 1900 + 20 = 1920 is accepted, 1900 + 21 = 1921
    // is not, and 1079 + 2 = 1081 passes the bottom at 1080.
    const RegionCase cases[] = {
        {0, 0, 1920, 1080, CAM_OK},
        {1900, 0, 20, 10, CAM_OK},
        {1900, 0, 21, 10, CAM_ERR_INVALID_ARG},
        {0, 1079, 5, 2, CAM_ERR_INVALID_ARG},
        {-1, 0, 10, 10, CAM_ERR_INVALID_ARG},
        {0, -1, 10, 10, CAM_ERR_INVALID_ARG},
        {0, 0, 0, 10, CAM_ERR_INVALID_ARG},
        {0, 0, 10, 0, CAM_ERR_INVALID_ARG},
        {0x7FFFFFFF, 0, 0x7FFFFFFF, 10, CAM_ERR_INVALID_ARG}, // the sum does not wrap to a small number
    };
    for (const RegionCase& c : cases) {
        // Starts each case from a known small region, so a refused call that merely kept the old
        // region would be noticed.
        ASSERT_EQ(camera->SetMCResolution(5, 6, 7, 8), CAM_OK);
        EXPECT_EQ(camera->SetMCResolution(c.x, c.y, c.width, c.height), c.status)
            << c.x << "," << c.y << "," << c.width << "," << c.height;
        // A refused region does not leave the previous one in place: it falls back to the whole
        // image.
        const auto want = c.status == CAM_OK
                              ? std::array<uint32_t, 4>{uint32_t(c.x), uint32_t(c.y), uint32_t(c.width), uint32_t(c.height)}
                              : std::array<uint32_t, 4>{0, 0, 1920, 1080};
        EXPECT_EQ(Get(), want);
    }

    // Setting a region does not switch it on.
    uint32_t on = 7;
    // The 7 put in beforehand shows that the call really writes its answer.
    EXPECT_EQ(camera->IsMCResolutionShow(&on), CAM_OK);
    EXPECT_EQ(on, 0u);
    EXPECT_EQ(camera->MCResolutionShow(1), CAM_OK);
    EXPECT_EQ(camera->IsMCResolutionShow(&on), CAM_OK);
    EXPECT_EQ(on, 1u);
}

TEST_F(Region, RecordingRefusesChanges)
{
    ASSERT_EQ(camera->SetMCResolution(10, 10, 100, 100), CAM_OK);
    camera->m_bRecording = 1;
    EXPECT_EQ(camera->SetMCResolution(0, 0, 5, 5), CAM_ERR_BUSY);
    // An invalid region also answers busy, so recording is checked before the range.
    EXPECT_EQ(camera->SetMCResolution(-1, 0, 5, 5), CAM_ERR_BUSY);
    EXPECT_EQ(camera->MCResolutionShow(1), CAM_ERR_BUSY);
    // Unlike an out-of-range region, a busy refusal keeps the earlier region and does not reset it
    // to the whole image.
    EXPECT_EQ(Get(), (std::array<uint32_t, 4>{10, 10, 100, 100}));
    uint32_t on = 9;
    EXPECT_EQ(camera->IsMCResolutionShow(&on), CAM_OK);
    EXPECT_EQ(on, 0u);
    camera->m_bRecording = 0;
}

// The return value and the copying are separate fields because a region with no rows returns 1 and
// yet copies nothing.
struct CopyCase {
    const char* name;
    int32_t x, y, width, height;
    int result;
    bool copies;
};

// A 6 x 4 image of 24-bit pixels; every byte is its own offset.
TEST(RegionCopy, CropAndPasteStayInsideThePicture)
{
    // Rows are packed without padding, 6 * 3 = 18 bytes each. The image has 72 bytes, so each
    // offset fits in one byte and no two are alike.
    const int W = 6, H = 4, B = 3;
    std::vector<uint8_t> image(W * H * B);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i);

    const CopyCase cases[] = {
        {"inside", 1, 2, 4, 2, 1, true},
        {"whole", 0, 0, 6, 4, 1, true},
        {"wider_than_image", 0, 0, 7, 1, 0, false},
        {"taller_than_image", 0, 0, 1, 5, 0, false},
        {"no_rows", 2, 2, 3, 0, 1, false},
        // Each fits by size but reaches past an edge of the picture.
        {"past_right_edge", 4, 0, 3, 1, 0, false},
        {"past_bottom_edge", 0, 3, 2, 2, 0, false},
        {"left_of_picture", -1, 0, 2, 2, 0, false},
        {"above_picture", 0, -1, 2, 2, 0, false},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Guard bytes past the crop catch a write beyond width x height.
        std::vector<uint8_t> crop(W * H * B + 8, 0xCC);
        // The crop is packed to its own width. In the "inside" case row 1 starts at crop[12] and
        // comes from image[(3 * 6 + 1) * 3], which is offset 57.
        EXPECT_EQ(CropRegion(crop.data(), image.data(), c.x, c.y, c.width, c.height, W, H, 24), c.result);
        if (c.copies) {
            for (int r = 0; r < c.height; ++r)
                for (int i = 0; i < c.width * B; ++i)
                    ASSERT_EQ(crop[r * c.width * B + i], image[((c.y + r) * W + c.x) * B + i]);
            EXPECT_EQ(crop[c.width * c.height * B], 0xCC);
        } else {
            EXPECT_EQ(crop[0], 0xCC) << "nothing copied";
        }

        // The opposite direction: a packed patch is written into the full picture at x, y. Zeros
        // turned to 0xAB count the bytes written, 4 * 2 * 3 = 24 for "inside".
        std::vector<uint8_t> target(W * H * B, 0);
        std::vector<uint8_t> patch(W * H * B, 0xAB);
        EXPECT_EQ(PasteRegion(target.data(), patch.data(), c.x, c.y, W, H, c.width, c.height, 24), c.result);
        size_t written = 0;
        for (uint8_t v : target)
            written += v == 0xAB;
        EXPECT_EQ(written, c.copies ? size_t(c.width * c.height * B) : 0u);
        if (c.copies) {
            // The last byte of the patch's last pixel, offset (3 * 6 + 4) * 3 + 2 = 68 for
            // "inside".
            EXPECT_EQ(target[((c.y + c.height - 1) * W + c.x + c.width - 1) * B + 2], 0xAB);
        }
    }
}

TEST_F(Region, GetFrameHandsEachFrameOutOnce)
{
    std::vector<uint8_t> buffer(1920 * 1080 * 3, 0x11);
    EXPECT_EQ(camera->GetFrame(nullptr), CAM_ERR_NULL_POINTER);
    EXPECT_EQ(camera->GetFrame(buffer.data()), CAM_ERR_FAILED);
    EXPECT_EQ(buffer[0], 0x11) << "no new frame: the buffer is left alone";

    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so a shifted
    // copy would not match.
    for (size_t i = 0; i < buffer.size(); ++i)
        camera->DisplayBuffer()[i] = static_cast<uint8_t>(i * 7);
    NewFrame();
    EXPECT_EQ(camera->GetFrame(buffer.data()), CAM_OK);
    EXPECT_EQ(std::memcmp(buffer.data(), camera->DisplayBuffer(), buffer.size()), 0);
    // A successful copy clears the flag, which is why the next call fails until another frame is
    // marked.
    EXPECT_EQ(camera->m_bNewFrame, 0);

    std::fill(buffer.begin(), buffer.end(), 0x22);
    EXPECT_EQ(camera->GetFrame(buffer.data()), CAM_ERR_FAILED);
    EXPECT_EQ(buffer[100], 0x22);

    // Trigger mode reads through the driver channel, which does not exist.
    camera->m_nTriggerMode = 1;
    NewFrame();
    // The flag is set, yet no copy is made, and the status differs from the one for a frame
    // already taken.
    EXPECT_EQ(camera->GetFrame(buffer.data()), CAM_ERR_NO_FRAME);
    EXPECT_EQ(buffer[100], 0x22);
    camera->m_nTriggerMode = 0;
}

TEST_F(Region, GetFrameCopiesTheMappedRegion)
{
    camera->SetImage(640, 480, 24);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            // Each pixel stores its own position. Columns go past 255 and need two bytes: 530 is
            // 0x12, then 0x02.
            uint8_t* p = camera->DisplayBuffer() + (y * 640 + x) * 3;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(x >> 8);
            p[2] = static_cast<uint8_t>(y);
        }
    ASSERT_EQ(camera->SetMCResolution(10, 20, 100, 50), CAM_OK);
    ASSERT_EQ(camera->MCResolutionShow(1), CAM_OK);
    // The three extra bytes are one guard pixel behind the 100 x 50 copy.
    std::vector<uint8_t> buffer(100 * 50 * 3 + 3, 0xEE);

    // Mirror on a 640-wide image: the window starts at column 530, row 20.
    camera->SetRotation(1);
    NewFrame();
    ASSERT_EQ(camera->GetFrame(buffer.data()), CAM_OK);
    // The mirrored start is 640 - 10 - 100 = 530, while the row stays 20.
    EXPECT_EQ(buffer[0] | buffer[1] << 8, 530);
    EXPECT_EQ(buffer[2], 20);
    // The last pixel copied is column 530 + 99 = 629, row 20 + 49 = 69.
    EXPECT_EQ(buffer[(49 * 100 + 99) * 3] | buffer[(49 * 100 + 99) * 3 + 1] << 8, 629);
    EXPECT_EQ(buffer[(49 * 100 + 99) * 3 + 2], 69);
    EXPECT_EQ(buffer[100 * 50 * 3], 0xEE);

    // A quarter turn: the copy is 50 pixels wide and 100 rows high, from a
    // buffer taken as 480 wide: window at (H - h - y, x) = (410, 10).
    camera->SetRotation(4);
    NewFrame();
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    ASSERT_EQ(camera->GetFrame(buffer.data()), CAM_OK);
    const uint8_t* turned = camera->DisplayBuffer();
    const size_t firstOfLastRow = static_cast<size_t>(99) * 50 * 3;
    // Source rows are 480 pixels apart here, not 640. The column is 480 - 50 - 20 = 410, and the
    // 100 rows run from 10 to 109.
    EXPECT_EQ(std::memcmp(buffer.data(), turned + (10 * 480 + 410) * 3, 50 * 3), 0);
    EXPECT_EQ(std::memcmp(buffer.data() + firstOfLastRow, turned + (109 * 480 + 410) * 3, 50 * 3), 0);
    EXPECT_EQ(buffer[100 * 50 * 3], 0xEE);
}

TEST_F(Region, OutputFormat)
{
    HWND window = tarvex::platform::CreateMemoryWindow(8, 8);
    ASSERT_EQ(camera->SetNewHwnd(window), CAM_OK);

    // Refused formats change nothing, and a live stream is restarted.
    camera->m_bLive = 1;
    // The stream is stopped before the format is refused, so each refusal must also start it
    // again, exactly once.
    for (uint32_t format : {4u, 6u, 0xFFFFFFFFu}) {
        camera->starts = camera->stops = 0;
        EXPECT_EQ(camera->SetOutputFormat(format), CAM_ERR_NOT_SUPPORTED) << format;
        EXPECT_EQ(camera->stops, 1);
        EXPECT_EQ(camera->starts, 1);
        EXPECT_EQ(camera->m_nOutputFormat, 0);
        EXPECT_EQ(camera->m_nBitsPerPixel, 24u);
    }
    camera->m_bLive = 0;

    // What is accepted depends on the sensor kind: 1 refuses formats 0 and 5, 3 takes 0 but
    // refuses 5, and 0 takes 5 further down.
    camera->m_nSensorKind = 1;
    EXPECT_EQ(camera->SetOutputFormat(0), CAM_ERR_NOT_SUPPORTED);
    EXPECT_EQ(camera->SetOutputFormat(5), CAM_ERR_NOT_SUPPORTED);
    camera->m_nSensorKind = 3;
    EXPECT_EQ(camera->SetOutputFormat(0), CAM_OK);
    EXPECT_EQ(camera->SetOutputFormat(5), CAM_ERR_NOT_SUPPORTED);
    camera->m_nSensorKind = 0;

    // Grey 8-bit: the display is set up as 8-bit grey.
    camera->starts = camera->stops = 0;
    EXPECT_EQ(camera->SetOutputFormat(2), CAM_OK);
    EXPECT_EQ(camera->m_nBitsPerPixel, 8u);
    EXPECT_EQ(camera->Bitmap()->bmiHeader.biBitCount, 8);
    // An 8-bit bitmap needs a full palette of 256 entries.
    EXPECT_EQ(camera->Bitmap()->bmiHeader.biClrUsed, 256u);
    EXPECT_EQ(camera->starts + camera->stops, 0) << "not live: no restart";

    EXPECT_EQ(camera->SetOutputFormat(5), CAM_OK);
    // Format 5 switches colour enhancement on and returns to 24 bits after the 8-bit format.
    // Format 1 must switch it off again.
    EXPECT_EQ(camera->m_ImageAlgorithm.m_bColorEnhance, 1);
    EXPECT_EQ(camera->m_nBitsPerPixel, 24u);
    EXPECT_EQ(camera->SetOutputFormat(1), CAM_OK);
    EXPECT_EQ(camera->m_ImageAlgorithm.m_bColorEnhance, 0);
    EXPECT_EQ(camera->m_nOutputFormat, 1);

    // The camera lets go of the window before it is destroyed. TearDown closes the camera a second
    // time, so Close has to allow that.
    camera->Close();
    tarvex::platform::DestroyMemoryWindow(window);
}

} // namespace
