// The simulated camera's RTSP server and RTP/JPEG sender, from a raw client.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <thread>

#include "ClientSockets.h"
#include "LoopbackCamera.h"
#include "camsim/Pattern.h"

using namespace camsim_test;
using tarvex::camsim::CameraConfig;
using tarvex::camsim::PacketAction;
using tarvex::camsim::RtpPacketInfo;
using tarvex::camsim::StreamOptions;
using tarvex::testsupport::LoopbackCamera;

namespace {

// Header names are kept as received, so a lookup has to use the same letter case. A repeated
// header keeps its last value.
struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
};

// Sends one request at a time and keeps what the next one needs: the CSeq counter, the session id
// and bytes received beyond the last answer.
class RtspClient {
public:
    bool Connect(const std::string& ip, uint16_t port)
    {
        m_fd = TcpConnect(ip, port);
        m_url = "rtsp://" + ip + ":" + std::to_string(port) + "/webcam";
        return m_fd.valid();
    }
    const std::string& url() const { return m_url; }
    // The headers text goes in as it is, so each line in it must end with CRLF; Session and
    // Content-Length are added here when there is a session or a body. An empty result means that
    // sending failed, no whole answer came, or it had the wrong CSeq.
    std::optional<Reply> Send(const std::string& method, const std::string& url, const std::string& headers = "",
                              const std::string& body = "", int ms = 2000)
    {
        std::string req = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++m_cseq) + "\r\n" + headers;
        if (!m_session.empty())
            req += "Session: " + m_session + "\r\n";
        if (!body.empty())
            req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        req += "\r\n" + body;
        if (!SendText(m_fd.get(), req))
            return std::nullopt;
        return Read(ms);
    }
    // Looks for a whole answer in the buffer first and receives more only if it is incomplete. The
    // time limit applies to each wait for data, not to the whole call.
    std::optional<Reply> Read(int ms)
    {
        while (true) {
            const size_t end = m_buf.find("\r\n\r\n");
            if (end != std::string::npos) {
                Reply r;
                std::istringstream head(m_buf.substr(0, end));
                std::string line;
                std::getline(head, line);
                // "RTSP/1.0 " is nine characters, so the status begins at index 9: "RTSP/1.0 404
                // Not Found" gives 404.
                r.status = std::atoi(line.c_str() + 9);
                while (std::getline(head, line)) {
                    const size_t c = line.find(':');
                    if (c == std::string::npos)
                        continue;
                    std::string v = line.substr(c + 1);
                    while (!v.empty() && (v.front() == ' '))
                        v.erase(0, 1);
                    while (!v.empty() && (v.back() == '\r'))
                        v.pop_back();
                    r.headers[line.substr(0, c)] = v;
                }
                // A missing Content-Length reads as an empty string, which atoi turns into 0: an
                // answer without a body.
                const size_t len = size_t(std::atoi(r.headers["Content-Length"].c_str()));
                // With part of the body still to come nothing is removed from the buffer; the
                // header is parsed again after the next receive.
                if (m_buf.size() >= end + 4 + len) {
                    r.body = m_buf.substr(end + 4, len);
                    m_buf.erase(0, end + 4 + len);
                    // The answer has to belong to the latest request. One with another number is
                    // taken out of the buffer and reported as no answer.
                    if (r.headers["CSeq"] != std::to_string(m_cseq))
                        return std::nullopt;
                    // Parameters after the semicolon are cut: "1234;timeout=60" gives 1234. The id
                    // is then sent with each request, even after TEARDOWN, until an answer brings
                    // another.
                    if (auto s = r.headers.find("Session"); s != r.headers.end())
                        m_session = s->second.substr(0, s->second.find(';'));
                    return r;
                }
            }
            if (!Readable(m_fd.get(), ms))
                return std::nullopt;
            char buf[4096];
            const ssize_t n = ::recv(m_fd.get(), buf, sizeof buf, 0);
            if (n <= 0)
                return std::nullopt;
            m_buf.append(buf, size_t(n));
        }
    }
    int fd() const { return m_fd.get(); }

