// Snapshot image files from memory: the BMP layout, the JPEG front end, the
// suffix rules and KZ_FrameToImage's answers. Files are read back with
// ImageMagick and by their bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../platform/TempDir.h"
#include "ImageReader.h"
#include "camera/ImageFiles.h"
#include "tarvex.h"

namespace {

namespace fs = std::filesystem;
using namespace imagefiles;

// A distinct value for every byte of a picture in memory.
uint8_t Pattern(uint32_t x, uint32_t memoryRow, uint32_t channel)
{
    // The cast keeps the low 8 bits of the sum, so values recur in a wide picture (x and x + 256
    // give the same byte). A step of one column, row or channel still changes the byte by 7, 31 or
    // 101 modulo 256, which is enough to show shifted columns, flipped rows or swapped channels.
    return static_cast<uint8_t>(x * 7 + memoryRow * 31 + channel * 101 + 1);
}

std::vector<uint8_t> PatternBuffer(uint32_t width, uint32_t height, uint32_t bytes)
{
    // Rows are packed without padding, so byte c of pixel (x, y) sits at (y * width + x) * bytes +
    // c. The tests treat row 0 as the bottom of the picture or as its top, depending on the call.
    std::vector<uint8_t> buffer(size_t(width) * height * bytes);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < bytes; ++c)
                buffer[(size_t(y) * width + x) * bytes + c] = Pattern(x, y, c);
    return buffer;
}

// The second line of fields holds the expected layout, written out by hand so that it checks the
// library's arithmetic. The pixels start at 14 + 40 = 54 bytes, or at 54 + 256 * 4 = 1078 with a
// palette. paddedRow is width * bits / 8 rounded up to a multiple of 4, and imageBytes is
// paddedRow * height.
struct BmpCase {
    uint32_t width, height, bits;
    uint32_t offset, paddedRow, imageBytes;
};

TEST(BmpFile, LayoutRowsAndPixelsAsAnIndependentReaderSeesThem)
{
    SKIP_WITHOUT_IMAGEMAGICK();
    TempDir dir;
    const BmpCase cases[] = {
        {640, 480, 8, 1078, 640, 307200},
        {3, 5, 24, 54, 12, 60}, // 9 bytes a row, padded to 12
        {4, 2, 24, 54, 12, 24}, // no padding
        {5, 3, 8, 1078, 8, 24},
    };
    for (const BmpCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.bits);
        const uint32_t bytes = c.bits / 8;
        std::vector<uint8_t> memory = PatternBuffer(c.width, c.height, bytes);
        // The depth is not part of the name, so two cases of the same size would share one file.
        const std::string name = "p" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".bmp";
        ASSERT_EQ(KZ_FrameToImage(dir.wide(name).c_str(), memory.data(), c.width, c.height, c.bits, IMAGE_TYPE_BMP),
                  CAM_OK);

        const std::vector<uint8_t> file = FileBytes(dir.path() / name);
        // This has to stop the test on a mismatch, because the palette, row and pad checks below
        // index into the file by the expected layout.
        ASSERT_EQ(file.size(), size_t(c.offset) + c.imageBytes);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(Le32(file, 2), c.offset + c.imageBytes);
        EXPECT_EQ(Le32(file, 6), 0u);
        EXPECT_EQ(Le32(file, 10), c.offset);
        EXPECT_EQ(Le32(file, 14), 40u);
        EXPECT_EQ(Le32(file, 18), c.width);
        // A positive height in a BMP header means that the rows are stored bottom-up, which is why
        // the file can take the memory rows in their own order.
        EXPECT_EQ(Le32(file, 22), c.height);
        EXPECT_EQ(Le16(file, 26), 1);
        EXPECT_EQ(Le16(file, 28), c.bits);
        EXPECT_EQ(Le32(file, 30), 0u);
        EXPECT_EQ(Le32(file, 34), c.imageBytes);
        EXPECT_EQ(Le32(file, 38), 0u);
        EXPECT_EQ(Le32(file, 42), 0u);
        // An 8-bit file needs a grey palette of 256 entries, and a 24-bit file has none, so both
        // colour counts are 0 there.
        const uint32_t colours = c.bits == 8 ? 256 : 0;
        EXPECT_EQ(Le32(file, 46), colours);
        EXPECT_EQ(Le32(file, 50), colours);
        if (c.bits == 8) {
            EXPECT_EQ(Le32(file, 54 + 200 * 4), 0x00C8C8C8u) << "palette entry 200 is C8 C8 C8 00";
            // Each entry is stored as blue, green, red, zero. Equal values in the first three
            // bytes make index i show as grey level i.
            for (uint32_t i = 0; i < 256; ++i)
                ASSERT_EQ(Le32(file, 54 + i * 4), i | i << 8 | i << 16) << "palette entry " << i;
        }
        // The first memory row is the first row in the file (the bottom row);
        // pad bytes are zero.
        for (uint32_t row = 0; row < c.height; ++row) {
            const uint8_t* stored = file.data() + c.offset + size_t(row) * c.paddedRow;
            ASSERT_EQ(std::memcmp(stored, memory.data() + size_t(row) * c.width * bytes, size_t(c.width) * bytes), 0)
                << "row " << row;
            // For 3 pixels at 24 bits this visits bytes 9 to 11 of each row, for 5 pixels at 8
            // bits bytes 5 to 7. Where the row already fills a multiple of 4 it does not run.
            for (uint32_t p = c.width * bytes; p < c.paddedRow; ++p)
                EXPECT_EQ(stored[p], 0);
        }

        // Read independently: the top row of the picture is the last memory row.
        const auto picture = ReadPicture(dir.path() / name, c.bits == 8 ? "gray" : "rgb");
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->width, int(c.width));
        ASSERT_EQ(picture->height, int(c.height));
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x) {
                // The reader returns the top row first while memory starts at the bottom: in a
                // picture 5 rows high, y = 0 is memory row 4 and y = 4 is memory row 0.
                const uint32_t memoryRow = c.height - 1 - y;
                const uint8_t* px = picture->At(int(x), int(y), int(bytes));
                if (bytes == 1) {
                    ASSERT_EQ(px[0], Pattern(x, memoryRow, 0)) << x << "," << y;
                } else {
                    // Memory holds blue, green, red and the reader was asked for red first, so
                    // channel 2 is compared with px[0] and channel 0 with px[2].
                    ASSERT_EQ(px[0], Pattern(x, memoryRow, 2)) << x << "," << y << " red";
                    ASSERT_EQ(px[1], Pattern(x, memoryRow, 1)) << x << "," << y << " green";
                    ASSERT_EQ(px[2], Pattern(x, memoryRow, 0)) << x << "," << y << " blue";
                }
            }
    }
}

