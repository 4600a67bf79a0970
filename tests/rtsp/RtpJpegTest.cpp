// RTP/JPEG reception: the rebuilt header, reassembly in sequence order,
// discarding of damaged frames, presentation times and the frame tap.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "RtspTestSupport.h"
#include "rtsp/JPEGVideoRTPSource.h"
#include "rtsp/RtpPacket.h"
#include "wireless/FrameTapSink.h"

using namespace rtsptest;
using tarvex::rtsp::JPEGVideoRTPSource;
using tarvex::rtsp::JpegHeaderLength;
using tarvex::rtsp::ParseRtpPacket;
using tarvex::rtsp::RtpPacketView;

namespace {

// Holds its own copy of the bytes and the presentation time, so a test can inspect a frame after
// the handler has returned.
struct Frame {
    std::vector<uint8_t> data;
    timeval pts;
};

// clientData must be the address of a std::vector<Frame>, because the cast is unchecked. Frames
// are appended in the order of delivery, so the vector's size and order are what the tests
// compare.
void CollectFrame(void* clientData, unsigned char* frame, unsigned size, timeval pts)
{
    static_cast<std::vector<Frame>*>(clientData)->push_back({std::vector<uint8_t>(frame, frame + size), pts});
}

timeval Tv(long sec, long usec)
{
    timeval t;
    t.tv_sec = sec;
    t.tv_usec = usec;
    return t;
}

// Packets go straight into the source through Feed, with no socket behind it. The tests look at
// frames right after Feed without running the event loop, so they depend on delivery happening
// inside handleIncomingPacket.
class RtpJpegTest : public ::testing::Test {
protected:
    // 1 << 20 is 1048576 bytes. The largest frame built here has 623 + 150000 + 2 = 150625 bytes,
    // so nothing is cut short unless a test opens with a smaller buffer.
    void SetUp() override { Open(1 << 20); }
    void TearDown() override { Close(); }

    // Call it after Close when a test needs another buffer or described size: both are fixed when
    // the sink and the source are created. The default width and height of 0 leave the picture
    // size to the packets' JPEG header.
    void Open(unsigned bufferSize, unsigned defaultWidth = 0, unsigned defaultHeight = 0)
    {
        // Replacing the scheduler destroys the previous one, so the environment that refers to it
        // must already have been given back by Close.
        scheduler.reset(BasicTaskScheduler::createNew(10000));
        env = CapturingEnv::createNew(*scheduler);
        source = JPEGVideoRTPSource::createNew(*env, nullptr, 26, 90000, defaultWidth, defaultHeight);
        sink = FrameTapSink::createNew(*env, bufferSize);
        sink->setFrameHandler(&frames, &CollectFrame);
        ASSERT_TRUE(sink->startPlaying(*source, nullptr, nullptr));
    }
    void Close()
    {
        // The sink goes before the source it reads from, and both go before the environment they
        // were created in. The pointers are then cleared because TearDown calls Close again after
        // tests that have closed or reopened objects themselves, and an old pointer would be
        // closed twice.
        Medium::close(sink);
        Medium::close(source);
        sink = nullptr;
        source = nullptr;
        if (env)
            env->reclaim();
        env = nullptr;
    }
    // All packets of one call share a single arrival time. That time is simulated: a test makes
    // the source believe that it has waited by passing a later value, without sleeping.
    void Feed(const std::vector<std::vector<uint8_t>>& packets, timeval arrival = Tv(1000, 0))
    {
        for (const auto& p : packets)
            source->handleIncomingPacket(p.data(), static_cast<unsigned>(p.size()), arrival);
    }

