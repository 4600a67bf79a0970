// Drawing DIBs into memory windows and real X11 windows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "DibPicture.h"
#include "XvfbServer.h"
#include "platform/Diagnostics.h"
#include "platform/DrawDib.h"
#include "platform/MemoryWindow.h"
#include "platform/X11Window.h"

using namespace tarvex::platform;
using tarvex::test::Dib;
using tarvex::test::MakeDib24;
using tarvex::test::PictureColour;

namespace {

constexpr uint32_t kBackground = 0xABCDEF;

struct Drawn {
    bool ok;
    std::vector<uint32_t> pixels;
};

// Draws the DIB into a fresh memory window of width x height.
Drawn DrawIntoMemory(int width, int height, const Dib& dib, Rect dest, Rect source)
{
    HWND window = CreateMemoryWindow(width, height, kBackground);
    HDC dc = GetDC(window);
    HDRAWDIB dd = DrawDibOpen();
    const bool ok = DrawDibDraw(dd, dc, dest.x, dest.y, dest.width, dest.height, &dib.info, dib.bits.data(),
                                source.x, source.y, source.width, source.height, kDdfBackgroundPal);
    DrawDibClose(dd);
    ReleaseDC(window, dc);
    Drawn drawn{ok, ReadMemoryWindow(window)};
    DestroyMemoryWindow(window);
    return drawn;
}

struct StretchCase {
    const char* name;
    int picWidth, picHeight;
    Rect source, dest;
    int winWidth, winHeight;
    // For each window pixel, row by row: the picture pixel expected there as
    // (x, y), or (-1, -1) for the background.
    std::vector<std::pair<int, int>> expected;
};

class StretchTest : public ::testing::TestWithParam<StretchCase> {};

TEST_P(StretchTest, DrawsNearestPictureColour)
{
    const StretchCase& c = GetParam();
    const Dib dib = MakeDib24(c.picWidth, c.picHeight);
    const Drawn drawn = DrawIntoMemory(c.winWidth, c.winHeight, dib, c.dest, c.source);
    ASSERT_TRUE(drawn.ok);
    ASSERT_EQ(drawn.pixels.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const auto [x, y] = c.expected[i];
        const uint32_t want = x < 0 ? kBackground : PictureColour(x, y);
        EXPECT_EQ(drawn.pixels[i], want) << "window pixel " << i % c.winWidth << "," << i / c.winWidth;
    }
}

constexpr std::pair<int, int> B{-1, -1};

INSTANTIATE_TEST_SUITE_P(
    Pictures, StretchTest,
    ::testing::Values(
        // 3 pixels wide: 9 bytes of pixels in a 12-byte row; bottom-up rows.
        StretchCase{"identity_padded_rows", 3, 2, {0, 0, 3, 2}, {0, 0, 3, 2}, 3, 2,
                    {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
        StretchCase{"double", 2, 2, {0, 0, 2, 2}, {0, 0, 4, 4}, 4, 4,
                    {{0, 0}, {0, 0}, {1, 0}, {1, 0},
                     {0, 0}, {0, 0}, {1, 0}, {1, 0},
                     {0, 1}, {0, 1}, {1, 1}, {1, 1},
                     {0, 1}, {0, 1}, {1, 1}, {1, 1}}},
        StretchCase{"halve", 4, 4, {0, 0, 4, 4}, {0, 0, 2, 2}, 2, 2, {{1, 1}, {3, 1}, {1, 3}, {3, 3}}},
        // Source rows count from the top of the picture, though the DIB is stored bottom row first.
        StretchCase{"source_part_offset_dest", 4, 3, {1, 2, 2, 1}, {1, 0, 2, 1}, 4, 2,
                    {B, {1, 2}, {2, 2}, B, B, B, B, B}},
        // Destination hanging over the top-left and bottom-right edges of the window.
        StretchCase{"clipped_top_left", 4, 4, {0, 0, 4, 4}, {-2, -2, 4, 4}, 3, 3,
                    {{2, 2}, {3, 2}, B, {2, 3}, {3, 3}, B, B, B, B}},
        StretchCase{"clipped_bottom_right", 4, 4, {0, 0, 4, 4}, {2, 1, 4, 4}, 3, 3,
                    {B, B, B, B, B, {0, 0}, B, B, {0, 1}}},
        // Source rectangle reaching outside the bitmap: nothing is read there.
        StretchCase{"source_outside_bitmap", 2, 2, {-1, 1, 3, 2}, {0, 0, 3, 2}, 3, 2,
                    {B, {0, 1}, {1, 1}, B, B, B}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DibDraw, UnstretchedRowsGiveEveryPixelWhateverTheWidthAndOffset)
{
    // Rows drawn without horizontal stretch go in runs of pixels, in steps
    // of several at once: widths around the step, offsets into the picture
    // and the window, and a source that leaves the bitmap must all give the
    // nearest-pixel picture, and nothing outside the destination.
    struct Case {
        int picWidth;
        Rect source, dest;
        int winWidth;
    } cases[] = {
        {1, {0, 0, 1, 2}, {0, 0, 1, 2}, 1},      {5, {0, 0, 5, 2}, {0, 0, 5, 2}, 5},
        {6, {0, 0, 6, 2}, {0, 0, 6, 2}, 6},      {7, {0, 0, 7, 2}, {0, 0, 7, 2}, 7},
        {37, {0, 0, 37, 2}, {0, 0, 37, 2}, 37},  {37, {5, 0, 29, 2}, {3, 0, 29, 2}, 40},
        {37, {0, 0, 37, 2}, {-4, 0, 37, 2}, 30}, {37, {0, 0, 37, 2}, {9, 0, 37, 2}, 30},
        {37, {-3, 0, 37, 2}, {0, 0, 37, 2}, 40}, {37, {4, 0, 37, 2}, {0, 0, 37, 2}, 40},
        {64, {1, 0, 63, 2}, {0, 0, 63, 2}, 64},   {9, {0, 0, 9, 2}, {0, 0, 9, 2}, 9},
        {10, {0, 0, 10, 2}, {0, 0, 10, 2}, 10},  {11, {0, 0, 11, 2}, {0, 0, 11, 2}, 11},
        {18, {0, 0, 18, 2}, {0, 0, 18, 2}, 18},  {19, {0, 0, 19, 2}, {0, 0, 19, 2}, 19},
        {53, {0, 0, 53, 2}, {7, 0, 53, 2}, 61},  {53, {2, 0, 51, 2}, {1, 0, 51, 2}, 59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picWidth << " wide, source x " << c.source.x << ", dest x "
                                        << c.dest.x);
        const Dib dib = MakeDib24(c.picWidth, 2);
        const Drawn drawn = DrawIntoMemory(c.winWidth, 2, dib, c.dest, c.source);
        ASSERT_TRUE(drawn.ok);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < c.winWidth; ++x) {
                const int sx = c.source.x + x - c.dest.x;
                const bool shown = x >= c.dest.x && x < c.dest.x + c.dest.width && sx >= 0 && sx < c.picWidth;
                const uint32_t want = shown ? PictureColour(sx, y) : kBackground;
                EXPECT_EQ(drawn.pixels[size_t(y) * size_t(c.winWidth) + size_t(x)], want) << x << "," << y;
            }
        }
    }
}

// Draws the DIB's rows one by one, in decoding order, as a decode hands
// them over; false when the drawing cannot be done so.
bool DrawRows(HDRAWDIB dd, HDC dc, const Dib& dib, Rect dest, Rect source, bool show = true)
{
    if (!DrawDibBeginRows(dd, dc, dest.x, dest.y, dest.width, dest.height, &dib.info, source.x, source.y,
                          source.width, source.height))
        return false;
    const int32_t width = dib.info.bmiHeader.biWidth;
    const int32_t height = dib.info.bmiHeader.biHeight;
    const uint32_t rowBytes = DibRowBytes(width, 24);
    for (int32_t y = 0; y < height; ++y)
        DrawDibRow(dd, uint32_t(y), dib.bits.data() + size_t(height - 1 - y) * rowBytes, uint32_t(width));
    return DrawDibEndRows(dd, show);
}

TEST(DibDraw, RowsDrawnAsTheyComeGiveWhatTheWholeDrawingGives)
{
    struct Case {
        const char* name;
        int picWidth, picHeight;
        Rect source, dest;
        int winWidth, winHeight;
        bool byRows; // false: a drawing that must be done whole
    } cases[] = {
        {"window of the picture's size", 37, 5, {0, 0, 37, 5}, {0, 0, 37, 5}, 37, 5, true},
        {"larger window, offset", 37, 5, {0, 0, 37, 5}, {3, 2, 37, 5}, 45, 9, true},
        {"hanging over the top left", 37, 5, {0, 0, 37, 5}, {-4, -2, 37, 5}, 30, 4, true},
        {"hanging over the bottom right", 37, 5, {0, 0, 37, 5}, {9, 3, 37, 5}, 30, 6, true},
        {"part of the picture", 20, 9, {3, 2, 11, 4}, {1, 1, 11, 4}, 16, 8, true},
        {"off the window", 8, 4, {0, 0, 8, 4}, {20, 0, 8, 4}, 10, 4, true},
        {"stretched", 8, 4, {0, 0, 8, 4}, {0, 0, 16, 8}, 16, 8, false},
        {"source outside the bitmap", 8, 4, {-1, 0, 8, 4}, {0, 0, 8, 4}, 10, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Dib dib = MakeDib24(c.picWidth, c.picHeight);
        const Drawn whole = DrawIntoMemory(c.winWidth, c.winHeight, dib, c.dest, c.source);
        ASSERT_TRUE(whole.ok);

        HWND window = CreateMemoryWindow(c.winWidth, c.winHeight, kBackground);
        HDC dc = GetDC(window);
        HDRAWDIB dd = DrawDibOpen();
        EXPECT_EQ(DrawRows(dd, dc, dib, c.dest, c.source), c.byRows);
        if (c.byRows) {
            EXPECT_EQ(ReadMemoryWindow(window), whole.pixels);
        }

        // A row of another width, or past the picture, is left alone, and
        // rows outside a drawing in progress go nowhere.
        const std::vector<uint8_t> white(size_t(c.picWidth + 1) * 3, 0xFF);
        if (c.byRows) {
            ASSERT_TRUE(DrawDibBeginRows(dd, dc, c.dest.x, c.dest.y, c.dest.width, c.dest.height, &dib.info,
                                         c.source.x, c.source.y, c.source.width, c.source.height));
            DrawDibRow(dd, 0, white.data(), uint32_t(c.picWidth + 1));
            DrawDibRow(dd, uint32_t(c.picHeight), white.data(), uint32_t(c.picWidth));
            EXPECT_FALSE(DrawDibBeginRows(dd, dc, c.dest.x, c.dest.y, c.dest.width, c.dest.height, &dib.info,
                                          c.source.x, c.source.y, c.source.width, c.source.height))
                << "one drawing at a time";
            EXPECT_FALSE(DrawDibEndRows(dd, false));
        }
        DrawDibRow(dd, 0, white.data(), uint32_t(c.picWidth));
        EXPECT_FALSE(DrawDibEndRows(dd, true)) << "nothing in progress";
        if (c.byRows) {
            EXPECT_EQ(ReadMemoryWindow(window), whole.pixels);
        }
        DrawDibClose(dd);
        ReleaseDC(window, dc);
        DestroyMemoryWindow(window);
    }
}

TEST(DibDraw, EightBitThroughPalette)
{
    Dib dib;
    auto& h = dib.info.bmiHeader;
    h.biSize = 40;
    h.biWidth = 5; // 5 bytes per row, padded to 8
    h.biHeight = 2;
    h.biPlanes = 1;
    h.biBitCount = 8;
    h.biClrUsed = 256;
    for (int i = 0; i < 256; ++i)
        dib.info.bmiColors[i] = RgbQuad{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 0x11, 0};
    // Bottom row first: memory row 0 is the picture's row 1.
    dib.bits = {10, 11, 12, 13, 14, 0, 0, 0, 1, 2, 3, 4, 255, 0, 0, 0};
    const Drawn drawn = DrawIntoMemory(5, 2, dib, {0, 0, 5, 2}, {0, 0, 5, 2});
    ASSERT_TRUE(drawn.ok);
    const int topRow[] = {1, 2, 3, 4, 255};
    const int bottomRow[] = {10, 11, 12, 13, 14};
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(drawn.pixels[x], 0x110000u | static_cast<uint32_t>(255 - topRow[x]) << 8 | topRow[x]);
        EXPECT_EQ(drawn.pixels[5 + x], 0x110000u | static_cast<uint32_t>(255 - bottomRow[x]) << 8 | bottomRow[x]);
    }
}

TEST(DibDraw, RefusesWhatItCannotDraw)
{
    Dib dib = MakeDib24(2, 2);
    dib.info.bmiHeader.biBitCount = 32;
    Drawn drawn = DrawIntoMemory(2, 2, dib, {0, 0, 2, 2}, {0, 0, 2, 2});
    EXPECT_FALSE(drawn.ok);
    EXPECT_EQ(drawn.pixels, std::vector<uint32_t>(4, kBackground));

    const Dib good = MakeDib24(2, 2);
    EXPECT_FALSE(DrawIntoMemory(2, 2, good, {0, 0, 0, 2}, {0, 0, 2, 2}).ok);
    EXPECT_FALSE(DrawIntoMemory(2, 2, good, {0, 0, 2, 2}, {0, 0, 2, -1}).ok);
    EXPECT_FALSE(DrawDibDraw(nullptr, nullptr, 0, 0, 1, 1, &good.info, good.bits.data(), 0, 0, 1, 1, 0));
}

TEST(MemoryWindowDc, RecordAndLifetime)
{
    EXPECT_EQ(GetDC(nullptr), nullptr);
    EXPECT_EQ(CreateMemoryWindow(0, 5), nullptr);

    HWND window = CreateMemoryWindow(7, 3, kBackground);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsMemoryWindowHandle(window));
    HDC dc = GetDC(window);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->kind, TARVEX_DC_MEMORY);
    EXPECT_EQ(dc->width, 7);
    EXPECT_EQ(dc->height, 3);
    EXPECT_EQ(dc->stride, 7);
    EXPECT_EQ(SetBkMode(dc, kTransparent), kOpaque);
    EXPECT_EQ(SetStretchBltMode(dc, kColorOnColor), kBlackOnWhite);

    // What a host draws through the record shows in the window.
    dc->pixels[2 * dc->stride + 6] = 0x123456;
    EXPECT_EQ(ReadMemoryWindow(window)[2 * 7 + 6], 0x123456u);

    // The window goes while the context is held: drawing stays harmless and
    // the handle gives no new context.
    DestroyMemoryWindow(window);
    EXPECT_TRUE(ReadMemoryWindow(window).empty());
    const Dib dib = MakeDib24(2, 2);
    HDRAWDIB dd = DrawDibOpen();
    EXPECT_TRUE(DrawDibDraw(dd, dc, 0, 0, 7, 3, &dib.info, dib.bits.data(), 0, 0, 2, 2, 0));
    DrawDibClose(dd);
    EXPECT_EQ(ReleaseDC(window, dc), 1);
    EXPECT_EQ(GetDC(window), nullptr);
}

// ---- X11, under a private Xvfb ----

std::vector<std::string> g_reported;

void CollectLine(const char* line, void*)
{
    g_reported.emplace_back(line);
}

class X11Draw : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server.running())
            GTEST_SKIP() << "Xvfb is not available: X11 drawing not tested";
        g_reported.clear();
        SetDiagnosticsSink(CollectLine, nullptr);
    }
    void TearDown() override { SetDiagnosticsSink(nullptr, nullptr); }

    // The handle the library takes for a host window.
    static HWND HandleOf(const tarvex::test::HostWindow& host)
    {
        return reinterpret_cast<HWND>(static_cast<uintptr_t>(host.window()));
    }

    static bool Reported(const std::string& part)
    {
        for (const auto& line : g_reported)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    tarvex::test::XvfbServer server;
};

