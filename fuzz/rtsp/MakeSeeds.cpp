// Writes the seed inputs of the RTSP, SDP and RTP/JPEG targets into
// <dir>/answer, <dir>/sdp and <dir>/rtp.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "SeedWriter.h"

namespace {

// Composes answers, descriptions and packets and writes them through SeedWriter in the order the
// matching target consumes its input. AnswerSeed and RtpSeed put the target's settings first, then
// one group of values per piece or datagram, so a change to the reads in RtspAnswerFuzz.cpp or
// RtpJpegFuzz.cpp must be repeated here with the same bounds. Answer, Rtp and Jpeg only build the
// bytes those two carry. The SDP seeds are plain text with no integers.
const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Live\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
    "a=control:*\r\na=range:npt=0-\r\n"
    "m=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\na=control:track1\r\n"
    "a=x-dimensions:640,480\r\na=framerate:25\r\n"
    "m=audio 0 RTP/AVP 96\r\na=rtpmap:96 L16/8000/1\r\na=fmtp:96 config=ab;sprop-parameter-sets=Z0I\r\n"
    "m=data 1234 UDP raw\r\n";

// extra holds whole header lines, each ending in CRLF, because the next header or the blank line
// follows it directly. An empty body gets no Content-Length.
std::string Answer(unsigned cseq, const std::string& extra, const std::string& body = "")
{
    std::string a = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n" + extra;
    if (!body.empty())
        a += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return a + "\r\n" + body;
}

// One step of the answer target: a request (its command number), or a
// piece of answer bytes sent repeat times over.
struct Step {
    int command = -1;
    std::string piece;
    unsigned repeat = 1;
};
Step Request(int command) { return Step{command, {}, 1}; }
Step Piece(std::string bytes, unsigned repeat = 1) { return Step{-1, std::move(bytes), repeat}; }

void AnswerSeed(const std::string& path, const std::vector<Step>& steps, unsigned deleteAfter, bool closeAtEnd)
{
    SeedWriter w;
    w.Int(deleteAfter, 0, 8);
    w.Int(1, 0, 255);
    w.Bool(closeAtEnd);
    for (const Step& s : steps) {
        if (s.command >= 0) {
            w.Int(s.command, 0, 255);
            continue;
        }
        w.Int(s.repeat > 1 ? 0xFF : 0x80, 0, 255);
        if (s.repeat > 1)
            w.Int(s.repeat, 2, 600);
        w.Int(s.piece.size(), 1, 4096);
        w.Bytes(s.piece);
    }
    w.Save(path);
}

std::vector<uint8_t> Rtp(uint16_t seq, uint32_t ts, bool marker, const std::vector<uint8_t>& payload, uint8_t pt = 26)
{
    // Version 2 with no CSRC list or extension, the marker in the top bit of the second byte, then
    // sequence number and timestamp in network order. The SSRC 0x12345678 is the one sr and bye
    // name.
    std::vector<uint8_t> p = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | pt), uint8_t(seq >> 8), uint8_t(seq),
                              uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts),
                              0x12, 0x34, 0x56, 0x78};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// RTP/JPEG main header (type, Q, 8-pixel width and height), then the data.
std::vector<uint8_t> Jpeg(uint32_t offset, uint8_t type, uint8_t q, const std::vector<uint8_t>& extra,
                          size_t scanBytes)
{
    // The offset takes 24 bits, high byte first; 4 and 2 units of 8 pixels make a 32x16 picture.
    std::vector<uint8_t> p = {0, uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset), type, q, 4, 2};
    p.insert(p.end(), extra.begin(), extra.end());
    for (size_t i = 0; i < scanBytes; ++i)
        p.push_back(static_cast<uint8_t>(i * 7));
    return p;
}

struct Datagram {
    uint8_t kind; // below 0xE0: RTP; else RTCP (0xFF also sends a report)
    unsigned step;
    std::vector<uint8_t> bytes;
};

void RtpSeed(const std::string& path, bool jpeg, unsigned capacity, const std::vector<Datagram>& datagrams)
{
    SeedWriter w;
    w.Bool(jpeg);
    // The target reads a payload type only for the simple source; a value written for JPEG too
    // would shift every later integer.
    if (!jpeg)
        w.Int(96, 0, 127);
    w.Bool(true); // 90 kHz
    if (jpeg) {
        w.Int(320, 0, 65535);
        w.Int(240, 0, 65535);
    }
    w.Bool(false);
    w.Int(0, 0, 4);
    w.Int(capacity, 0, 1 << 16);
    for (const Datagram& d : datagrams) {
        w.Int(d.kind, 0, 255);
        w.Int(d.step, 0, 300000);
        w.Int(d.bytes.size(), 0, 2048);
        w.Bytes(d.bytes);
    }
    w.Save(path);
}

