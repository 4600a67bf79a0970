// The demosaic (every output format, every pattern, the grey selection)
// against the slow reference, byte for byte, on random frames.
#include <gtest/gtest.h>

#include "Reference.h"
#include "TestFrames.h"
#include "imaging/DemosaicKernels.h"
#include "imaging/ImageAlgorithm.h"

namespace {

using kt::Bytes;

struct Size {
    uint32_t w, h;
};

// Even sizes from the smallest accepted one up to sizes whose rows span
// several vector blocks with tails of every length.
const Size kSizes[] = {{4, 4},   {6, 4},   {4, 6},    {8, 8},   {18, 4},  {20, 6},
                       {34, 10}, {36, 12}, {50, 8},   {64, 6},  {66, 14}, {130, 10},
                       {162, 6}, {578, 8}, {642, 10}};

// Formats 0, 1 and 5 take three bytes per pixel, format 4 two, and all others one, so a 4 x 4
// frame needs 48, 32 or 16 bytes. The product is formed in size_t, not in 32 bits.
size_t OutBytes(uint32_t w, uint32_t h, uint32_t format)
{
    const size_t n = size_t(w) * h;
    switch (format) {
    case 0: case 1: case 5: return 3 * n;
    case 4: return 2 * n;
    default: return n;
    }
}

// colorMode and monoSmooth are set as fields of the algorithm object, while cameraMonoSmoothing
// travels as the last argument of each Demosaic call.
struct Mode {
    const char* name;
    int colorMode, monoSmooth, cameraMonoSmoothing;
};

const Mode kModes[] = {
    {"colour sensor", 0, 0, 0},
    {"mono sensor, plain copy", 1, 0, 1},
    {"mono sensor, smoothing allowed", 2, 1, 1},
    {"mono sensor, smoothing not allowed", 1, 1, 0},
};

TEST(Demosaic, EveryFormatPatternAndModeMatchesReference)
{
    // The seed restarts at 1 inside the lambda, so each kernel path sees the same sequence of
    // frames.
    kt::ForEveryPath([] {
        uint32_t seed = 1;
        for (const Size& s : kSizes)
            for (uint32_t pattern = 0; pattern <= 5; ++pattern)
                for (uint32_t format = 0; format <= 6; ++format)
                    for (const Mode& mode : kModes) {
                        // Only the first mode has colorMode 0, so formats other than 1 and 2 run
                        // once per size and pattern.
                        if (mode.colorMode != 0 && format != 1 && format != 2)
                            continue; // the mode only matters for grey output
                        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " pattern " << pattern
                                                        << " format " << format << " " << mode.name);
                        const Bytes raw = kt::RandomFrame(size_t(s.w) * s.h * (format == 4 ? 2 : 1), seed++);
                        // Both pictures start from the same random bytes, so formats and patterns
                        // that write nothing, or just part of the picture, can still be compared
                        // over the whole buffer.
                        const Bytes old = kt::RandomBytes(OutBytes(s.w, s.h, format), seed++);

                        CImageAlgorithm algo;
                        // Patterns 0 and 5 lie just outside the four layouts, so the dispatch is
                        // also compared where no layout matches.
                        algo.m_nDemosaicPattern = uint8_t(pattern);
                        algo.m_nColorMode = mode.colorMode;
                        algo.m_nMonoSmooth = mode.monoSmooth;

                        Bytes got = old;
                        algo.Demosaic(s.w, s.h, got.data(), raw.data(), format, mode.cameraMonoSmoothing ? 1 : 0);
                        Bytes want = old;
                        ref::Demosaic(s.w, s.h, want, raw, format,
                                      {pattern, mode.colorMode, mode.monoSmooth, mode.cameraMonoSmoothing});
                        const size_t row = format == 3 || format == 4 ? s.w : OutBytes(s.w, s.h, format) / s.h;
                        // A failed ASSERT leaves just the lambda: the rest of this path is
                        // skipped, but ForEveryPath goes on to the next one and restores the level
                        // at the end.
                        ASSERT_EQ("", kt::FirstDifference(want, got, row));
                    }
    });
}