private:
    UniqueFd m_fd;
    std::string m_url, m_buf, m_session;
    int m_cseq = 0;
};

struct RtpPacket {
    bool marker;
    uint8_t pt;
    uint16_t seq;
    uint32_t ts, ssrc;
    uint32_t fragOffset;
    // w8 and h8 are the picture's width and height in units of 8 pixels.
    uint8_t type, q, w8, h8;
    std::vector<uint8_t> data;  // after the JPEG header(s)
    bool hasTables = false;
    std::vector<uint8_t> tables;  // the first packet's two tables
    uint16_t dri = 0;             // from the restart marker header
};

// Reads a fixed 12-byte RTP header and the 8-byte JPEG header of RFC 2435 after it, so the packets
// must come without a CSRC list or header extension.
std::optional<RtpPacket> ParseRtp(const std::vector<uint8_t>& b)
{
    if (b.size() < 20 || (b[0] >> 6) != 2)
        return std::nullopt;
    RtpPacket p;
    p.marker = b[1] & 0x80;
    p.pt = b[1] & 0x7F;
    p.seq = uint16_t(b[2] << 8 | b[3]);
    p.ts = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
    p.ssrc = uint32_t(b[8]) << 24 | uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | b[11];
    p.fragOffset = uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | b[15];
    p.type = b[16];
    p.q = b[17];
    p.w8 = b[18];
    p.h8 = b[19];
    size_t at = 20;
    // Types 64 to 127 have a 4-byte restart marker header before the data, which moves the start
    // from 20 to 24.
    if (p.type >= 64 && p.type < 128) {
        if (b.size() < 24)
            return std::nullopt;
        p.dri = uint16_t(b[20] << 8 | b[21]);
        at = 24;
    }
    // Q values from 128 up mean that the tables travel in the packet, and only in the first one of
    // a frame, behind a 4-byte header whose last two bytes are the length.
    if (p.q >= 128 && p.fragOffset == 0) {
        if (b.size() < at + 4)
            return std::nullopt;
        const size_t len = size_t(b[at + 2] << 8 | b[at + 3]);
        p.hasTables = len == 128;
        if (p.hasTables && at + 4 + len <= b.size())
            p.tables.assign(b.begin() + long(at + 4), b.begin() + long(at + 4 + len));
        // Tables of another length are stepped over too. A length that runs past the packet
        // refuses it, so hasTables in a returned packet goes with 128 bytes in tables.
        at += 4 + len;
        if (at > b.size())
            return std::nullopt;
    }
    p.data.assign(b.begin() + long(at), b.end());
    return p;
}

