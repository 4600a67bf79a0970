// The raw-frame pipeline: the wireless types and refused sizes untouched,
// the stages in their order, the orientation copy and the quarter turns
// with and without a work buffer.
#include <gtest/gtest.h>

#include "RawCamera.h"

namespace {

using namespace rawtest;

// Checks ProcessFrame against frames built by calling the image stages directly. The tests make
// cameras with a 16 × 12 sensor, set their public fields, run a frame and compare the buffers byte
// for byte. The first expects wireless and refused frames to change nothing, the second compares a
// full run with the same stages called one by one on a twin camera, and the third varies rotation,
// format and work buffer. The stages take their settings from the camera, so a comparison camera
// must be configured like the one under test.
constexpr uint32_t W = 16, H = 12;

TEST(ProcessFrame, WirelessFramesAndRefusedSizesAreLeftUntouched)
{
    struct Case {
        const char* name;
        uint32_t type, width, height;
        CamStatus result;
    };
    // A wireless type is no error: the call answers CAM_OK and still leaves all three buffers
    // alone. The size rows each break one limit only, so a wrong result points at a single check.
    const Case cases[] = {
        {"wireless 0x20020000", 0x20020000u, W, H, CAM_OK},
        {"wireless 0x200200B0", 0x200200B0u, W, H, CAM_OK},
        {"wireless 0x200200A0", 0x200200A0u, W, H, CAM_OK},
        {"width 0", RAW_CAMERA_TYPE, 0, H, CAM_ERR_INVALID_ARG},
        {"height 0", RAW_CAMERA_TYPE, W, 0, CAM_ERR_INVALID_ARG},
        {"wider than the sensor", RAW_CAMERA_TYPE, W + 2, H, CAM_ERR_INVALID_ARG},
        {"higher than the sensor", RAW_CAMERA_TYPE, W, H + 2, CAM_ERR_INVALID_ARG},
        {"16-bit copy of an 8-bit frame", RAW_CAMERA_TYPE, W, H, CAM_ERR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = MakeCamera(W, H, nullptr, c.type);
        // Bad pixels, detection and a quarter turn are all switched on, so a frame that slipped
        // past the early return would show in at least one buffer or in the countdown.
        camera->SetList({{5, 5}});
        camera->m_bDetectBadPixels = 1;
        camera->m_nRotation = 4;
        camera->m_nBitsPerPixel = 24;
        camera->m_nOutputFormat = c.result == CAM_ERR_NOT_SUPPORTED ? 4 : 0;
        // Sized for W + 2 by H + 2, so the rows that exceed the sensor still describe memory that
        // exists. The three seeds differ, so a copy from one buffer into another cannot pass as
        // unchanged.
        const Bytes raw0 = Pattern(W + 2, H + 2), out0 = Pattern(3 * (W + 2), H + 2, 2), work0 = Pattern(3 * (W + 2), H + 2, 3);
        Bytes raw = raw0, out = out0, work = work0;
        EXPECT_EQ(camera->ProcessFrame(raw.data(), c.width, c.height, out.data(), work.data()), c.result);
        EXPECT_EQ(raw, raw0);
        EXPECT_EQ(out, out0);
        EXPECT_EQ(work, work0);
        EXPECT_EQ(camera->m_nBadPixelCountdown, 9) << "no frame counted";
    }
    auto camera = MakeCamera(W, H);
    Bytes frame = Pattern(W, H);
    EXPECT_EQ(camera->ProcessFrame(nullptr, W, H, frame.data(), nullptr), CAM_ERR_NULL_POINTER);
    EXPECT_EQ(camera->ProcessFrame(frame.data(), W, H, nullptr, nullptr), CAM_ERR_NULL_POINTER);
}

// Two cameras with the same settings: one runs the pipeline, the other
// gives the stages one by one.
void Configure(RawCamera& c)
{
    c.m_nOutputFormat = 0;
    c.m_nBitsPerPixel = 24;
    c.SetList({{5, 5}, {9, 6}});
    // White balance applied through tables that do not commute with the
    // correction's mean, a colour table, and exposure with its marker.
    c.m_ImageAlgorithm.m_bAwbApply = 1;
    // A squaring curve makes the order visible. Samples 40 and 200 have the mean 120, which maps
    // to 56; mapped first they become 6 and 156, whose mean is 81.
    for (int i = 0; i < 256; ++i) {
        c.m_ImageAlgorithm.m_LutR[i] = uint8_t(i * i / 255);
        c.m_ImageAlgorithm.m_LutG[i] = uint8_t(i * i / 255);
        c.m_ImageAlgorithm.m_LutB[i] = uint8_t(i * i / 255);
        c.m_ImageAlgorithm.m_ColorFixLut[i] = 255 - i;
    }
    c.m_ImageAlgorithm.m_bLutEnable = 1;
    c.m_ImageAlgorithm.StartAutoExposure(100, 1, 1, nullptr, nullptr);
}

TEST(ProcessFrame, StagesRunInOrderOnTheRawFrameThenTurnAndDemosaic)
{
    auto camera = MakeCamera(W, H);
    auto stages = MakeCamera(W, H);
    Configure(*camera);
    Configure(*stages);
    camera->m_nRotation = stages->m_nRotation = 1;

    Bytes raw = Pattern(W, H), out(W * H * 3), work(W * H * 3);
    At(raw, W, 5, 5) = 250;
    Bytes expectRaw = raw;
    ASSERT_EQ(camera->ProcessFrame(raw.data(), W, H, out.data(), work.data()), CAM_OK);

    stages->CorrectBadPixels(expectRaw.data(), 2, W, H);
    stages->m_ImageAlgorithm.WhiteBalanceStep(W, H, expectRaw.data(), stages->m_dwCameraType);
    stages->m_ImageAlgorithm.AutoExposureStep(W, H, expectRaw.data());
    stages->m_ImageAlgorithm.ColorFix(expectRaw.data(), W, H);
    Bytes mirrored(W * H), expectOut(W * H * 3);
    stages->m_ImageAlgorithm.FlipPlane(mirrored.data(), expectRaw.data(), W, H, 1);
    stages->m_ImageAlgorithm.Demosaic(W, H, expectOut.data(), mirrored.data(), 0, stages->m_bMonoSmoothing);

    EXPECT_EQ(raw, expectRaw) << "correction, white balance, exposure and colour fix change the frame in place";
    EXPECT_EQ(Bytes(work.begin(), work.begin() + W * H), mirrored) << "the mirrored frame is the demosaic's source";
    EXPECT_EQ(out, expectOut);

    // The fixture tells the orders apart: white balance before the
    // correction gives another frame.
    auto swapped = MakeCamera(W, H);
    Configure(*swapped);
    Bytes other = Pattern(W, H);
    At(other, W, 5, 5) = 250;
    swapped->m_ImageAlgorithm.WhiteBalanceStep(W, H, other.data(), swapped->m_dwCameraType);
    swapped->CorrectBadPixels(other.data(), 2, W, H);
    swapped->m_ImageAlgorithm.AutoExposureStep(W, H, other.data());
    swapped->m_ImageAlgorithm.ColorFix(other.data(), W, H);
    EXPECT_NE(other, expectRaw);
}

TEST(ProcessFrame, TheOrientationCopyAndQuarterTurnsNeedTheWorkBuffer)
{
    struct Case {
        const char* name;
        int rotation, format;
        uint32_t bits;
        bool directRaw, withWork;
        int sourceMode;  // how the demosaic's source is turned (-1: the raw frame)
        bool turned;     // the picture is turned into out
    };
    const Case cases[] = {
        {"half turn", 3, 0, 24, false, true, 3, false},
        {"vertical flip, grey 8-bit", 2, 2, 8, false, true, 2, false},
        {"left turn", 4, 0, 24, false, true, 0, true},
        {"right turn, grey 8-bit", 5, 2, 8, false, true, 0, true},
        {"left turn without work buffer", 4, 0, 24, false, false, -1, false},
        {"mirror without work buffer", 1, 0, 24, false, false, -1, false},
        {"a format that cannot be turned is not copied back", 5, 6, 24, false, true, 0, false},
        {"direct raw skips the orientation copy", 1, 0, 24, true, true, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = MakeCamera(W, H);
        camera->m_nRotation = c.rotation;
        camera->m_nOutputFormat = c.format;
        camera->m_nBitsPerPixel = c.bits;
        camera->m_bDirectRaw = c.directRaw;
        const Bytes raw0 = Pattern(W, H, 7);
        const size_t pictureBytes = size_t(c.bits) * W * H / 8;
        Bytes raw = raw0, out(pictureBytes, 0xCD), work(pictureBytes, 0xEF);
        ASSERT_EQ(camera->ProcessFrame(raw.data(), W, H, out.data(), c.withWork ? work.data() : nullptr), CAM_OK);

        CImageAlgorithm& a = camera->m_ImageAlgorithm;
        Bytes source = raw0;
        if (c.sourceMode >= 0)
            a.FlipPlane(source.data(), raw0.data(), W, H, uint32_t(c.sourceMode));
        Bytes expect(pictureBytes, 0xCD); // what out held
        a.Demosaic(W, H, expect.data(), source.data(), uint32_t(c.format), camera->m_bMonoSmoothing);
        if (c.turned) {
            Bytes turned(pictureBytes);
            ASSERT_EQ(a.Rotate(turned.data(), expect.data(), W, H, c.format, uint32_t(c.rotation)), 0);
            expect = turned;
        }
        EXPECT_EQ(out, expect);
        EXPECT_EQ(raw, raw0);
        if (c.directRaw) {
            EXPECT_EQ(work, Bytes(pictureBytes, 0xEF)) << "the work buffer is not used";
        }
    }
}

} // namespace