void Save(const std::string& path, const std::string& text)
{
    SeedWriter w;
    w.Bytes(text);
    w.Save(path);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = SeedFolders(argc, argv, {"answer", "sdp", "rtp"});
    if (dir.empty())
        return 2;

    // RTSP answers: a whole session, one answer cut in three, interleaved
    // data, an error answer and a server request between answers.
    const std::string describe = Answer(1, "Content-Base: rtsp://127.0.0.1:8554/live/\r\nContent-Type: application/sdp\r\n", kSdp);
    const std::string setup = Answer(2, "Session: 12345678;timeout=60\r\nTransport: RTP/AVP;unicast;client_port=50000-50001;server_port=6970-6971;source=127.0.0.1\r\n");
    const std::string play = Answer(3, "Session: 12345678\r\nRange: npt=0.000-\r\n");
    // Each request answered before the next goes out, as a camera's session
    // runs: PLAY and TEARDOWN on the session SETUP gave.
    AnswerSeed(dir + "/answer/session",
               {Request(0), Piece(describe), Request(2), Piece(setup), Request(4), Piece(play), Request(5),
                Piece(Answer(4, ""))},
               0, true);
    // A description whose base is its Content-Location, then SETUP, PLAY and
    // a second SETUP on the same session.
    const std::string located =
        Answer(1, "Content-Location: rtsp://127.0.0.1:8554/other/\r\nContent-Type: application/sdp\r\n", kSdp);
    AnswerSeed(dir + "/answer/content-location",
               {Request(0), Piece(located), Request(2), Piece(setup), Request(4), Request(2), Piece(play),
                Piece(Answer(4, "Session: 12345678\r\n"))},
               0, false);
    // Every request queued before any answer.
    AnswerSeed(dir + "/answer/queued", {Request(0), Request(2), Request(4), Request(5), Piece(describe + setup)}, 0,
               true);
    AnswerSeed(dir + "/answer/pieces",
               {Request(0), Piece(describe.substr(0, 10)), Piece(describe.substr(10, 50)), Piece(describe.substr(60))},
               0, false);
    AnswerSeed(dir + "/answer/interleaved",
               {Request(1), Request(6), Piece(std::string("$\x00\x00\x04" "abcd", 8)),
                Piece(Answer(2, "Public: OPTIONS, DESCRIBE\r\n")), Piece("\r\n\n"),
                Piece("RTSP/1.0 454 Session Not Found\r\nCSeq: 3\r\n\r\n")},
               0, false);
    AnswerSeed(dir + "/answer/request",
               {Request(2), Request(2), Piece("SET_PARAMETER rtsp://x RTSP/1.0\nCSeq: 9\n\n"),
                Piece("RTSP/1.0 200 OK\nSession: a\n\n"), Piece(Answer(2, "Session: b\r\n")), Request(4),
                Request(5)},
               1, true);

    // A megabyte: a header that never ends, and the longest body taken.
    std::string pad = "X-Pad: " + std::string(4096 - 9, 'a') + "\r\n";
    AnswerSeed(dir + "/answer/endless-header", {Request(1), Piece("RTSP/1.0 200 OK\r\nCSeq: 1\r\n"), Piece(pad, 300)},
               0, false);
    AnswerSeed(dir + "/answer/largest-body",
               {Request(0), Piece("RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 1048576\r\n\r\nv=0\r\n"),
                Piece(std::string(4096, 'b'), 255), Piece(std::string(4096 - 5, 'c'))},
               0, false);

    Save(dir + "/sdp/full", kSdp);
    Save(dir + "/sdp/minimal", "v=0\nm=video 0 RTP/AVP 26\n");
    Save(dir + "/sdp/attributes",
         "v=0\r\na=range:npt=1.5-9.25\r\nm=video 5000/2 RTP/AVP 96 97\r\na=rtpmap:96 H264/90000\r\n"
         "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAH5WoFAFuQA==,aM48gA==\r\n"
         "a=x-framerate:30\r\na=x-dimensions:1920,1080\r\nc=IN IP4 239.0.0.1/16\r\n");

    // RTP/JPEG: a two-packet frame with Q 50, one with in-band tables and a
    // restart interval, a reordered pair, RTCP sender report and BYE.
    std::vector<uint8_t> tables(128, 16);
    std::vector<uint8_t> inBand = {0, 0, 0, 128};
    inBand.insert(inBand.end(), tables.begin(), tables.end());
    std::vector<uint8_t> dri = {0, 4, 0xff, 0xff};
    std::vector<uint8_t> driTables = dri;
    driTables.insert(driTables.end(), inBand.begin(), inBand.end());
    std::vector<uint8_t> sr = {0x80, 200, 0, 6, 0x12, 0x34, 0x56, 0x78, 0xE8, 0, 0, 0, 0x80, 0, 0, 0,
                               0, 0, 0x10, 0, 0, 0, 0, 1, 0, 0, 0, 100};
    std::vector<uint8_t> bye = {0x81, 203, 0, 1, 0x12, 0x34, 0x56, 0x78};
    RtpSeed(dir + "/rtp/jpeg", true, 4096,
            {{0, 1000, Rtp(10, 9000, false, Jpeg(0, 1, 50, {}, 100))},
             {0, 1000, Rtp(11, 9000, true, Jpeg(100, 1, 50, {}, 60))},
             {0xFF, 1000, sr},
             {0, 40000, Rtp(12, 12600, true, Jpeg(0, 64, 255, driTables, 80))},
             {0, 40000, Rtp(14, 16200, true, Jpeg(30, 0, 255, {}, 30))},
             {0, 1000, Rtp(13, 16200, false, Jpeg(0, 0, 255, {0, 0, 0, 0}, 30))},
             {0xE0, 1000, bye}});
    RtpSeed(dir + "/rtp/simple", false, 256,
            {{0, 1000, Rtp(1, 100, false, std::vector<uint8_t>(40, 1), 96)},
             {0, 1000, Rtp(2, 100, true, std::vector<uint8_t>(40, 2), 96)},
             {0, 1000, Rtp(40, 200, true, std::vector<uint8_t>(300, 3), 96)},
             {0xFF, 1000, sr}});
    return 0;
}
