// Frame delivery and drawing of the camera base class, into memory windows.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CameraFixture.h"
#include "platform/DrawDib.h"
#include "platform/Event.h"
#include "platform/MemoryWindow.h"

using namespace tarvex::platform;
using tarvex::test::DisplayCamera;

namespace {

// The colour of the display buffer's pixel at column x, memory row y:
// distinct for every pixel of a picture up to 4096 x 4096.
uint32_t MemoryColour(int x, int y)
{
    // The masks keep each coordinate to 12 bits, so the value fits the three bytes of a pixel: x =
    // 3, y = 1 gives 0x001003. Past 4095 the colours would repeat.
    return (static_cast<uint32_t>(y & 0xFFF) << 12) | static_cast<uint32_t>(x & 0xFFF);
}

// Fills a packed 24-bit BGR buffer, width pixels per row, with MemoryColour.
void FillPicture(uint8_t* buffer, int width, int height)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows follow each other without padding: at width 3 a row takes 9 bytes, not the 12
            // of a DIB padded to 4 bytes. The low byte goes first, which is blue.
            const uint32_t c = MemoryColour(x, y);
            uint8_t* p = buffer + (static_cast<size_t>(y) * width + x) * 3;
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c >> 16);
        }
}

// Packs a region into one value so that a single EXPECT_EQ compares all four numbers.
std::array<uint32_t, 4> Region(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    return {x, y, w, h};
}

// Reverses FillPicture for one pixel. The width must be that of the buffer being read, so a crop
// needs the crop's width and not the picture's.
uint32_t PixelAt(const uint8_t* buffer, int width, int x, int y)
{
    const uint8_t* p = buffer + (static_cast<size_t>(y) * width + x) * 3;
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// Holds what RecordFrame saw last. The pixels are copied because ShowFrame refills the camera's
// buffers for the next frame.
struct Delivery {
    int calls = 0;
    std::vector<uint8_t> image;
    FrameInfo info{};
    uint8_t* pointer = nullptr;
    void* user = nullptr;
    // Written into the crop by the callback, when set.
    bool paint = false;
};

void RecordFrame(uint8_t* image, FrameInfo* info, void* user)
{
    auto* d = static_cast<Delivery*>(user);
    ++d->calls;
    d->info = *info;
    d->pointer = image;
    d->user = user;
    // The copy is taken before any painting, so it holds the pixels as delivered. A 3 x 2 crop at
    // 24 bits gives 3 * 2 * 24 / 8 = 18 bytes.
    d->image.assign(image, image + static_cast<size_t>(info->width) * info->height * info->bitsPerPixel / 8);
    if (d->paint) {
        // First pixel of the crop becomes white.
        image[0] = image[1] = image[2] = 0xFF;
    }
}

// Drives the drawing code without a receive thread: a test fills the camera's buffers itself and
// calls DisplayFrame on its own thread, so callbacks and window pixels can be checked as soon as
// the call returns.
class CameraDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        camera = std::make_unique<DisplayCamera>();
        ASSERT_EQ(camera->AllocBuffers(), CAM_OK);
        // Starts with no window, so nothing is drawn until a test passes one to SetNewHwnd or
        // InitDisplay.
        ASSERT_EQ(camera->InitDisplay(nullptr), CAM_OK);
    }
    void TearDown() override
    {
        // The camera goes before the windows, because it may still refer to the last window it was
        // given.
        if (camera)
            camera->Close();
        camera.reset();
        for (HWND w : windows)
            DestroyMemoryWindow(w);
    }

    HWND NewWindow(int width, int height)
    {
        // The background marks pixels that were not drawn. It equals MemoryColour(515, 16), so a
        // picture of fewer than 516 columns cannot contain it.
        HWND w = CreateMemoryWindow(width, height, 0x010203);
        windows.push_back(w);
        return w;
    }

    // Puts a W x H picture of MemoryColour into the display buffer and its
    // top-row-first copy into the copy buffer, and shows it.
    void ShowFrame(int width, int height, timeval time = {7, 250})
    {
        FillPicture(camera->DisplayBuffer(), width, height);
        FillPicture(camera->CopyBuffer(), width, height);
        // The frame lock is held around DisplayFrame here, as around the direct DisplayFrame and
        // SetupDisplay calls in the tests below. It is recursive, so camera code may take it again
        // on this thread.
        std::lock_guard lock(camera->FrameLock());
        camera->DisplayFrame(camera->DisplayBuffer(), static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                             time, camera->CopyBuffer());
    }

    std::unique_ptr<DisplayCamera> camera;
    std::vector<HWND> windows;
};

