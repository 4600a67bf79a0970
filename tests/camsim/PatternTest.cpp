// Frame pictures survive JPEG coding and are read back, and nothing else
// reads as a pattern.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "camsim/Pattern.h"

using namespace tarvex::camsim;

TEST(Pattern, SurvivesJpegAtEverySize)
{
    struct Case {
        int w, h, quality;
        PatternCode code;
    } cases[] = {
        {32, 16, 50, {0, 0}},          {64, 36, 30, {1, 0}},        {576, 324, 85, {0xFFFF, 0xFF}},
        {1920, 1080, 90, {12345, 3}},  {100, 75, 10, {0x8001, 7}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h));
        const BgrImage image = MakePatternImage(k.w, k.h, k.code);
        const auto jpeg = EncodeJpeg(image, k.quality);
        ASSERT_GT(jpeg.size(), 4u);
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        auto decoded = DecodeJpeg(jpeg.data(), jpeg.size());
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->width, k.w);
        ASSERT_EQ(decoded->height, k.h);
        EXPECT_EQ(ReadPattern(decoded->pixels.data(), k.w, k.h, decoded->stride), k.code);

        // The same picture stored bottom-up (as a DIB) reads the same.
        std::vector<uint8_t> flipped(decoded->pixels.size());
        for (int y = 0; y < k.h; ++y)
            std::copy_n(decoded->pixels.data() + size_t(y) * decoded->stride, decoded->stride,
                        flipped.data() + size_t(k.h - 1 - y) * decoded->stride);
        EXPECT_EQ(ReadPattern(flipped.data(), k.w, k.h, decoded->stride, true), k.code);
        // Read the wrong way up it is no pattern (the check byte fails).
        EXPECT_NE(ReadPattern(flipped.data(), k.w, k.h, decoded->stride, false), k.code);

        uint8_t luma[64], chroma[64];
        EXPECT_TRUE(ExtractQuantTables(jpeg.data(), jpeg.size(), luma, chroma));
    }
}

// A person's view of the picture: the bars in order (red where red is meant,
// after JPEG coding), the label and the frame number drawn, and the code
// still read from its own band.
TEST(Pattern, PictureShowsBarsLabelAndNumber)
{
    auto sample = [](const BgrImage& img, int x, int y) {
        const uint8_t* p = img.pixels.data() + size_t(y) * img.stride + size_t(x) * 3;
        return Bgr{p[0], p[1], p[2]};
    };
    // Pixels of the label strip that differ between two pictures, left and
    // right half apart.
    auto stripDiff = [](const BgrImage& a, const BgrImage& b, bool rightHalf) {
        const PictureLayout l = LayoutOf(a.width, a.height);
        int differing = 0;
        for (int y = l.labelTop; y < l.labelTop + l.labelHeight; ++y)
            for (int x = rightHalf ? a.width / 2 : 0; x < (rightHalf ? a.width : a.width / 2); ++x)
                differing += a.pixels[size_t(y) * a.stride + size_t(x) * 3] !=
                             b.pixels[size_t(y) * b.stride + size_t(x) * 3];
        return differing;
    };
    for (auto [w, h] : {std::pair{128, 96}, {640, 480}, {1920, 1080}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const PatternCode code{4321, 2};
        const auto jpeg = EncodeJpeg(MakePatternImage(w, h, code, "PDRN-SIM\n127.0.0.2"), 85);
        auto decoded = DecodeJpeg(jpeg.data(), jpeg.size());
        ASSERT_TRUE(decoded);
        const PictureLayout layout = LayoutOf(w, h);
        ASSERT_GT(layout.barsHeight, 0);
        for (size_t k = 0; k < kColourBars.size(); ++k) {
            const Bgr got = sample(*decoded, int((2 * k + 1) * size_t(w) / 14), layout.barsHeight / 2);
            const Bgr want = kColourBars[k];
            EXPECT_NEAR(got.b, want.b, 40) << "bar " << k;
            EXPECT_NEAR(got.g, want.g, 40) << "bar " << k;
            EXPECT_NEAR(got.r, want.r, 40) << "bar " << k;
        }
        EXPECT_EQ(ReadPattern(decoded->pixels.data(), w, h, decoded->stride), code);

        const BgrImage base = MakePatternImage(w, h, code, "PDRN-SIM\n127.0.0.2");
        const BgrImage otherCamera = MakePatternImage(w, h, code, "PDRN-SIM\n127.0.0.3");
        const BgrImage nextFrame = MakePatternImage(w, h, {4322, 2}, "PDRN-SIM\n127.0.0.2");
        EXPECT_GT(stripDiff(base, otherCamera, false), 0) << "the label shows the camera";
        EXPECT_EQ(stripDiff(base, otherCamera, true), 0);
        EXPECT_GT(stripDiff(base, nextFrame, true), 0) << "the number shows the frame";
        EXPECT_EQ(stripDiff(base, nextFrame, false), 0);
    }
    // Below the picture size the code fills the picture, as before.
    EXPECT_EQ(LayoutOf(kPictureMinWidth - 1, 400).codeHeight, 400);
    EXPECT_EQ(LayoutOf(400, kPictureMinHeight - 1).barsHeight, 0);
}

TEST(Pattern, RejectsOtherPictures)
{
    BgrImage grey;
    grey.width = 64;
    grey.height = 32;
    grey.stride = 192;
    grey.pixels.assign(192 * 32, 128);
    EXPECT_FALSE(ReadPattern(grey.pixels.data(), 64, 32, 192));
    std::vector<uint8_t> black(192 * 32, 0);
    EXPECT_FALSE(ReadPattern(black.data(), 64, 32, 192)) << "all-zero bits fail the check byte";
    std::mt19937 rng(5);
    std::vector<uint8_t> noise(192 * 32);
    for (auto& b : noise)
        b = uint8_t(rng());
    EXPECT_FALSE(ReadPattern(noise.data(), 64, 32, 192));
    EXPECT_FALSE(ReadPattern(black.data(), 16, 8, 48)) << "too small";
    EXPECT_FALSE(ReadPattern(nullptr, 64, 32, 192));
}

TEST(Pattern, CorruptJpegIsAnErrorNotAnExit)
{
    const auto jpeg = EncodeJpeg(MakePatternImage(64, 32, {9, 1}), 80);
    for (size_t cut : {size_t(0), size_t(3), size_t(100), jpeg.size() / 2}) {
        std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + long(cut));
        auto img = DecodeJpeg(part.data(), part.size());
        if (img) {  // libjpeg pads a truncated scan; the picture must still be sane
            EXPECT_EQ(img->pixels.size(), img->stride * size_t(img->height));
        }
    }
    std::vector<uint8_t> junk(500, 0x42);
    EXPECT_FALSE(DecodeJpeg(junk.data(), junk.size()));
}