class RtspStream : public ::testing::Test {
protected:
    // Size, rate and payload of the given configuration are overwritten; a test chooses the rate
    // through frameRate before this call.
    void Start(CameraConfig c = {}, bool connect = true)
    {
        c.width = 128;
        c.height = 64;
        c.frameRate = frameRate;
        c.rtpPayloadSize = 300;  // several packets per frame
        cam = std::make_unique<LoopbackCamera>(c);
        ASSERT_TRUE(cam->ok()) << cam->error();
        rtp = Udp("127.0.0.1");
        // RTCP by custom uses the port after RTP's. If that one is taken another will do, because
        // SETUP names both.
        rtcp = Udp("127.0.0.1", uint16_t(PortOf(rtp.get()) + 1));
        if (!rtcp.valid())
            rtcp = Udp("127.0.0.1");
        if (connect) {
            ASSERT_TRUE(client.Connect(cam->address(), 8554));
        }
    }
    // The order matters: SETUP names the fixture's two sockets as the targets, and its answer
    // brings the session id that Send then adds to PLAY.
    void Play()
    {
        auto d = client.Send("DESCRIBE", client.url(), "Accept: application/sdp\r\n");
        ASSERT_TRUE(d);
        ASSERT_EQ(d->status, 200);
        auto s = client.Send("SETUP", client.url() + "/track1",
                             "Transport: RTP/AVP;unicast;client_port=" + std::to_string(PortOf(rtp.get())) + "-" +
                                 std::to_string(PortOf(rtcp.get())) + "\r\n");
        ASSERT_TRUE(s);
        ASSERT_EQ(s->status, 200);
        auto p = client.Send("PLAY", client.url() + "/", "Range: npt=0.000-1.000\r\n");
        ASSERT_TRUE(p);
        ASSERT_EQ(p->status, 200);
        EXPECT_EQ(p->headers["Range"], "npt=0.000-1.000");
    }
    // Collects RTP packets until `frames` markers were seen.
    std::vector<RtpPacket> Collect(int frames, int ms = 3000)
    {
        // Returns fewer frames when the time limit passes without a packet, so callers check the
        // size. Datagrams that ParseRtp refuses are skipped.
        std::vector<RtpPacket> out;
        int markers = 0;
        while (markers < frames) {
            auto d = RecvFrom(rtp.get(), ms);
            if (!d)
                break;
            auto p = ParseRtp(d->bytes);
            if (!p)
                continue;
            markers += p->marker;
            out.push_back(*p);
        }
        return out;
    }
    // Complete frames (start at offset 0, contiguous, end with the marker).
    static std::vector<std::vector<uint8_t>> Frames(const std::vector<RtpPacket>& pkts)
    {
        std::vector<std::vector<uint8_t>> frames;
        std::vector<uint8_t> cur;
        bool ok = false;
        for (const RtpPacket& p : pkts) {
            if (p.fragOffset == 0) {
                cur.clear();
                ok = true;
            }
            // Each piece has to begin where the last one ended: after 100 bytes the next offset
            // must be 100. A gap or a swap drops the frame until another offset 0. A repeated
            // first packet just starts the frame again and does no harm.
            if (!ok || p.fragOffset != cur.size()) {
                ok = false;
                continue;
            }
            cur.insert(cur.end(), p.data.begin(), p.data.end());
            if (p.marker) {
                frames.push_back(cur);
                ok = false;
            }
        }
        return frames;
    }
    // One frame every 20 ms, so the quiet periods of a few hundred milliseconds checked in the
    // tests would span many frames.
    double frameRate = 50;
    std::unique_ptr<LoopbackCamera> cam;
    RtspClient client;
    UniqueFd rtp, rtcp;
};

