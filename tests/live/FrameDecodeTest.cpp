// The frame tap's cut of the camera's JPEG, the decode step's two pictures,
// and the receive thread: what it shows, drops and counts, and how it stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "LiveRig.h"
#include "camsim/Pattern.h"
#include "rtsp/JpegHeader.h"
#include "wireless/KovaLiveSession.h"

namespace {

using namespace livetest;
using tarvex::camsim::BgrImage;
using tarvex::camsim::DecodeJpeg;
using tarvex::camsim::EncodeJpeg;
using tarvex::camsim::MakePatternImage;
using tarvex::camsim::PatternCode;

// A camera with buffers and ring for a mode; no loop, no receive thread.
std::unique_ptr<RecordingCamera> BuiltCamera(int mode)
{
    // No thread or event loop runs on this camera, so a test may set its fields directly until it
    // starts the receive thread itself.
    auto camera = std::make_unique<RecordingCamera>();
    camera->SetResolutionMode(mode);
    // Whatever AllocBuffers prints is captured and thrown away. googletest allows one stdout
    // capture at a time, so each capture has to be closed before the next camera is built.
    testing::internal::CaptureStdout();
    EXPECT_EQ(camera->AllocBuffers(), CAM_OK);
    testing::internal::GetCapturedStdout();
    return camera;
}

// What the ring holds next: the bytes, or nothing.
std::optional<std::vector<uint8_t>> TakeNext(CKOVA_310W& camera)
{
    // Sized for a full ring slot before the call, because the frame's real length is known only
    // once TakeFrame has filled in size.
    std::vector<uint8_t> out(FRAME_SLOT_BYTES);
    uint32_t size = 0;
    timeval t{};
    // Every result other than Frame comes back as nullopt, so a caller cannot tell an empty ring
    // from another refusal.
    if (camera.TakeFrame(out.data(), uint32_t(out.size()), &size, &t) != FrameRing::TakeResult::Frame)
        return std::nullopt;
    out.resize(size);
    return out;
}

// A picture whose pixels all differ from row to row and column to column.
BgrImage Gradient(int width, int height)
{
    BgrImage image;
    image.width = width;
    image.height = height;
    // Rows are rounded up to a multiple of 4 bytes: width 50 gives 150 bytes and a stride of 152,
    // while width 64 gives 192 and stays at 192.
    image.stride = (size_t(width) * 3 + 3) & ~size_t(3);
    image.pixels.assign(image.stride * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = image.pixels.data() + y * image.stride + x * 3;
            // The values wrap at 256, but the steps of 7, 11 and 3 still keep direct neighbours
            // apart, so a picture shifted or flipped by one row does not match.
            p[0] = uint8_t(x * 7);
            p[1] = uint8_t(y * 11);
            p[2] = uint8_t((x + y) * 3);
        }
    }
    return image;
}

// A JPEG header as the RTP/JPEG source rebuilds it: two 8-bit tables (623
// bytes), or with a restart interval as well (629).
std::vector<uint8_t> RebuiltHeader(unsigned dri)
{
    uint8_t tables[128];
    tarvex::rtsp::MakeJpegQuantTables(75, tables);
    std::vector<uint8_t> header(tarvex::rtsp::kMaxJpegHeaderBytes);
    header.resize(
        tarvex::rtsp::BuildJpegHeader(header.data(), header.size(), 1, 320, 176, tables, sizeof tables, 0, dri));
    return header;
}