// The pattern routines through their own entry points, also on frames that
// are all 0 or all 255.
TEST(Demosaic, ColourRoutinesMatchReferenceOnFlatAndRandomFrames)
{
    using Fn = void (*)(uint32_t, uint32_t, uint8_t*, const uint8_t*);
    // Slot 0 is a null filler so that the pattern number can index the table directly; the loop
    // below must therefore start at 1.
    const Fn routines[5] = {nullptr, tarvex::imaging::ColorFromBGGR, tarvex::imaging::ColorFromGBRG,
                            tarvex::imaging::ColorFromRGGB, tarvex::imaging::ColorFromGRBG};
    kt::ForEveryPath([&] {
        for (uint32_t pattern = 1; pattern <= 4; ++pattern)
            for (const Size& s : {Size{4, 4}, Size{40, 8}, Size{1922, 6}})
                for (int fill : {-1, 0, 255}) {
                    SCOPED_TRACE(testing::Message() << "pattern " << pattern << " " << s.w << "x" << s.h
                                                    << " fill " << fill);
                    // The seed depends on pattern and width alone, so the random case uses the
                    // same frame on every path. A fill of -1 keeps it, while 0 and 255 overwrite
                    // it.
                    Bytes raw = kt::RandomFrame(size_t(s.w) * s.h, pattern * 7 + s.w);
                    if (fill >= 0)
                        raw.assign(raw.size(), uint8_t(fill));
                    Bytes got(size_t(s.w) * s.h * 3, 0xCD);
                    routines[pattern](s.w, s.h, got.data(), raw.data());
                    ASSERT_EQ("", kt::FirstDifference(ref::Colour(pattern, s.w, s.h, raw), got, s.w * 3));
                }
    });
}

// Sizes the pattern loops cannot take are refused: nothing is written, and
// nothing outside the exact-size buffers is touched (the sanitizer build
// checks the reads).
TEST(Demosaic, OddOrTooSmallSizesWriteNothing)
{
    // Each size is odd or below 4 in at least one direction; 4 x 4 is the smallest accepted.
    const Size bad[] = {{0, 0}, {2, 2}, {2, 4}, {4, 2}, {3, 4}, {4, 3}, {5, 6}, {6, 5}, {1, 8}, {8, 1}};
    for (const Size& s : bad)
        for (uint32_t pattern = 1; pattern <= 4; ++pattern)
            for (uint32_t format : {0u, 1u, 2u}) {
                SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " pattern " << pattern << " format "
                                                << format);
                const Bytes raw = kt::RandomFrame(size_t(s.w) * s.h, 3);
                const Bytes old = kt::RandomBytes(OutBytes(s.w, s.h, format), 4);
                CImageAlgorithm algo;
                algo.m_nDemosaicPattern = uint8_t(pattern);
                algo.m_nColorMode = 0;
                Bytes got = old;
                algo.Demosaic(s.w, s.h, got.data(), raw.data(), format, 0);
                Bytes want = old;
                // Byte 3 belongs to the second pixel, so a row needs two pixels for this step. At
                // 2 x 4 a row has 6 bytes: byte 0 takes byte 3, byte 6 takes byte 9, and so on.
                if (format == 0 && s.w >= 2) // the first-byte step still runs
                    for (uint32_t y = 0; y < s.h; ++y)
                        want[size_t(y) * s.w * 3] = want[size_t(y) * s.w * 3 + 3];
                EXPECT_EQ(want, got);
            }
}

TEST(Demosaic, EdgeRowWritesLowerRowThenUpperRow)
{
    // upper G B = 10 20, lower R G = 30 41: m = (41 + 10) >> 1 = 25.
    const uint8_t upper[2] = {10, 20}, lower[2] = {30, 41};
    uint8_t out[12] = {};
    tarvex::imaging::DemosaicEdgeRow(2, out, lower, upper);
    // All four pixels share blue 20 and red 30. The green sites keep their own samples, 41 and 10,
    // and the other two pixels take the mean 25.
    const uint8_t want[12] = {20, 25, 30, 20, 41, 30, /* upper row */ 20, 10, 30, 20, 25, 30};
    EXPECT_EQ(Bytes(want, want + 12), Bytes(out, out + 12));
}

} // namespace