// The transport a test's context uses: MIT-SHM (true) or plain XPutImage.
class X11DrawTransport : public X11Draw, public ::testing::WithParamInterface<bool> {
protected:
    HDC OpenContext(const tarvex::test::HostWindow& host)
    {
        if (!GetParam())
            setenv("TARVEX_NO_XSHM", "1", 1);
        HDC dc = GetDC(HandleOf(host));
        unsetenv("TARVEX_NO_XSHM");
        return dc;
    }
};

TEST_P(X11DrawTransport, PictureReadBackFromWindow)
{
    tarvex::test::HostWindow host(64, 48);
    ASSERT_NE(host.window(), 0u);
    HWND hwnd = HandleOf(host);
    HDC dc = OpenContext(host);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->kind, TARVEX_DC_X11);
    EXPECT_EQ(dc->window, host.window());
    EXPECT_NE(dc->display, nullptr);
    EXPECT_NE(dc->gc, nullptr);

    // A 4 x 3 picture doubled into (10, 5, 8, 6), and hanging over the right edge.
    const Dib dib = MakeDib24(4, 3);
    HDRAWDIB dd = DrawDibOpen();
    ASSERT_TRUE(DrawDibDraw(dd, dc, 10, 5, 8, 6, &dib.info, dib.bits.data(), 0, 0, 4, 3, 0));
    ASSERT_TRUE(DrawDibDraw(dd, dc, 60, 40, 8, 6, &dib.info, dib.bits.data(), 0, 0, 4, 3, 0));
    FlushDC(dc);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(host.Pixel(10 + x, 5 + y), PictureColour(x / 2, y / 2)) << x << "," << y;
    EXPECT_EQ(host.Pixel(9, 5), 0u);
    EXPECT_EQ(host.Pixel(18, 11), 0u);
    EXPECT_EQ(host.Pixel(63, 45), PictureColour(1, 2));

    // The host draws on top through the record, as a user-draw callback would.
    auto* display = static_cast<Display*>(dc->display);
    XSetForeground(display, static_cast<GC>(dc->gc), 0x00FF00);
    XFillRectangle(display, dc->window, static_cast<GC>(dc->gc), 0, 0, 2, 2);
    FlushDC(dc);
    EXPECT_EQ(host.Pixel(1, 1), 0x00FF00u);

    DrawDibClose(dd);
    ReleaseDC(hwnd, dc);
    EXPECT_TRUE(g_reported.empty());
}