TEST_F(CameraDisplay, DrawsThePictureStretchedIntoTheDestination)
{
    // The image size comes before the window, because SetNewHwnd builds the bitmap header from the
    // size current at that moment.
    camera->SetImage(192, 108, 24);
    HWND window = NewWindow(120, 80);
    ASSERT_EQ(camera->SetNewHwnd(window), CAM_OK);
    ASSERT_EQ(camera->SetVideoWindowPos(10, 5, 96, 54), CAM_OK);
    ShowFrame(192, 108);

    // At the far corner, i = 95 and j = 53 give column 191 and memory row 107 - 107 = 0.
    const std::vector<uint32_t> pixels = ReadMemoryWindow(window);
    // Halved: window pixel (10 + i, 5 + j) shows picture column 2i + 1 and
    // picture row 2j + 1 from the top, memory row 107 - (2j + 1).
    for (int j = 0; j < 54; ++j)
        for (int i = 0; i < 96; ++i)
            ASSERT_EQ(pixels[static_cast<size_t>(5 + j) * 120 + 10 + i], MemoryColour(2 * i + 1, 107 - (2 * j + 1)))
                << i << "," << j;
    // Pixel (10, 4) lies just above the destination, and (106, 59) just past its bottom-right
    // corner, since 10 + 96 = 106 and 5 + 54 = 59.
    EXPECT_EQ(pixels[static_cast<size_t>(4) * 120 + 10], 0x010203u) << "nothing outside the destination";
    EXPECT_EQ(pixels[static_cast<size_t>(59) * 120 + 106], 0x010203u);
}

// The expected result for one rotation mode. The crop counts rows from the bottom of the picture
// and the drawn source from the top, so srcY = buffer height - cropY - cropHeight; for mode 0 that
// is 4 - 0 - 2 = 2.
struct OrientationCase {
    int rotation;
    // Crop handed to the callback: origin in the buffer (memory rows) and size.
    int cropX, cropY, cropWidth, cropHeight;
    // Drawn source rectangle, in bitmap coordinates (top of picture at 0).
    int srcX, srcY, srcWidth, srcHeight;
};

class RegionOrientation : public CameraDisplay, public ::testing::WithParamInterface<OrientationCase> {};

// Image 8 x 4 (buffer 4 x 8 when quarter-turned), region (1, 0, 3, 2).
TEST_P(RegionOrientation, CropAndDrawnSourceFollowTheOrientation)
{
    const OrientationCase c = GetParam();
    const int W = 8, H = 4;
    // Only modes 4 and 5 swap the sides of the buffer. Mode 9 is expected to behave like mode 0.
    const bool turned = c.rotation == 4 || c.rotation == 5;
    const int bufferWidth = turned ? H : W, bufferHeight = turned ? W : H;
    camera->SetImage(W, H, 24);
    // The rotation is set before the window, because the header takes its swapped width and height
    // in SetNewHwnd.
    camera->SetRotation(c.rotation);
    // The window, the destination and the drawn source have the same size, so no scaling blurs
    // which source pixel lands where.
    HWND window = NewWindow(c.srcWidth, c.srcHeight);
    ASSERT_EQ(camera->SetNewHwnd(window), CAM_OK);
    ASSERT_EQ(camera->SetVideoWindowPos(0, 0, c.srcWidth, c.srcHeight), CAM_OK);
    ASSERT_EQ(camera->SetMCResolution(1, 0, 3, 2), CAM_OK);
    ASSERT_EQ(camera->MCResolutionShow(1), CAM_OK);
    Delivery d;
    camera->SetFrameCallBack(RecordFrame, &d);
    camera->SetReceiving(true);

    // The buffer is filled at its turned size, while DisplayFrame below gets the unturned 8 x 4.
    // ShowFrame uses one size for both, so it can't serve here. The copy buffer needs no picture,
    // as the crop comes from the display buffer.
    FillPicture(camera->DisplayBuffer(), bufferWidth, bufferHeight);
    {
        std::lock_guard lock(camera->FrameLock());
        camera->DisplayFrame(camera->DisplayBuffer(), W, H, timeval{1, 2}, camera->CopyBuffer());
    }

    ASSERT_EQ(d.calls, 1);
    EXPECT_EQ(d.info.width, static_cast<uint32_t>(c.cropWidth));
    EXPECT_EQ(d.info.height, static_cast<uint32_t>(c.cropHeight));
    for (int r = 0; r < c.cropHeight; ++r)
        for (int x = 0; x < c.cropWidth; ++x)
            EXPECT_EQ(PixelAt(d.image.data(), c.cropWidth, x, r), MemoryColour(c.cropX + x, c.cropY + r));

    // The source row is counted from the top and turned into a memory row: in mode 0 window pixel
    // (0, 0) shows column 1 and memory row 4 - 1 - 2 = 1.
    const std::vector<uint32_t> pixels = ReadMemoryWindow(window);
    for (int j = 0; j < c.srcHeight; ++j)
        for (int i = 0; i < c.srcWidth; ++i)
            EXPECT_EQ(pixels[static_cast<size_t>(j) * c.srcWidth + i],
                      MemoryColour(c.srcX + i, bufferHeight - 1 - (c.srcY + j)))
                << "rotation " << c.rotation << " at " << i << "," << j;
}