TEST(BmpFile, RowOrderZeroTakesMemoryAsTopDown)
{
    SKIP_WITHOUT_IMAGEMAGICK();
    TempDir dir;
    std::vector<uint8_t> memory = PatternBuffer(6, 4, 3);
    // Six pixels take 18 bytes and are padded to 20 in the file, so this case covers row order and
    // padding together. The direct call answers 1 for success instead of a CamStatus.
    ASSERT_EQ(SaveBmpFile(dir.wide("top.bmp").c_str(), memory.data(), 6, 4, 24, 0), 1);
    const auto picture = ReadPicture(dir.path() / "top.bmp", "bgr");
    ASSERT_TRUE(picture);
    // One comparison covers the whole picture, since the reader gives packed rows, top first, in
    // the same byte order as memory.
    EXPECT_EQ(std::memcmp(picture->pixels.data(), memory.data(), memory.size()), 0);

    // A row order other than 0 or 1 is refused with 0, and it must be refused before a file is
    // created.
    EXPECT_EQ(SaveBmpFile(dir.wide("odd.bmp").c_str(), memory.data(), 6, 4, 24, 2), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "odd.bmp"));
}

TEST(ImageFileName, SuffixesAreKeptOnlyWhenExactlyRight)
{
    // A suffix is kept when it belongs to the requested format and is wholly lower or wholly upper
    // case. Otherwise the lower-case suffix is added after the whole name and nothing is replaced,
    // so c.Bmp becomes c.Bmp.bmp.
    struct Case {
        const char* given;
        uint32_t format;
        const char* written;
    };
    const Case cases[] = {
        {"a.BMP", IMAGE_TYPE_BMP, "a.BMP"},
        {"b.bmp", IMAGE_TYPE_BMP, "b.bmp"},
        {"c.Bmp", IMAGE_TYPE_BMP, "c.Bmp.bmp"},
        {"d", IMAGE_TYPE_BMP, "d.bmp"},
        {"e.jpg", IMAGE_TYPE_BMP, "e.jpg.bmp"},
        {"f.jpeg", IMAGE_TYPE_JPEG, "f.jpeg"},
        {"g.JPEG", IMAGE_TYPE_JPEG, "g.JPEG"},
        {"h.JPG", IMAGE_TYPE_JPEG, "h.JPG"},
        {"i.Jpg", IMAGE_TYPE_JPEG, "i.Jpg.jpg"},
        {"j", IMAGE_TYPE_JPEG, "j.jpg"},
        {"k.bmp", IMAGE_TYPE_JPEG, "k.bmp.jpg"},
    };
    TempDir dir;
    std::vector<uint8_t> pixels(8 * 8 * 3, 0x40);
    for (const Case& c : cases) {
        ASSERT_EQ(KZ_FrameToImage(dir.wide(c.given).c_str(), pixels.data(), 8, 8, 24, c.format), CAM_OK) << c.given;
        EXPECT_TRUE(fs::exists(dir.path() / c.written)) << c.given << " was to become " << c.written;
    }
    // The expected names all differ, so the count matches the table only if each call left exactly
    // one file. A stray file under the unchanged name would raise it.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, std::size(cases)) << "one file for each name, none beside it";

    // A name of fewer than four characters gets the suffix too.
    const fs::path cwd = fs::current_path();
    // dir.wide() gives a full path, which is never this short. A bare one-letter name therefore
    // needs the temporary folder as the current one.
    fs::current_path(dir.path());
    // An EXPECT lets the test go on after a failure, so the working directory of the whole process
    // is put back by the next line either way.
    EXPECT_EQ(KZ_FrameToImage(L"x", pixels.data(), 8, 8, 24, IMAGE_TYPE_BMP), CAM_OK);
    fs::current_path(cwd);
    EXPECT_TRUE(fs::exists(dir.path() / "x.bmp"));
}