TEST_P(X11DrawTransport, RowsDrawnAsTheyComeShowWhatTheWholeDrawingShows)
{
    tarvex::test::HostWindow host(64, 48);
    ASSERT_NE(host.window(), 0u);
    HWND hwnd = HandleOf(host);
    HDC dc = OpenContext(host);
    ASSERT_NE(dc, nullptr);
    HDRAWDIB dd = DrawDibOpen();

    // Frame after frame, as a camera draws them: each sent with the rows of
    // the next not written over it before the server has shown it.
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        const Dib dib = MakeDib24(37, 20, [frame](int x, int y) { return PictureColour(x, y) ^ uint32_t(frame); });
        ASSERT_TRUE(DrawRows(dd, dc, dib, {30, 4, 37, 20}, {0, 0, 37, 20}));
        FlushDC(dc);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 34; ++x) // the window ends at 64
                ASSERT_EQ(host.Pixel(30 + x, 4 + y), PictureColour(x, y) ^ uint32_t(frame)) << x << "," << y;
        EXPECT_EQ(host.Pixel(29, 4), 0u);
        EXPECT_EQ(host.Pixel(30, 24), 0u);
    }

    // A picture that did not decode whole is not sent.
    const Dib other = MakeDib24(37, 20, [](int, int) { return 0x00FF00u; });
    EXPECT_FALSE(DrawRows(dd, dc, other, {30, 4, 37, 20}, {0, 0, 37, 20}, false));
    FlushDC(dc);
    EXPECT_EQ(host.Pixel(30, 4), PictureColour(0, 0) ^ 2u);

    DrawDibClose(dd);
    ReleaseDC(hwnd, dc);
    EXPECT_TRUE(g_reported.empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, X11DrawTransport, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "shm" : "put_image"; });