    std::unique_ptr<BasicTaskScheduler> scheduler;
    CapturingEnv* env = nullptr;
    JPEGVideoRTPSource* source = nullptr;
    FrameTapSink* sink = nullptr;
    std::vector<Frame> frames;
    // Close and Open leave this number alone, so a source opened later in the same test need not
    // see a stream that starts at 100.
    uint16_t seq = 100;
};

// Filler that looks like entropy-coded data but holds no 0xFF. A 0xFF could form a marker with the
// byte after it, and FindMarker or the search for an EOI would then hit the scan instead of a real
// segment.
std::vector<uint8_t> ScanBytes(size_t n)
{
    std::vector<uint8_t> scan(n);
    // The bytes run 1, 8, 15 and so on, modulo 256. At i = 146 the sum is 1023, whose low byte is
    // 0xFF, so 0x00 is stored there; the same happens every 256 bytes after that.
    for (size_t i = 0; i < n; ++i)
        scan[i] = static_cast<uint8_t>(i * 7 + 1) == 0xFF ? 0x00 : static_cast<uint8_t>(i * 7 + 1);
    return scan;
}

// A plain byte search that does not follow segment lengths, so it can also match inside a
// segment's data. Callers that need an exact place pass it as from and require the same value
// back. Writing i + 1 < d.size() keeps an empty vector from wrapping below zero.
size_t FindMarker(const std::vector<uint8_t>& d, uint8_t marker, size_t from = 0)
{
    for (size_t i = from; i + 1 < d.size(); ++i)
        if (d[i] == 0xFF && d[i + 1] == marker)
            return i;
    return std::string::npos;
}

} // namespace

// Walks the header segment by segment. With two tables the lengths add up as 2 (SOI) + 18 (APP0) +
// 2 * 69 (DQT) + 19 (SOF0) + 432 (four DHT) + 14 (SOS) = 623. A restart interval adds 6 to give
// 629, and a single table takes away 69 to give 554.
TEST_F(RtpJpegTest, RebuiltHeaderHasTheExpectedSegmentsAndLength)
{
    const std::vector<uint8_t> oneTable(64, 3);
    struct Case {
        const char* name;
        JpegFrameSpec spec;
        size_t headerLength;
        unsigned tables;
    };
    // The values are type, Q, width, height, restart interval and in-band tables. Q 75 has the
    // receiver compute the tables by scaling, while Q 255 goes with tables carried in the packet.
    JpegFrameSpec twoTables{1, 75, 640, 480, 0, nullptr};
    JpegFrameSpec restart{1, 75, 640, 480, 16, nullptr};
    JpegFrameSpec inBandOne{0, 255, 640, 480, 0, &oneTable};
    const Case cases[] = {
        {"two tables", twoTables, 623, 2},
        {"restart interval", restart, 629, 2},
        {"one in-band table", inBandOne, 554, 1},
    };
    const auto scan = ScanBytes(3000);
    uint32_t ts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frames.clear();
        // Each case gets a new timestamp, so its packets form a new frame. 3000 ticks of a 90000
        // Hz clock are one thirtieth of a second.
        Feed(PacketiseJpeg(c.spec, scan.data(), scan.size(), seq, ts += 3000));
        ASSERT_EQ(frames.size(), 1u);
        const auto& f = frames[0].data;
        // The 2 extra bytes are the EOI that the source adds, as this scan does not end with one.
        ASSERT_EQ(f.size(), c.headerLength + scan.size() + 2);
        EXPECT_EQ(f[0], 0xFF);
        EXPECT_EQ(f[1], 0xD8);
        EXPECT_EQ(FindMarker(f, 0xE0), 2u);
        // The length 5 is given explicitly so that the terminating zero byte of the identifier is
        // compared too.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[6]), 5), std::string("JFIF\0", 5));
        // SOI takes 2 bytes and the JFIF segment 18, so the next segment starts at 20. From here
        // pos is the expected start of the next segment.
        size_t pos = 20;
        if (c.spec.dri) {
            // The restart segment sits ahead of the quantization tables: two marker bytes, two
            // length bytes, then the interval in bytes 24 and 25. Its 6 bytes shift everything
            // behind it.
            ASSERT_EQ(FindMarker(f, 0xDD), 20u);
            EXPECT_EQ((f[24] << 8) | f[25], c.spec.dri);
            pos += 6;
        } else {
            EXPECT_EQ(FindMarker(f, 0xDD), std::string::npos);
        }
        for (unsigned t = 0; t < c.tables; ++t) {
            // Searching from pos and demanding pos back proves that the segments follow each other
            // without a gap. A table segment is 2 marker bytes, 2 length bytes, 1 byte for the
            // table number and 64 entries, 69 in all.
            ASSERT_EQ(FindMarker(f, 0xDB, pos), pos);
            EXPECT_EQ(f[pos + 4], t);
            pos += 69;
        }
        // Height comes before width in SOF0, both with the high byte first. Byte 11 holds the
        // sampling factors of the first component: 0x21 is two across and one down (4:2:2, type
        // 0), 0x22 is two by two (4:2:0, type 1).
        ASSERT_EQ(FindMarker(f, 0xC0, pos), pos);
        EXPECT_EQ((f[pos + 5] << 8) | f[pos + 6], 480);
        EXPECT_EQ((f[pos + 7] << 8) | f[pos + 8], 640);
        EXPECT_EQ(f[pos + 11], c.spec.type == 0 ? 0x21 : 0x22);
        pos += 19;
        // Sizes with the marker included: 2 + 2 + 1 + 16 + 12 values = 33 for a DC table and 2 + 2
        // + 1 + 16 + 162 = 183 for an AC table. The length field leaves out the marker, hence len
        // - 2 below.
        const size_t dhtLengths[4] = {33, 183, 33, 183};
        for (size_t len : dhtLengths) {
            ASSERT_EQ(FindMarker(f, 0xC4, pos), pos);
            EXPECT_EQ((f[pos + 2] << 8) | f[pos + 3], static_cast<int>(len - 2));
            pos += len;
        }
        ASSERT_EQ(FindMarker(f, 0xDA, pos), pos);
        EXPECT_EQ(pos + 14, c.headerLength);
        // The frame tap finds the same length from the segments alone.
        EXPECT_EQ(JpegHeaderLength(f.data(), f.size()), c.headerLength);
        // With one byte of the SOS segment missing, the function must report 0 and not a partial
        // length.
        EXPECT_EQ(JpegHeaderLength(f.data(), c.headerLength - 1), 0u) << "a header cut short is none";
        EXPECT_TRUE(std::equal(scan.begin(), scan.end(), f.begin() + static_cast<long>(c.headerLength)));
        EXPECT_EQ(f[f.size() - 2], 0xFF);
        EXPECT_EQ(f[f.size() - 1], 0xD9);
    }
}