TEST(ImageFileName, LongPathsAreWrittenWhole)
{
    TempDir dir;
    fs::path deep = dir.path();
    // Six folder names of 60 letters with their separators make 366 characters, and the file name
    // adds 105 more with its separator, so the path passes 400 wherever the temporary folder lies.
    // Each single name stays below the usual limit of 255 bytes.
    for (int i = 0; i < 6; ++i)
        deep /= std::string(60, char('a' + i));
    fs::create_directories(deep);
    const fs::path file = deep / (std::string(100, 'z') + ".bmp");
    ASSERT_GT(file.string().size(), 400u);
    std::wstring wide;
    ASSERT_TRUE(tarvex::platform::Utf8ToWide(file.c_str(), wide));
    std::vector<uint8_t> pixels(4 * 4, 9);
    // Both formats get the same name. The BMP keeps it, and the JPEG adds .jpg after .bmp, so
    // neither overwrites the other.
    for (uint32_t format : {IMAGE_TYPE_BMP, IMAGE_TYPE_JPEG})
        EXPECT_EQ(KZ_FrameToImage(wide.c_str(), pixels.data(), 4, 4, 8, format), CAM_OK) << format;
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(fs::path(file.string() + ".jpg")));
}

// A picture whose top half is red and bottom half blue, stored bottom-up as
// B, G, R: the first memory rows are the blue bottom.
std::vector<uint8_t> RedOverBlue(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> memory(size_t(width) * height * 3);
    for (uint32_t row = 0; row < height; ++row)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = memory.data() + (size_t(row) * width + x) * 3;
            // With 32 rows, memory rows 0 to 15 are the blue bottom and rows 16 to 31 the red top.
            const bool bottom = row < height / 2;
            p[0] = bottom ? 255 : 0; // blue
            p[1] = 0;
            p[2] = bottom ? 0 : 255; // red
        }
    return memory;
}

TEST(JpegFile, BottomUpColourPictureHasItsTopRowAndItsColours)
{
    SKIP_WITHOUT_IMAGEMAGICK();
    TempDir dir;
    std::vector<uint8_t> memory = RedOverBlue(64, 32);
    ASSERT_EQ(KZ_FrameToImage(dir.wide("colour.jpg").c_str(), memory.data(), 64, 32, 24, IMAGE_TYPE_JPEG), CAM_OK);
    EXPECT_EQ(JpegComponents(FileBytes(dir.path() / "colour.jpg")), 3);
    const auto picture = ReadPicture(dir.path() / "colour.jpg", "rgb");
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 64);
    ASSERT_EQ(picture->height, 32);
    // JPEG is lossy, so the colours are checked against limits and not for equality. The outermost
    // rows lie far from the edge between the halves. A flipped picture or swapped red and blue
    // would each turn the result round.
    for (int x : {0, 31, 63}) {
        const uint8_t* top = picture->At(x, 0, 3);
        EXPECT_GT(top[0], 230) << "top row red at " << x;
        EXPECT_LT(top[2], 25) << "top row not blue at " << x;
        const uint8_t* bottom = picture->At(x, 31, 3);
        EXPECT_GT(bottom[2], 230) << "bottom row blue at " << x;
        EXPECT_LT(bottom[0], 25) << "bottom row not red at " << x;
    }
}

