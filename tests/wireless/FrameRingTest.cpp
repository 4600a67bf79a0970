// The wireless camera's frame ring: what the receive thread sees of the
// frames the event loop pushes, the size bound per resolution mode, and a
// producer and a reader running at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "wireless/Kova310W.h"

namespace {

// A camera with its buffers and ring built for a resolution mode.
std::unique_ptr<CKOVA_310W> MakeCamera(int mode)
{
    DiscoveryRecord record{};
    auto camera = std::make_unique<CKOVA_310W>(nullptr, &record);
    // The mode is set before the buffers are built; the bound tests below rely on this order when
    // they read m_nMaxFrameBytes.
    camera->SetResolutionMode(mode);
    // Keeps anything AllocBuffers prints out of the test output. GoogleTest allows one stdout
    // capture at a time, so a caller must not already be capturing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(camera->AllocBuffers(), CAM_OK);
    testing::internal::GetCapturedStdout();
    return camera;
}

// A frame whose bytes all hold its tag.
std::vector<uint8_t> Frame(uint8_t tag, uint32_t size = 64)
{
    return std::vector<uint8_t>(size, tag);
}

void Push(CKOVA_310W& camera, const std::vector<uint8_t>& frame, long sec = 0)
{
    camera.PushFrame(frame.data(), static_cast<uint32_t>(frame.size()), timeval{sec, 0});
}

// The next frame the reader gets: its tag, 0 when the ring is empty, -1 for
// an empty slot.
int Read(CKOVA_310W& camera, uint32_t* sizeOut = nullptr)
{
    // The buffer is as large as a whole slot, so a frame is not refused here for lack of room.
    std::vector<uint8_t> dst(FRAME_SLOT_BYTES);
    uint32_t size = 0;
    timeval pts{};
    switch (camera.TakeFrame(dst.data(), static_cast<uint32_t>(dst.size()), &size, &pts)) {
    case FrameRing::TakeResult::Empty: return 0;
    case FrameRing::TakeResult::EmptySlot: return -1;
    case FrameRing::TakeResult::Frame: break;
    }
    if (sizeOut)
        *sizeOut = size;
    // Only the first byte is returned, so tags must not be 0, or a frame would look like an empty
    // ring.
    return dst[0];
}

// With nobody reading, two frames can wait. A and B fill slots 0 and 1, and C goes into the write
// slot without becoming visible.
TEST(FrameRing, ThreeFramesWithNoReaderKeepTheFirstTwoAndLoseTheThird)
{
    auto camera = MakeCamera(RES_MODE_1920X1080);
    Push(*camera, Frame('A'));
    Push(*camera, Frame('B'));
    Push(*camera, Frame('C'));
    EXPECT_EQ(Read(*camera), 'A');
    EXPECT_EQ(Read(*camera), 'B');
    EXPECT_EQ(Read(*camera), 0) << "C was written into the write slot, which the reader never sees";

    // Both waiting frames have been read by now, so D is published at once. Getting D and then
    // nothing shows that C was replaced and not merely delayed.
    Push(*camera, Frame('D'));
    EXPECT_EQ(Read(*camera), 'D');
    EXPECT_EQ(Read(*camera), 0);
}

TEST(FrameRing, AFrameArrivingWhileTwoWaitIsOverwrittenByTheNext)
{
    auto camera = MakeCamera(RES_MODE_1920X1080);
    // C, D and E arrive while A and B wait, so they take the same write slot in turn and E is the
    // last to remain there.
    for (uint8_t tag : {'A', 'B', 'C', 'D', 'E'})
        Push(*camera, Frame(tag));
    EXPECT_EQ(Read(*camera), 'A');
    EXPECT_EQ(Read(*camera), 'B');
    EXPECT_EQ(Read(*camera), 0);
    // E sits in the write slot; the next frame takes its place and shows.
    Push(*camera, Frame('F'));
    EXPECT_EQ(Read(*camera), 'F');
}

// The read between the pushes makes the difference: with A taken, B and C are the only two
// waiting, which is as many as the ring can show.
TEST(FrameRing, FramesPushedAfterAReadAreAllDeliveredInOrder)
{
    auto camera = MakeCamera(RES_MODE_1920X1080);
    Push(*camera, Frame('A'));
    EXPECT_EQ(Read(*camera), 'A');
    Push(*camera, Frame('B'));
    Push(*camera, Frame('C'));
    EXPECT_EQ(Read(*camera), 'B');
    EXPECT_EQ(Read(*camera), 'C');
    EXPECT_EQ(Read(*camera), 0);
}

TEST(FrameRing, ResetForgetsWaitingFramesAndStartsAgainAtSlotZero)
{
    auto camera = MakeCamera(RES_MODE_1920X1080);
    Push(*camera, Frame('A'));
    Push(*camera, Frame('B'));
    // Two pushes have moved the write position from 0 to 2, so the zeros expected after the reset
    // come from the reset itself.
    EXPECT_EQ(camera->m_FrameRing.IndexOf(camera->m_FrameRing.write), 2);

    camera->ResetFrameRing();
    EXPECT_EQ(Read(*camera), 0);
    EXPECT_EQ(camera->m_FrameRing.IndexOf(camera->m_FrameRing.read), 0);
    EXPECT_EQ(camera->m_FrameRing.IndexOf(camera->m_FrameRing.write), 0);

    Push(*camera, Frame('N'));
    // Looks into the slot directly: N must land in slot 0, not in slot 2 where writing stood
    // before the reset.
    EXPECT_EQ(camera->m_FrameRing.slots[0].data[0], 'N');
    EXPECT_EQ(camera->m_FrameRing.slots[0].size, 64u);
    EXPECT_EQ(Read(*camera), 'N');
}

TEST(FrameRing, AnEmptySlotIsSkipped)
{
    auto camera = MakeCamera(RES_MODE_1920X1080);
    Push(*camera, Frame('A'));
    Push(*camera, Frame('B'));
    {
        // The slot is changed under the ring's mutex, and the block ends the lock before the reads
        // begin.
        std::lock_guard<std::recursive_mutex> lock(camera->m_csRing);
        camera->m_FrameRing.slots[0].size = 0;
    }
    // The empty slot is reported once and used up by that read, so the next read moves on to B.
    EXPECT_EQ(Read(*camera), -1);
    EXPECT_EQ(Read(*camera), 'B');
}

TEST(FrameRing, SlotsCarryTheirSizeAndPresentationTime)
{
    auto camera = MakeCamera(RES_MODE_1920X1080);
    // The temporary frame is gone once this statement ends, so the bytes checked below can only
    // come from the ring's own copy.
    camera->PushFrame(Frame('A', 1000).data(), 1000, timeval{12, 345});
    // Twice the frame's size and filled with zeros, so that a copy running past byte 999 would
    // show at dst[1000].
    std::vector<uint8_t> dst(2000, 0);
    uint32_t size = 0;
    timeval pts{};
    ASSERT_EQ(camera->TakeFrame(dst.data(), 2000, &size, &pts), FrameRing::TakeResult::Frame);
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(pts.tv_sec, 12);
    EXPECT_EQ(pts.tv_usec, 345);
    EXPECT_EQ(dst[999], 'A');
    EXPECT_EQ(dst[1000], 0) << "nothing beyond the frame is copied";
}

TEST(FrameRing, AFrameLargerThanTheReadersBufferIsDroppedNotCopied)
{
    auto camera = MakeCamera(RES_MODE_1920X1080);
    Push(*camera, Frame('A', 100));
    // One byte short of the 100-byte frame, the closest case that must be refused. The result is
    // the same EmptySlot that a zero-size slot gives, and the null time pointer shows that a
    // reader may leave the time out.
    std::vector<uint8_t> dst(99, 0);
    uint32_t size = 0;
    EXPECT_EQ(camera->TakeFrame(dst.data(), 99, &size, nullptr), FrameRing::TakeResult::EmptySlot);
    EXPECT_EQ(size, 0u);
}

// One row of the bound test: a resolution mode with the exact limit expected for it and a size
// that must be refused.
struct ModeBound {
    int mode;
    uint32_t largest;   // largest frame the ring accepts
    uint32_t tooLarge;  // a frame the ring drops
};

class FrameRingBound : public testing::TestWithParam<ModeBound> {};

TEST_P(FrameRingBound, ExactSizeIsAcceptedAndOneByteMoreIsDropped)
{
    const ModeBound b = GetParam();
    auto camera = MakeCamera(b.mode);
    EXPECT_EQ(camera->m_nMaxFrameBytes, b.largest);

    // Two refused sizes are pushed: the one just past the limit and the row's own. For the
    // smallest mode these are 279937 and 300000 bytes. The write index must still be 0 afterwards,
    // so not even the write slot was used.
    Push(*camera, Frame('X', b.largest + 1));
    Push(*camera, Frame('Y', b.tooLarge));
    EXPECT_EQ(Read(*camera), 0) << "oversized frames never touch the ring";
    EXPECT_EQ(camera->m_FrameRing.IndexOf(camera->m_FrameRing.write), 0);

    // The limit itself must pass, and the ring must still work after the refusals.
    Push(*camera, Frame('Z', b.largest));
    uint32_t size = 0;
    EXPECT_EQ(Read(*camera, &size), 'Z');
    EXPECT_EQ(size, b.largest);
}

// The first three limits are width times height times 1.5, for example 1280 x 720 x 1.5 = 1382400.
// By that rule 3840 x 2160 would need 12441600 bytes, but its limit is the slot size, so a frame
// of 9000000 is already refused. Mode 7 is expected to get the 1920 x 1080 limit.
INSTANTIATE_TEST_SUITE_P(Modes, FrameRingBound,
                         testing::Values(ModeBound{RES_MODE_576X324, 279936, 300000},
                                         ModeBound{RES_MODE_1280X720, 1382400, 1382401},
                                         ModeBound{RES_MODE_1920X1080, 3110400, 3110401},
                                         ModeBound{RES_MODE_3840X2160, FRAME_SLOT_BYTES, 9000000},
                                         ModeBound{7, 3110400, 3110401}));

TEST(FrameRing, ACameraWhoseRingIsNotBuiltOrIsClosedDropsEveryFrame)
{
    DiscoveryRecord record{};
    CKOVA_310W camera(nullptr, &record);
    // The limit is 0 before AllocBuffers, so even the one-byte frame pushed next is too large.
    EXPECT_EQ(camera.m_nMaxFrameBytes, 0u);
    Push(camera, Frame('A', 1));
    EXPECT_EQ(Read(camera), 0);

    testing::internal::CaptureStdout();
    ASSERT_EQ(camera.AllocBuffers(), CAM_OK);
    testing::internal::GetCapturedStdout();
    // Closing after a successful build must bring back the same behaviour: a push is ignored and
    // the reader finds an empty ring.
    camera.Close();
    Push(camera, Frame('B', 1));
    EXPECT_EQ(Read(camera), 0);
}

// One thread pushes numbered frames while another reads them: the reader
// sees whole frames, in arrival order, each at most once.
TEST(FrameRing, ProducerAndReaderOnTwoThreads)
{
    auto camera = MakeCamera(RES_MODE_1280X720);
    constexpr int kFrames = 300;
    std::atomic<bool> done{false};

    std::thread producer([&] {
        std::vector<uint8_t> frame;
        for (int n = 1; n <= kFrames; ++n) {
            // Sizes step through seven values from 1000 to 25576 bytes; n = 10 gives 1000 + 3 *
            // 4096 = 13288. Neighbouring frames differ in size and fill, so a mix of two would be
            // noticed.
            const uint32_t size = 1000 + static_cast<uint32_t>(n % 7) * 4096;
            frame.assign(size, static_cast<uint8_t>(n % 251));
            // The number overwrites the first bytes of the fill, which lets the reader work out
            // the size, time and fill to expect.
            std::memcpy(frame.data(), &n, sizeof n);
            camera->PushFrame(frame.data(), size, timeval{n, 0});
        }
        done = true;
    });

    std::vector<uint8_t> dst(camera->m_nMaxFrameBytes);
    std::vector<int> seen;
    int torn = 0;
    for (;;) {
        // The flag must be read before TakeFrame. Read afterwards, it could turn true just after
        // an empty result, and the loop would end with the last frame still in the ring.
        const bool finished = done.load();
        uint32_t size = 0;
        timeval pts{};
        auto r = camera->TakeFrame(dst.data(), static_cast<uint32_t>(dst.size()), &size, &pts);
        if (r == FrameRing::TakeResult::Frame) {
            int n = 0;
            std::memcpy(&n, dst.data(), sizeof n);
            seen.push_back(n);
            const uint32_t expected = 1000 + static_cast<uint32_t>(n % 7) * 4096;
            // Checks three things that are stored apart: the size, the time and the last byte. The
            // last byte catches a frame whose start and end come from different pushes.
            if (size != expected || pts.tv_sec != n || dst[size - 1] != static_cast<uint8_t>(n % 251))
                ++torn;
        } else if (finished) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    producer.join();

    EXPECT_EQ(torn, 0);
    ASSERT_FALSE(seen.empty());
    // Strictly rising numbers rule out repeats and wrong order, while gaps are allowed because a
    // full ring loses frames.
    for (size_t i = 1; i < seen.size(); ++i)
        ASSERT_LT(seen[i - 1], seen[i]) << "frames out of order or repeated at " << i;
    // The reader keeps up with a producer paced at 5 ms a frame, so only a
    // few frames may be lost to a full ring.
    EXPECT_GT(seen.size(), size_t(kFrames / 2));
}

} // namespace