// Compares two decodes instead of the source picture, because JPEG is lossy. The scan data is the
// same in both, so the pixels agree exactly if the rebuilt quantization and Huffman tables match
// those of the encoder.
TEST_F(RtpJpegTest, RebuiltFramesDecodeToTheEncodedPicture)
{
    const unsigned w = 320, h = 240;
    const auto rgb = TestPicture(w, h);
    struct Case {
        const char* name;
        // The sampling factors must agree with the RTP type: 2 by 2 goes with type 1 and 2 by 1
        // with type 0. A mismatch would describe another block layout than the scan has.
        int hSamp, vSamp;
        unsigned restart;
        uint8_t type;
        bool inBand;
    };
    const Case cases[] = {
        {"4:2:0 scaled tables", 2, 2, 0, 1, false},
        {"4:2:2 scaled tables", 2, 1, 0, 0, false},
        {"4:2:0 with restart markers", 2, 2, 4, 1, false},
        {"4:2:0 in-band tables", 2, 2, 0, 1, true},
    };
    uint32_t ts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frames.clear();
        const auto jpeg = EncodeJpeg(rgb, w, h, 75, c.hSamp, c.vSamp, c.restart);
        const Decoded original = DecodeJpeg(jpeg.data(), jpeg.size());
        ASSERT_TRUE(original.ok);
        const JpegParts parts = SplitJpeg(jpeg);
        // Two tables of 64 entries, luminance and chrominance.
        ASSERT_EQ(parts.tables.size(), 128u);
        // The 75 here must equal the quality given to EncodeJpeg, since the receiver scales its
        // tables from it. The in-band case sends the encoder's own tables instead.
        JpegFrameSpec spec{c.type, static_cast<uint8_t>(c.inBand ? 255 : 75), w, h,
                           static_cast<uint16_t>(c.restart), c.inBand ? &parts.tables : nullptr};
        Feed(PacketiseJpeg(spec, parts.scan.data(), parts.scan.size(), seq, ts += 3000, 1000));
        ASSERT_EQ(frames.size(), 1u);
        const Decoded rebuilt = DecodeJpeg(frames[0].data.data(), frames[0].data.size());
        ASSERT_TRUE(rebuilt.ok);
        EXPECT_EQ(rebuilt.width, w);
        EXPECT_EQ(rebuilt.height, h);
        EXPECT_TRUE(rebuilt.rgb == original.rgb);
    }
}