// Mode 1 mirrors columns, so x becomes 8 - 1 - 3 = 4; mode 2 flips rows, so the crop's y becomes 4
// - 0 - 2 = 2; mode 3 does both. In mode 4 the region's y sets the column, 4 - 0 - 2 = 2, and in
// mode 5 its x sets the row, 8 - 1 - 3 = 4.
INSTANTIATE_TEST_SUITE_P(AllModes, RegionOrientation,
                         ::testing::Values(OrientationCase{0, 1, 0, 3, 2, 1, 2, 3, 2},
                                           OrientationCase{1, 4, 0, 3, 2, 4, 2, 3, 2},
                                           OrientationCase{2, 1, 2, 3, 2, 1, 0, 3, 2},
                                           OrientationCase{3, 4, 2, 3, 2, 4, 0, 3, 2},
                                           OrientationCase{4, 2, 1, 2, 3, 2, 4, 2, 3},
                                           OrientationCase{5, 0, 4, 2, 3, 0, 1, 2, 3},
                                           OrientationCase{9, 1, 0, 3, 2, 1, 2, 3, 2}),
                         [](const auto& info) { return "rotation" + std::to_string(info.param.rotation); });

TEST_F(CameraDisplay, WholeFrameCallbackGetsTheCopyAndFrameInfo)
{
    camera->SetImage(16, 8, 24);
    Delivery d;
    camera->SetFrameCallBack(RecordFrame, &d);

    ShowFrame(16, 8);
    EXPECT_EQ(d.calls, 0) << "no delivery while the receive thread's flag is clear";

    camera->SetReceiving(true);
    ShowFrame(16, 8, timeval{1234, 567890});
    ASSERT_EQ(d.calls, 1);
    // The callback gets the copy buffer itself, so what it writes there stays there.
    EXPECT_EQ(d.pointer, camera->CopyBuffer());
    EXPECT_EQ(d.user, &d);
    EXPECT_EQ(d.info.width, 16u);
    EXPECT_EQ(d.info.height, 8u);
    EXPECT_EQ(d.info.bitsPerPixel, 24u);
    EXPECT_EQ(d.info.timeSec, 1234);
    EXPECT_EQ(d.info.timeUsec, 567890);

    // The region (100, 50, 320, 240) on a 640 x 480 picture: a 320 x 240 crop
    // whose first row is memory row 50 of the display buffer.
    camera->SetImage(640, 480, 24);
    ASSERT_EQ(camera->SetMCResolution(100, 50, 320, 240), CAM_OK);
    ASSERT_EQ(camera->MCResolutionShow(1), CAM_OK);
    ShowFrame(640, 480);
    ASSERT_EQ(d.calls, 2);
    // With the region on, the pointer changes to the region buffer.
    EXPECT_EQ(d.pointer, camera->RoiBuffer());
    EXPECT_EQ(d.info.width, 320u);
    EXPECT_EQ(d.info.height, 240u);
    EXPECT_EQ(PixelAt(d.image.data(), 320, 0, 0), MemoryColour(100, 50));
    // The crop's last pixel is column 100 + 319 = 419 and memory row 50 + 239 = 289.
    EXPECT_EQ(PixelAt(d.image.data(), 320, 319, 239), MemoryColour(419, 289));
}

