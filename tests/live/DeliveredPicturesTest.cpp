// The pictures a host gets from the receive thread, pinned against a plain
// decode of the same frames: the frame callback's bytes (whole frame top row
// first, or the region's crop), the memory window's pixels, GetFrame (whole
// display picture bottom row first, or the region's crop) and the snapshot's
// read of the newest picture, over frames of several sizes, with and without
// a window, a region and a callback, and with GetFrame asked for at every
// frame or only now and then.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LiveRig.h"
#include "camsim/Pattern.h"
#include "platform/MemoryWindow.h"

namespace {

using livetest::WaitUntil;
using tarvex::camsim::BgrImage;
using tarvex::camsim::DecodeJpeg;
using tarvex::camsim::EncodeJpeg;

// A wireless camera that counts the frames its receive thread has shown.
class CountingCamera : public CKOVA_310W {
public:
    CountingCamera() : CKOVA_310W(nullptr, &kZeroRecord) {}
    CamStatus OnFrameDone(uint32_t, uint32_t, uint8_t*, uint32_t) override
    {
        ++shown;
        return CAM_OK;
    }
    // Counted inside m_csFrame, which the thread holds until it is done with
    // the frame: whoever takes the lock next sees the frame's outcome.
    CamStatus DecodeFrame(const uint8_t* jpeg, uint32_t* width, uint32_t* height, uint32_t jpegSize, uint8_t* out,
                          uint8_t* copy) override
    {
        const CamStatus status = CKOVA_310W::DecodeFrame(jpeg, width, height, jpegSize, out, copy);
        ++decoded;
        return status;
    }
    std::atomic<int> shown{0};
    std::atomic<int> decoded{0};

private:
    static inline const DiscoveryRecord kZeroRecord{};
};

// A picture whose every pixel differs from its neighbours and from frame to
// frame, so that a row or column out of place shows.
BgrImage Picture(int width, int height, int frame)
{
    BgrImage image;
    image.width = width;
    image.height = height;
    image.stride = (size_t(width) * 3 + 3) & ~size_t(3);
    image.pixels.assign(image.stride * size_t(height), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = image.pixels.data() + size_t(y) * image.stride + size_t(x) * 3;
            p[0] = uint8_t(x * 5 + frame * 17);
            p[1] = uint8_t(y * 3 + (x >> 4) * 9);
            p[2] = uint8_t((x ^ y) + frame * 31);
        }
    }
    return image;
}

// The same frame as plain libjpeg-turbo decodes it, in the layouts a host
// sees: top row first in packed rows, and bottom row first in rows padded to
// 4 bytes with zero padding (the display picture).
struct Reference {
    int width = 0, height = 0;
    std::vector<uint8_t> topDown;
    std::vector<uint8_t> bottomUp;
    size_t stride = 0;

    explicit Reference(const std::vector<uint8_t>& jpeg)
    {
        const auto decoded = DecodeJpeg(jpeg.data(), jpeg.size());
        EXPECT_TRUE(decoded.has_value());
        if (!decoded)
            return;
        width = decoded->width;
        height = decoded->height;
        const size_t row = size_t(width) * 3;
        stride = (row + 3) & ~size_t(3);
        topDown.resize(row * size_t(height));
        bottomUp.assign(stride * size_t(height), 0);
        for (int y = 0; y < height; ++y) {
            const uint8_t* src = decoded->pixels.data() + size_t(y) * decoded->stride;
            std::memcpy(topDown.data() + size_t(y) * row, src, row);
            std::memcpy(bottomUp.data() + size_t(height - 1 - y) * stride, src, row);
        }
    }
    // The w x h window at column x, memory row y of the display picture.
    std::vector<uint8_t> Crop(int x, int y, int w, int h) const
    {
        std::vector<uint8_t> out(size_t(w) * size_t(h) * 3);
        for (int r = 0; r < h; ++r)
            std::memcpy(out.data() + size_t(r) * size_t(w) * 3,
                        bottomUp.data() + size_t(y + r) * stride + size_t(x) * 3, size_t(w) * 3);
        return out;
    }
    // 0x00RRGGBB of picture column x, row y (row 0 at the top).
    uint32_t Colour(int x, int y) const
    {
        const uint8_t* p = topDown.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
};

struct Rect {
    int x, y, w, h;
};

// One frame of the sequence and what the host has set up for it.
struct Step {
    const char* what;
    int width, height;
    bool callback;
    bool window;
    std::optional<Rect> region;  // in the camera's terms: memory rows of the display picture
    Rect dest;                   // the drawing's destination in the window
    bool getFrame;               // GetFrame right after this frame
    bool paint = false;          // the callback writes into the buffer it gets (the region's crop or the frame)
};

class DeliveredPictures : public testing::Test {
protected:
    void SetUp() override
    {
        camera = std::make_unique<CountingCamera>();
        camera->SetResolutionMode(RES_MODE_1280X720);
        testing::internal::CaptureStdout();
        ASSERT_EQ(camera->Init(0), CAM_OK);
        testing::internal::GetCapturedStdout();
        window = tarvex::platform::CreateMemoryWindow(kWindowWidth, kWindowHeight, kBackground);
        ASSERT_NE(window, nullptr);
        camera->m_bLive = 1;
        camera->StartReceiveThread();
    }
    void TearDown() override
    {
        camera->StopReceiveThread();
        camera->m_bLive = 0;
        camera->UnInit();
        camera->Close();
        camera.reset();
        tarvex::platform::DestroyMemoryWindow(window);
    }

