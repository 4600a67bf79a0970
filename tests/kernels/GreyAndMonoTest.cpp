// Grey from the Bayer mosaic, smoothed grey and the plane filter against the
// slow reference.
#include <gtest/gtest.h>

#include "Reference.h"
#include "TestFrames.h"
#include "imaging/GrayKernels.h"
#include "imaging/ImageAlgorithm.h"
#include "imaging/MonoKernels.h"

namespace {

using kt::Bytes;
namespace img = tarvex::imaging;

TEST(BayerToGray, EightEntriesMatchReference)
{
    using Fn = void (CImageAlgorithm::*)(uint32_t, uint32_t, uint8_t*, const uint8_t*);
    // Ties each member function to the pattern number and bytes per pixel that the reference needs
    // to produce the same picture.
    struct Entry {
        Fn fn;
        uint32_t pattern;
        int bpp;
    };
    using A = CImageAlgorithm;
    const Entry entries[] = {
        {&A::Gray24FromBGGR, 1, 3}, {&A::Gray8FromBGGR, 1, 1}, {&A::Gray24FromGBRG, 2, 3},
        {&A::Gray8FromGBRG, 2, 1},  {&A::Gray24FromRGGB, 3, 3}, {&A::Gray8FromRGGB, 3, 1},
        {&A::Gray24FromGRBG, 4, 3}, {&A::Gray8FromGRBG, 4, 1},
    };
    CImageAlgorithm algo;
    const uint32_t sizes[][2] = {{4, 4}, {6, 6}, {18, 4}, {34, 8}, {36, 6}, {100, 10}, {1922, 6}, {642, 10}};
    kt::ForEveryPath([&] {
        for (const Entry& e : entries)
            for (const auto& s : sizes) {
                SCOPED_TRACE(testing::Message() << "pattern " << e.pattern << " bpp " << e.bpp << " " << s[0]
                                                << "x" << s[1]);
                // The seed leaves out bpp, so the 8-bit and 24-bit entries of one pattern are
                // checked on the same frame.
                const Bytes raw = kt::RandomFrame(size_t(s[0]) * s[1], e.pattern * 31 + s[0]);
                // The reference builds its whole picture itself, so a pixel the kernel skips keeps
                // 0xCD and differs wherever another value is expected.
                Bytes got(size_t(s[0]) * s[1] * e.bpp, 0xCD);
                (algo.*e.fn)(s[0], s[1], got.data(), raw.data());
                ASSERT_EQ("", kt::FirstDifference(ref::Grey(e.pattern, s[0], s[1], raw, e.bpp), got,
                                                  size_t(s[0]) * e.bpp));
            }
    });
}

TEST(BayerToGray, RefusesBadPatternDepthAndSize)
{
    const Bytes raw = kt::RandomFrame(64, 1);
    const Bytes old = kt::RandomBytes(64 * 3, 2);
    struct Case {
        uint32_t w, h, pattern;
        int bpp;
    };
    // Each case breaks a single rule and keeps the others: pattern 0, pattern 5, depth 2, odd
    // width, odd height, width 2, height 2. The buffers are sized for 8 x 8 at three bytes per
    // pixel, the largest case.
    for (const Case& c : {Case{8, 8, 0, 1}, Case{8, 8, 5, 3}, Case{8, 8, 3, 2}, Case{7, 8, 3, 1},
                          Case{8, 7, 3, 3}, Case{2, 8, 3, 1}, Case{8, 2, 3, 1}}) {
        Bytes got = old;
        img::BayerToGray(c.w, c.h, got.data(), raw.data(), c.pattern, c.bpp);
        EXPECT_EQ(old, got) << c.w << "x" << c.h << " pattern " << c.pattern << " bpp " << c.bpp;
    }
}

TEST(SmoothMono, AllDepthsMatchReference)
{
    // Odd sizes are accepted here, unlike in the Bayer kernels; the smallest frame is 3 x 4.
    const uint32_t sizes[][2] = {{3, 4}, {4, 4}, {5, 7}, {33, 9}, {640, 480}};
    for (uint32_t bits : {8u, 24u, 10u})
        for (const auto& s : sizes) {
            SCOPED_TRACE(testing::Message() << bits << " bits " << s[0] << "x" << s[1]);
            const size_t n = size_t(s[0]) * s[1];
            // At 10 bits a sample is two random bytes, so values above 1023 occur and must match
            // the reference as well.
            const Bytes raw = kt::RandomFrame(bits == 10 ? 2 * n : n, bits + s[0]);
            // Only the output grows at 24 bits: the input is still one byte per pixel. At 10 bits
            // both sides take two.
            const size_t outBytes = n * (bits == 24 ? 3 : bits == 10 ? 2 : 1);
            Bytes got(outBytes, 0xCD), want(outBytes, 0xCD);
            EXPECT_EQ(0, img::SmoothMono(s[0], s[1], got.data(), raw.data(), bits));
            ref::SmoothMono(s[0], s[1], want, raw, bits);
            ASSERT_EQ("", kt::FirstDifference(want, got, outBytes / s[1]));
        }
}

TEST(SmoothMono, OtherDepthsAndTooSmallFramesWriteNothing)
{
    const Bytes raw = kt::RandomFrame(2 * 16 * 16, 5);
    const Bytes old = kt::RandomBytes(3 * 16 * 16, 6);
    struct Case {
        uint32_t w, h, bits;
    };
    // Depths 12 and 0 are not handled; the other cases fall below 3 columns or 4 rows.
    for (const Case& c : {Case{16, 16, 12}, Case{16, 16, 0}, Case{2, 16, 8}, Case{16, 3, 24}, Case{16, 3, 10},
                          Case{0, 0, 8}}) {
        Bytes got = old;
        // The return value is 0 here just as it is for an accepted frame, so a caller cannot tell
        // from it that nothing was written.
        EXPECT_EQ(0, img::SmoothMono(c.w, c.h, got.data(), raw.data(), c.bits));
        EXPECT_EQ(old, got) << c.w << "x" << c.h << " bits " << c.bits;
    }
}

TEST(FilterPlanes, SplitsAndRejoinsOnly24BitPictures)
{
    const uint32_t w = 7, h = 5;
    const size_t n = size_t(w) * h;
    const Bytes picture = kt::RandomBytes(3 * n, 7);
    // Three different fill values let an untouched plane be told from a written one.
    Bytes r(n, 1), g(n, 2), b(n, 3);

    Bytes out = picture;
    img::FilterPlanes(out.data(), r.data(), g.data(), b.data(), w, h, 1, 24);
    EXPECT_EQ(picture, out);
    EXPECT_EQ(Bytes(n, 3), b) << "sharpness 1 touches nothing";

    img::FilterPlanes(out.data(), r.data(), g.data(), b.data(), w, h, 2, 8);
    EXPECT_EQ(picture, out);
    EXPECT_EQ(Bytes(n, 3), b) << "an 8-bit picture touches nothing";

    // Sharpness above 1 together with 24 bits is what makes the planes get written; the two calls
    // before each miss one of these conditions.
    img::FilterPlanes(out.data(), r.data(), g.data(), b.data(), w, h, 2, 24);
    EXPECT_EQ(picture, out);
    // The picture is tightly packed as B, G, R, so pixel i starts at byte 3 * i with no row
    // padding, even at the odd width of 7.
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(picture[3 * i], b[i]);
        ASSERT_EQ(picture[3 * i + 1], g[i]);
        ASSERT_EQ(picture[3 * i + 2], r[i]);
    }

    // Planes not allocated yet: the picture passes unchanged.
    img::FilterPlanes(out.data(), nullptr, nullptr, nullptr, w, h, 3, 24);
    EXPECT_EQ(picture, out);
}

} // namespace