TEST_F(X11Draw, SharedMemoryIsUsedWhereOffered)
{
    tarvex::test::HostWindow host(16, 16);
    auto window = X11Window::Open(host.window());
    ASSERT_TRUE(window);
    const Dib dib = MakeDib24(2, 2);
    std::vector<int32_t> columns;
    ASSERT_TRUE(window->Draw({0, 0, 16, 16}, dib.info, dib.bits.data(), {0, 0, 2, 2}, columns));
    EXPECT_TRUE(window->sharedMemory());
}

TEST_F(X11Draw, UnknownWindowGivesNoContext)
{
    tarvex::test::HostWindow host(8, 8); // a live connection, so the id below is surely unused
    EXPECT_EQ(GetDC(reinterpret_cast<HWND>(uintptr_t{0x1FFFFFF})), nullptr);
    EXPECT_TRUE(Reported("X11")) << "the bad window is reported";
    EXPECT_EQ(GetDC(reinterpret_cast<HWND>(uintptr_t{0x123456789AB})), nullptr);
}

TEST_F(X11Draw, DestroyedWindowDoesNotEndTheProcess)
{
    tarvex::test::HostWindow host(32, 32);
    HWND hwnd = HandleOf(host);
    HDC dc = GetDC(hwnd);
    ASSERT_NE(dc, nullptr);
    const Dib dib = MakeDib24(4, 4);
    HDRAWDIB dd = DrawDibOpen();
    ASSERT_TRUE(DrawDibDraw(dd, dc, 0, 0, 32, 32, &dib.info, dib.bits.data(), 0, 0, 4, 4, 0));

    host.Destroy();
    for (int i = 0; i < 5; ++i)
        DrawDibDraw(dd, dc, 0, 0, 32, 32, &dib.info, dib.bits.data(), 0, 0, 4, 4, 0);
    EXPECT_FALSE(DrawDibDraw(dd, dc, 0, 0, 32, 32, &dib.info, dib.bits.data(), 0, 0, 4, 4, 0));
    // The host draws through the record into the gone window: reported, not fatal.
    XFillRectangle(static_cast<Display*>(dc->display), dc->window, static_cast<GC>(dc->gc), 0, 0, 2, 2);
    XSync(static_cast<Display*>(dc->display), False);
    EXPECT_TRUE(Reported("X11"));
    DrawDibClose(dd);
    ReleaseDC(hwnd, dc);
}

