/*
 * Checks the white balance part of CImageAlgorithm: measuring gains from a raw Bayer frame,
 * building one 256-entry table per colour, applying the tables, and keeping the gains in an ini
 * file with a section per camera model. StartAutoWhiteBalance arms a measurement, switches
 * application on, or both, and WhiteBalanceStep then acts on the next frame. Measuring saves the
 * gains at once, while loading rebuilds the tables from saved gains. Expected values are worked
 * out by hand from small frames, and limits such as black frames, empty windows and large sums
 * have their own cases.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ImagingTestSupport.h"
#include "imaging/ImageAlgorithm.h"
#include "imaging/InterJpeg.h"
#include "platform/ProfileIni.h"

using tarvex::imaging::BayerColour;
using tarvex::imaging::BayerColourAt;

namespace {

// Copies a table into an array so that EXPECT_EQ compares the 256 values; two raw pointers would
// be compared by address. The pointer must lead to 256 entries.
std::array<uint8_t, 256> Lut(const uint8_t* lut)
{
    std::array<uint8_t, 256> out;
    std::copy(lut, lut + 256, out.begin());
    return out;
}

std::array<uint8_t, 256> Identity()
{
    std::array<uint8_t, 256> out;
    // The index is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
    for (int i = 0; i < 256; ++i)
        out[i] = uint8_t(i);
    return out;
}

// Gives each test a fresh algorithm object whose ini path lies in a temporary directory. The file
// itself does not exist until something is saved or written.
class WhiteBalance : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(algo.m_ConfigFile.SetPath(dir.wide("wb.ini").c_str()));
        // A new object starts in mode 1, which StartAutoWhiteBalance refuses, so tests that start
        // it need another mode.
        algo.m_nColorMode = 0;
    }
    uint32_t Stored(const wchar_t* section, const wchar_t* key)
    {
        // The fallback of -7 becomes 4294967289 as unsigned, which no test expects, so a missing
        // key cannot pass for a saved gain.
        return uint32_t(tarvex::platform::ReadProfileInt(section, key, -7, algo.m_ConfigFile.Path()));
    }

    // Declared before algo and so destroyed after it: the directory outlives the object that holds
    // a path into it.
    support::TempDir dir;
    const uint32_t typeCode = 0x20020000; // the owning camera's model: section "AWB"
    CImageAlgorithm algo;
};

TEST(ImageAlgorithm, DefaultsAndIdentityTables)
{
    CImageAlgorithm algo;
    EXPECT_EQ(algo.m_nColorMode, 1);
    EXPECT_EQ(algo.m_nDemosaicPattern, BAYER_RGGB);
    EXPECT_EQ(algo.m_nBayerPattern, BAYER_RGGB);
    EXPECT_EQ(algo.m_bAeMarker.load(), 1);
    EXPECT_EQ(algo.m_nAeCountdown.load(), 5);
    EXPECT_EQ(algo.m_nAeLevel.load(), 1);
    EXPECT_EQ(algo.m_nGainR + algo.m_nGainG + algo.m_nGainB, 0u);
    for (int32_t w : algo.m_Window)
        EXPECT_EQ(w, -1);
    EXPECT_NE(algo.m_pJpeg, nullptr);
    EXPECT_EQ(algo.m_pCamera, nullptr);
    EXPECT_EQ(algo.m_ConfigFile.Path()[0], L'\0');
    EXPECT_EQ(Lut(algo.m_LutR), Identity());
    EXPECT_EQ(Lut(algo.m_LutG), Identity());
    EXPECT_EQ(Lut(algo.m_LutB), Identity());

    // Applying before any load or measurement leaves the frame as it was.
    algo.m_nColorMode = 0;
    // Application on, measurement off: the step then uses whatever tables are there, which at this
    // point are the identity tables.
    ASSERT_EQ(algo.StartAutoWhiteBalance(1, 0, nullptr, nullptr), CAM_OK);
    std::vector<uint8_t> frame(8 * 8);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i * 4);
    const std::vector<uint8_t> before = frame;
    algo.WhiteBalanceStep(8, 8, frame.data(), 0);
    EXPECT_EQ(frame, before);
}

// Codes are matched exactly. 0x14001 differs from the first entry by one and still gets the plain
// "AWB" section, as does 0.
TEST(ImageAlgorithm, SectionPerModel)
{
    const std::pair<uint32_t, const wchar_t*> table[] = {
        {0x14000, L"Orvane_AWB"},     {0x140b0, L"Pellig_AWB"},    {0x20000, L"Sundro_AWB"},
        {0x20002, L"Sundrix_AWB"},    {0x400b0, L"Merevo_AWB"},    {0x50000, L"Kalvon_AWB"},
        {0x10003600, L"Trisca_AWB"},  {0x100120b2, L"Bodrel_AWB"}, {0x10013000, L"Fenwar_AWB"},
        {0x100130b2, L"Gastil_AWB"},  {0x100200b2, L"Hollen_AWB"}, {0x10030000, L"Istrav_AWB"},
        {0x10050000, L"Jorrel_AWB"},  {0x20020000, L"AWB"},        {0, L"AWB"},
        {0x14001, L"AWB"},
    };
    for (const auto& [code, section] : table)
        EXPECT_EQ(CImageAlgorithm::WhiteBalanceSection(code), section) << std::hex << code;
}

// With equal gains the red and green tables change nothing, but the measured blue table is scaled
// by 122 / 128. That takes 128 to 122 and 255 to 31110 / 128 = 243, rounded down.
TEST_F(WhiteBalance, ConstantFrameGivesEqualGainsAndBlueHeldBack)
{
    std::vector<uint8_t> frame(8 * 8, 128);
    algo.ComputeWhiteBalance(8, 8, frame.data(), algo.m_LutR, algo.m_LutG, algo.m_LutB, BAYER_RGGB, typeCode);
    EXPECT_EQ(algo.m_nGainR, 128u);
    EXPECT_EQ(algo.m_nGainG, 128u);
    EXPECT_EQ(algo.m_nGainB, 128u);
    EXPECT_EQ(Lut(algo.m_LutR), Identity());
    EXPECT_EQ(Lut(algo.m_LutG), Identity());
    EXPECT_EQ(algo.m_LutB[128], 122);
    EXPECT_EQ(algo.m_LutB[255], 243);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(algo.m_LutB[i], i * 122 / 128) << i;
    // Saved at once, in the wireless camera's section.
    EXPECT_EQ(Stored(L"AWB", L"RValue"), 128u);
    EXPECT_EQ(Stored(L"AWB", L"GValue"), 128u);
    EXPECT_EQ(Stored(L"AWB", L"BValue"), 128u);
}

// The sums are zero here, so the gains are raised to 1, which keeps them usable as divisors.
// Holding blue back from a gain that small leaves a blue table of zeros.
TEST_F(WhiteBalance, BlackFrameGivesUnitGainsAndBlackBlue)
{
    std::vector<uint8_t> frame(8 * 8, 0);
    algo.ComputeWhiteBalance(8, 8, frame.data(), algo.m_LutR, algo.m_LutG, algo.m_LutB, BAYER_RGGB, typeCode);
    EXPECT_EQ(algo.m_nGainR, 1u);
    EXPECT_EQ(algo.m_nGainG, 1u);
    EXPECT_EQ(algo.m_nGainB, 1u);
    EXPECT_EQ(Lut(algo.m_LutR), Identity());
    EXPECT_EQ(Lut(algo.m_LutG), Identity());
    EXPECT_EQ(Lut(algo.m_LutB), (std::array<uint8_t, 256>{}));
}

TEST_F(WhiteBalance, ColoursComeFromThePattern)
{
    // 3 × 3 RGGB: red at (0,0) (2,0) (0,2) (2,2); blue at (1,1); N = 9.
    const std::vector<uint8_t> frame = {10, 50, 20,   //
                                        60, 90, 70,   //
                                        30, 80, 40};
    algo.ComputeWhiteBalance(3, 3, frame.data(), algo.m_LutR, algo.m_LutG, algo.m_LutB, BAYER_RGGB, typeCode);
    // Red and blue sums are multiplied by 4 and the green sum by 2, since those colours fill about
    // a quarter and a half of a Bayer frame; the division is by all samples. Red is 400 / 9 = 44,
    // green 520 / 9 = 57 and blue 360 / 9 = 40.
    EXPECT_EQ(algo.m_nGainR, 4u * (10 + 20 + 30 + 40) / 9);
    EXPECT_EQ(algo.m_nGainG, 2u * (50 + 60 + 70 + 80) / 9);
    EXPECT_EQ(algo.m_nGainB, 4u * 90 / 9);

    // The same samples under each pattern: the colour of (x, y).
    const struct {
        int pattern;
        uint32_t r, g, b; // expected gains
    } cases[] = {
        {BAYER_BGGR, 4u * 90 / 9, 2u * 260 / 9, 4u * 100 / 9},
        {BAYER_GBRG, 4u * 130 / 9, 2u * 190 / 9, 4u * 130 / 9},
        {BAYER_GRBG, 4u * 130 / 9, 2u * 190 / 9, 4u * 130 / 9},
    };
    for (const auto& c : cases) {
        algo.ComputeWhiteBalance(3, 3, frame.data(), algo.m_LutR, algo.m_LutG, algo.m_LutB, c.pattern, typeCode);
        EXPECT_EQ(algo.m_nGainR, c.r) << c.pattern;
        EXPECT_EQ(algo.m_nGainG, c.g) << c.pattern;
        EXPECT_EQ(algo.m_nGainB, c.b) << c.pattern;
    }
}

TEST_F(WhiteBalance, ApplyUsesTheTableOfEachPosition)
{
    // Each table returns one constant whatever the input, so an output sample names the table that
    // was used: 1 for red, 2 for green, 3 for blue.
    uint8_t lutR[256], lutG[256], lutB[256];
    for (int i = 0; i < 256; ++i) {
        lutR[i] = 1;
        lutG[i] = 2;
        lutB[i] = 3;
    }
    const struct {
        int pattern;
        std::vector<uint8_t> expected; // 3 × 2
    } cases[] = {
        {BAYER_BGGR, {3, 2, 3, 2, 1, 2}},
        {BAYER_GBRG, {2, 3, 2, 1, 2, 1}},
        {BAYER_RGGB, {1, 2, 1, 2, 3, 2}},
        {BAYER_GRBG, {2, 1, 2, 3, 2, 3}},
        {0, {9, 9, 9, 9, 9, 9}},
        {5, {9, 9, 9, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> frame(6, 9);
        algo.ApplyWhiteBalance(3, 2, frame.data(), lutR, lutG, lutB, c.pattern);
        EXPECT_EQ(frame, c.expected) << c.pattern;
    }
}

TEST_F(WhiteBalance, LoadBuildsTablesWithoutHoldingBlueBack)
{
    // Written straight to the file, so that loading is tested without relying on SaveWhiteBalance.
    ASSERT_TRUE(tarvex::platform::WriteProfileString(L"AWB", L"RValue", L"100", algo.m_ConfigFile.Path()));
    ASSERT_TRUE(tarvex::platform::WriteProfileString(L"AWB", L"GValue", L"200", algo.m_ConfigFile.Path()));
    ASSERT_TRUE(tarvex::platform::WriteProfileString(L"AWB", L"BValue", L"50", algo.m_ConfigFile.Path()));
    ASSERT_EQ(algo.LoadWhiteBalance(typeCode), 1);
    EXPECT_EQ(algo.m_nGainR, 100u);
    EXPECT_EQ(algo.m_nGainG, 200u);
    EXPECT_EQ(algo.m_nGainB, 50u);
    // Each table scales by the largest gain over its own: red by 200 / 100 = 2 and blue by 200 /
    // 50 = 4, capped at 255. So 127 gives 254 and 128 reaches the cap. Unlike after a measurement,
    // blue gets its full factor.
    EXPECT_EQ(algo.m_LutR[127], 254);
    EXPECT_EQ(algo.m_LutR[128], 255);
    EXPECT_EQ(Lut(algo.m_LutG), Identity());
    EXPECT_EQ(algo.m_LutB[63], 252);
    EXPECT_EQ(algo.m_LutB[64], 255);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(algo.m_LutR[i], std::min(255, 2 * i));
        ASSERT_EQ(algo.m_LutB[i], std::min(255, 4 * i));
    }
    EXPECT_EQ(algo.m_bAwbApply.load(), 0); // loading does not switch application on
}

TEST_F(WhiteBalance, LoadTakesMissingKeysAsOneAndNeverDividesByZero)
{
    const wchar_t* path = algo.m_ConfigFile.Path();
    struct Case {
        const wchar_t* r;
        const wchar_t* g; // null: key missing
        const wchar_t* b;
        uint32_t gainR, gainG, gainB;
        std::array<int, 3> lut200; // lutR, lutG, lutB at 200
    };
    // A missing key and a stored 0 both load as 1. The third row needs gains read as unsigned,
    // since 4000000000 is above INT_MAX. In the last row red is 200 * 40000000 / 20000000 = 400,
    // capped to 255; the product passes 2^32, and 32-bit arithmetic would give 185 instead.
    const Case cases[] = {
        {L"50", nullptr, L"100", 50, 1, 100, {255, 255, 200}},
        {L"0", L"0", L"0", 1, 1, 1, {200, 200, 200}},
        {L"4000000000", L"4000000000", L"2000000000", 4000000000u, 4000000000u, 2000000000u, {200, 200, 255}},
        {L"20000000", L"10000000", L"40000000", 20000000, 10000000, 40000000, {255, 255, 200}},
    };
    for (const Case& c : cases) {
        // Starts each case without a file, so keys written for the previous case cannot fill in
        // for a missing one.
        std::filesystem::remove(dir.path() / "wb.ini");
        ASSERT_TRUE(tarvex::platform::WriteProfileString(L"AWB", L"RValue", c.r, path));
        if (c.g) {
            ASSERT_TRUE(tarvex::platform::WriteProfileString(L"AWB", L"GValue", c.g, path));
        }
        ASSERT_TRUE(tarvex::platform::WriteProfileString(L"AWB", L"BValue", c.b, path));
        ASSERT_EQ(algo.LoadWhiteBalance(typeCode), 1);
        EXPECT_EQ(algo.m_nGainR, c.gainR);
        EXPECT_EQ(algo.m_nGainG, c.gainG);
        EXPECT_EQ(algo.m_nGainB, c.gainB);
        EXPECT_EQ(algo.m_LutR[200], c.lut200[0]);
        EXPECT_EQ(algo.m_LutG[200], c.lut200[1]);
        EXPECT_EQ(algo.m_LutB[200], c.lut200[2]);
    }
}

TEST_F(WhiteBalance, NoFileLoadsNothingAndNoPathSavesNothing)
{
    // Values a new object would not have, so the checks after the failed load show that gains and
    // tables were left alone.
    algo.m_nGainR = 7;
    algo.m_LutR[10] = 99;
    EXPECT_EQ(algo.LoadWhiteBalance(typeCode), 0);
    EXPECT_EQ(algo.m_nGainR, 7u);
    EXPECT_EQ(algo.m_LutR[10], 99);

    // Save creates the file when it is missing.
    EXPECT_EQ(algo.SaveWhiteBalance(typeCode), 1);
    EXPECT_EQ(Stored(L"AWB", L"RValue"), 7u);

    CImageAlgorithm unset; // empty path: nothing can be created or read
    EXPECT_EQ(unset.SaveWhiteBalance(typeCode), 0);
    EXPECT_EQ(unset.LoadWhiteBalance(typeCode), 0);

    // The path is accepted although its directory does not exist; the error only shows in the
    // result of the save.
    CImageAlgorithm nowhere;
    ASSERT_TRUE(nowhere.m_ConfigFile.SetPath(dir.wide("no/such/dir/wb.ini").c_str()));
    EXPECT_EQ(nowhere.SaveWhiteBalance(0), 0);
}

TEST_F(WhiteBalance, SaveAndLoadKeepEachModelsSection)
{
    const std::wstring path = dir.wide("wb.ini");
    const uint32_t models[] = {0x14000, 0x10050000, 0x20020000};
    const uint32_t gains[3][3] = {{11, 22, 33}, {44, 55, 66}, {77, 88, 99}};
    // A separate object writes each model into the same file, so a save has to leave the other
    // sections in place. Reading back in reverse order with new objects shows that the values come
    // from the file and not from memory.
    for (int m = 0; m < 3; ++m) {
        CImageAlgorithm writer;
        ASSERT_TRUE(writer.m_ConfigFile.SetPath(path.c_str()));
        writer.m_nGainR = gains[m][0];
        writer.m_nGainG = gains[m][1];
        writer.m_nGainB = gains[m][2];
        ASSERT_EQ(writer.SaveWhiteBalance(models[m]), 1);
    }
    EXPECT_EQ(Stored(L"Orvane_AWB", L"GValue"), 22u);
    EXPECT_EQ(Stored(L"Jorrel_AWB", L"BValue"), 66u);
    EXPECT_EQ(Stored(L"AWB", L"RValue"), 77u);
    for (int m = 2; m >= 0; --m) {
        CImageAlgorithm reader;
        ASSERT_TRUE(reader.m_ConfigFile.SetPath(path.c_str()));
        ASSERT_EQ(reader.LoadWhiteBalance(models[m]), 1);
        EXPECT_EQ(reader.m_nGainR, gains[m][0]) << m;
        EXPECT_EQ(reader.m_nGainG, gains[m][1]) << m;
        EXPECT_EQ(reader.m_nGainB, gains[m][2]) << m;
    }
}

// Modes 1 and 2 are refused as not supported. Mode 3 gets past that check, so the busy status that
// follows comes from the running auto exposure.
TEST_F(WhiteBalance, StartIsRefusedForMonochromeAndDuringAutoExposure)
{
    int user = 0;
    AWBCallBack fn = [](uint32_t, int, void*) {};
    algo.m_nColorMode = 1;
    EXPECT_EQ(algo.StartAutoWhiteBalance(1, 1, fn, &user), CAM_ERR_NOT_SUPPORTED);
    algo.m_nColorMode = 2;
    EXPECT_EQ(algo.StartAutoWhiteBalance(1, 1, fn, &user), CAM_ERR_NOT_SUPPORTED);
    algo.m_nColorMode = 3;
    algo.m_bAeRunning = 1;
    EXPECT_EQ(algo.StartAutoWhiteBalance(1, 1, fn, &user), CAM_ERR_BUSY);
    // After three refused calls neither the flags nor the callback have changed: a refusal must
    // not leave a half-armed run behind.
    EXPECT_EQ(algo.m_bAwbApply.load(), 0);
    EXPECT_EQ(algo.m_bAwbPending.load(), 0);
    EXPECT_EQ(algo.m_pfnAwbCallBack, nullptr);
    algo.m_bAeRunning = 0;
    EXPECT_EQ(algo.StartAutoWhiteBalance(1, 1, fn, &user), CAM_OK);
    EXPECT_EQ(algo.m_bAwbApply.load(), 1);
    EXPECT_EQ(algo.m_bAwbPending.load(), 1);
    EXPECT_EQ(algo.m_pAwbUser, &user);
}

TEST_F(WhiteBalance, OneMeasurementThenFramesFollowTheTables)
{
    // Red samples dark, so red is lifted.
    const uint32_t w = 8, h = 6;
    std::vector<uint8_t> frame(w * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            frame[y * w + x] = BayerColourAt(BAYER_RGGB, x, y) == BayerColour::Red ? 50 : 100;

    // Measure only: gains and tables change and are saved, the frame does not.
    ASSERT_EQ(algo.StartAutoWhiteBalance(0, 1, nullptr, nullptr), CAM_OK);
    std::vector<uint8_t> measured = frame;
    algo.WhiteBalanceStep(w, h, measured.data(), typeCode);
    EXPECT_EQ(measured, frame);
    EXPECT_EQ(algo.m_bAwbPending.load(), 0);
    EXPECT_EQ(algo.m_nGainR, 50u);
    EXPECT_EQ(algo.m_nGainG, 100u);
    EXPECT_EQ(algo.m_nGainB, 100u);
    EXPECT_EQ(Stored(L"AWB", L"RValue"), 50u);

    // Apply: red doubles, green stays, blue is held a little below.
    ASSERT_EQ(algo.StartAutoWhiteBalance(1, 0, nullptr, nullptr), CAM_OK);
    std::vector<uint8_t> applied = frame;
    algo.WhiteBalanceStep(w, h, applied.data(), typeCode);
    for (uint32_t i = 0; i < w * h; ++i) {
        const BayerColour c = BayerColourAt(BAYER_RGGB, i % w, i / w);
        EXPECT_EQ(applied[i], c == BayerColour::Red ? 100 : c == BayerColour::Green ? 100 : 94) << i;
    }
}

TEST_F(WhiteBalance, WindowIsHeldInsideTheFrameAndResetAfterUse)
{
    std::vector<uint8_t> frame(4 * 4, 200);
    // Windows are left, top, right, bottom, with the right and bottom edges excluded. The 2 x 2
    // cell holds two green samples, so its gain is 2 * 400 / 4 = 200. Taken literally, the last
    // window would cover a single red sample and give a green gain of 1, so 200 shows that the
    // whole frame was used.
    const struct {
        std::array<int32_t, 4> window;
        uint32_t gainG;
    } cases[] = {
        {{2, 2, 4, 4}, 200},     // inside: a 2 × 2 cell
        {{2, 2, 400, 900}, 200}, // reaches past the frame: counted inside only
        {{3, 3, 3, 3}, 1},       // zero area
        {{5, 5, 9, 9}, 1},       // wholly outside
        {{0, 0, 1, 1}, 200},     // a 0 means unset: the whole frame
    };
    for (const auto& c : cases) {
        // Set again for each case, because every measurement puts the window back to -1, even one
        // that counted no samples.
        std::copy(c.window.begin(), c.window.end(), algo.m_Window);
        algo.ComputeWhiteBalance(4, 4, frame.data(), algo.m_LutR, algo.m_LutG, algo.m_LutB, BAYER_RGGB, typeCode);
        EXPECT_EQ(algo.m_nGainG, c.gainG) << c.window[0] << "," << c.window[2];
        for (int32_t v : algo.m_Window)
            EXPECT_EQ(v, -1);
    }
    // A frame of zero area measures nothing and divides by nothing.
    algo.ComputeWhiteBalance(0, 0, frame.data(), algo.m_LutR, algo.m_LutG, algo.m_LutB, BAYER_RGGB, typeCode);
    EXPECT_EQ(algo.m_nGainR, 1u);
}

} // namespace

namespace {

// The frame has 17,640,000 samples, a quarter of them red, so 4 times the red sum is
// 4,498,200,000. Wrapped to 32 bits that would leave 203,232,704 and a gain of 11 instead of 255.
TEST_F(WhiteBalance, LargeFramesDoNotWrapTheSums)
{
    // 4200 × 4200 bright samples: 4 × ΣR passes 2^32.
    const uint32_t side = 4200;
    std::vector<uint8_t> frame(std::size_t(side) * side, 255);
    algo.ComputeWhiteBalance(side, side, frame.data(), algo.m_LutR, algo.m_LutG, algo.m_LutB, BAYER_GRBG, typeCode);
    EXPECT_EQ(algo.m_nGainR, 255u);
    EXPECT_EQ(algo.m_nGainG, 255u);
    EXPECT_EQ(algo.m_nGainB, 255u);
}

} // namespace
