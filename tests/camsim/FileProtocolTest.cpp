// The simulated camera's file server and announcements, from a raw client.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "ClientSockets.h"
#include "LoopbackCamera.h"
#include "camsim/Pattern.h"

using namespace camsim_test;
using tarvex::camsim::CameraConfig;
using tarvex::camsim::FileServeOptions;
using tarvex::testsupport::LoopbackCamera;
using tarvex::testsupport::LoopbackLease;

namespace {

// Talks to the camera's file server on TCP port 12345 as a raw client, and plays the receiver of
// its UDP announcements on port 3456. A file request is '2' and a 100-byte path field, a snapshot
// request is '3'. The camera answers with one byte, the client sends one byte back, and a length
// text and then the data follow until the connection ends. The fixture gives each test a fresh
// camera, and the tests read these steps strictly in order.
std::vector<uint8_t> Bytes(size_t n)
{
    std::vector<uint8_t> v(n);
    // Runs 3, 10, 17 and so on, so neighbouring bytes differ and data shifted by a few bytes no
    // longer matches.
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + 3);
    return v;
}

// Shorter paths are padded with zeros to 100 bytes; a path of 100 or more fills the field and
// leaves no terminator.
std::vector<uint8_t> PathField(const std::string& path)
{
    std::vector<uint8_t> f(100, 0);
    std::memcpy(f.data(), path.data(), std::min<size_t>(path.size(), 100));
    return f;
}

class FileProtocol : public ::testing::Test {
protected:
    void SetUp() override
    {
        CameraConfig c;
        // The snapshot test below depends on this size: it expects 96 by 48 in the BMP header and
        // in the byte count.
        c.width = 96;
        c.height = 48;
        c.enableRtsp = false;
        cam = std::make_unique<LoopbackCamera>(c);
        ASSERT_TRUE(cam->ok()) << cam->error();
    }
    UniqueFd Connect()
    {
        UniqueFd fd = TcpConnect(cam->address(), 12345);
        EXPECT_TRUE(fd.valid());
        return fd;
    }
    // Named-file request up to the go-ahead byte; returns it (0 if none).
    uint8_t AskNamed(int fd, const std::string& path)
    {
        EXPECT_TRUE(SendText(fd, "2"));
        const auto field = PathField(path);
        // The whole field goes out even for a short path, so the path's end is marked by the
        // zeros, not by the amount sent.
        EXPECT_EQ(::send(fd, field.data(), field.size(), MSG_NOSIGNAL), 100);
        const auto reply = RecvExactly(fd, 1);
        return reply.empty() ? 0 : reply[0];
    }
    std::unique_ptr<LoopbackCamera> cam;
};

TEST_F(FileProtocol, NamedFileGoAheadLengthAndData)
{
    const auto data = Bytes(5000);
    cam->camera().AddFile("/mnt/sd/DCIM/photo.jpg", data);
    UniqueFd fd = Connect();
    ASSERT_EQ(AskNamed(fd.get(), "/mnt/sd/DCIM/photo.jpg"), '1');
    ASSERT_TRUE(SendText(fd.get(), "1"));
    // The length text fills exactly one 10-byte receive, so the data that
    // follows is never swallowed by it.
    const auto length = RecvExactly(fd.get(), 10);
    ASSERT_EQ(length.size(), 10u);
    // atoi stops at the first character that is not a digit, so padding after the number does no
    // harm.
    EXPECT_EQ(std::atoi(std::string(length.begin(), length.end()).c_str()), 5000);
    // RecvAll reads on until the close or a silence, so equality also shows that no extra bytes
    // followed the file.
    EXPECT_EQ(RecvAll(fd.get()), data);
    // The client can see the end of the data before the camera's side has recorded the request, so
    // wait before reading the log.
    ASSERT_TRUE(cam->camera().WaitForFileRequests(1, 2000));
    const auto log = cam->camera().FileLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].request, '2');
    EXPECT_EQ(log[0].path, "/mnt/sd/DCIM/photo.jpg");
    EXPECT_EQ(log[0].reply, '1');
    EXPECT_EQ(log[0].clientByte, '1');
    EXPECT_EQ(log[0].bytesSent, 5000u);
    EXPECT_TRUE(log[0].completed);
}