TEST_F(X11Draw, LostServerDoesNotEndTheProcess)
{
#if defined(__SANITIZE_THREAD__)
    // Xlib's recovery from a lost connection releases the display lock once
    // more than it took it, which ThreadSanitizer reports inside libX11.
    GTEST_SKIP() << "lost X server not tested under ThreadSanitizer (libX11 unlocks its display lock twice)";
#endif
    HDC dc;
    HWND hwnd;
    {
        tarvex::test::HostWindow host(32, 32);
        hwnd = HandleOf(host);
        dc = GetDC(hwnd);
        ASSERT_NE(dc, nullptr);
    }
    server.Stop();
    const Dib dib = MakeDib24(4, 4);
    HDRAWDIB dd = DrawDibOpen();
    bool drew = true;
    for (int i = 0; i < 5 && drew; ++i)
        drew = DrawDibDraw(dd, dc, 0, 0, 32, 32, &dib.info, dib.bits.data(), 0, 0, 4, 4, 0);
    EXPECT_FALSE(drew);
    EXPECT_FALSE(DrawDibDraw(dd, dc, 0, 0, 32, 32, &dib.info, dib.bits.data(), 0, 0, 4, 4, 0));
    FlushDC(dc);
    EXPECT_TRUE(Reported("X11"));
    DrawDibClose(dd);
    ReleaseDC(hwnd, dc);
}

