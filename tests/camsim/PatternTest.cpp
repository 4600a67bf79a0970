// Frame pictures survive JPEG coding and are read back, and nothing else
// reads as a pattern.
#include <gtest/gtest.h>

#include <random>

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