TEST(FrameTap, TakesTheCamerasOwnJpegOrTheWholeFrameOfScanData)
{
    auto camera = BuiltCamera(RES_MODE_576X324);
    const uint32_t max = camera->m_nMaxFrameBytes;
    const std::vector<uint8_t> plain = RebuiltHeader(0);
    const std::vector<uint8_t> restart = RebuiltHeader(16);
    ASSERT_EQ(plain.size(), 623u);
    ASSERT_EQ(restart.size(), 629u);
    const std::vector<uint8_t> soi = {0xFF, 0xD8};
    const std::vector<uint8_t> lead(20, 0);
    const std::vector<uint8_t> leadThenSoi = [&] {
        auto v = lead;
        v.insert(v.end(), soi.begin(), soi.end());
        return v;
    }();
    // Entropy-coded data may begin with a stuffed 0xFF; it is no SOI.
    const std::vector<uint8_t> stuffed = {0xFF, 0x00};
    struct Case {
        const char* what;
        const std::vector<uint8_t>* header;  // null: no header
        std::vector<uint8_t> after;          // the payload's first bytes
        unsigned size;                       // the whole frame, filled up with other bytes
        bool live;
        int expectOffset;                    // -1: nothing lands
    } cases[] = {
        {"the camera's JPEG right behind the header", &plain, soi, 2000, true, 623},
        {"behind 20 bytes of the camera's own", &plain, leadThenSoi, 2000, true, 643},
        {"behind a header with a restart interval", &restart, soi, 2000, true, 629},
        {"scan data", &plain, {0x12, 0x34}, 2000, true, 0},
        {"scan data beginning with a stuffed 0xFF", &plain, stuffed, 2000, true, 0},
        {"scan data behind a restart interval", &restart, {0xD8, 0xFF}, 2000, true, 0},
        {"no JPEG header in front", nullptr, soi, 2000, true, -1},
        {"the header and nothing behind it", &plain, {}, 623, true, -1},
        {"a header cut short", &plain, {}, 500, true, -1},
        {"not live", &plain, soi, 2000, false, -1},
        {"the sink buffer's size: a cut frame", &plain, soi, SINK_BUFFER_SIZE, true, -1},
        {"largest the ring takes behind the header", &plain, soi, max + 623, true, 623},
        {"one byte above it", &plain, soi, max + 624, true, -1},
        {"largest whole frame of scan data", &plain, stuffed, max, true, 0},
        {"one byte above it", &plain, stuffed, max + 1, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> frame(c.size);
        for (unsigned i = 0; i < c.size; ++i)
            frame[i] = uint8_t(i * 13 + 1) | 0x01;  // never 0xD8: no SOI by chance
        size_t at = 0;
        if (c.header != nullptr) {
            at = std::min<size_t>(c.header->size(), c.size);
            std::copy_n(c.header->begin(), at, frame.begin());
        }
        if (at + c.after.size() <= c.size)
            std::copy(c.after.begin(), c.after.end(), frame.begin() + long(at));
        camera->m_bLive = c.live ? 1 : 0;
        camera->ResetFrameRing();
        OnFrameReceived(camera.get(), frame.data(), c.size, timeval{1, 2});
        const auto got = TakeNext(*camera);
        if (c.expectOffset < 0) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->size(), c.size - unsigned(c.expectOffset));
        EXPECT_EQ(0, std::memcmp(got->data(), frame.data() + c.expectOffset, got->size()));
    }
    // No camera: nothing happens.
    std::vector<uint8_t> frame(plain);
    frame.resize(1000, 0x11);
    OnFrameReceived(nullptr, frame.data(), 1000, timeval{});
}

class DecodeStep : public testing::Test {
protected:
    void SetUp() override { camera = BuiltCamera(RES_MODE_576X324); }

    // Decodes jpeg into the camera's buffers, and has both pictures built;
    // width/height start as given.
    CamStatus Decode(const std::vector<uint8_t>& jpeg, uint32_t& width, uint32_t& height)
    {
        // Held over the decode and both ProvidePicture calls, so that the two pictures belong to
        // the same frame. The mutex is recursive, so camera methods may lock it again on this
        // thread.
        std::lock_guard<std::recursive_mutex> lock(camera->m_csFrame);
        const CamStatus status = camera->DecodeFrame(jpeg.data(), &width, &height, uint32_t(jpeg.size()),
                                                     camera->m_pDisplayBuf, camera->m_pFrameCopyBuf);
        // After a failed decode neither picture is asked for, and the caller sees just the status
        // and the sizes.
        if (status == CAM_OK) {
            EXPECT_TRUE(camera->ProvidePicture(camera->m_pDisplayBuf));
            EXPECT_TRUE(camera->ProvidePicture(camera->m_pFrameCopyBuf));
        }
        return status;
    }

    std::unique_ptr<RecordingCamera> camera;
};

TEST_F(DecodeStep, CopyKeepsDecodedOrderAndDisplayIsTurnedOver)
{
    // Even and odd heights, a one-row picture, and a width whose rows the
    // decoder pads (50 x 3 = 150 bytes, padded to 152).
    const int sizes[][2] = {{64, 32}, {64, 17}, {48, 1}, {50, 20}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const auto jpeg = EncodeJpeg(Gradient(w, h), 90);
        const auto reference = DecodeJpeg(jpeg.data(), jpeg.size());
        ASSERT_TRUE(reference.has_value());

        // A starting size that matches none of the cases, so the sizes checked afterwards must
        // have come from the decode.
        uint32_t width = 192, height = 108;
        ASSERT_EQ(Decode(jpeg, width, height), CAM_OK);
        EXPECT_EQ(width, uint32_t(w));
        EXPECT_EQ(height, uint32_t(h));

        const size_t row = size_t(w) * 3;
        // The two buffers differ in layout: the copy is packed at row bytes, the display picture
        // is padded to stride. For the 50-wide case row 1 begins at byte 150 in one and at 152 in
        // the other.
        const size_t stride = (row + 3) & ~size_t(3);
        for (int y = 0; y < h; ++y) {
            const uint8_t* want = reference->pixels.data() + y * reference->stride;
            ASSERT_EQ(0, std::memcmp(camera->m_pFrameCopyBuf + y * row, want, row)) << "copy row " << y;
            // Picture row y lies in memory row h - 1 - y: with 17 rows, row 0 goes to 16 and row 8
            // stays in place. Just the row's pixel bytes are compared, not its padding.
            ASSERT_EQ(0, std::memcmp(camera->m_pDisplayBuf + (h - 1 - y) * stride, want, row))
                << "display row " << (h - 1 - y);
        }
    }
}

