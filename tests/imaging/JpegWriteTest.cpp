/*
 * Writes RGB pixels with CInterJpeg::WriteJpegFile and reads the files back with the external
 * djpeg program, so the writer is not judged by the project's own decoder. Tests that need djpeg
 * are skipped where it is not installed. The failure tests compare the return value, 1 for written
 * and 0 for not, with the lines a MessageCapture collects from the diagnostics sink. The grey
 * formula and the in-place red-blue swaps are checked on bytes in memory, without a file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ImagingTestSupport.h"
#include "JpegFixtures.h"
#include "imaging/ChannelSwap.h"
#include "imaging/InterJpeg.h"

namespace {

// Rows are packed without padding, unlike the decoder's B,G,R output, and colour pixels are in
// R,G,B order.
struct Netpbm {
    int channels = 0;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// Decodes a file with djpeg (libjpeg-turbo-progs), an independent decoder.
bool DecodeWithDjpeg(const std::string& path, Netpbm* image)
{
    const std::string command = "djpeg -pnm '" + path + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    char magic[3] = {};
    unsigned width = 0, height = 0, maxValue = 0;
    // The field width of 2 leaves room for the terminator in magic. A maximum of 255 means one
    // byte per sample, which the size computed below relies on.
    bool ok = std::fscanf(pipe, "%2s %u %u %u", magic, &width, &height, &maxValue) == 4 && maxValue == 255;
    if (ok) {
        // fscanf stops right behind the last digit. Left unread, this byte would shift the pixels
        // by one.
        std::fgetc(pipe); // the single blank after the header
        image->channels = std::string(magic) == "P6" ? 3 : 1;
        image->width = width;
        image->height = height;
        image->pixels.resize(std::size_t(width) * height * image->channels);
        ok = std::fread(image->pixels.data(), 1, image->pixels.size(), pipe) == image->pixels.size();
    }
    // pclose comes first in the condition so that the child is waited for even when reading
    // failed. A nonzero exit status of djpeg counts as a failure too.
    return pclose(pipe) == 0 && ok;
}

bool HaveDjpeg()
{
    return std::system("command -v djpeg >/dev/null 2>&1") == 0;
}

// Largest and mean absolute difference.
std::pair<int, double> Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int worst = 0;
    double total = 0;
    // Runs over the length of a and indexes b with it, so callers compare channels, width and
    // height beforehand.
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        worst = std::max(worst, d);
        total += d;
    }
    return {worst, total / double(a.size())};
}

TEST(WriteJpegFile, ColourAtQuality100ReadsBackWithinJpegError)
{
    if (!HaveDjpeg())
        GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) is not installed";
    support::TempDir dir;
    const uint32_t w = 67, h = 45;
    // Smooth RGB content: top rows red, bottom rows blue, a green ramp across.
    std::vector<uint8_t> rgb(std::size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* px = &rgb[(std::size_t(y) * w + x) * 3];
            // Dividing by h - 1 makes the ramp reach both ends: row 0 gives red 255 and row 44
            // gives 255 - 255 = 0, while blue runs the other way.
            px[0] = uint8_t(255 - y * 255 / (h - 1));
            px[1] = uint8_t(x * 255 / (w - 1));
            px[2] = uint8_t(y * 255 / (h - 1));
        }
    support::MessageCapture messages;
    ASSERT_EQ(CInterJpeg::WriteJpegFile(dir.wide("colour.jpg").c_str(), rgb.data(), w, h, 1, 100), 1);
    EXPECT_TRUE(messages.lines().empty());

    Netpbm image;
    ASSERT_TRUE(DecodeWithDjpeg(dir.narrow("colour.jpg"), &image));
    ASSERT_EQ(image.channels, 3);
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    // JPEG is lossy even at quality 100, so single samples may be off by up to 12 while the mean
    // has to stay below 2. A channel mix-up or a flipped picture would exceed both.
    const auto [worst, mean] = Difference(image.pixels, rgb);
    EXPECT_LE(worst, 12);
    EXPECT_LT(mean, 2.0);
    // Red at the top of the picture, blue at the bottom.
    EXPECT_GT(image.pixels[0], 230);
    EXPECT_LT(image.pixels[2], 25);
    const uint8_t* last = &image.pixels[image.pixels.size() - 3];
    EXPECT_LT(last[0], 25);
    EXPECT_GT(last[2], 230);
}

TEST(WriteJpegFile, GreyFileHoldsTheTruncatedGreyOfEachPixel)
{
    if (!HaveDjpeg())
        GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) is not installed";
    support::TempDir dir;
    const uint32_t w = 40, h = 24;
    std::vector<uint8_t> rgb(std::size_t(w) * h * 3);
    std::vector<uint8_t> grey(std::size_t(w) * h);
    // The factors keep the channels from wrapping: the largest values are 39 * 6 = 234, 23 * 10 =
    // 230 and 128 + 39 = 167. Expected greys come from GreyOf itself; the formula has its own test
    // below.
    for (std::size_t i = 0; i < grey.size(); ++i) {
        const uint32_t x = uint32_t(i % w), y = uint32_t(i / w);
        rgb[i * 3] = uint8_t(x * 6);
        rgb[i * 3 + 1] = uint8_t(y * 10);
        rgb[i * 3 + 2] = uint8_t(128 + x);
        grey[i] = CInterJpeg::GreyOf(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
    }
    ASSERT_EQ(CInterJpeg::WriteJpegFile(dir.wide("grey.jpg").c_str(), rgb.data(), w, h, 0, 100), 1);
    Netpbm image;
    ASSERT_TRUE(DecodeWithDjpeg(dir.narrow("grey.jpg"), &image));
    ASSERT_EQ(image.channels, 1);
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    const auto [worst, mean] = Difference(image.pixels, grey);
    EXPECT_LE(worst, 4);
    EXPECT_LT(mean, 1.0);
}

TEST(WriteJpegFile, GreyFormulaTruncatesInDoublePrecision)
{
    // Equal channels: 0.587 v + 0.299 v + 0.114 v, summed in that order.
    EXPECT_EQ(CInterJpeg::GreyOf(255, 255, 255), 255);
    // The three products add up to slightly less than 128 in double precision, and truncation then
    // gives 127. Rounding to nearest would give 128.
    EXPECT_EQ(CInterJpeg::GreyOf(128, 128, 128), 127);
    EXPECT_EQ(CInterJpeg::GreyOf(1, 1, 1), 0);
    EXPECT_EQ(CInterJpeg::GreyOf(100, 100, 100), 100);
    // Counts the grey levels that come out one lower for that reason. The number depends on the
    // order of the additions and on the precision, so a change to either can show up here.
    int lower = 0;
    for (int v = 0; v < 256; ++v)
        lower += CInterJpeg::GreyOf(uint8_t(v), uint8_t(v), uint8_t(v)) == v - 1;
    EXPECT_EQ(lower, 65);
    // The weights belong to the right bytes: R is byte 0, G byte 1, B byte 2.
    EXPECT_EQ(CInterJpeg::GreyOf(255, 0, 0), 76);
    EXPECT_EQ(CInterJpeg::GreyOf(0, 255, 0), 149);
    EXPECT_EQ(CInterJpeg::GreyOf(0, 0, 255), 29);
}

TEST(WriteJpegFile, NothingToWriteCreatesNothingAndSaysNothing)
{
    support::TempDir dir;
    const std::vector<uint8_t> rgb(12, 7);
    const std::wstring path = dir.wide("none.jpg");
    support::MessageCapture messages;
    // The null pointer, the zero width and the zero height are tried one at a time, and the last
    // call also takes the grey path.
    EXPECT_EQ(CInterJpeg::WriteJpegFile(path.c_str(), nullptr, 2, 2, 1, 100), 0);
    EXPECT_EQ(CInterJpeg::WriteJpegFile(path.c_str(), rgb.data(), 0, 2, 1, 100), 0);
    EXPECT_EQ(CInterJpeg::WriteJpegFile(path.c_str(), rgb.data(), 2, 0, 0, 100), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.jpg"));
    EXPECT_TRUE(messages.lines().empty());
}

TEST(WriteJpegFile, UnopenablePathIsReportedWithThePath)
{
    support::TempDir dir;
    const std::vector<uint8_t> rgb(4 * 4 * 3, 9);
    support::MessageCapture messages;
    const std::wstring path = dir.wide("missing/dir/shot.jpg");
    EXPECT_EQ(CInterJpeg::WriteJpegFile(path.c_str(), rgb.data(), 4, 4, 1, 100), 0);
    EXPECT_EQ(CInterJpeg::WriteJpegFile(path.c_str(), rgb.data(), 4, 4, 0, 100), 0);
    // One line for each failed call, so the colour and the grey path both report.
    ASSERT_EQ(messages.lines().size(), 2u);
    EXPECT_EQ(messages.lines()[0], "YR: JpegFile : Can't open " + dir.narrow("missing/dir/shot.jpg"));

    // A very long path: the text is cut to 255 characters, nothing overflows.
    const std::wstring longPath = dir.wide(std::string(600, 'x') + "/shot.jpg");
    EXPECT_EQ(CInterJpeg::WriteJpegFile(longPath.c_str(), rgb.data(), 4, 4, 1, 100), 0);
    ASSERT_EQ(messages.lines().size(), 3u);
    // The limit of 255 applies to the text behind the four-character prefix, so the whole line is
    // 259 characters long.
    EXPECT_EQ(messages.lines()[2].size(), std::string("YR: ").size() + 255);
}

TEST(WriteJpegFile, LibjpegFatalErrorsComeBackAsFailure)
{
    support::TempDir dir;
    support::MessageCapture messages;

    // Wider than a JPEG picture may be: libjpeg fails in jpeg_start_compress.
    const uint32_t wide = 70000;
    // One row is enough, as the width alone goes beyond the limit.
    const std::vector<uint8_t> row(std::size_t(wide) * 3, 50);
    EXPECT_EQ(CInterJpeg::WriteJpegFile(dir.wide("wide.jpg").c_str(), row.data(), wide, 1, 1, 100), 0);
    EXPECT_EQ(CInterJpeg::WriteJpegFile(dir.wide("wide-grey.jpg").c_str(), row.data(), wide, 1, 0, 100), 0);

    // A device that refuses every write: libjpeg fails while the file is open.
    if (std::filesystem::exists("/dev/full")) {
        const std::vector<uint8_t> noise = fixtures::TestPixels(128, 128, 3);
        EXPECT_EQ(CInterJpeg::WriteJpegFile(L"/dev/full", noise.data(), 128, 128, 1, 100), 0);
    }
    ASSERT_GE(messages.lines().size(), 2u);
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    for (const std::string& line : messages.lines())
        EXPECT_EQ(line.rfind("JPEG Fatal Error: ", 0), 0u) << line;
    // The calls still work afterwards.
    const std::vector<uint8_t> rgb(8 * 8 * 3, 100);
    EXPECT_EQ(CInterJpeg::WriteJpegFile(dir.wide("ok.jpg").c_str(), rgb.data(), 8, 8, 1, 100), 1);
}

TEST(ChannelSwaps, ExchangeFirstAndThirdByteOfEveryPixel)
{
    struct Case {
        uint32_t width, height;
        std::vector<uint8_t> before, after;
    };
    // The 2 x 1 and 1 x 2 cases give the same bytes, which shows that rows are packed: a one-pixel
    // row takes 3 bytes, with no padding to a multiple of four. A zero side leaves the data as it
    // was.
    const std::vector<Case> cases = {
        {1, 1, {1, 2, 3}, {3, 2, 1}},
        {2, 1, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
        {1, 2, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
        {2, 0, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {0, 2, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {1, 1, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 4, 5, 6}}, // only the given pixels
    };
    for (const Case& c : cases) {
        // Both functions work in place, so each gets its own copy. They take their arguments in
        // different orders, one with the data first and the other with it last.
        std::vector<uint8_t> a = c.before, b = c.before;
        EXPECT_EQ(SwapRedBlueRgb(a.data(), c.width, c.height), 1);
        SwapRedBlue(c.width, c.height, b.data());
        EXPECT_EQ(a, c.after);
        EXPECT_EQ(b, c.after);
    }
    EXPECT_EQ(SwapRedBlueRgb(nullptr, 4, 4), 0);
    // There is no result to compare, so coming back from the call is the whole check.
    SwapRedBlue(4, 4, nullptr);
}

} // namespace