TEST_F(FileProtocol, RefusalsAndClientCancel)
{
    cam->camera().AddFile("/a/b.bin", Bytes(10));
    {
        UniqueFd fd = Connect();
        EXPECT_EQ(AskNamed(fd.get(), "/a/missing.bin"), '0') << "unknown file";
        EXPECT_TRUE(RecvAll(fd.get()).empty());
    }
    {
        UniqueFd fd = Connect();
        ASSERT_EQ(AskNamed(fd.get(), "/a/b.bin"), '1');
        ASSERT_TRUE(SendText(fd.get(), "0"));  // the client cannot create its file
        EXPECT_TRUE(RecvAll(fd.get()).empty()) << "no length, no data";
    }
    // The file asked for below exists and was offered a moment ago, so a '0' now can only come
    // from this option.
    FileServeOptions refuse;
    refuse.refuse = true;
    cam->camera().SetFileServeOptions(refuse);
    for (const char* req : {"2", "3"}) {
        UniqueFd fd = Connect();
        // The comma expression sends the request before it reads. at(0) throws when no byte came,
        // which fails the test instead of reading past an empty vector.
        const uint8_t reply = req[0] == '2' ? AskNamed(fd.get(), "/a/b.bin")
                                            : (SendText(fd.get(), req), RecvExactly(fd.get(), 1).at(0));
        EXPECT_EQ(reply, '0') << req;
    }
    // Four requests in all: the missing file, the cancelled one and the two refused.
    ASSERT_TRUE(cam->camera().WaitForFileRequests(4, 2000));
}

TEST_F(FileProtocol, SnapshotAsJpegOrBmp)
{
    // A trigger takes the picture that the next request serves.
    ASSERT_EQ(cam->camera().snapshotsTaken(), 0u);
    // For a snapshot the client's byte also picks the format: '1' brings a JPEG, '2' a BMP.
    for (char format : {'1', '2'}) {
        UniqueFd fd = Connect();
        ASSERT_TRUE(SendText(fd.get(), "3"));
        ASSERT_EQ(RecvExactly(fd.get(), 1), std::vector<uint8_t>{'1'});
        ASSERT_TRUE(SendText(fd.get(), std::string(1, format)));
        const auto len = RecvExactly(fd.get(), 10);
        const size_t n = size_t(std::atoi(std::string(len.begin(), len.end()).c_str()));
        const auto body = RecvAll(fd.get());
        ASSERT_EQ(body.size(), n);
        if (format == '1') {
            EXPECT_EQ(body, cam->camera().SnapshotJpeg());
            auto img = tarvex::camsim::DecodeJpeg(body.data(), body.size());
            ASSERT_TRUE(img);
            EXPECT_TRUE(tarvex::camsim::ReadPattern(img->pixels.data(), img->width, img->height, img->stride));
        } else {
            // 54 bytes are the two BMP headers, 14 and 40. Asserting the size first keeps the
            // fixed offsets below inside the body.
            ASSERT_GT(body.size(), 54u);
            EXPECT_EQ(body[0], 'B');
            EXPECT_EQ(body[1], 'M');
            EXPECT_EQ(body[28], 24) << "24 bits per pixel";
            // BMP numbers are low byte first, and two bytes are enough for sizes this small: 96 is
            // 60 00.
            const int w = body[18] | body[19] << 8, h = body[22] | body[23] << 8;
            EXPECT_EQ(w, 96);
            EXPECT_EQ(h, 48);
            // A row is 96 * 3 = 288 bytes, already a multiple of 4, so BMP adds no row padding: 54
            // + 288 * 48 = 13878.
            EXPECT_EQ(body.size(), 54u + size_t(96 * 3) * 48);
            EXPECT_TRUE(tarvex::camsim::ReadPattern(body.data() + 54, w, h, size_t(w) * 3, /*bottomUp=*/true));
        }
    }
}

