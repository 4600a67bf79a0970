// Flips and quarter turns through CImageAlgorithm against the reference.
#include <gtest/gtest.h>

#include "Reference.h"
#include "TestFrames.h"
#include "imaging/ImageAlgorithm.h"

namespace {

using kt::Bytes;

// The reference mirrors columns for mode 1, rows for 2 and both for 3; 0, 4, 5 and 9 are plain
// copies.
TEST(FlipPlane, EveryModeMatchesReference)
{
    CImageAlgorithm algo;
    // The 0 x 4 plane makes both buffers empty, so it checks that a zero width ends without a
    // write.
    const uint32_t sizes[][2] = {{1, 1}, {3, 2}, {7, 5}, {64, 3}, {0, 4}};
    for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 5u, 9u})
        for (const auto& s : sizes) {
            const Bytes src = kt::RandomBytes(size_t(s[0]) * s[1], mode + s[0]);
            Bytes got(src.size(), 0xCD);
            algo.FlipPlane(got.data(), src.data(), s[0], s[1], mode);
            EXPECT_EQ(ref::FlipPlane(src, s[0], s[1], mode), got) << "mode " << mode << " " << s[0] << "x" << s[1];
        }
}

TEST(GreyFlips, RowsComeOutInReverseOrder)
{
    CImageAlgorithm algo;
    const uint32_t w = 5, h = 3;
    const Bytes src = kt::RandomBytes(w * h, 1);
    Bytes grey8(w * h), grey24(w * h * 3);
    algo.CopyFlipVertical8(w, h, grey8.data(), src.data());
    algo.GrayToBgrFlip(w, h, grey24.data(), src.data());
    // Mode 2 of the reference reverses the rows and keeps the order inside each, which is what
    // both grey routines have to do.
    EXPECT_EQ(ref::FlipPlane(src, w, h, 2), grey8);
    // The 24-bit result is the same picture with each sample repeated in all three channels.
    for (size_t i = 0; i < grey8.size(); ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(grey8[i], grey24[3 * i + c]);
}

TEST(Rotate, QuarterTurnsMatchReferenceForEveryFormat)
{
    CImageAlgorithm algo;
    const uint32_t sizes[][2] = {{1, 1}, {3, 2}, {2, 3}, {17, 9}, {64, 48}, {33, 70}};
    struct Format {
        int format;
        uint32_t bpp;
    };
    // Each format comes with its bytes per pixel, which size the buffers and drive the reference.
    for (const Format f : {Format{0, 3}, Format{1, 3}, Format{5, 3}, Format{2, 1}, Format{3, 1}})
        for (const auto& s : sizes) {
            SCOPED_TRACE(testing::Message() << "format " << f.format << " " << s[0] << "x" << s[1]);
            const Bytes src = kt::RandomBytes(size_t(s[0]) * s[1] * f.bpp, f.format + s[0]);
            Bytes left(src.size(), 0xCD), right(src.size(), 0xCD);
            // Rotation 4 is checked against the left turn and 5 against the right one. The output
            // is s[1] pixels wide and s[0] high, though its byte count stays the same.
            EXPECT_EQ(0, algo.Rotate(left.data(), src.data(), s[0], s[1], f.format, 4));
            EXPECT_EQ(0, algo.Rotate(right.data(), src.data(), s[0], s[1], f.format, 5));
            EXPECT_EQ(ref::RotateLeft(src, s[0], s[1], f.bpp), left);
            EXPECT_EQ(ref::RotateRight(src, s[0], s[1], f.bpp), right);
        }
    // Other pixel widths go through the direct entry points.
    const Bytes src = kt::RandomBytes(5 * 4 * 2, 9);
    Bytes left(src.size()), right(src.size());
    // The depth is passed in bits here, 16, while the reference takes 2 bytes.
    EXPECT_EQ(0, algo.RotateLeft(left.data(), src.data(), 5, 4, 16));
    EXPECT_EQ(0, algo.RotateRight(right.data(), src.data(), 5, 4, 16));
    EXPECT_EQ(ref::RotateLeft(src, 5, 4, 2), left);
    EXPECT_EQ(ref::RotateRight(src, 5, 4, 2), right);
}

TEST(Rotate, RefusedFormatsAndOtherRotationsWriteNothing)
{
    CImageAlgorithm algo;
    const Bytes src = kt::RandomBytes(4 * 4 * 3, 2);
    const Bytes old(src.size(), 0xCD);
    struct Case {
        int format;
        uint32_t rotation;
        int result;
    };
    // Formats 4, 6 and -1 give -1 under a quarter turn. Rotations other than 4 and 5 give 0 for
    // the accepted formats listed, still without a write.
    for (const Case c : {Case{4, 4, -1}, Case{4, 5, -1}, Case{6, 4, -1}, Case{-1, 5, -1}, Case{0, 3, 0},
                         Case{2, 0, 0}, Case{5, 6, 0}}) {
        Bytes got = old;
        EXPECT_EQ(c.result, algo.Rotate(got.data(), src.data(), 4, 4, c.format, c.rotation))
            << "format " << c.format << " rotation " << c.rotation;
        EXPECT_EQ(old, got);
    }
    // A width or height of 0, or a pixel width that is not whole bytes, writes nothing.
    Bytes got = old;
    // These calls return 0 although nothing is done, so the unchanged buffer is the real check.
    EXPECT_EQ(0, algo.RotateLeft(got.data(), src.data(), 0, 4, 24));
    EXPECT_EQ(0, algo.RotateRight(got.data(), src.data(), 4, 0, 24));
    EXPECT_EQ(0, algo.RotateRight(got.data(), src.data(), 4, 4, 12));
    EXPECT_EQ(0, algo.RotateLeft(got.data(), src.data(), 4, 4, 0));
    EXPECT_EQ(old, got);
}

} // namespace