    static void OnFrame(uint8_t* image, FrameInfo* info, void* user)
    {
        auto* self = static_cast<DeliveredPictures*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->info = *info;
        self->bytes.assign(image, image + size_t(info->width) * info->height * 3);
        ++self->calls;
        if (self->paint) {
            // The buffer's first row turns white: a crop goes back into the
            // display picture, so the drawing and GetFrame show it; the
            // whole frame's copy is the callback's own.
            std::memset(image, 0xFF, size_t(info->width) * 3);
        }
    }

    // Pushes a frame that does not decode and waits until the receive thread
    // has tried it.
    void ShowBroken(const std::vector<uint8_t>& jpeg)
    {
        const int before = camera->decoded.load();
        camera->PushFrame(jpeg.data(), uint32_t(jpeg.size()), timeval{});
        ASSERT_TRUE(WaitUntil([&] { return camera->decoded.load() > before; }, 10000)) << "frame not taken";
    }

    // Pushes the frame and waits until the receive thread has shown it.
    void Show(const std::vector<uint8_t>& jpeg, timeval time)
    {
        const int before = camera->shown.load();
        camera->PushFrame(jpeg.data(), uint32_t(jpeg.size()), time);
        ASSERT_TRUE(WaitUntil([&] { return camera->shown.load() > before; }, 10000)) << "frame not shown";
    }

    void Configure(const Step& s)
    {
        camera->SetFrameCallBack(s.callback ? &OnFrame : nullptr, this);
        {
            std::lock_guard<std::recursive_mutex> lock(camera->m_csFrame);
            camera->ReleaseWindowDC();
            camera->m_hWnd = s.window ? window : nullptr;
            camera->SetupDisplay(camera->m_nWidth, camera->m_nHeight, camera->m_nBitsPerPixel, camera->m_hWnd);
        }
        camera->SetVideoWindowPos(s.dest.x, s.dest.y, s.dest.w, s.dest.h);
        camera->MCResolutionShow(s.region ? 1 : 0);
        std::lock_guard<std::mutex> lock(mutex);
        paint = s.paint;
    }

    // Sets the region once the camera knows the frame's size (the display
    // set-up for a new size puts the region back to the whole picture when it
    // no longer fits).
    void SetRegion(const Step& s)
    {
        if (s.region) {
            ASSERT_EQ(camera->SetMCResolution(s.region->x, s.region->y, s.region->w, s.region->h), CAM_OK);
        }
    }

    static constexpr int kWindowWidth = 700;
    static constexpr int kWindowHeight = 400;
    static constexpr uint32_t kBackground = 0x123456;