TEST_F(X11Draw, ReleasingAfterTheServerIsLostDoesNotHang)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "lost X server not tested under ThreadSanitizer (libX11 unlocks its display lock twice)";
#endif
    HDC dc;
    HWND hwnd;
    const Dib dib = MakeDib24(4, 4);
    HDRAWDIB dd = DrawDibOpen();
    {
        // One frame drawn while the window is there leaves a shared-memory
        // image attached to the connection.
        tarvex::test::HostWindow host(32, 32);
        hwnd = HandleOf(host);
        dc = GetDC(hwnd);
        ASSERT_NE(dc, nullptr);
        ASSERT_TRUE(DrawDibDraw(dd, dc, 0, 0, 32, 32, &dib.info, dib.bits.data(), 0, 0, 4, 4, 0));
        FlushDC(dc);
    }
    server.Stop();
    EXPECT_FALSE(DrawDibDraw(dd, dc, 0, 0, 32, 32, &dib.info, dib.bits.data(), 0, 0, 4, 4, 0));

    // What a camera does when live view stops: it must come back.
    std::promise<void> released;
    std::future<void> done = released.get_future();
    std::thread([&released, dd, hwnd, dc] {
        DrawDibClose(dd);
        ReleaseDC(hwnd, dc);
        released.set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "releasing the window's device context hangs on a lost server";
}

} // namespace