TEST_F(RtpJpegTest, TheDescribedSizeStandsInWhereTheHeaderCannotSayItAndEoiIsNotDoubled)
{
    // The header counts in units of 8 pixels in one byte, so 255 * 8 = 2040 is its limit. A height
    // of 540 is 67.5 units and travels as 68, which reads as 544; the described 540 rounds up to
    // the same 544 and is therefore used. In the last case 640x480 does not fit the description,
    // and the header wins.
    const struct {
        const char* what;
        unsigned describedWidth, describedHeight;
        unsigned sentWidth, sentHeight; // what the header's 8-pixel units say (0 above 2040)
        unsigned width, height;         // the rebuilt header's
    } cases[] = {
        {"too wide for the header: sent as 0", 3840, 2160, 3840, 2160, 3840, 2160},
        {"not whole 8 pixels: rounded up", 960, 540, 960, 544, 960, 540},
        {"the header's own size, the description another", 960, 540, 640, 480, 640, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The described size is handed over when the source is created, so each case needs a new
        // one.
        Close();
        frames.clear();
        Open(1 << 20, c.describedWidth, c.describedHeight);
        auto scan = ScanBytes(500);
        scan.push_back(0xFF);
        scan.push_back(0xD9); // the payload brings its own EOI
        JpegFrameSpec spec{1, 50, c.sentWidth, c.sentHeight, 0, nullptr};
        Feed(PacketiseJpeg(spec, scan.data(), scan.size(), seq, 1));
        ASSERT_EQ(frames.size(), 1u);
        const auto& f = frames[0].data;
        // No 2 is added here: the 502 payload bytes already end in an EOI, so the frame has 623 +
        // 502 = 1125 bytes. A second EOI would make it 1127.
        EXPECT_EQ(f.size(), 623 + scan.size());
        const size_t sof = FindMarker(f, 0xC0);
        ASSERT_NE(sof, std::string::npos);
        EXPECT_EQ(unsigned((f[sof + 5] << 8) | f[sof + 6]), c.height);
        EXPECT_EQ(unsigned((f[sof + 7] << 8) | f[sof + 8]), c.width);
    }
}

TEST_F(RtpJpegTest, ReorderedPacketsMakeTheSameFrame)
{
    const auto scan = ScanBytes(20000);
    JpegFrameSpec spec{1, 75, 640, 480, 0, nullptr};
    auto packets = PacketiseJpeg(spec, scan.data(), scan.size(), seq, 9000, 1000);
    // Guards the fixed indices below, which reach up to 8.
    ASSERT_GT(packets.size(), 10u);
    // Together with the swap of 2 and 3 this makes packets 1 to 4 arrive in reverse order: 4, 3,
    // 2, 1.
    std::swap(packets[1], packets[4]);
    std::swap(packets[7], packets[8]);
    std::swap(packets[2], packets[3]);
    std::swap(packets[packets.size() - 1], packets[packets.size() - 3]); // marker early
    packets.push_back(packets[5]);                                       // a duplicate
    Feed(packets);
    // The copy of packet 5 comes after the frame's last packet, so it must neither enter the frame
    // again nor start another one.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(std::equal(scan.begin(), scan.end(), frames[0].data.begin() + 623));
    EXPECT_EQ(frames[0].data.size(), 623 + scan.size() + 2);
}

TEST_F(RtpJpegTest, AFrameThatLostAPacketIsNeverDelivered)
{
    const auto scan = ScanBytes(8000);
    JpegFrameSpec spec{1, 75, 640, 480, 0, nullptr};
    struct Case {
        const char* name;
        int lost; // index into the first frame's packets; -1: the last
    };
    const Case cases[] = {{"first packet", 0}, {"middle packet", 3}, {"marker packet", -1}};
    uint32_t ts = 0;
    long second_ = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frames.clear();
        // Moves each case 10 seconds on, so arrival times keep rising while the same source is
        // used for all three.
        second_ += 10;
        auto first = PacketiseJpeg(spec, scan.data(), scan.size(), seq, ts += 3000, 1000);
        auto second = PacketiseJpeg(spec, scan.data(), scan.size(), seq, ts += 3000, 1000);
        auto third = PacketiseJpeg(spec, scan.data(), scan.size(), seq, ts += 3000, 1000);
        // A negative index is resolved against the real number of packets, so the marker packet is
        // found however many there are.
        first.erase(first.begin() + (c.lost < 0 ? static_cast<long>(first.size()) - 1 : c.lost));
        // The counter runs on over the cases because the source is not reopened; hence the
        // difference below.
        const uint64_t discardedBefore = source->framesDiscarded();
        Feed(first, Tv(second_, 0));
        EXPECT_TRUE(frames.empty());
        // The next frames come later; the missing packet is waited for no
        // longer than the reorder wait.
        Feed(second, Tv(second_, 200000));
        Feed(third, Tv(second_, 400000));
        // The second and third frame must both arrive, so giving up the damaged frame may not cost
        // a neighbour.
        ASSERT_EQ(frames.size(), 2u) << "the next whole frames still come";
        for (const Frame& f : frames)
            EXPECT_EQ(f.data.size(), 623 + scan.size() + 2);
        // The first-packet case runs first, so its missing packet precedes everything this source
        // has seen and leaves no gap in the numbers. The count is not asserted there.
        if (c.lost != 0) {
            EXPECT_EQ(source->framesDiscarded(), discardedBefore + 1);
        }
    }
}