TEST_F(CameraDisplay, CropChangedByTheCallbackIsDrawn)
{
    camera->SetImage(8, 6, 24);
    HWND window = NewWindow(8, 6);
    ASSERT_EQ(camera->SetNewHwnd(window), CAM_OK);
    // The destination has the region's size, so each crop pixel maps to one window pixel.
    ASSERT_EQ(camera->SetVideoWindowPos(0, 0, 3, 2), CAM_OK);
    ASSERT_EQ(camera->SetMCResolution(2, 1, 3, 2), CAM_OK);
    ASSERT_EQ(camera->MCResolutionShow(1), CAM_OK);
    Delivery d;
    d.paint = true;
    camera->SetFrameCallBack(RecordFrame, &d);
    camera->SetReceiving(true);
    ShowFrame(8, 6);

    ASSERT_EQ(d.calls, 1);
    // The crop's first pixel is memory (2, 1): pasted back white into the
    // display buffer, and drawn at the bottom-left of the 3 x 2 destination.
    EXPECT_EQ(PixelAt(camera->DisplayBuffer(), 8, 2, 1), 0xFFFFFFu);
    // The neighbour keeps its colour, so only the painted pixel differs after the paste.
    EXPECT_EQ(PixelAt(camera->DisplayBuffer(), 8, 3, 1), MemoryColour(3, 1));
    const std::vector<uint32_t> pixels = ReadMemoryWindow(window);
    EXPECT_EQ(pixels[1 * 8 + 0], 0xFFFFFFu);
    EXPECT_EQ(pixels[1 * 8 + 1], MemoryColour(3, 1));
    // The crop's second row, memory row 2, is drawn at the top.
    EXPECT_EQ(pixels[0 * 8 + 0], MemoryColour(2, 2));

    // With the region off, changing the whole-frame copy changes nothing drawn.
    ASSERT_EQ(camera->MCResolutionShow(0), CAM_OK);
    ASSERT_EQ(camera->SetVideoWindowPos(0, 0, 8, 6), CAM_OK);
    // Refilling the display buffer also removes the white pixel pasted by the first frame.
    ShowFrame(8, 6);
    EXPECT_EQ(d.pointer, camera->CopyBuffer());
    EXPECT_EQ(PixelAt(camera->CopyBuffer(), 8, 0, 0), 0xFFFFFFu);
    // Window row 5 is the bottom one and shows memory row 0, the pixel that the callback turned
    // white in the copy only.
    EXPECT_EQ(ReadMemoryWindow(window)[5 * 8 + 0], MemoryColour(0, 0));
}

// The -1 differs from the 0 the test expects, so a callback that never wrote the field would show.
struct UserDrawSeen {
    int calls = 0;
    int reserved = -1;
    uint32_t pixelUnder = 0;
    TarvexDC record{};
};

void UserDraw(HDC dc, int reserved, void* user)
{
    auto* seen = static_cast<UserDrawSeen*>(user);
    ++seen->calls;
    seen->reserved = reserved;
    seen->record = *dc;
    // The pixel is read before it is overwritten, which proves that the frame was already there
    // when the callback ran.
    seen->pixelUnder = dc->pixels[0];
    dc->pixels[0] = 0xFF00FF; // drawn on top of the frame
}

TEST_F(CameraDisplay, UserDrawCallbackRunsAfterDrawing)
{
    camera->SetImage(4, 4, 24);
    UserDrawSeen seen;
    camera->SetUserDrawCallBack(UserDraw, &seen);
    ShowFrame(4, 4);
    EXPECT_EQ(seen.calls, 0) << "no window, no user drawing";

    HWND window = NewWindow(4, 4);
    ASSERT_EQ(camera->SetNewHwnd(window), CAM_OK);
    camera->SetVideoWindowPos(0, 0, 4, 4);
    ShowFrame(4, 4);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.reserved, 0);
    EXPECT_EQ(seen.record.kind, TARVEX_DC_MEMORY);
    // The window's top-left pixel shows the last memory row, 4 - 1 = 3.
    EXPECT_EQ(seen.pixelUnder, MemoryColour(0, 3)) << "the frame is drawn before the callback";
    EXPECT_EQ(ReadMemoryWindow(window)[0], 0xFF00FFu);

    // A null window turns the display off; a window again turns it back on.
    ASSERT_EQ(camera->SetNewHwnd(nullptr), CAM_OK);
    ShowFrame(4, 4);
    EXPECT_EQ(seen.calls, 1);
    HWND other = NewWindow(4, 4);
    ASSERT_EQ(camera->SetNewHwnd(other), CAM_OK);
    ShowFrame(4, 4);
    EXPECT_EQ(seen.calls, 2);
    // Index 5 is column 1, row 1 of a window 4 wide, which shows memory row 4 - 1 - 1 = 2.
    EXPECT_EQ(ReadMemoryWindow(other)[5], MemoryColour(1, 2));
}

