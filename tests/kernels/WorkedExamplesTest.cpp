// The documented examples of the raw kernels, one table of small fixtures.
#include <algorithm>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "TestFrames.h"
#include "imaging/AutoExposureKernels.h"
#include "imaging/ChannelSwap.h"
#include "imaging/ImageAlgorithm.h"

namespace {

using kt::Bytes;

// Runs one demosaic in colour mode 0 and returns the picture. A caller that wants to see which
// bytes stay untouched passes its own prefilled buffer, which must be large enough for the format;
// otherwise the picture starts as zeros.
Bytes Demosaiced(uint32_t pattern, uint32_t format, uint32_t w, uint32_t h, const Bytes& raw, Bytes out = {})
{
    CImageAlgorithm algo;
    algo.m_nColorMode = 0;
    algo.m_nDemosaicPattern = uint8_t(pattern);
    if (out.empty())
        out.assign(size_t(w) * h * 3, 0);
    algo.Demosaic(w, h, out.data(), raw.data(), format, 0);
    return out;
}

// Turns raw coordinates, with y counted from the top, into the place of that pixel in the
// bottom-up picture. In an 8 x 8 frame pixel (0, 0) is at byte 7 * 8 * 3 = 168. y must be below h,
// or the unsigned subtraction wraps. The pointer is valid as long as the vector lives unchanged.
const uint8_t* Px(const Bytes& out, uint32_t w, uint32_t h, uint32_t x, uint32_t y)
{
    return &out[(size_t(h - 1 - y) * w + x) * 3];
}

// Builds one 2 x 2 mosaic cell for patterns 1 to 4, so that an example can name its samples by
// colour. For pattern 2 the row {1, 0, 3, 2} puts blue at index 1, the greens at 0 and 3 and red
// at 2, which reads G B / R G.
Bytes Cell(uint32_t pattern, int b, int g1, int g2, int r)
{
    // Two cells of 2 x 2: positions by the layout table.
    static const int kPos[5][4] = {{0}, {0, 1, 2, 3}, {1, 0, 3, 2}, {3, 1, 2, 0}, {2, 0, 3, 1}}; // B G1 G2 R
    Bytes raw(4);
    raw[kPos[pattern][0]] = uint8_t(b), raw[kPos[pattern][1]] = uint8_t(g1);
    raw[kPos[pattern][2]] = uint8_t(g2), raw[kPos[pattern][3]] = uint8_t(r);
    return raw;
}

// ColorFix works in place, so the frame is taken by value and the caller's copy stays available
// for comparison. The layout comes from m_nBayerPattern here, not from m_nDemosaicPattern, which
// the demosaic helper sets.
Bytes ColourFixed(uint32_t pattern, Bytes raw, uint32_t w, uint32_t h, int enhance = 1)
{
    CImageAlgorithm algo;
    algo.m_nBayerPattern = uint8_t(pattern);
    algo.m_bColorEnhance = enhance;
    algo.ColorFix(raw.data(), w, h);
    return raw;
}

struct Example {
    const char* name;
    std::function<void()> check;
};

// The checks capture nothing and make their own algorithm objects, so entries can be added,
// removed or reordered freely. Unless an entry sets m_nAeLevel, its exposure results rest on the
// default level being 1.
const Example kExamples[] = {
    // Auto exposure.
    {"AE level 1, lines 100, mean 99 -> 179", [] {
         CImageAlgorithm a;
         // The three means differ on purpose: the largest, 99, decides the result, and 10 and 20
         // have no say.
         EXPECT_EQ(179, a.ComputeAeLines(100, 99, 10, 20));
     }},
    {"AE level 1, lines 1000, mean 255 -> 625", [] { EXPECT_EQ(625, CImageAlgorithm().ComputeAeLines(1000, 0, 255, 0)); }},
    {"AE level 1, lines 7, mean 255 -> middle 160 * 7 / 256 = 4",
     [] { EXPECT_EQ(4, CImageAlgorithm().ComputeAeLines(7, 255, 255, 255)); }},
    {"AE level 1, lines 1, mean 255 -> 0 (the step doubles)", [] { EXPECT_EQ(0, CImageAlgorithm().ComputeAeLines(1, 0, 0, 255)); }},
    {"AE level 0 target 230..245, level 2 target 85..125", [] {
         CImageAlgorithm a;
         a.m_nAeLevel = 0;
         // -1 is the answer inside the target band, where no new line count is called for. Both
         // ends belong to the band, as 229 and 246 just outside it show.
         for (int m = 230; m <= 245; ++m)
             EXPECT_EQ(-1, a.ComputeAeLines(100, m, 0, 0));
         EXPECT_NE(-1, a.ComputeAeLines(100, 229, 0, 0));
         EXPECT_NE(-1, a.ComputeAeLines(100, 246, 0, 0));
         a.m_nAeLevel = 2;
         for (int m = 85; m <= 125; ++m)
             EXPECT_EQ(-1, a.ComputeAeLines(100, 0, m, 0));
     }},
    {"AE black area -> 179 x lines at level 1", [] { EXPECT_EQ(179 * 37, CImageAlgorithm().ComputeAeLines(37, 0, 0, 0)); }},
    {"AE measures 1920 x 1080 over columns 640..1279, rows 300..779, divided by 76801", [] {
         const uint32_t w = 1920, h = 1080;
         Bytes frame(size_t(w) * h, 255); // bright outside the area: not measured
         for (uint32_t y = 300; y < 780; ++y)
             std::fill_n(&frame[size_t(y) * w + 640], 640, uint8_t(200));
         // Four times -1 stands for an area that was not set, which makes the measurement choose
         // its own.
         const int32_t unset[4] = {-1, -1, -1, -1};
         const auto m = tarvex::imaging::MeasureAe(frame.data(), w, h, unset, 4);
         // The divisor is the number of cells plus one, so the mean comes out just under the
         // sample value: 15360000 / 76801 truncates to 199, not 200. An area one cell row too low
         // would take in 320 samples of 255 and give 200.
         EXPECT_EQ(15360000u / 76801, m.r); // 320 x 240 cells of 200
         EXPECT_EQ(m.r, m.g);
         EXPECT_EQ(m.r, m.b);
     }},
    {"AE measures a 320 x 240 frame whole", [] {
         Bytes frame(320 * 240, 100);
         const int32_t unset[4] = {-1, -1, -1, -1};
         // 160 x 120 cells of 100 sum to 1920000, and division by 19201 gives 99.
         EXPECT_EQ(1920000u / 19201, tarvex::imaging::MeasureAe(frame.data(), 320, 240, unset, 3).r);
         frame[239 * 320 + 318] = 0; // the last cell's red sample counts too
         EXPECT_EQ(1919900u / 19201, tarvex::imaging::MeasureAe(frame.data(), 320, 240, unset, 4).b);
     }},

    // Flips and rotations.
    {"FlipPlane on 1 2 3 / 4 5 6", [] {
         const Bytes src{1, 2, 3, 4, 5, 6};
         CImageAlgorithm a;
         const struct {
             uint32_t mode;
             Bytes want;
         } cases[] = {{1, {3, 2, 1, 6, 5, 4}}, {2, {4, 5, 6, 1, 2, 3}}, {3, {6, 5, 4, 3, 2, 1}},
                      {0, src},                 {4, src},                 {5, src},
                      {9, src}};
         for (const auto& c : cases) {
             // The output starts as zeros, which do not occur in the source, so the modes that
             // just copy cannot pass by writing nothing.
             Bytes out(6);
             a.FlipPlane(out.data(), src.data(), 3, 2, c.mode);
             EXPECT_EQ(c.want, out) << "mode " << c.mode;
         }
     }},
    {"RotateRight a b c / d e f -> c f / b e / a d; RotateLeft -> d a / e b / f c", [] {
         const Bytes src{'a', 'b', 'c', 'd', 'e', 'f'};
         Bytes right(6), left(6);
         CImageAlgorithm a;
         // The result is 2 wide and 3 high. RotateRight makes its first row from the last source
         // column read downwards, c f; RotateLeft makes it from the first column read upwards, d
         // a. The last argument counts bits per pixel, not bytes.
         a.RotateRight(right.data(), src.data(), 3, 2, 8);
         a.RotateLeft(left.data(), src.data(), 3, 2, 8);
         EXPECT_EQ((Bytes{'c', 'f', 'b', 'e', 'a', 'd'}), right);
         EXPECT_EQ((Bytes{'d', 'a', 'e', 'b', 'f', 'c'}), left);
     }},
    {"GrayToBgrFlip 10 20 / 30 40", [] {
         const Bytes src{10, 20, 30, 40};
         Bytes out(12);
         CImageAlgorithm().GrayToBgrFlip(2, 2, out.data(), src.data());
         EXPECT_EQ((Bytes{30, 30, 30, 40, 40, 40, 10, 10, 10, 20, 20, 20}), out);
     }},
    {"SwapRedBlue 1 2 3 -> 3 2 1", [] {
         Bytes px{1, 2, 3};
         SwapRedBlue(1, 1, px.data());
         EXPECT_EQ((Bytes{3, 2, 1}), px);
     }},

    // Demosaic.
    {"constant v: B = R = v, G = 2 (v >> 1); GBRG edge rows G = v", [] {
         for (uint32_t pattern = 1; pattern <= 4; ++pattern)
             for (int v : {0, 1, 100, 255}) {
                 const uint32_t w = 8, h = 8;
                 const Bytes out = Demosaiced(pattern, 0, w, h, Bytes(w * h, uint8_t(v)));
                 for (uint32_t y = 0; y < h; ++y)
                     for (uint32_t x = 0; x < w; ++x) {
                         const uint8_t* p = Px(out, w, h, x, y);
                         // Halving each green before adding loses the low bit, so 255 gives 127 +
                         // 127 = 254 and 1 gives 0. The two top and two bottom rows of pattern 2
                         // keep v itself.
                         const bool edgeRow = pattern == 2 && (y <= 1 || y >= h - 2);
                         EXPECT_EQ(v, p[0]);
                         EXPECT_EQ(edgeRow ? v : 2 * (v >> 1), p[1]) << "pattern " << pattern << " at " << x << "," << y;
                         EXPECT_EQ(v, p[2]);
                     }
             }
     }},
    {"pattern 0 or 5, format 0: only byte 0 of each row changes (to byte 3)", [] {
         const Bytes raw = kt::RandomBytes(64, 1), old = kt::RandomBytes(64 * 3, 2);
         for (uint32_t pattern : {0u, 5u}) {
             Bytes want = old;
             // A row is 24 bytes, and byte 3 is the blue of its second pixel. Nothing else may
             // differ from the prefilled buffer.
             for (int y = 0; y < 8; ++y)
                 want[y * 24] = want[y * 24 + 3];
             EXPECT_EQ(want, Demosaiced(pattern, 0, 8, 8, raw, old));
         }
     }},
    {"format 3 keeps rows top-down; format 2 writes them bottom-up", [] {
         CImageAlgorithm a;
         a.m_nColorMode = 1; // grey samples copied as they are
         const Bytes raw = kt::RandomBytes(16, 3);
         Bytes copy(16), grey(16);
         a.Demosaic(4, 4, copy.data(), raw.data(), 3, 0);
         a.Demosaic(4, 4, grey.data(), raw.data(), 2, 0);
         EXPECT_EQ(raw, copy);
         for (int y = 0; y < 4; ++y)
             for (int x = 0; x < 4; ++x)
                 EXPECT_EQ(raw[y * 4 + x], grey[(3 - y) * 4 + x]);
     }},
    {"RGGB: the first-byte step changes nothing; GRBG inner rows: pixel 0 takes column 2's blue", [] {
         const uint32_t w = 8, h = 8;
         const Bytes raw = kt::RandomBytes(w * h, 4);
         const Bytes rggb = Demosaiced(3, 0, w, h, raw);
         CImageAlgorithm a;
         Bytes plain(w * h * 3);
         // Calling the pattern routine directly leaves out the first-byte step. Equal pictures
         // mean that pixels 0 and 1 already share their blue in every row.
         a.ColorFromRGGB(w, h, plain.data(), raw.data());
         EXPECT_EQ(plain, rggb);
         const Bytes grbg = Demosaiced(4, 0, w, h, raw);
         // With h = 8 this visits rows 2 and 4. For row 2 the expected blue is raw[3 * 8 + 2],
         // copied to pixel 0 from its neighbour.
         for (uint32_t y = 2; y <= h - 3; y += 2) // even rows: blue sits in the next row, even columns
             EXPECT_EQ(raw[(y + 1) * w + 2], Px(grbg, w, h, 0, y)[0]) << "row " << y;
     }},
    {"GRBG and BGGR build column w - 2 from the window at w - 3; RGGB from w - 2", [] {
         const uint32_t w = 8, h = 8;
         const Bytes raw = kt::RandomBytes(w * h, 5);
         const Bytes grbg = Demosaiced(4, 0, w, h, raw), rggb = Demosaiced(3, 0, w, h, raw);
         // GRBG row 2 (G R / B G): window at column 5 starts on R: R = S(5, 2), B = S(6, 3).
         EXPECT_EQ(raw[2 * w + 5], Px(grbg, w, h, 6, 2)[2]);
         // Window 5 covers columns 5 and 6 of rows 2 and 3, so column 6 takes its red from the
         // left and its blue from below.
         EXPECT_EQ(raw[3 * w + 6], Px(grbg, w, h, 6, 2)[0]);
         // RGGB row 2 (R G / G B): both last columns from the window at 6.
         EXPECT_EQ(raw[2 * w + 6], Px(rggb, w, h, 6, 2)[2]);
         // All three bytes are compared, because two pixels built from one window must agree in
         // green too.
         EXPECT_EQ(0, std::memcmp(Px(rggb, w, h, 6, 2), Px(rggb, w, h, 7, 2), 3));
     }},

    // Grey.
    {"grey of constant v is 4 (v >> 2): 255 -> 252, 3 -> 0", [] {
         for (uint32_t pattern = 1; pattern <= 4; ++pattern)
             for (auto [v, want] : {std::pair{255, 252}, std::pair{3, 0}, std::pair{130, 128}}) {
                 // Each of the four samples is quartered before the sum, so the sum cannot
                 // overflow a byte, but a flat area loses v mod 4: 130 becomes 4 * 32 = 128.
                 CImageAlgorithm a;
                 a.m_nColorMode = 0;
                 a.m_nDemosaicPattern = uint8_t(pattern);
                 const Bytes raw(12 * 8, uint8_t(v));
                 Bytes out(12 * 8);
                 a.Demosaic(12, 8, out.data(), raw.data(), 2, 0);
                 EXPECT_EQ(Bytes(12 * 8, uint8_t(want)), out) << "pattern " << pattern << " v " << v;
             }
     }},
    {"grey: patterns 1 and 3 agree; the last raw rows are constant over each cell", [] {
         const uint32_t w = 10, h = 6;
         const Bytes raw = kt::RandomBytes(w * h, 6);
         Bytes p1(w * h), p3(w * h);
         CImageAlgorithm a;
         a.Gray8FromBGGR(w, h, p1.data(), raw.data());
         a.Gray8FromRGGB(w, h, p3.data(), raw.data());
         // The two layouts differ just by red and blue changing places, and the grey gives all
         // four samples of a cell the same weight.
         EXPECT_EQ(p1, p3);
         for (uint32_t x = 0; x < w; ++x) {
             // Memory rows 0 and 1 are raw rows 5 and 4, since the picture is stored bottom-up.
             EXPECT_EQ(p1[x], p1[w + x]);         // memory rows 0 and 1
             EXPECT_EQ(p1[x], p1[x - x % 2]);     // columns 2k and 2k + 1
         }
     }},

    {"grey: GBRG and GRBG differ from RGGB only at odd columns <= w - 3 of odd rows <= h - 3", [] {
         const uint32_t w = 12, h = 8;
         const Bytes raw = kt::RandomBytes(w * h, 9);
         CImageAlgorithm a;
         Bytes base(w * h), gbrg(w * h), grbg(w * h), grey24(w * h * 3);
         a.Gray8FromRGGB(w, h, base.data(), raw.data());
         a.Gray8FromGBRG(w, h, gbrg.data(), raw.data());
         a.Gray8FromGRBG(w, h, grbg.data(), raw.data());
         int differing = 0;
         for (uint32_t y = 0; y < h; ++y)
             for (uint32_t x = 0; x < w; ++x) {
                 const size_t i = size_t(h - 1 - y) * w + x;
                 // For 12 x 8 these are columns 1, 3, 5, 7, 9 of rows 1, 3, 5: 15 pixels in all.
                 const bool cross = y % 2 == 1 && y <= h - 3 && x % 2 == 1 && x <= w - 3;
                 if (!cross) {
                     EXPECT_EQ(base[i], gbrg[i]) << x << "," << y;
                     EXPECT_EQ(base[i], grbg[i]) << x << "," << y;
                 }
                 differing += base[i] != gbrg[i];
                 // The last two columns of odd rows repeat the even row above.
                 if (y % 2 == 1 && y <= h - 3 && x >= w - 2) {
                     // One row further in memory is one raw row higher, so i + w is the pixel
                     // directly above.
                     EXPECT_EQ(base[i + w], base[i]);
                 }
             }
         // Guards against an empty result: without it the test would also pass if GBRG gave the
         // same picture as RGGB everywhere.
         EXPECT_GT(differing, 0);
         a.Gray24FromGRBG(w, h, grey24.data(), raw.data());
         for (size_t i = 0; i < grbg.size(); ++i)
             ASSERT_EQ(Bytes(3, grbg[i]), Bytes(grey24.begin() + 3 * i, grey24.begin() + 3 * i + 3));
     }},

    // Colour fix.
    {"a grey cell is unchanged for every v", [] {
         for (int v = 0; v < 256; ++v)
             for (uint32_t pattern = 1; pattern <= 4; ++pattern)
                 EXPECT_EQ(Bytes(4, uint8_t(v)), ColourFixed(pattern, Bytes(4, uint8_t(v)), 2, 2)) << v;
     }},
    {"BGGR B 200 G 100 100 R 100 -> B 175, G 70 70, R 108", [] {
         // A 2 x 2 frame is exactly one cell, so the result depends on these four samples alone,
         // with no neighbours involved.
         EXPECT_EQ(Cell(1, 175, 70, 70, 108), ColourFixed(1, Cell(1, 200, 100, 100, 100), 2, 2));
     }},
    {"BGGR B 255 G 0 0 R 0 -> B 178, G 0 0, R 21", [] {
         EXPECT_EQ(Cell(1, 178, 0, 0, 21), ColourFixed(1, Cell(1, 255, 0, 0, 0), 2, 2));
     }},
    {"B 0 G 0 R 255: R stays 255, B stays 0 (every layout)", [] {
         for (uint32_t pattern = 1; pattern <= 4; ++pattern) {
             const Bytes out = ColourFixed(pattern, Cell(pattern, 0, 0, 0, 255), 2, 2);
             EXPECT_EQ(Cell(pattern, 0, 0, 0, 255), out) << "pattern " << pattern;
         }
     }},
    {"table step alone: samples only looked up", [] {
         CImageAlgorithm a;
         a.m_nBayerPattern = 1;
         a.m_bLutEnable = 1;
         for (int i = 0; i < 256; ++i)
             a.m_ColorFixLut[i] = 0x100 + 255 - i; // low byte: 255 - i
         Bytes raw = Cell(1, 200, 100, 100, 100);
         a.ColorFix(raw.data(), 2, 2);
         EXPECT_EQ(Cell(1, 55, 155, 155, 155), raw);
     }},
    {"9 x 7 frame keeps its last column and last row", [] {
         const Bytes raw = kt::RandomBytes(63, 7);
         // The fix works on whole 2 x 2 cells. A 9 x 7 frame holds 4 x 3 of them, which leaves
         // column 8 and row 6 outside.
         const Bytes out = ColourFixed(1, raw, 9, 7);
         for (int y = 0; y < 7; ++y)
             EXPECT_EQ(raw[y * 9 + 8], out[y * 9 + 8]);
         for (int x = 0; x < 9; ++x)
             EXPECT_EQ(raw[6 * 9 + x], out[6 * 9 + x]);
         // Without this check a ColorFix that did nothing would pass the two loops above.
         EXPECT_NE(raw, out);
     }},

    // Smoothing and the plane filter.
    {"smoothing a constant v gives v in every depth", [] {
         CImageAlgorithm a;
         for (uint32_t bits : {8u, 24u}) {
             Bytes out(6 * 5 * (bits / 8));
             // The input is 30 single bytes for both depths; just the output grows to 90 at 24
             // bits. The temporary vector lives until the call has returned, so its pointer stays
             // valid for the kernel.
             a.SmoothMono(6, 5, out.data(), Bytes(30, 77).data(), bits);
             EXPECT_EQ(Bytes(out.size(), 77), out) << bits;
         }
         // The 10-bit samples are little-endian 16-bit values, low byte first: 0x03E7 is 999,
         // close to the 10-bit maximum of 1023. The output starts as zeros, so it has to be
         // written to match.
         Bytes raw10(60), out10(60);
         for (size_t i = 0; i < 60; i += 2)
             raw10[i] = 0xE7, raw10[i + 1] = 0x03; // 999
         a.SmoothMono(6, 5, out10.data(), raw10.data(), 10);
         EXPECT_EQ(raw10, out10);
     }},
    {"smoothing 8 bits: memory rows 0, 1 and 3 equal; last column = column w - 3", [] {
         const uint32_t w = 7, h = 6;
         const Bytes raw = kt::RandomBytes(w * h, 8);
         Bytes out(w * h);
         CImageAlgorithm().SmoothMono(w, h, out.data(), raw.data(), 8);
         for (uint32_t x = 0; x < w; ++x) {
             // Row 3 is the source for both comparisons; row 2 is left out because it is not part
             // of this rule.
             EXPECT_EQ(out[3 * w + x], out[w + x]);
             EXPECT_EQ(out[3 * w + x], out[x]);
         }
         // In a row of 7 the last byte, column 6, must equal column 4, and this holds for every
         // row, including the repeated ones.
         for (uint32_t row = 0; row < h; ++row)
             EXPECT_EQ(out[row * w + w - 3], out[row * w + w - 1]);
     }},
};

TEST(WorkedExamples, Table)
{
    for (const Example& e : kExamples) {
        // The whole table is a single test, so the trace is what tells which example failed. A
        // failed check, even an ASSERT, ends at most its own lambda, and the remaining examples
        // still run.
        SCOPED_TRACE(e.name);
        e.check();
    }
}

} // namespace