// A stream of large frames (about a hundred packets each, as at 1080p), sent
// back to back at 15 frames a second: each lost packet costs exactly the
// frame it belongs to, whether the gap is given up because the window fills
// or because it waited too long, and whatever reordering (within the
// reorder window) comes with it.
TEST_F(RtpJpegTest, ALostPacketCostsExactlyItsOwnFrame)
{
    constexpr int kFrames = 30;
    const auto scanTemplate = ScanBytes(150000);
    JpegFrameSpec spec{1, 75, 1920, 1080, 0, nullptr};
    // Names a packet by frame and position. Negative positions count from the end, so a case does
    // not have to know how many packets a frame takes.
    struct Spot {
        int frame;
        int packet; // -1: the frame's last (marker) packet, -2: the one before it
    };
    struct Case {
        const char* name;
        std::vector<Spot> lost;
        std::vector<std::pair<Spot, Spot>> swapped;
        std::vector<int> missing; // frames not delivered
    };
    const Case cases[] = {
        {"one packet in every 10th frame", {{5, 40}, {15, 40}, {25, 40}}, {}, {5, 15, 25}},
        {"first fragment", {{5, 0}}, {}, {5}},
        {"middle fragment", {{5, 50}}, {}, {5}},
        {"last fragment (the marker)", {{5, -1}}, {}, {5}},
        {"the fragment before the marker", {{5, -2}}, {}, {5}},
        {"two losses in one frame", {{5, 10}, {5, 70}}, {}, {5}},
        {"losses in two frames in a row", {{5, -1}, {6, 0}}, {}, {5, 6}},
        {"loss plus reordering", {{5, 20}}, {{{6, 3}, {6, 4}}, {{7, -1}, {7, -3}}}, {5}},
        {"reordered across a frame boundary, then a loss", {{9, 1}}, {{{8, -1}, {9, 0}}}, {9}},
        {"reordering alone", {}, {{{3, 1}, {3, 30}}, {{4, -1}, {5, 0}}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Close();
        frames.clear();
        Open(1 << 20);
        // Every packet of the stream, by frame.
        std::vector<std::vector<std::vector<uint8_t>>> byFrame;
        for (int f = 0; f < kFrames; ++f) {
            auto scan = scanTemplate;
            // Tags the frame with its number. The tag is the first scan byte and so lands at
            // offset 623 of the rebuilt frame, where it is read back below.
            scan[0] = static_cast<uint8_t>(f);
            // 6000 ticks at 90000 Hz are one fifteenth of a second.
            byFrame.push_back(PacketiseJpeg(spec, scan.data(), scan.size(), seq, 6000u * (f + 1)));
        }
        ASSERT_GT(byFrame[0].size(), 90u);
        // With 100 packets in the frame, position -1 becomes 99 and -2 becomes 98.
        const auto index = [&](const Spot& s) {
            const int n = static_cast<int>(byFrame[s.frame].size());
            return std::make_pair(s.frame, s.packet < 0 ? n + s.packet : s.packet);
        };
        std::vector<std::pair<int, int>> order;
        for (int f = 0; f < kFrames; ++f)
            for (int i = 0; i < static_cast<int>(byFrame[f].size()); ++i)
                order.emplace_back(f, i);
        // Packets are looked up by value, so earlier swaps do not disturb later ones. A spot must
        // name a packet that is still in the list: find would otherwise return end(), which may be
        // neither swapped nor erased.
        for (const auto& [a, b] : c.swapped)
            std::iter_swap(std::find(order.begin(), order.end(), index(a)),
                           std::find(order.begin(), order.end(), index(b)));
        for (const Spot& l : c.lost)
            order.erase(std::find(order.begin(), order.end(), index(l)));
        for (const auto& [f, i] : order) {
            const auto& p = byFrame[f][i];
            source->handleIncomingPacket(p.data(), static_cast<unsigned>(p.size()), Tv(1000, 66666 * f));
        }

        std::vector<int> delivered;
        for (const Frame& f : frames) {
            ASSERT_EQ(f.data.size(), 623 + scanTemplate.size() + 2);
            delivered.push_back(f.data[623]);
        }
        std::vector<int> expected;
        for (int f = 0; f < kFrames; ++f)
            if (std::find(c.missing.begin(), c.missing.end(), f) == c.missing.end())
                expected.push_back(f);
        // Comparing whole lists also catches frames that come twice or in the wrong order, not
        // just missing ones.
        EXPECT_EQ(delivered, expected);
    }
}

TEST_F(RtpJpegTest, AGapOlderThanTheWaitIsGivenUp)
{
    const auto scan = ScanBytes(5000);
    JpegFrameSpec spec{1, 75, 640, 480, 0, nullptr};
    auto first = PacketiseJpeg(spec, scan.data(), scan.size(), seq, 3000, 1000);
    auto second = PacketiseJpeg(spec, scan.data(), scan.size(), seq, 6000, 1000);
    first.erase(first.begin() + 2);
    Feed(first, Tv(1000, 0));
    Feed(second, Tv(1000, 500000)); // half a second later: the missing packet is not waited for
    // The one frame is the second. No third frame is needed to push it out: the arrival time of
    // its own packets is enough to end the wait.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data.size(), 623 + scan.size() + 2);
}

TEST_F(RtpJpegTest, MalformedPacketsAreDroppedSafely)
{
    const auto scan = ScanBytes(200);
    JpegFrameSpec spec{1, 75, 640, 480, 0, nullptr};
    // The 200 bytes fit into one packet, which is thus a complete frame. If a mutation went
    // unnoticed, a frame would come out and the check for none would fail.
    const auto good = PacketiseJpeg(spec, scan.data(), scan.size(), seq, 1)[0];
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> mutate;
    };
    // Lengths are chosen to overrun the packet: 15 CSRC entries need 12 + 60 = 72 bytes where 40
    // are left, an extension of 0xffff words needs 262140 bytes, and a padding count of 255
    // exceeds the 220-byte packet.
    const Case cases[] = {
        {"version 1", [](auto& p) { p[0] = 0x40; }},
        {"shorter than the RTP header", [](auto& p) { p.resize(11); }},
        {"CSRC list past the end", [](auto& p) { p[0] = 0x8f; p.resize(40); }},
        {"extension past the end", [](auto& p) { p[0] |= 0x10; p[12] = 0; p[13] = 0; p[14] = 0xff; p[15] = 0xff; }},
        {"padding past the end", [](auto& p) { p[0] |= 0x20; p.back() = 0xff; }},
        {"zero padding count", [](auto& p) { p[0] |= 0x20; p.back() = 0; }},
        {"other payload type", [](auto& p) { p[1] = 0x80 | 96; }},
        {"JPEG header cut short", [](auto& p) { p.resize(16); }},
        {"reserved Q", [](auto& p) { p[12 + 5] = 100; }},
        {"unknown type", [](auto& p) { p[12 + 4] = 7; }},
        {"in-band tables longer than the packet", [](auto& p) {
             // Inserts a table header at offset 20, behind the 12 bytes of RTP and 8 of JPEG
             // header. It announces 0x4000 = 16384 table bytes, far more than follow.
             p[12 + 5] = 200;
             p.insert(p.begin() + 20, {0, 0, 0x40, 0x00});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = good;
        c.mutate(p);
        // The number is written after the mutation, high byte first, so each packet is new to the
        // source and is not dropped merely as a duplicate. The shortest one still has 11 bytes, so
        // both offsets exist.
        p[2] = static_cast<uint8_t>(seq >> 8);
        p[3] = static_cast<uint8_t>(seq++);
        source->handleIncomingPacket(p.data(), static_cast<unsigned>(p.size()), Tv(1000, 0));
        EXPECT_TRUE(frames.empty());
    }
}

// 0xB2 sets version 2, the padding bit, the extension bit and a CSRC count of 2. The payload
// starts at 12 + 8 + 4 + 4 = 28; of the 5 bytes left from 33, the last 3 are padding, which leaves
// 0xAA and 0xBB.
TEST(RtpPacketTest, HeaderFieldsAreSkippedWithinBounds)
{
    // CSRC count 2, extension of one word, 3 bytes of padding.
    std::vector<uint8_t> p = {0xB2, 0x9A, 0x01, 0x02, 0, 0, 0x10, 0x00, 0xde, 0xad, 0xbe, 0xef,
                              1,    1,    1,    1,    2, 2, 2,    2,    0xbe, 0xde, 0x00, 0x01,
                              9,    9,    9,    9,    0xAA, 0xBB, 0, 0, 3};
    RtpPacketView v;
    ASSERT_TRUE(ParseRtpPacket(p.data(), p.size(), v));
    EXPECT_TRUE(v.marker);
    EXPECT_EQ(v.payloadType, 26);
    EXPECT_EQ(v.sequenceNumber, 0x0102);
    EXPECT_EQ(v.timestamp, 0x1000u);
    EXPECT_EQ(v.ssrc, 0xdeadbeefu);
    ASSERT_EQ(v.payloadSize, 2u);
    EXPECT_EQ(v.payload[0], 0xAA);
    EXPECT_EQ(v.payload[1], 0xBB);
}

TEST_F(RtpJpegTest, PresentationTimesFollowTheTimestampsUntilASenderReport)
{
    const auto scan = ScanBytes(100);
    JpegFrameSpec spec{1, 75, 640, 480, 0, nullptr};
    // The first frame ties timestamp 90000 to its arrival at 5000.25 s. The next is 9000 ticks
    // later, which is 0.1 s, so it gets 5000.35 although it arrives at 5003.
    Feed(PacketiseJpeg(spec, scan.data(), scan.size(), seq, 90000), Tv(5000, 250000));
    // 100 ms of timestamps later, whenever it arrives.
    Feed(PacketiseJpeg(spec, scan.data(), scan.size(), seq, 99000), Tv(5003, 0));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].pts.tv_sec, 5000);
    EXPECT_EQ(frames[0].pts.tv_usec, 250000);
    EXPECT_EQ(frames[1].pts.tv_sec, 5000);
    EXPECT_EQ(frames[1].pts.tv_usec, 350000);
    EXPECT_FALSE(source->hasBeenSynchronizedUsingRTCP());

    // A sender report: RTP time 180000 was NTP 3600000000.5 (Unix 1391011200.5).
    source->noteIncomingSR(0x1234abcd, 3600000000u, 0x80000000u, 180000);
    Feed(PacketiseJpeg(spec, scan.data(), scan.size(), seq, 189000), Tv(5004, 0));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(source->hasBeenSynchronizedUsingRTCP());
    // 189000 is 9000 ticks after the report's 180000, so the time is 0.5 + 0.1 = 0.6 s past the
    // report's whole second. 2208988800 is the number of seconds between the NTP epoch of 1900 and
    // the Unix epoch of 1970.
    EXPECT_EQ(frames[2].pts.tv_sec, 3600000000L - 2208988800L);
    EXPECT_EQ(frames[2].pts.tv_usec, 600000);
}

TEST_F(RtpJpegTest, TooLargeAFrameIsCutToTheBufferWithTheTruncationMessage)
{
    const auto scan = ScanBytes(1000);
    // 623 + 1000 + 2 = 1625 bytes go into a buffer of 1624, so exactly one byte is dropped, the
    // last byte of the EOI.
    const unsigned frameSize = static_cast<unsigned>(623 + scan.size() + 2);
    Close();
    Open(frameSize - 1);
    JpegFrameSpec spec{1, 75, 640, 480, 0, nullptr};
    Feed(PacketiseJpeg(spec, scan.data(), scan.size(), seq, 1));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data.size(), frameSize - 1);
    const std::string expected =
        "FileSink::afterGettingFrame(): The input frame data was too large for our buffer size (" +
        std::to_string(frameSize - 1) +
        ").  1 bytes of trailing data was dropped!  Correct this by increasing the \"bufferSize\" parameter in the "
        "\"createNew()\" call to at least " +
        std::to_string(frameSize) + "\n";
    EXPECT_EQ(env->output, expected);

    // A frame that fits is delivered whole and says nothing.
    env->output.clear();
    const auto small = ScanBytes(100);
    Feed(PacketiseJpeg(spec, small.data(), small.size(), seq, 2));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].data.size(), 623 + small.size() + 2);
    EXPECT_TRUE(env->output.empty());
}