    std::unique_ptr<CountingCamera> camera;
    HWND window = nullptr;
    std::mutex mutex;
    FrameInfo info{};
    std::vector<uint8_t> bytes;
    int calls = 0;
    bool paint = false;
};

// Checks the window against the reference, nearest-neighbour stretched from
// the source rectangle (picture coordinates, top row at 0) into dest.
void ExpectWindow(HWND window, int windowWidth, const Reference& ref, const Rect& source, const Rect& dest,
                  const std::vector<uint8_t>* paintedCrop)
{
    const std::vector<uint32_t> pixels = tarvex::platform::ReadMemoryWindow(window);
    ASSERT_FALSE(pixels.empty());
    const int windowHeight = int(pixels.size()) / windowWidth;
    int wrong = 0;
    for (int Y = dest.y; Y < dest.y + dest.h && Y < windowHeight; ++Y) {
        for (int X = dest.x; X < dest.x + dest.w && X < windowWidth; ++X) {
            const int sx = source.x + int(((2 * int64_t(X - dest.x) + 1) * source.w) / (2 * int64_t(dest.w)));
            const int sy = source.y + int(((2 * int64_t(Y - dest.y) + 1) * source.h) / (2 * int64_t(dest.h)));
            uint32_t want = ref.Colour(sx, sy);
            // The painted first row of the crop is the bottom row of the region.
            if (paintedCrop && sy == source.y + source.h - 1)
                want = 0xFFFFFF;
            if (pixels[size_t(Y) * size_t(windowWidth) + size_t(X)] != want && ++wrong <= 3)
                ADD_FAILURE() << "window pixel " << X << "," << Y << " from " << sx << "," << sy;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(DeliveredPictures, EveryHostSeesThePlainDecode)
{
    const Rect fit{0, 0, 640, 360};
    const Rect stretch{30, 20, 500, 300};
    const Rect region{48, 40, 200, 120};
    const Step steps[] = {
        {"callback only", 640, 360, true, false, {}, fit, false},
        {"callback only, GetFrame after two frames", 640, 360, true, false, {}, fit, true},
        {"callback and window", 640, 360, true, true, {}, fit, false},
        {"callback, window, GetFrame", 640, 360, true, true, {}, fit, true},
        {"window only, stretched", 640, 360, false, true, {}, stretch, false},
        {"window and GetFrame", 640, 360, false, true, {}, stretch, true},
        {"GetFrame alone", 640, 360, false, false, {}, fit, true},
        {"larger picture, callback and window", 1280, 720, true, true, {}, stretch, true},
        {"smaller picture, callback", 320, 176, true, false, {}, fit, true},
        {"rows the decoder pads, callback and window", 202, 50, true, true, {}, {0, 0, 202, 50}, false},
        {"region, callback, window", 640, 360, true, true, region, fit, true},
        {"region, callback only", 640, 360, true, false, region, fit, true},
        {"region, GetFrame alone", 640, 360, false, false, region, fit, true},
        {"region, window only", 640, 360, false, true, region, stretch, true},
        {"region, callback paints the crop", 640, 360, true, true, region, fit, true, true},
        {"callback paints the whole frame, window", 640, 360, true, true, {}, fit, false, true},
        {"region at a new size", 1280, 720, true, true, region, stretch, true},
        {"back to the whole picture", 1280, 720, true, true, {}, stretch, true},
    };
    int frame = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Configure(s);
        // Two frames of each step: the first may change the picture's size
        // (and so the region); the second is the one checked.
        for (int pass = 0; pass < 2; ++pass) {
            const auto jpeg = EncodeJpeg(Picture(s.width, s.height, frame), 88);
            ASSERT_FALSE(jpeg.empty());
            const int callsBefore = calls;
            Show(jpeg, timeval{frame, 1000 + frame});
            ++frame;
            if (pass == 0) {
                SetRegion(s);
                continue;
            }
            const Reference ref(jpeg);
            ASSERT_EQ(camera->m_nWidth, uint32_t(s.width));
            ASSERT_EQ(camera->m_nHeight, uint32_t(s.height));

            std::vector<uint8_t> painted;
            if (s.region)
                painted = ref.Crop(s.region->x, s.region->y, s.region->w, s.region->h);
            if (s.paint && s.region)
                std::memset(painted.data(), 0xFF, size_t(s.region->w) * 3);

            {
                std::lock_guard<std::mutex> lock(mutex);
                if (s.callback) {
                    ASSERT_EQ(calls, callsBefore + 1);
                    EXPECT_EQ(info.timeSec, frame - 1);
                    EXPECT_EQ(info.timeUsec, 1000 + frame - 1);
                    EXPECT_EQ(info.bitsPerPixel, 24u);
                    if (s.region) {
                        EXPECT_EQ(info.width, uint32_t(s.region->w));
                        EXPECT_EQ(info.height, uint32_t(s.region->h));
                        // The crop as the callback got it, before it painted.
                        EXPECT_TRUE(bytes == ref.Crop(s.region->x, s.region->y, s.region->w, s.region->h))
                            << "the region's crop";
                    } else {
                        EXPECT_EQ(info.width, uint32_t(s.width));
                        EXPECT_EQ(info.height, uint32_t(s.height));
                        EXPECT_TRUE(bytes == ref.topDown) << "the whole frame, top row first";
                    }
                } else {
                    EXPECT_EQ(calls, callsBefore);
                }
            }

            if (s.window) {
                const Rect source = s.region ? Rect{s.region->x, s.height - s.region->h - s.region->y,
                                                    s.region->w, s.region->h}
                                             : Rect{0, 0, s.width, s.height};
                ExpectWindow(window, kWindowWidth, ref, source, s.dest, s.paint && s.region ? &painted : nullptr);
            }
            if (s.paint && !s.region)
                continue; // what a later copy of a painted frame holds is left open

            {
                // A snapshot reads what GetFrame reads, whichever picture the
                // frame was decoded into, and leaves GetFrame's frame alone.
                std::vector<uint8_t> snap(size_t(1280) * 722 * 3, 0xA5);
                tarvex::camera::PictureCopy copied;
                ASSERT_TRUE(camera->CopyNewestPicture(snap.data(), &copied));
                EXPECT_EQ(copied.bitsPerPixel, 24u);
                if (s.region) {
                    EXPECT_EQ(copied.width, uint32_t(s.region->w));
                    EXPECT_EQ(copied.height, uint32_t(s.region->h));
                    snap.resize(painted.size());
                    EXPECT_TRUE(snap == painted) << "snapshot: the region's crop of the display picture";
                } else {
                    EXPECT_EQ(copied.width, uint32_t(s.width));
                    EXPECT_EQ(copied.height, uint32_t(s.height));
                    const size_t bytes = size_t(s.width) * size_t(s.height) * 3;
                    snap.resize(bytes);
                    EXPECT_TRUE(std::equal(snap.begin(), snap.end(), ref.bottomUp.begin()))
                        << "snapshot: the display picture, bottom row first";
                }
            }

            if (s.getFrame) {
                std::vector<uint8_t> got(size_t(1280) * 722 * 3, 0xA5);
                ASSERT_EQ(camera->GetFrame(got.data()), CAM_OK);
                if (s.region) {
                    got.resize(painted.size());
                    EXPECT_TRUE(got == painted) << "GetFrame: the region's crop of the display picture";
                } else {
                    got.resize(size_t(s.width) * size_t(s.height) * 3);
                    EXPECT_TRUE(got == ref.bottomUp) << "GetFrame: the display picture, bottom row first";
                }
                EXPECT_EQ(camera->GetFrame(got.data()), CAM_ERR_FAILED) << "one copy per new frame";
            }
        }
    }
}

TEST_F(DeliveredPictures, BrokenFrameNeverReachesGetFrame)
{
    // A frame cut short decodes part-way over a picture. GetFrame then hands
    // out the last whole frame, or answers that no new frame has come; never
    // the spoilt rows. Once a whole frame comes again, it is handed out.
    struct Case {
        const char* what;
        bool callback;
        bool window;
        bool askBefore;  // GetFrame between the good frame and the broken one
    } cases[] = {
        {"nothing reads the frames", false, false, false},
        {"GetFrame is polled", false, false, true},
        {"frame callback", true, false, false},
        {"window", false, true, false},
        {"callback and window", true, true, false},
    };
    int frame = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Configure(Step{c.what, 320, 176, c.callback, c.window, {}, {0, 0, 320, 176}, false});
        std::vector<uint8_t> got(size_t(320) * 176 * 3);
        const auto good = EncodeJpeg(Picture(320, 176, frame++), 88);
        Show(good, timeval{});
        if (c.askBefore)
            camera->GetFrame(got.data());
        const auto next = EncodeJpeg(Picture(320, 176, frame++), 88);
        if (c.askBefore)
            Show(next, timeval{});
        const Reference last(c.askBefore ? next : good);

        auto broken = EncodeJpeg(Picture(320, 176, frame++), 88);
        broken.resize(broken.size() / 2);
        ShowBroken(broken);
        std::fill(got.begin(), got.end(), 0xA5);
        std::vector<uint8_t> snap(got.size(), 0xA5);
        tarvex::camera::PictureCopy copied;
        if (camera->CopyNewestPicture(snap.data(), &copied)) {
            EXPECT_TRUE(snap == last.bottomUp) << "snapshot: the last whole frame";
        }
        const CamStatus status = camera->GetFrame(got.data());
        if (status == CAM_OK)
            EXPECT_TRUE(got == last.bottomUp) << "the last whole frame";
        else
            EXPECT_EQ(status, CAM_ERR_FAILED);

        const auto after = EncodeJpeg(Picture(320, 176, frame++), 88);
        Show(after, timeval{});
        ASSERT_EQ(camera->GetFrame(got.data()), CAM_OK);
        EXPECT_TRUE(got == Reference(after).bottomUp);
    }
}

} // namespace