TEST(JpegFile, EightBitBufferGivesAOneComponentPicture)
{
    SKIP_WITHOUT_IMAGEMAGICK();
    TempDir dir;
    std::vector<uint8_t> memory(48 * 16, 200);
    // The first 48 * 8 = 384 of the 768 bytes become 40 and the rest stay 200, so the two halves
    // tell which way up the picture was written.
    std::fill(memory.begin(), memory.begin() + 48 * 8, uint8_t{40}); // the bottom half, first in memory
    ASSERT_EQ(KZ_FrameToImage(dir.wide("grey").c_str(), memory.data(), 48, 16, 8, IMAGE_TYPE_JPEG), CAM_OK);
    EXPECT_EQ(JpegComponents(FileBytes(dir.path() / "grey.jpg")), 1);
    const auto picture = ReadPicture(dir.path() / "grey.jpg", "gray");
    ASSERT_TRUE(picture);
    // Row 0 of the file comes from the end of memory and row 15 from its start. The margin of 4
    // allows for lossy coding.
    EXPECT_NEAR(*picture->At(10, 0, 1), 200, 4);
    EXPECT_NEAR(*picture->At(10, 15, 1), 40, 4);
}

TEST(JpegFile, FourthByteIsDropped)
{
    SKIP_WITHOUT_IMAGEMAGICK();
    TempDir dir;
    // Top-down B, G, R, X: green with a loud fourth byte.
    std::vector<uint8_t> memory(16 * 8 * 4);
    for (size_t i = 0; i < memory.size(); i += 4) {
        memory[i] = 0;
        memory[i + 1] = 255;
        memory[i + 2] = 0;
        memory[i + 3] = 255;
    }
    // KZ_FrameToImage answers CAM_ERR_NOT_SUPPORTED at 32 bits, so four-byte pixels are tested on
    // SaveJpegFile directly. It answers 1 when the file is written and 0 when it refuses.
    ASSERT_EQ(SaveJpegFile(dir.wide("bgrx.jpg").c_str(), memory.data(), 0, 1, 16, 8, 32, 100), 1);
    EXPECT_EQ(JpegComponents(FileBytes(dir.path() / "bgrx.jpg")), 3);
    const auto picture = ReadPicture(dir.path() / "bgrx.jpg", "rgb");
    ASSERT_TRUE(picture);
    const uint8_t* px = picture->At(5, 5, 3);
    EXPECT_LT(px[0], 20);
    EXPECT_GT(px[1], 235);
    EXPECT_LT(px[2], 20);

    EXPECT_EQ(SaveJpegFile(dir.wide("deep.jpg").c_str(), memory.data(), 0, 1, 8, 8, 16, 100), 0)
        << "two bytes a pixel is no JPEG input";
    EXPECT_FALSE(fs::exists(dir.path() / "deep.jpg"));
}