TEST_F(RtpJpegTest, WithoutAHandlerFramesArePulledAndDropped)
{
    const auto scan = ScanBytes(300);
    JpegFrameSpec spec{1, 75, 640, 480, 0, nullptr};
    // Without a handler the sink must go on asking for frames. If it stopped, the source would
    // have no request pending and the handler set later would receive nothing.
    sink->setFrameHandler(nullptr, nullptr);
    Feed(PacketiseJpeg(spec, scan.data(), scan.size(), seq, 1));
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(source->isCurrentlyAwaitingData()) << "the sink asked for the next frame";
    sink->setFrameHandler(&frames, &CollectFrame);
    Feed(PacketiseJpeg(spec, scan.data(), scan.size(), seq, 2));
    EXPECT_EQ(frames.size(), 1u);
    // Client data alone is not enough: the null handler decides that the frame is dropped.
    sink->setFrameHandler(&frames, nullptr);
    Feed(PacketiseJpeg(spec, scan.data(), scan.size(), seq, 3));
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_TRUE(source->isCurrentlyAwaitingData());
}

TEST_F(RtpJpegTest, ClosingTheSourceUnderAPlayingSinkLeavesNoDanglingSource)
{
    Medium::close(source);
    source = nullptr;
    // The sink must forget its source when that is closed first, since TearDown still closes the
    // sink afterwards.
    EXPECT_EQ(sink->source(), nullptr);
}