TEST_F(RtspStream, DescribeGivesOneJpegVideoSubsession)
{
    Start();
    auto r = client.Send("DESCRIBE", client.url(), "Accept: application/sdp\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->headers["Content-Type"], "application/sdp");
    EXPECT_EQ(r->headers["Content-Base"], client.url() + "/");
    const std::string& sdp = r->body;
    EXPECT_EQ(sdp.rfind("v=0\r\n", 0), 0u);
    // 26 is the static RTP payload type for JPEG video.
    EXPECT_NE(sdp.find("\r\nm=video 0 RTP/AVP 26\r\n"), std::string::npos);
    EXPECT_EQ(sdp.find("m=", sdp.find("m=video") + 1), std::string::npos) << "exactly one media line";
    EXPECT_NE(sdp.find("a=x-dimensions:128,64\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("a=control:track1\r\n"), std::string::npos);

    auto missing = client.Send("DESCRIBE", "rtsp://" + cam->address() + ":8554/other");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    auto tcp = client.Send("SETUP", client.url() + "/track1", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_TRUE(tcp);
    EXPECT_EQ(tcp->status, 461) << "only RTP over UDP";
    EXPECT_EQ(cam->camera().RtspLog().size(), 3u);
}

TEST_F(RtspStream, PlaySendsRfc2435FramesCarryingWholeJpegs)
{
    Start();
    Play();
    const auto pkts = Collect(4);
    ASSERT_GE(pkts.size(), 8u);
    // Sequence numbers run on by one; every packet of a frame shares its
    // timestamp; timestamps grow frame by frame.
    for (size_t i = 1; i < pkts.size(); ++i) {
        // The cast keeps the sum in 16 bits, so 65535 followed by 0 counts as the next number.
        EXPECT_EQ(uint16_t(pkts[i - 1].seq + 1), pkts[i].seq);
        EXPECT_EQ(pkts[i].ssrc, pkts[0].ssrc);
        if (!pkts[i - 1].marker) {
            EXPECT_EQ(pkts[i].ts, pkts[i - 1].ts);
        } else {
            EXPECT_GT(uint32_t(pkts[i].ts - pkts[i - 1].ts), 0u);
        }
    }
    for (const RtpPacket& p : pkts) {
        EXPECT_EQ(p.pt, 26);
        EXPECT_EQ(p.type, 1);
        EXPECT_EQ(p.q, 255);
        EXPECT_EQ(p.w8, 128 / 8);
        EXPECT_EQ(p.h8, 64 / 8);
        if (p.fragOffset == 0) {
            EXPECT_TRUE(p.hasTables) << "two 64-byte tables in each frame's first packet";
        }
    }
    const auto frames = Frames(pkts);
    ASSERT_GE(frames.size(), 3u);
    int lastNumber = -1;
    for (const auto& f : frames) {
        // In this mode the payload is a whole JPEG file, from SOI (FF D8) to EOI (FF D9), and not
        // the scan data alone.
        ASSERT_GE(f.size(), 4u);
        EXPECT_EQ(f[0], 0xFF);
        EXPECT_EQ(f[1], 0xD8);
        EXPECT_EQ(f[f.size() - 2], 0xFF);
        EXPECT_EQ(f[f.size() - 1], 0xD9);
        auto img = tarvex::camsim::DecodeJpeg(f.data(), f.size());
        ASSERT_TRUE(img);
        auto code = tarvex::camsim::ReadPattern(img->pixels.data(), img->width, img->height, img->stride);
        ASSERT_TRUE(code) << "frame carries its number";
        EXPECT_GT(int(code->frame), lastNumber);
        lastNumber = code->frame;
    }
    EXPECT_TRUE(cam->camera().playing());

    // Sender reports arrive on the RTCP port with the stream's SSRC.
    auto sr = RecvFrom(rtcp.get(), 3000);
    ASSERT_TRUE(sr);
    // 28 bytes are the 8-byte header with the SSRC plus 20 bytes of sender information; packet
    // type 200 is a sender report.
    ASSERT_GE(sr->bytes.size(), 28u);
    EXPECT_EQ(sr->bytes[0] >> 6, 2);
    EXPECT_EQ(sr->bytes[1], 200);
    const uint32_t ssrc = uint32_t(sr->bytes[4]) << 24 | uint32_t(sr->bytes[5]) << 16 | uint32_t(sr->bytes[6]) << 8 |
                          sr->bytes[7];
    EXPECT_EQ(ssrc, pkts[0].ssrc);

    auto t = client.Send("TEARDOWN", client.url() + "/");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->status, 200);
    // Takes out packets that were already on their way, until 100 ms pass without one; only then
    // does silence mean anything.
    while (RecvFrom(rtp.get(), 100)) {
    }
    EXPECT_FALSE(RecvFrom(rtp.get(), 300)) << "nothing after TEARDOWN";
    EXPECT_FALSE(cam->camera().playing());
}

// A configured rate the sender cannot wait out (0, negative, NaN) is taken as
// the slowest one instead of sending frames back to back.
TEST_F(RtspStream, UnusableConfiguredFrameRateSendsAtTheSlowestRate)
{
    for (const double rate : {0.0, -5.0, std::nan("")}) {
        SCOPED_TRACE(rate);
        frameRate = rate;
        Start();
        Play();
        // At 0.1 frames a second the second frame is due after 10 s, so at most one goes out in
        // 300 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_LE(cam->camera().framesSent(), 1u);
        auto d = client.Send("DESCRIBE", client.url(), "Accept: application/sdp\r\n");
        ASSERT_TRUE(d);
        EXPECT_NE(d->body.find("a=framerate:0.1\r\n"), std::string::npos) << d->body;
        // A fresh client has no session id or CSeq from the previous camera.
        client = RtspClient{};
        // Start builds the new camera before it replaces the old one, so the old one has to be
        // gone first.
        cam.reset();
    }
}

TEST_F(RtspStream, PrefixModePutsTwentyBytesBeforeTheJpeg)
{
    Start();
    StreamOptions o;
    o.prefix20 = true;
    for (size_t i = 0; i < 20; ++i)
        o.prefix[i] = uint8_t(0x30 + i);
    cam->camera().SetStreamOptions(o);
    Play();
    const auto frames = Frames(Collect(3));
    ASSERT_FALSE(frames.empty());
    for (const auto& f : frames) {
        ASSERT_GT(f.size(), 22u);
        EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 20), std::vector<uint8_t>(o.prefix.begin(), o.prefix.end()));
        EXPECT_EQ(f[20], 0xFF);
        EXPECT_EQ(f[21], 0xD8);
    }
}

// What a JPEG's scan data is: the bytes after its SOS segment, without EOI.
std::vector<uint8_t> ScanDataOf(const std::vector<uint8_t>& jpeg)
{
    // Starts after SOI and steps from segment to segment. A segment's length includes its own two
    // bytes but not the marker, so a length of 67 moves i by 69. The JPEG must end with EOI, as
    // the last two bytes are left out of the result.
    for (size_t i = 2; i + 4 <= jpeg.size();) {
        const size_t len = size_t(jpeg[i + 2] << 8 | jpeg[i + 3]);
        if (jpeg[i + 1] == 0xDA)
            return std::vector<uint8_t>(jpeg.begin() + long(i + 2 + len), jpeg.end() - 2);
        i += 2 + len;
    }
    return {};
}

TEST_F(RtspStream, StandardModeSendsScanDataWithTheTablesInTheHeader)
{
    Start();
    StreamOptions o;
    o.standardRtpJpeg = true;
    o.prefix20 = true;  // the camera's own way only: no effect here
    cam->camera().SetStreamOptions(o);
    // Wider than 2040: the header says 0, the description the width.
    cam->camera().SetFrameSize(2048, 64);
    // Taken after the size change, so the picture has the new width, and then sent for every frame
    // so that all can be compared with the one scan.
    const auto jpeg = cam->camera().FrameJpeg(0);
    cam->camera().SetFrameProvider([jpeg](uint32_t, uint8_t) { return jpeg; });
    uint8_t luma[64], chroma[64];
    ASSERT_TRUE(tarvex::camsim::ExtractQuantTables(jpeg.data(), jpeg.size(), luma, chroma));
    std::vector<uint8_t> tables(luma, luma + 64);
    tables.insert(tables.end(), chroma, chroma + 64);

    auto d = client.Send("DESCRIBE", client.url(), "Accept: application/sdp\r\n");
    ASSERT_TRUE(d);
    EXPECT_NE(d->body.find("a=x-dimensions:2048,64\r\n"), std::string::npos) << d->body;
    Play();
    const auto pkts = Collect(3);
    ASSERT_FALSE(pkts.empty());
    for (const RtpPacket& p : pkts) {
        EXPECT_EQ(p.type, 1);
        EXPECT_EQ(p.q, 255);
        // 2048 / 8 is 256, which does not fit in the 8-bit field; 2040 / 8 = 255 is the largest
        // that does.
        EXPECT_EQ(p.w8, 0);
        EXPECT_EQ(p.h8, 64 / 8);
        if (p.fragOffset == 0) {
            EXPECT_EQ(p.tables, tables);
        }
    }
    const auto frames = Frames(pkts);
    ASSERT_GE(frames.size(), 2u);
    const auto scan = ScanDataOf(jpeg);
    ASSERT_FALSE(scan.empty());
    for (const auto& f : frames)
        EXPECT_EQ(f, scan) << "the scan data alone, without SOI, the tables or EOI";
}

TEST_F(RtspStream, PacketFaults)
{
    Start();
    StreamOptions o;
    // Frame-relative faults on the camera's frames 1..3 of this session.
    uint32_t first = UINT32_MAX;
    // The first frame seen becomes number 0, whatever the camera's own count. Fragment numbers
    // start at 0, so frame 1 loses its second packet. The variable first is captured by reference
    // and has to live as long as the filter is used.
    o.filter = [&first](const RtpPacketInfo& p) {
        if (first == UINT32_MAX)
            first = p.frame;
        const uint32_t f = p.frame - first;
        if (f == 1 && p.fragment == 1)
            return PacketAction::Drop;
        if (f == 2 && p.fragment == 0)
            return PacketAction::Duplicate;
        if (f == 3 && p.fragment == 0)
            return PacketAction::Delay;
        return PacketAction::Send;
    };
    o.maxFrames = 5;
    cam->camera().SetStreamOptions(o);
    // Every frame the same picture, so every frame has the same packets.
    const auto jpeg = cam->camera().FrameJpeg(0);
    cam->camera().SetFrameProvider([jpeg](uint32_t, uint8_t) { return jpeg; });
    Play();
    // The five frames' markers, then whatever else comes at once.
    std::vector<RtpPacket> pkts = Collect(5, 10000);
    while (auto d = RecvFrom(rtp.get(), 500))
        if (auto p = ParseRtp(d->bytes))
            pkts.push_back(*p);
    ASSERT_FALSE(pkts.empty());
    // Group by timestamp in arrival order.
    std::vector<std::vector<RtpPacket>> byFrame;
    for (const auto& p : pkts) {
        if (byFrame.empty() || byFrame.back()[0].ts != p.ts) {
            bool found = false;
            // A packet may arrive after another frame has begun; it still joins the group of its
            // own timestamp.
            for (auto& g : byFrame)
                if (g[0].ts == p.ts) {
                    g.push_back(p);
                    found = true;
                }
            if (!found)
                byFrame.push_back({p});
        } else {
            byFrame.back().push_back(p);
        }
    }
    ASSERT_EQ(byFrame.size(), 5u) << "maxFrames stops the stream";
    const size_t n = byFrame[0].size();
    ASSERT_GE(n, 3u) << "the faults need frames of three packets or more";
    EXPECT_EQ(byFrame[1].size(), n - 1) << "dropped";
    EXPECT_EQ(uint16_t(byFrame[1][1].seq - byFrame[1][0].seq), 2) << "a gap in the sequence";
    EXPECT_EQ(byFrame[2].size(), n + 1) << "duplicated";
    EXPECT_EQ(byFrame[2][0].seq, byFrame[2][1].seq);
    ASSERT_EQ(byFrame[3].size(), n);
    // The second packet came first, so its number is one higher than that of the packet after it.
    EXPECT_EQ(uint16_t(byFrame[3][0].seq - byFrame[3][1].seq), 1) << "first two swapped";
    // Frame 2 survives because Frames starts over at the repeated offset 0. Frame 3 begins with a
    // later piece, which is skipped, and after offset 0 the third piece no longer fits.
    EXPECT_EQ(Frames(pkts).size(), 3u) << "1 lacks a piece and 3 is out of order; 0, 2 and 4 are whole";
}

TEST_F(RtspStream, StopSendingSilenceAndClosedConnections)
{
    Start();
    Play();
    ASSERT_FALSE(Collect(1).empty());
    cam->camera().SetStopSending(true);
    while (RecvFrom(rtp.get(), 100)) {
    }
    EXPECT_FALSE(RecvFrom(rtp.get(), 300));
    cam->camera().SetStopSending(false);
    EXPECT_FALSE(Collect(1).empty()) << "sending resumes";

    cam->camera().SetRtspSilent(true);
    EXPECT_FALSE(client.Send("GET_PARAMETER", client.url() + "/", "", "", 300)) << "no answer";
    ASSERT_TRUE(cam->camera().WaitForRtsp("GET_PARAMETER", 1000));
    cam->camera().SetRtspSilent(false);

    // A request the camera is told to close on gets no answer, and the
    // stream ends with the connection.
    cam->camera().SetRtspCloseOn("GET_PARAMETER");
    EXPECT_FALSE(client.Send("GET_PARAMETER", client.url() + "/", "", "", 2000));
    cam->camera().SetRtspCloseOn("");
    while (RecvFrom(rtp.get(), 100)) {
    }
    EXPECT_FALSE(RecvFrom(rtp.get(), 300));

    RtspClient second;
    ASSERT_TRUE(second.Connect(cam->address(), 8554));
    // The exchange makes sure that the camera has accepted the connection; one still waiting to be
    // accepted might not be among those it closes.
    ASSERT_TRUE(second.Send("OPTIONS", second.url()));
    cam->camera().CloseRtspConnections();
    EXPECT_TRUE(RecvAll(second.fd(), 2000).empty());
    char c;
    EXPECT_EQ(::recv(second.fd(), &c, 1, 0), 0) << "connection closed by the camera";
}

// A waiter woken by a logged request finds what the request does already
// done (after TEARDOWN, or the request the camera closes the connection on,
// the stream has stopped), and a client that has the answer finds the
// request in the log.
TEST_F(RtspStream, ARequestIsLoggedOnceItsEffectsAreThereAndBeforeItsAnswer)
{
    Start();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // Five rounds end with TEARDOWN; the last uses OPTIONS, on which the camera closes the
        // connection.
        const bool closing = round == 5;
        Play();
        ASSERT_FALSE(Collect(1).empty());
        ASSERT_TRUE(cam->camera().playing());
        const size_t logged = cam->camera().RtspLog().size();
        if (closing)
            cam->camera().SetRtspCloseOn("OPTIONS");
        const char* method = closing ? "OPTIONS" : "TEARDOWN";
        std::optional<Reply> answer;
        // Sent from another thread so that this one can already be waiting when the request is
        // logged.
        std::thread request([&] { answer = client.Send(method, client.url() + "/", "", "", 5000); });
        // The log keeps earlier rounds, so round 2 waits for the third TEARDOWN. OPTIONS is sent
        // only once.
        const bool woken = cam->camera().WaitForRtsp(method, 5000, closing ? 1 : size_t(round) + 1);
        // Read right after waking and before the join: later the answer is in and the order could
        // no longer be seen.
        const bool playing = cam->camera().playing();
        // Joined before the first ASSERT, which may leave the function: destroying a joinable
        // thread ends the program. The join also makes it sound to read the answer here.
        request.join();
        ASSERT_TRUE(woken);
        EXPECT_FALSE(playing) << "the stream stopped before " << method << " was logged";
        EXPECT_EQ(answer.has_value(), !closing);
        EXPECT_EQ(cam->camera().RtspLog().size(), logged + 1) << "logged before it was answered";
    }
}

