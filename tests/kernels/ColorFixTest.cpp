// The colour fix through CImageAlgorithm against the slow reference.
#include <gtest/gtest.h>

#include "Reference.h"
#include "TestFrames.h"
#include "imaging/ImageAlgorithm.h"

namespace {

using kt::Bytes;

TEST(ColorFix, EveryPatternAndSwitchMatchesReference)
{
    // The fixed seed gives the same table on each run, so a mismatch can be reproduced.
    std::mt19937 rng(11);
    int32_t table[256];
    for (auto& v : table)
        v = int32_t(rng()); // only the low byte counts
    // Runs from 2x2, the smallest size that is processed, through odd widths and heights, where
    // the last row or column has no partner, to a full 640x480 frame.
    const uint32_t sizes[][2] = {{2, 2}, {8, 6}, {9, 7}, {33, 17}, {640, 480}};
    for (uint32_t pattern = 1; pattern <= 4; ++pattern)
        for (int enhance = 0; enhance <= 1; ++enhance)
            for (int lut = 0; lut <= 1; ++lut)
                for (const auto& s : sizes) {
                    SCOPED_TRACE(testing::Message() << "pattern " << pattern << " enhance " << enhance << " lut "
                                                    << lut << " " << s[0] << "x" << s[1]);
                    const Bytes raw = kt::RandomFrame(size_t(s[0]) * s[1], pattern * 100 + s[0]);
                    CImageAlgorithm algo;
                    algo.m_nBayerPattern = uint8_t(pattern);
                    algo.m_bColorEnhance = enhance;
                    algo.m_bLutEnable = lut;
                    std::copy(std::begin(table), std::end(table), algo.m_ColorFixLut);
                    Bytes got = raw;
                    EXPECT_EQ(CAM_OK, algo.ColorFix(got.data(), s[0], s[1]));
                    Bytes want = raw;
                    // With both switches off the expected result is the raw frame, so the
                    // reference is not run.
                    if (enhance || lut)
                        ref::ColorFix(pattern, want, s[0], s[1], enhance, lut ? table : nullptr);
                    // FirstDifference returns an empty string when the frames match; otherwise its
                    // text becomes the failure message.
                    ASSERT_EQ("", kt::FirstDifference(want, got, s[0]));
                }
}

TEST(ColorFix, LeavesFrameAloneWhenOffPendingOrRefused)
{
    const Bytes raw = kt::RandomFrame(8 * 8, 12);
    struct Case {
        const char* name;
        int pattern, enhance, lut, awbPending;
        CamStatus result;
    };
    // A pending white balance also returns CAM_OK although nothing is changed, so the status alone
    // does not tell a caller that the fix ran. The identity row does run the table step, and its
    // output must still equal the input.
    const Case cases[] = {
        {"both switches off", 3, 0, 0, 0, CAM_OK},
        {"white balance pending", 3, 1, 1, 1, CAM_OK},
        {"pattern 0", 0, 1, 0, 0, CAM_ERR_NOT_SUPPORTED},
        {"pattern 5", 5, 0, 1, 0, CAM_ERR_NOT_SUPPORTED},
        {"table step with the table as constructed (identity)", 3, 0, 1, 0, CAM_OK},
    };
    for (const Case& c : cases) {
        CImageAlgorithm algo;
        algo.m_nBayerPattern = uint8_t(c.pattern);
        algo.m_bColorEnhance = c.enhance;
        algo.m_bLutEnable = c.lut;
        algo.m_bAwbPending = c.awbPending;
        Bytes got = raw;
        EXPECT_EQ(c.result, algo.ColorFix(got.data(), 8, 8)) << c.name;
        EXPECT_EQ(raw, got) << c.name;
    }
    // Frames under two rows or columns are not touched.
    for (const auto& s : {std::pair{1u, 8u}, std::pair{8u, 1u}, std::pair{0u, 0u}}) {
        CImageAlgorithm algo;
        // One switch is on, so it is the size and not the idle path that keeps the frame
        // unchanged.
        algo.m_bColorEnhance = 1;
        // The buffer holds exactly width times height bytes, with no spare room to hide an access
        // past the end. For 0x0 it is empty, and data() may then be null.
        Bytes got(raw.begin(), raw.begin() + s.first * s.second);
        const Bytes before = got;
        EXPECT_EQ(CAM_OK, algo.ColorFix(got.data(), s.first, s.second));
        EXPECT_EQ(before, got);
    }
}

} // namespace