TEST_F(DecodeStep, HeightChangeAtTheSameWidthIsTakenUp)
{
    // Both variables carry over from the first decode to the second, which therefore starts at 64
    // x 32 and meets a change in height alone.
    uint32_t width = 192, height = 108;
    ASSERT_EQ(Decode(EncodeJpeg(Gradient(64, 32), 90), width, height), CAM_OK);
    ASSERT_EQ(Decode(EncodeJpeg(Gradient(64, 20), 90), width, height), CAM_OK);
    EXPECT_EQ(width, 64u);
    EXPECT_EQ(height, 20u);
}

TEST_F(DecodeStep, PictureLargerThanTheModeOrBrokenIsNotDecoded)
{
    // The buffers of mode 0 hold 326 x 576 x 3 bytes; a 1280 x 720 picture
    // does not fit. The sizes the camera had stay.
    uint32_t width = 576, height = 324;
    // The picture needs 1280 x 720 x 3 = 2,764,800 bytes against the 563,328 that the buffers
    // hold, so it has to be refused before any row is written.
    EXPECT_NE(Decode(EncodeJpeg(Gradient(1280, 720), 80), width, height), CAM_OK);
    EXPECT_EQ(width, 576u);
    EXPECT_EQ(height, 324u);

    auto jpeg = EncodeJpeg(Gradient(64, 32), 90);
    // Half a file still has a readable header saying 64 x 32, so this checks that a decode failing
    // later does not leave that size behind.
    jpeg.resize(jpeg.size() / 2);
    EXPECT_NE(Decode(jpeg, width, height), CAM_OK);
    const std::vector<uint8_t> noise(500, 0x5A);
    EXPECT_NE(Decode(noise, width, height), CAM_OK);
    EXPECT_EQ(width, 576u);
}

// The receive thread over frames pushed straight into the ring.
class ReceiveThread : public testing::Test {
protected:
    void SetUp() override
    {
        camera = BuiltCamera(RES_MODE_576X324);
        // Set by hand because no start call is made here. Each test chooses m_bLive and starts the
        // thread itself.
        camera->m_bStarted = 1;
    }
    void TearDown() override
    {
        // The thread uses the camera, so it must be stopped before the camera is destroyed. This
        // also runs after a failed assertion has left a test early.
        camera->StopReceiveThread();
        camera.reset();
    }
    void Push(uint16_t number)
    {
        // The number is drawn into the picture itself, so a test can read back from the shown
        // pixels which frame it was.
        const auto jpeg = EncodeJpeg(MakePatternImage(320, 176, PatternCode{number, 7}), 85);
        camera->PushFrame(jpeg.data(), uint32_t(jpeg.size()), timeval{number, 0});
    }
    bool WaitForShownCount(size_t count)
    {
        // The count runs over the whole life of the camera, so callers pass a running total, not
        // the number of new frames.
        return WaitUntil([&] { return camera->ShownCount() >= count; }, 3000);
    }

    std::unique_ptr<RecordingCamera> camera;
};

TEST_F(ReceiveThread, ShowsLiveFramesInOrderAndDropsOthers)
{
    camera->StartReceiveThread();
    const std::thread::id first = camera->m_hReceiveThread.get_id();
    camera->StartReceiveThread();
    EXPECT_EQ(camera->m_hReceiveThread.get_id(), first) << "a second start starts no second thread";

    camera->m_bLive = 0;
    Push(1);
    ASSERT_TRUE(WaitUntil([&] {
        // The read and write positions are compared under the ring's lock, since the receive
        // thread may be moving them; equal positions mean that nothing is waiting.
        std::lock_guard<std::recursive_mutex> lock(camera->m_csRing);
        return camera->m_FrameRing.read == camera->m_FrameRing.write;
    }, 2000)) << "a frame that comes while not live leaves the ring";
    // The ring can be empty while the thread still has the frame in hand, so a wrongly shown frame
    // gets time to turn up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(camera->ShownCount(), 0u);

    camera->m_bLive = 1;
    for (uint16_t n = 10; n < 20; ++n) {
        Push(n);
        // Waiting after each push keeps the ring from filling up, so no frame is lost to a full
        // ring: n = 10 waits for a count of 1, n = 19 for 10.
        ASSERT_TRUE(WaitForShownCount(size_t(n - 9)));
    }
    const auto shown = camera->Shown();
    ASSERT_EQ(shown.size(), 10u);
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].width, 320u);
        EXPECT_EQ(shown[i].height, 176u);
        ASSERT_TRUE(shown[i].fromCopy.has_value()) << i;
        ASSERT_TRUE(shown[i].fromDisplay.has_value()) << i;
        // The first entry must be frame 10, which also shows that frame 1, pushed while not live,
        // never came through.
        EXPECT_EQ(shown[i].fromCopy->frame, 10 + i);
        EXPECT_EQ(*shown[i].fromDisplay, *shown[i].fromCopy);
        EXPECT_EQ(shown[i].fromCopy->stream, 7);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(camera->m_csFrame);
        EXPECT_EQ(camera->m_bNewFrame, 1);
    }
}