TEST_F(RtpJpegTest, ASecondRequestWhileOneIsPendingReplacesItWithoutEndingAnything)
{
    // The sink has a request of its own pending since Open. It is closed so that the two requests
    // below are the test's own.
    Medium::close(sink);
    sink = nullptr;
    std::vector<uint8_t> first(100000), second(100000);
    struct Got {
        void* buffer = nullptr;
        unsigned size = 0;
    } got;
    // A lambda without captures converts to the plain function pointer that getNextFrame takes, so
    // the result travels through the client data.
    auto after = [](void* cd, unsigned size, unsigned, timeval, unsigned) {
        static_cast<Got*>(cd)->size = size;
    };
    source->getNextFrame(first.data(), static_cast<unsigned>(first.size()), after, &got, nullptr, nullptr);
    source->getNextFrame(second.data(), static_cast<unsigned>(second.size()), after, &got, nullptr, nullptr);
    EXPECT_NE(env->output.find("attempting to read more than once at the same time"), std::string::npos);
    // The error is counted and the program runs on, so the test can check that the second request
    // is still served.
    EXPECT_EQ(env->internalErrors, 1);
    const auto scan = ScanBytes(500);
    JpegFrameSpec spec{1, 75, 640, 480, 0, nullptr};
    Feed(PacketiseJpeg(spec, scan.data(), scan.size(), seq, 1));
    EXPECT_EQ(got.size, 623 + scan.size() + 2);
    EXPECT_EQ(second[0], 0xFF);
    EXPECT_EQ(second[1], 0xD8);
    // Vectors start out zeroed and a frame begins with 0xFF, so a 0 here shows that nothing was
    // written to the first buffer.
    EXPECT_EQ(first[0], 0) << "the replaced request's buffer is untouched";
}