TEST_F(RtspStream, SetParameterIsRecordedAndStatusesCanBeForced)
{
    Start();
    Play();
    for (const char* body : {"@framerate: 15\r\n", "@bitrate: 0\r\n", "@resolution: 2\r\n"}) {
        auto r = client.Send("SET_PARAMETER", client.url() + "/", "Content-Type: text/parameters\r\n", body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
    const auto params = cam->camera().StreamParameters();
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[0].name, "@framerate");
    EXPECT_EQ(params[0].value, "15");
    EXPECT_EQ(params[1].name, "@bitrate");
    EXPECT_EQ(params[1].value, "0");
    EXPECT_EQ(params[2].name, "@resolution");
    EXPECT_EQ(params[2].value, "2");

    cam->camera().SetRtspStatus("DESCRIBE", 503);
    auto d = client.Send("DESCRIBE", client.url());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status, 503);
    EXPECT_TRUE(d->body.empty());
}

TEST_F(RtspStream, BoxServesEachSubCameraOnItsOwnPort)
{
    CameraConfig c;
    c.modelName = "GFAU-BOX";
    c.subCameras = {{1, 3}, {2, 4}};
    c.rtspPort = 8554;
    // No connection is made here, because nothing listens on the box's own port 8554.
    Start(c, false);
    EXPECT_FALSE(TcpConnect(cam->address(), 8554).valid()) << "a box has no stream of its own";
    // The two sub-cameras are served on the ports after the configured one: 8554 + 1 and 8554 + 2.
    for (uint16_t port : {8555, 8556}) {
        RtspClient sub;
        ASSERT_TRUE(sub.Connect(cam->address(), port));
        auto r = sub.Send("DESCRIBE", sub.url());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
}

} // namespace