TEST(FrameToImage, AnswersByFormatDepthPointersAndSize)
{
    TempDir dir;
    // This is room for 16 x 16 pixels at 32 bits, 1024 bytes. The huge sizes in the table must
    // therefore be refused before any pixel is read.
    std::vector<uint8_t> pixels(16 * 16 * 4, 0x55);
    const std::wstring path = dir.wide("t");
    struct Case {
        const char* what;
        uint32_t format, bits, width, height;
        bool nullPath, nullPixels;
        CamStatus status;
    };
    // The size cases aim at arithmetic that wraps. 0x10000 * 0x10000 is 2^32, which is 0 in 32
    // bits, and the largest swap size times 3 does not fit in 64 bits either. A depth of 25 gives
    // 3 bytes after division by 8, so the check has to look at the bits themselves. JPEG stores
    // each side in 16 bits, hence at most 65535.
    const Case cases[] = {
        {"BMP at 32 bits", IMAGE_TYPE_BMP, 32, 16, 16, false, false, CAM_ERR_NOT_SUPPORTED},
        {"JPEG at 32 bits", IMAGE_TYPE_JPEG, 32, 16, 16, false, false, CAM_ERR_NOT_SUPPORTED},
        {"BMP at 16 bits", IMAGE_TYPE_BMP, 16, 16, 16, false, false, CAM_ERR_NOT_SUPPORTED},
        {"a depth that rounds to 3 bytes", IMAGE_TYPE_BMP, 25, 16, 16, false, false, CAM_ERR_NOT_SUPPORTED},
        {"format 7", 7, 24, 16, 16, false, false, CAM_ERR_INVALID_ARG},
        {"format 4", 4, 24, 16, 16, false, false, CAM_ERR_INVALID_ARG},
        {"null path, BMP", IMAGE_TYPE_BMP, 24, 16, 16, true, false, CAM_ERR_NULL_POINTER},
        {"null pixels, JPEG", IMAGE_TYPE_JPEG, 24, 16, 16, false, true, CAM_ERR_NULL_POINTER},
        {"null pixels, swap", IMAGE_TYPE_SWAP_RB, 24, 16, 16, false, true, CAM_ERR_NULL_POINTER},
        {"null path, swap: no file, no path needed", IMAGE_TYPE_SWAP_RB, 8, 16, 16, true, false, CAM_OK},
        {"nothing to do", IMAGE_TYPE_NONE, 32, 16, 16, true, true, CAM_OK},
        {"zero width", IMAGE_TYPE_BMP, 24, 0, 16, false, false, CAM_ERR_INVALID_ARG},
        {"zero height", IMAGE_TYPE_JPEG, 24, 16, 0, false, false, CAM_ERR_INVALID_ARG},
        {"a BMP past 4 GiB", IMAGE_TYPE_BMP, 24, 0x10000, 0x10000, false, false, CAM_ERR_INVALID_ARG},
        {"a BMP width past 2^31", IMAGE_TYPE_BMP, 8, 0x80000000u, 1, false, false, CAM_ERR_INVALID_ARG},
        {"a JPEG side past the format's", IMAGE_TYPE_JPEG, 8, 70000, 1, false, false, CAM_ERR_INVALID_ARG},
        {"a swap past memory", IMAGE_TYPE_SWAP_RB, 24, 0xFFFFFFFFu, 0xFFFFFFFFu, false, false, CAM_ERR_INVALID_ARG},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KZ_FrameToImage(c.nullPath ? nullptr : path.c_str(), c.nullPixels ? nullptr : pixels.data(),
                                  c.width, c.height, c.bits, c.format),
                  c.status)
            << c.what;
    }
    EXPECT_TRUE(fs::is_empty(dir.path())) << "no case wrote a file";
    EXPECT_EQ(pixels, std::vector<uint8_t>(pixels.size(), 0x55)) << "no case touched the pixels";
}

TEST(FrameToImage, SwapsRedAndBlueOnlyAtTwentyFourBits)
{
    const std::vector<uint8_t> bgr = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<uint8_t> pixels = bgr;
    EXPECT_EQ(KZ_FrameToImage(nullptr, pixels.data(), 2, 2, 24, IMAGE_TYPE_SWAP_RB), CAM_OK);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));
    pixels = bgr;
    // The same 12 bytes are now passed as 4 x 3 grey pixels. A grey pixel has no red or blue to
    // exchange, so the call succeeds and changes nothing.
    EXPECT_EQ(KZ_FrameToImage(nullptr, pixels.data(), 4, 3, 8, IMAGE_TYPE_SWAP_RB), CAM_OK);
    EXPECT_EQ(pixels, bgr) << "8 bits: unchanged";
}

TEST(FrameToImage, AFileThatCannotBeCreatedOrWrittenAnswersFailed)
{
    TempDir dir;
    WriteText(dir.path() / "plain", "a file, not a folder");
    // Written names lead to a device that refuses every byte.
    ASSERT_EQ(::symlink("/dev/full", (dir.path() / "full.bmp").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/full", (dir.path() / "full.jpg").c_str()), 0);
    std::vector<uint8_t> pixels(32 * 32 * 3, 0x77);
    for (uint32_t format : {IMAGE_TYPE_BMP, IMAGE_TYPE_JPEG}) {
        // The three names fail in different ways: a folder that does not exist, a plain file used
        // as a folder, and a file that opens but takes no data. "full" has no suffix, so each
        // format adds its own and reaches its own link.
        for (const char* name : {"missing/x", "plain/x", "full"}) {
            EXPECT_EQ(KZ_FrameToImage(dir.wide(name).c_str(), pixels.data(), 32, 32, 24, format), CAM_ERR_FAILED)
                << name << " as format " << format;
        }
    }
    // A missing folder is an error for the caller to handle; the call must not create it.
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

} // namespace