TEST_F(FileProtocol, ShortLongAndOddLengthTransfers)
{
    const auto data = Bytes(5000);
    cam->camera().AddFile("/d/f", data);
    struct Case {
        const char* name;
        FileServeOptions opts;
        size_t expectBytes;
        std::string expectLengthPrefix;
    };
    // In the first three cases the length text stays 5000 whatever is really sent: stopping early
    // gives 3000 bytes, and 1000 extra give 6000.
    FileServeOptions shortOpts;
    shortOpts.stopAfter = 3000;
    FileServeOptions longOpts;
    longOpts.extraBytes = 1000;
    FileServeOptions slowOpts;
    slowOpts.chunkSize = 700;
    slowOpts.chunkDelayMs = 5;
    FileServeOptions textOpts;
    // Read as a number this would be 42, yet the camera is expected to send all 5000 bytes: the
    // text changes only what is announced.
    textOpts.lengthText = "  42abc";
    textOpts.padLengthText = false;
    textOpts.pauseAfterLengthMs = 100;
    const Case cases[] = {
        {"short", shortOpts, 3000, "5000"},
        {"long", longOpts, 6000, "5000"},
        {"slow", slowOpts, 5000, "5000"},
        {"odd length text", textOpts, 5000, "  42abc"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cam->camera().SetFileServeOptions(k.opts);
        UniqueFd fd = Connect();
        ASSERT_EQ(AskNamed(fd.get(), "/d/f"), '1');
        ASSERT_TRUE(SendText(fd.get(), "1"));
        // Unpadded text must be read at its own 7 characters; asking for 10 would take the first 3
        // data bytes with it.
        const auto len = RecvExactly(fd.get(), k.opts.padLengthText ? 10 : k.expectLengthPrefix.size());
        EXPECT_EQ(std::string(len.begin(), len.begin() + long(k.expectLengthPrefix.size())), k.expectLengthPrefix);
        const auto body = RecvAll(fd.get());
        ASSERT_EQ(body.size(), k.expectBytes);
        // Only the part both sides have is compared: 3000 bytes in the short case, 5000 in the
        // long one, whose extra bytes may hold anything.
        EXPECT_TRUE(std::equal(body.begin(), body.begin() + long(std::min(body.size(), data.size())), data.begin()));
    }
}

TEST_F(FileProtocol, AnnouncementRepeatsUntilAcknowledged)
{
    // The library side: a loopback address of its own, listening on 3456.
    LoopbackLease library;
    ASSERT_TRUE(library.Acquire());
    UniqueFd listener = Udp(library.address(), 3456);
    ASSERT_TRUE(listener.valid());
    cam->camera().SetAnnounceTarget(library.address());

    std::vector<Datagram> seen;
    // AnnounceFile reports whether it was acknowledged, so the answer has to come from another
    // thread while it runs.
    std::thread lib([&] {
        while (auto d = RecvFrom(listener.get(), 2000)) {
            seen.push_back(*d);
            if (seen.size() == 3) {  // acknowledge the third copy only
                // An acknowledgement is the first two bytes of the announcement, sent back to the
                // port it came from.
                SendTo(listener.get(), {d->bytes[0], d->bytes[1]}, d->fromIp, d->fromPort);
                break;
            }
        }
    });
    EXPECT_TRUE(cam->camera().AnnounceFile("/mnt/sd/a.jpg", 0x05, 5000, 50));
    // The thread fills seen without a lock, so it must have ended before the vector is read here.
    lib.join();
    ASSERT_EQ(seen.size(), 3u);
    // 0x17, the sequence number passed to AnnounceFile, the path and a closing zero: 2 + 13 + 1 =
    // 16 bytes, the same in each repeat.
    const std::vector<uint8_t> expect{0x17, 0x05, '/', 'm', 'n', 't', '/', 's', 'd', '/', 'a', '.', 'j', 'p', 'g', 0};
    for (const Datagram& d : seen) {
        EXPECT_EQ(d.bytes, expect);
        EXPECT_EQ(d.fromIp, cam->address()) << "sent from the camera's address";
    }
    // An acknowledgement of another sequence number does not count.
    std::thread wrong([&] {
        if (auto d = RecvFrom(listener.get(), 2000))
            SendTo(listener.get(), {0x17, 0x06}, d->fromIp, d->fromPort);
    });
    EXPECT_FALSE(cam->camera().AnnounceFile("/x", 0x07, 400, 100));
    wrong.join();
}

} // namespace
