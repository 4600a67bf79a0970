// The bad-pixel list: the detection countdown, detection, correction in
// every binning mode (and its bounds, whatever the list holds), the file
// round trip and the upload to the camera.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "FakeNicDevice.h"
#include "RawCamera.h"
#include "platform/Files.h"

namespace {

using namespace rawtest;

Bytes Flat(uint32_t width, uint32_t height, uint8_t v = 100) { return Bytes(size_t(width) * height, v); }

// Copies only the entries below m_nBadPixelCount, in stored order. Slots past the count may still
// hold older entries, which the upload test relies on.
std::vector<std::pair<uint16_t, uint16_t>> ListOf(const RawCamera& c)
{
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (uint32_t i = 0; i < c.m_nBadPixelCount; ++i)
        out.emplace_back(c.m_BadPixels[i].x, c.m_BadPixels[i].y);
    return out;
}

// The file of a camera type, removed before and after the test.
struct FileOf {
    std::filesystem::path path;
    // The type is printed as a signed number, so one with its top bit set gives a name that starts
    // with a minus. Removing the file here clears what an aborted run may have left.
    explicit FileOf(uint32_t type)
        : path(tarvex::platform::ProgramFolder() / (std::to_string(int32_t(type)) + "_BadPntFile.bpt"))
    {
        std::filesystem::remove(path);
    }
    ~FileOf() { std::filesystem::remove(path); }
};

// The request pauses correction at once, although the old list already names (20, 20). Frames 1 to
// 5 keep that list, frame 6 replaces it, the request flag drops on frame 8, and frame 9 is the
// first one corrected.
TEST(BadPixelStep, ARequestScansTheSixthFrameAndCorrectionResumesOnTheNinth)
{
    auto camera = MakeCamera(1920, 1080); // small frames: no file is written
    camera->SetList({{20, 20}});
    camera->m_bDetectBadPixels = 1;
    for (int frame = 1; frame <= 9; ++frame) {
        SCOPED_TRACE(frame);
        // The frame is rebuilt each time because correction changes it in place.
        Bytes f = Flat(32, 32);
        At(f, 32, 10, 10) = 200;
        At(f, 32, 20, 20) = 200;
        camera->BadPixelStep(f.data(), 32, 32);
        // The four neighbours of (20, 20) are 100, so a corrected sample reads 100 and an
        // untouched one 200.
        const bool corrected = At(f, 32, 20, 20) == 100;
        EXPECT_EQ(corrected, frame == 9);
        const auto expectList = frame < 6 ? std::vector<std::pair<uint16_t, uint16_t>>{{20, 20}}
                                          : std::vector<std::pair<uint16_t, uint16_t>>{{10, 10}, {20, 20}};
        EXPECT_EQ(ListOf(*camera), expectList);
        EXPECT_EQ(camera->m_bDetectBadPixels, frame < 8 ? 1u : 0u);
    }
    // The countdown is back at 9, ready for the next request.
    EXPECT_EQ(camera->m_nBadPixelCountdown, 9);
}

TEST(DetectBadPixels, APixelIsBadOnlyAgainstBothPairsOfNeighboursInsideTheScan)
{
    constexpr uint32_t S = 32;
    struct Spot {
        uint32_t x, y;
        uint8_t value;
    };
    struct Case {
        const char* name;
        std::vector<Spot> spots;
        std::vector<std::pair<uint16_t, uint16_t>> listed;
    };
    // Neighbours are the samples two away, and the value must differ from the mean of the vertical
    // pair and from that of the horizontal pair. With one 200 at (10, 10), the sample at (10, 8)
    // has a vertical mean of 150 but a horizontal mean of 100, so it is not listed. In the third
    // case (10, 10) is only 10 from its vertical mean and drops out, while (10, 8) is 40 and 90
    // away. A difference of 19 is too little, one of 40 is enough.
    const Case cases[] = {
        {"200 among 100s", {{10, 10, 200}}, {{10, 10}}},
        {"dark pixel", {{10, 10, 60}}, {{10, 10}}},
        {"vertical neighbours close", {{10, 10, 200}, {10, 8, 190}, {10, 12, 190}}, {{10, 8}, {10, 12}}},
        {"19 above the means", {{10, 10, 119}}, {}},
        {"rows 0 and 1, last three rows", {{10, 0, 250}, {12, 1, 250}, {14, S - 3, 250}, {16, S - 1, 250}}, {}},
        {"columns 0 and 1, last three columns", {{0, 10, 250}, {1, 12, 250}, {S - 3, 14, 250}, {S - 1, 16, 250}}, {}},
        {"the scan's first and last rows and columns", {{2, 10, 250}, {10, 2, 250}, {S - 4, 12, 250}, {14, S - 4, 250}},
         {{10, 2}, {2, 10}, {S - 4, 12}, {14, S - 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = MakeCamera(1920, 1080);
        // Stale entries prove the replacement, above all in the cases that must end with an empty
        // list.
        camera->SetList({{1, 1}, {2, 2}, {3, 3}});
        Bytes f = Flat(S, S);
        for (const Spot& s : c.spots)
            At(f, S, s.x, s.y) = s.value;
        camera->DetectBadPixels(f.data(), S, S, &camera->m_nBadPixelCount);
        EXPECT_EQ(ListOf(*camera), c.listed) << "the old list is replaced";
    }

    // Sensor coordinates, cut to 16 bits; a frame under 6 samples is not
    // scanned.
    auto camera = MakeCamera(1920, 1080);
    // x is 10 + 0xFFFF = 0x10009, which 16 bits cut to 9, and y is 10 + 3 = 13.
    camera->m_nOffsetX = 0xFFFF;
    camera->m_nOffsetY = 3;
    Bytes f = Flat(S, S);
    At(f, S, 10, 10) = 200;
    camera->DetectBadPixels(f.data(), S, S, &camera->m_nBadPixelCount);
    EXPECT_EQ(ListOf(*camera), (std::vector<std::pair<uint16_t, uint16_t>>{{9, 13}}));
    Bytes tiny = Flat(5, 8, 0);
    At(tiny, 5, 2, 3) = 255;
    camera->DetectBadPixels(tiny.data(), 5, 8, &camera->m_nBadPixelCount);
    // Skipping the scan leaves the previous list of one entry in place; it is not cleared.
    EXPECT_EQ(camera->m_nBadPixelCount, 1u);
}

TEST(DetectBadPixels, TheListStopsAtItsCapacity)
{
    constexpr uint32_t S = 400; // 394 x 394 scanned samples, every one bad
    Bytes f(S * S);
    for (uint32_t y = 0; y < S; ++y)
        for (uint32_t x = 0; x < S; ++x)
            At(f, S, x, y) = ((x / 2 + y / 2) % 2) ? 0 : 255;
    auto camera = MakeCamera(1920, 1080);
    camera->DetectBadPixels(f.data(), S, S, &camera->m_nBadPixelCount);
    EXPECT_EQ(camera->m_nBadPixelCount, MAX_BAD_PIXELS);
    const BadPixelEntry last = camera->m_BadPixels[MAX_BAD_PIXELS - 1];
    // A row is scanned from x = 2 to S - 4, which makes S - 5 samples. Row times that width plus
    // column gives the entry's place in the scan, so the last kept entry must be number
    // MAX_BAD_PIXELS - 1.
    EXPECT_EQ(uint32_t(last.y - 2) * (S - 5) + uint32_t(last.x - 2), MAX_BAD_PIXELS - 1) << "the first ones, in scan order";
}

TEST(CorrectBadPixels, APixelTakesTheMeanOfItsFourNeighboursWhenAllLieInside)
{
    constexpr uint32_t S = 32;
    struct Case {
        const char* name;
        uint32_t maxW, maxH, offX, offY;
        int binning;
        uint16_t x, y;        // the entry
        int64_t px, py;       // the image pixel it names, -1 for none
    };
    // Unbinned, the image pixel is the entry less the offset, where an offset of 1 counts as 0:
    // entry 11 names pixel 11. A pixel is used only if it is above 2 and below size - 2. The
    // binned cases fit x / 4 * 2 for mode 1 and x / 8 * 2 for mode 2: 10 gives 4, 18 gives 4, and
    // 126 gives 30, whose neighbour 32 is outside. At a maximum width of 48, a 32-wide frame
    // cannot be halved, so mode 1 is ignored.
    const Case cases[] = {
        {"unbinned", 64, 64, 0, 0, 0, 10, 10, 10, 10},
        {"x = 2, the bound is strict", 64, 64, 0, 0, 0, 2, 10, -1, -1},
        {"y = 2", 64, 64, 0, 0, 0, 10, 2, -1, -1},
        {"x = width - 2", 64, 64, 0, 0, 0, S - 2, 10, -1, -1},
        {"x = 3, first used", 64, 64, 0, 0, 0, 3, 10, 3, 10},
        {"even offsets", 64, 64, 4, 6, 0, 14, 16, 10, 10},
        {"odd offset puts the last row's neighbour outside", 64, 64, 0, 1, 0, 10, S - 2, -1, -1},
        {"odd offset, inside", 64, 64, 1, 1, 0, 11, 11, 11, 11},
        {"two by two", 64, 64, 0, 0, 1, 10, 8, 4, 4},
        {"two by two, not a binned sample", 64, 64, 0, 0, 1, 9, 8, -1, -1},
        {"two by two, maps to 0", 64, 64, 0, 0, 1, 2, 8, -1, -1},
        {"two by two, frame too large counts as unbinned", 48, 64, 0, 0, 1, 10, 8, 10, 8},
        {"four by four", 128, 128, 0, 0, 2, 18, 16, 4, 4},
        {"four by four, neighbour beyond the last column", 128, 128, 0, 0, 2, 126, 16, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = MakeCamera(c.maxW, c.maxH);
        camera->m_nOffsetX = c.offX;
        camera->m_nOffsetY = c.offY;
        camera->m_nBinning = c.binning;
        // A patterned image shows a write to any wrong place, since the whole frame is compared.
        Bytes f = Pattern(S, S, 5);
        Bytes before = f;
        if (c.px >= 0) {
            At(f, S, uint32_t(c.px), uint32_t(c.py) - 2) = 100;
            At(f, S, uint32_t(c.px), uint32_t(c.py) + 2) = 104;
            At(f, S, uint32_t(c.px) - 2, uint32_t(c.py)) = 96;
            At(f, S, uint32_t(c.px) + 2, uint32_t(c.py)) = 101;
            At(f, S, uint32_t(c.px), uint32_t(c.py)) = 250;
            before = f;
            // The sum is 401, and integer division gives 100. The bad value 250 takes no part.
            At(before, S, uint32_t(c.px), uint32_t(c.py)) = 100; // (100 + 104 + 96 + 101) / 4
        }
        camera->SetList({{c.x, c.y}});
        camera->CorrectBadPixels(f.data(), 1, S, S);
        EXPECT_EQ(f, before);
    }
}

// Correction works in place, so the order of the list matters. (8, 6) still sees the 200 and
// becomes 500 / 4 = 125; (6, 6) then sees that 125 and becomes 425 / 4 = 106. In the other order
// (6, 6) would have seen 240 and become 135.
TEST(CorrectBadPixels, EntriesAreCorrectedInListOrderFromCurrentValues)
{
    auto camera = MakeCamera(64, 64);
    Bytes f = Flat(16, 16);
    At(f, 16, 6, 6) = 200;
    At(f, 16, 8, 6) = 240; // its neighbour, corrected first
    camera->SetList({{8, 6}, {6, 6}});
    camera->CorrectBadPixels(f.data(), 2, 16, 16);
    EXPECT_EQ(At(f, 16, 8, 6), (100 + 100 + 200 + 100) / 4);
    EXPECT_EQ(At(f, 16, 6, 6), (100 + 100 + 100 + 125) / 4);
}

// Lists from a file are outside input: no entry, offset, size or binning
// mode may reach outside the image (run under AddressSanitizer), and no
// sample within two of the edge changes.
TEST(CorrectBadPixels, RandomListsStayInsideTheImage)
{
    // The fixed seed repeats the same rounds, so the round number in a failure message is enough
    // to reproduce it.
    std::mt19937 rng(1234);
    auto camera = MakeCamera(0, 0);
    for (int round = 0; round < 300; ++round) {
        const uint32_t w = 1 + rng() % 40, h = 1 + rng() % 40;
        camera->m_nMaxWidth = w * (1 + rng() % 5);
        camera->m_nMaxHeight = h * (1 + rng() % 5);
        camera->m_nBinning = int(rng() % 4);
        // One round in three takes a full 32-bit offset, which drives the coordinate arithmetic
        // through wrap-around.
        camera->m_nOffsetX = rng() % 3 == 0 ? rng() : rng() % 64;
        camera->m_nOffsetY = rng() % 3 == 0 ? rng() : rng() % 64;
        const uint32_t n = 1 + rng() % 200;
        for (uint32_t i = 0; i < n; ++i) {
            // About half of the entries fall near the image. Purely random 16-bit coordinates
            // would nearly all be rejected early and leave the edges untested.
            const bool near = rng() % 2;
            camera->m_BadPixels[i] = {uint16_t(near ? camera->m_nOffsetX + rng() % (5 * w + 4) : rng()),
                                      uint16_t(near ? camera->m_nOffsetY + rng() % (5 * h + 4) : rng())};
        }
        std::vector<uint8_t> f = Pattern(w, h, uint32_t(round));
        const std::vector<uint8_t> before = f;
        camera->CorrectBadPixels(f.data(), n, w, h);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                // Written as x + 2 >= w because w - 2 would wrap for a width of 1.
                if (x < 2 || y < 2 || x + 2 >= w || y + 2 >= h) {
                    ASSERT_EQ(At(f, w, x, y), before[size_t(y) * w + x]) << "round " << round;
                }
            }
        }
    }
    // A count beyond the list's capacity reads no further than the list.
    Bytes f = Flat(8, 8);
    // The last round left a random binning mode behind.
    camera->m_nBinning = 0;
    camera->CorrectBadPixels(f.data(), 0xFFFFFFFFu, 8, 8);
}

TEST(BadPixelFile, DetectionReplacesTheFileOfANearlyFullFrameAndInitReadsItBack)
{
    const uint32_t type = RAW_CAMERA_TYPE + 0x101;
    FileOf file(type);
    auto camera = MakeCamera(40, 30, nullptr, type);
    // 32 of 40 and 24 of 30 are both exactly 0.8, enough for the list to be written.
    Bytes f = Flat(32, 24); // 0.8 of 40 x 30
    At(f, 32, 10, 10) = 200;
    At(f, 32, 20, 12) = 10;
    camera->m_nOffsetX = 2;
    camera->DetectBadPixels(f.data(), 32, 24, &camera->m_nBadPixelCount);
    ASSERT_TRUE(std::filesystem::exists(file.path));
    // Two entries of two 16-bit coordinates each, with no header.
    EXPECT_EQ(std::filesystem::file_size(file.path), 8u);

    auto loaded = MakeCamera(40, 30, nullptr, type);
    EXPECT_EQ(loaded->LoadBadPixelFile(), 0);
    // The file holds sensor coordinates: the offset of 2 has turned x = 10 and 20 into 12 and 22.
    EXPECT_EQ(ListOf(*loaded), (std::vector<std::pair<uint16_t, uint16_t>>{{12, 10}, {22, 12}}));

    // A smaller frame keeps its list in memory and leaves the file alone.
    Bytes small = Flat(31, 24);
    camera->DetectBadPixels(small.data(), 31, 24, &camera->m_nBadPixelCount);
    EXPECT_EQ(camera->m_nBadPixelCount, 0u);
    EXPECT_EQ(std::filesystem::file_size(file.path), 8u);
    // A 1280 x 720 frame of a 1920 x 1080 camera writes nothing either.
    std::filesystem::remove(file.path);
    auto hd = MakeCamera(1920, 1080, nullptr, type);
    Bytes frame720 = Flat(1280, 720);
    hd->DetectBadPixels(frame720.data(), 1280, 720, &hd->m_nBadPixelCount);
    EXPECT_FALSE(std::filesystem::exists(file.path));
}

TEST(BadPixelUpload, TheFirstSixteenEntriesGoToTheCameraInsteadOfTheFile)
{
    // A type of its own keeps this file apart from the one in the test above.
    const uint32_t type = RAW_CAMERA_TYPE + 0x102;
    FileOf file(type);
    // The camera gets a plain pointer from the channel, so the channel is declared first and
    // outlives it.
    fakenic::Channel channel;
    channel.state->defaultReply = {true, fakenic::Ack::OnTime, {}, true};
    auto camera = MakeCamera(40, 30, channel.get(), type);
    camera->m_nBadPixelCount = 0;
    // The scan overwrites only entries 0 and 1. The other old ones stay in the array, and the
    // upload sends sixteen entries whatever the new count is.
    for (uint16_t i = 0; i < 20; ++i)
        camera->m_BadPixels[camera->m_nBadPixelCount++] = {uint16_t(0x100 + i), uint16_t(0x200 + i)};
    camera->m_bUploadBadPixels = 1;
    Bytes f = Flat(32, 24);
    At(f, 32, 10, 10) = 200;
    At(f, 32, 20, 12) = 10;
    camera->DetectBadPixels(f.data(), 32, 24, &camera->m_nBadPixelCount);

    EXPECT_EQ(camera->m_bUploadBadPixels, 0u);
    EXPECT_FALSE(std::filesystem::exists(file.path)) << "no file in upload mode";
    const auto& req = channel.state->requests;
    // The first request carries entry 15 alone, 20 + 8 bytes; the second carries all sixteen, 20 +
    // 16 * 8 bytes.
    ASSERT_EQ(req.size(), 2u);
    const fakenic::Bytes reg{0xF0, 0x00, 0x70, 0x00};
    // Entry 15 comes from the older list: the scan found two.
    EXPECT_EQ(req[0].size(), 28u);
    // Each entry is a register address followed by x and y, high byte first. Entry 15 is 0x100 +
    // 15 = 0x10F and 0x200 + 15 = 0x20F.
    EXPECT_EQ(fakenic::Slice(req[0], 20, 8), (fakenic::Bytes{0xF0, 0x00, 0x70, 0x00, 0x01, 0x0F, 0x02, 0x0F}));
    ASSERT_EQ(req[1].size(), 20u + 16 * 8);
    // The first two are the pixels just found, (10, 10) and (20, 12). The third is old entry 2,
    // (0x102, 0x202).
    const fakenic::Bytes values[3] = {{0x00, 0x0A, 0x00, 0x0A}, {0x00, 0x14, 0x00, 0x0C}, {0x01, 0x02, 0x02, 0x02}};
    for (int k = 0; k < 16; ++k) {
        // All sixteen go to the same register address, one after the other.
        EXPECT_EQ(fakenic::Slice(req[1], 20 + 8 * k, 4), reg) << k;
        if (k < 3) {
            EXPECT_EQ(fakenic::Slice(req[1], 24 + 8 * k, 4), values[k]) << k;
        }
    }

    // Without a channel nothing is sent, nothing written, and the request
    // still ends.
    auto alone = MakeCamera(40, 30, nullptr, type);
    alone->m_bUploadBadPixels = 1;
    alone->DetectBadPixels(f.data(), 32, 24, &alone->m_nBadPixelCount);
    EXPECT_EQ(alone->m_bUploadBadPixels, 0u);
    EXPECT_EQ(alone->m_nBadPixelCount, 2u);
    EXPECT_FALSE(std::filesystem::exists(file.path));
}

} // namespace