TEST_F(CameraDisplay, SetupDisplayWritesTheBitmapHeader)
{
    HWND window = NewWindow(8, 8);
    camera->SetImage(1920, 1080, 24);
    ASSERT_EQ(camera->SetNewHwnd(window), CAM_OK);
    // The reference is taken once, and the later checks read through it, so they rely on
    // SetNewHwnd rewriting the same header in place.
    const BitmapInfo& info = *camera->Bitmap();
    EXPECT_EQ(info.bmiHeader.biSize, 40u);
    EXPECT_EQ(info.bmiHeader.biWidth, 1920);
    EXPECT_EQ(info.bmiHeader.biHeight, 1080);
    EXPECT_EQ(info.bmiHeader.biBitCount, 24);
    // 1920 * 1080 * 3 bytes.
    EXPECT_EQ(info.bmiHeader.biSizeImage, 6220800u);
    EXPECT_EQ(info.bmiHeader.biClrUsed, 0u);
    // The colour table is a grey ramp in which entry i holds i, in the reserved byte too.
    EXPECT_EQ(info.bmiColors[200].rgbRed, 200);
    EXPECT_EQ(info.bmiColors[200].rgbReserved, 200);

    camera->SetImage(1920, 1080, 8);
    ASSERT_EQ(camera->SetNewHwnd(window), CAM_OK);
    EXPECT_EQ(info.bmiHeader.biBitCount, 8);
    // At 8 bits the pixels index the colour table, so all 256 entries count as used.
    EXPECT_EQ(info.bmiHeader.biClrUsed, 256u);
    EXPECT_EQ(info.bmiHeader.biClrImportant, 256u);

    camera->SetImage(1920, 1080, 24);
    camera->SetRotation(4);
    ASSERT_EQ(camera->SetNewHwnd(window), CAM_OK);
    EXPECT_EQ(info.bmiHeader.biWidth, 1080);
    EXPECT_EQ(info.bmiHeader.biHeight, 1920);
}

TEST_F(CameraDisplay, RegionSurvivesANewSizeOnlyWhenItFits)
{
    HWND window = NewWindow(8, 8);
    camera->SetImage(192, 108, 24);
    ASSERT_EQ(camera->SetNewHwnd(window), CAM_OK);
    camera->SetImage(1920, 1080, 24);
    // Accepted because the image size was raised first; the region would not fit in 192 x 108.
    ASSERT_EQ(camera->SetMCResolution(100, 100, 200, 200), CAM_OK);

    uint32_t x, y, w, h;
    {
        std::lock_guard lock(camera->FrameLock());
        camera->SetupDisplay(1920, 1080, 24, window);
    }
    camera->GetMCResolution(&x, &y, &w, &h);
    EXPECT_EQ(Region(x, y, w, h), Region(100, 100, 200, 200));

    // The picture shrinks: the region is judged against the new size.
    {
        std::lock_guard lock(camera->FrameLock());
        camera->SetupDisplay(192, 108, 24, window);
    }
    camera->GetMCResolution(&x, &y, &w, &h);
    // The old region ends at 100 + 200 = 300, beyond both 192 and 108, so it falls back to the
    // whole picture.
    EXPECT_EQ(Region(x, y, w, h), Region(0, 0, 192, 108));

    // Without a window the region is the whole new image.
    camera->SetImage(1920, 1080, 24);
    ASSERT_EQ(camera->SetMCResolution(10, 10, 20, 20), CAM_OK);
    {
        std::lock_guard lock(camera->FrameLock());
        // The region (10, 10, 20, 20) would fit in 640 x 480, so the reset comes from the null
        // window and not from the size.
        camera->SetupDisplay(640, 480, 24, nullptr);
    }
    camera->GetMCResolution(&x, &y, &w, &h);
    EXPECT_EQ(Region(x, y, w, h), Region(0, 0, 640, 480));
}