TEST_F(ReceiveThread, BrokenFrameIsNotShownAndTheNextOneIs)
{
    camera->m_bLive = 1;
    camera->StartReceiveThread();
    auto jpeg = EncodeJpeg(MakePatternImage(320, 176, PatternCode{3, 1}), 85);
    const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 3));
    camera->PushFrame(cut.data(), uint32_t(cut.size()), timeval{});
    // Gives the thread time to try the cut frame by itself before the good one arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Push(4);
    ASSERT_TRUE(WaitForShownCount(1));
    // A late second showing would arrive in this pause, which gives the exact count of 1 below its
    // meaning.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto shown = camera->Shown();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_TRUE(shown[0].fromCopy.has_value());
    EXPECT_EQ(shown[0].fromCopy->frame, 4);
}

TEST_F(ReceiveThread, FrameRateIsMeasuredOverTheFramesShown)
{
    camera->m_bLive = 1;
    camera->StartReceiveThread();
    // 101 frames as fast as the ring takes them: the rate is computed at the
    // 101st, from the frames and the time they took.
    const auto start = Clock::now();
    for (uint16_t n = 0; n < 101; ++n) {
        Push(n);
        ASSERT_TRUE(WaitForShownCount(size_t(n) + 1));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    float fps = 0;
    // Polled because the rate may be set slightly after the last frame has been counted as shown.
    ASSERT_TRUE(WaitUntil([&] {
        camera->GetCameraFrameRate(&fps);
        return fps > 0;
    }, 1000));
    // The thread's period began at its start, a little before the first push.
    EXPECT_LE(fps, 101.0 / seconds * 1.05 + 1);
    // The lower bound allows the thread's period to be up to a second longer than the time
    // measured here. If the 101 frames took 2 s, the rate must lie above 33.7 and at most about
    // 54.
    EXPECT_GT(fps, 101.0 / (seconds + 1.0));
}

TEST_F(ReceiveThread, StopAskedForFromItsOwnCallbackDoesNotWaitForItself)
{
    camera->m_bLive = 1;
    camera->StartReceiveThread();
    std::atomic<bool> returned{false};
    // The hook runs on the receive thread, where a stop that joined the thread would wait for
    // itself forever. The flag is set after the call, so it proves that the stop returned.
    camera->SetHook([&](uint8_t*, uint32_t, uint32_t, uint8_t*) {
        camera->StopReceiveThread();
        returned = true;
    });
    Push(1);
    ASSERT_TRUE(WaitUntil([&] { return returned.load(); }, 3000));
    EXPECT_EQ(camera->m_bReceiving, 0);
    // The hook refers to local variables and would stop the thread again at the next frame, so it
    // is removed before the restart.
    camera->SetHook(nullptr);
    // The thread ends by itself; a new start waits for it and starts anew.
    camera->StartReceiveThread();
    Push(2);
    // The total is 2 because frame 1, whose hook asked for the stop, counts as shown too.
    ASSERT_TRUE(WaitForShownCount(2));
}

TEST_F(ReceiveThread, StopEmptiesTheRingAndClosesTheEvent)
{
    camera->m_hFrameEvent = std::make_shared<tarvex::platform::Event>(true, false);
    // A second owner keeps the event alive after the camera drops its pointer, so its state can
    // still be read below.
    auto event = camera->m_hFrameEvent;
    camera->m_bLive = 0;
    camera->StartReceiveThread();
    camera->StopReceiveThread();
    EXPECT_FALSE(camera->m_hReceiveThread.joinable());
    EXPECT_EQ(camera->m_hFrameEvent, nullptr);
    EXPECT_TRUE(event->Wait(0)) << "the thread sets the event as it ends";

    // Without a thread the stop only closes the event.
    camera->m_hFrameEvent = std::make_shared<tarvex::platform::Event>(true, false);
    camera->StopReceiveThread();
    EXPECT_EQ(camera->m_hFrameEvent, nullptr);
}

} // namespace