TEST_F(CameraDisplay, DestinationStaysWhenThePictureGrows)
{
    HWND window = NewWindow(200, 120);
    camera->SetImage(192, 108, 24);
    camera->InitDisplay(window); // the destination becomes 192 x 108
    camera->SetImage(1920, 1080, 24);
    {
        std::lock_guard lock(camera->FrameLock());
        camera->SetupDisplay(1920, 1080, 24, window);
    }
    ShowFrame(1920, 1080);
    const std::vector<uint32_t> pixels = ReadMemoryWindow(window);
    // The scale is 10: window column 191 shows 191 * 10 + 5 = 1915, and window row 107 shows
    // picture row 1075, memory row 1079 - 1075 = 4.
    EXPECT_EQ(pixels[static_cast<size_t>(107) * 200 + 191], MemoryColour(1915, 4));
    EXPECT_EQ(pixels[static_cast<size_t>(108) * 200 + 0], 0x010203u);
    EXPECT_EQ(pixels[static_cast<size_t>(0) * 200 + 192], 0x010203u);
}

TEST_F(CameraDisplay, NamedEventCarriesTheCameraIndex)
{
    const std::string name = "Local\\VEZerURuroza_" + std::to_string(camera->Index());
    auto event = OpenNamedEvent(name, true, true); // settings of an existing event are kept
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->Wait(0)) << "the camera's event: auto-reset, not set";
    event->Set();
    // A zero timeout only polls. This wait consumes the signal, so the next one must fail.
    EXPECT_TRUE(event->Wait(0));
    EXPECT_FALSE(event->Wait(0)) << "auto-reset";
}

// A host replaces its frame callback over and over while frames arrive: each
// call pairs a function with the user pointer given with it.
struct Pairing {
    // Atomic because the receiver thread counts while the test thread reads.
    std::atomic<int> calls{0};
    std::atomic<int> torn{0};
};

Pairing g_pairing;
// Only the addresses matter: each identifies the callback it was registered with.
int g_tokenA, g_tokenB;

void CallbackA(uint8_t*, FrameInfo*, void* user)
{
    // Relaxed order is enough, as the counters publish no other data and the final check runs
    // after the join.
    g_pairing.calls.fetch_add(1, std::memory_order_relaxed);
    if (user != &g_tokenA)
        g_pairing.torn.fetch_add(1, std::memory_order_relaxed);
}

void CallbackB(uint8_t*, FrameInfo*, void* user)
{
    g_pairing.calls.fetch_add(1, std::memory_order_relaxed);
    if (user != &g_tokenB)
        g_pairing.torn.fetch_add(1, std::memory_order_relaxed);
}

TEST_F(CameraDisplay, ReplacedCallbackIsNeverTorn)
{
    camera->SetImage(16, 8, 24);
    camera->SetReceiving(true);
    // A callback is in place before the thread starts, so even the first frame has one to call.
    camera->SetFrameCallBack(CallbackA, &g_tokenA);
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        while (!done.load()) {
            // The lock is taken anew for each frame, so it is free between frames.
            std::lock_guard lock(camera->FrameLock());
            camera->DisplayFrame(camera->DisplayBuffer(), 16, 8, timeval{0, 0}, camera->CopyBuffer());
        }
    });
    // Swaps go on until the receiver has drawn frames among them, however
    // late its thread gets going on a loaded machine.
    for (int i = 0; i < 10000 || g_pairing.calls.load() < 100; ++i) {
        if (i % 2 == 0)
            camera->SetFrameCallBack(CallbackB, &g_tokenB);
        else
            camera->SetFrameCallBack(CallbackA, &g_tokenA);
        if (i % 1000 == 0)
            std::this_thread::yield();
    }
    // The flag must be set before the join, or the receiver would never leave its loop. Joining
    // also ends its use of the camera and of the locals captured by reference.
    done = true;
    receiver.join();
    EXPECT_GT(g_pairing.calls.load(), 0);
    EXPECT_EQ(g_pairing.torn.load(), 0);
}

} // namespace
