// The camera's RTSP server and its RTP/JPEG (RFC 2435) sender.
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

#include "camsim/CameraState.h"

namespace tarvex::camsim {
namespace {

// Bounds two things in ParseRequest: what may pile up without a blank line, and the Content-Length
// a request may declare.
constexpr size_t kMaxRequest = 64 * 1024;

std::string Lower(std::string s)
{
    // tolower is undefined for negative values, so bytes above 127 go through unsigned char first.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s)
{
    // [a, b) shrinks from both ends. For a string of nothing but spaces a meets b, and the result
    // is empty.
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// Path part of an RTSP URL ("rtsp://host:port/path" -> "/path").
std::string UrlPath(const std::string& url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const size_t slash = url.find('/', scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

const char* Reason(int status)
{
    // A test may force any status, so a number without a case here still needs a phrase: it gets
    // "Error".
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 454: return "Session Not Found";
    case 455: return "Method Not Valid in This State";
    case 456: return "Header Field Not Valid for Resource";
    case 461: return "Unsupported Transport";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// What one frame's RTP/JPEG packets carry.
struct RtpJpegFrame {
    uint8_t type = 1;   // 0: 4:2:2, 1: 4:2:0
    uint16_t dri = 0;   // restart interval; 0: none
    uint8_t luma[64], chroma[64];
    std::vector<uint8_t> data;  // the payloads one after the other
    bool roundUp = false;       // a size not of whole 8 pixels is rounded up, not down
};

// A width or height in the header's 8-pixel units; 0 above 2040 pixels.
uint8_t Units8(int pixels, bool roundUp)
{
    // 2040 / 8 = 255 is the most the byte can hold. A height of 1084 gives 135 rounded down and
    // 136 rounded up.
    if (pixels > 2040)
        return 0;
    return uint8_t(roundUp ? (pixels + 7) / 8 : pixels / 8);
}

// A frame of the JPEG's 8-bit tables (stand-ins when it has none) and no
// payload yet.
RtpJpegFrame WithTables(const std::vector<uint8_t>& jpeg)
{
    RtpJpegFrame f;
    if (!ExtractQuantTables(jpeg.data(), jpeg.size(), f.luma, f.chroma)) {
        std::memset(f.luma, 16, 64);
        std::memset(f.chroma, 17, 64);
    }
    return f;
}

// The camera's own way: its whole JPEG (after the 20 bytes, if asked) as the
// payload, the JPEG's tables in the header.
RtpJpegFrame CameraFrame(const std::vector<uint8_t>& jpeg, const StreamOptions& options)
{
    // type and dri keep their defaults here, whatever the JPEG says: the packets announce type 1
    // and carry no restart header.
    RtpJpegFrame f = WithTables(jpeg);
    // With the option off the length is 0, so the assign below copies an empty range and the JPEG
    // starts at offset 0.
    const size_t prefix = options.prefix20 ? options.prefix.size() : 0;
    f.data.reserve(prefix + jpeg.size());
    f.data.assign(options.prefix.begin(), options.prefix.begin() + prefix);
    f.data.insert(f.data.end(), jpeg.begin(), jpeg.end());
    return f;
}

// RFC 2435's way: the scan data between SOS and EOI, with the JPEG's
// tables, sampling and restart interval told in the headers. A JPEG that
// cannot be taken apart is sent whole, as the camera's way would.
RtpJpegFrame StandardFrame(const std::vector<uint8_t>& jpeg)
{
    RtpJpegFrame f = WithTables(jpeg);
    f.roundUp = true;  // the scan data has whole blocks: the header says as many
    const uint8_t* j = jpeg.data();
    const size_t n = jpeg.size();
    // Kept apart from data.empty(): a scan without bytes is still a scan and must not cause the
    // whole JPEG to be sent.
    bool scan = false;
    WalkJpegSegments(j, n, [&](const JpegSegment& segment) {
        // The segment length counts its own two bytes, so 4 is the least that holds the 16-bit
        // interval.
        if (segment.marker == 0xDD && segment.length >= 4)
            f.dri = GetBe16(segment.body);
        // 17 is the length of a frame header with three components: 8 bytes, then 3 for each.
        // body[7] holds the first one's factors, and 0x21 means two across and one down, which is
        // 4:2:2; any other value is sent as type 1.
        if (segment.marker == 0xC0 && segment.length >= 17)
            f.type = segment.body[7] == 0x21 ? 0 : 1;  // the first component's sampling
        if (segment.marker != 0xDA)
            return SegmentStep::Next;
        size_t end = n;
        // The end marker is cut only if it is there; a JPEG without one keeps its scan up to the
        // last byte. The length test comes first so that a scan under two bytes is not cut into
        // its own header.
        if (end >= segment.next + 2 && j[end - 2] == 0xFF && j[end - 1] == 0xD9)
            end -= 2;
        f.data.assign(j + segment.next, j + end);
        scan = true;
        return SegmentStep::Done;
    });
    if (!scan)
        f.data = jpeg;
    return f;
}

// Everything one playing session needs; the sender runs on a thread of its own.
struct RtpSession {
    std::string id;
    sockaddr_in rtpDest{}, rtcpDest{};
    UniqueFd rtpFd, rtcpFd;
    uint16_t serverRtpPort = 0, serverRtcpPort = 0;
    uint32_t ssrc = 0;
    // firstSeq and baseTs are told to the client in PLAY's RTP-Info line, and each sender of this
    // session starts from them, so the two have to agree.
    uint16_t firstSeq = 0;
    uint32_t baseTs = 0;
    // Set by the connection's thread and read by the sender's, hence atomic.
    std::atomic<bool> stop{false};
    std::thread sender;

    // The sender uses this object and its sockets through a plain reference, so it must have ended
    // before the members go. Destroying a thread that is still joinable would also end the
    // program.
    ~RtpSession() { Halt(); }
    void Halt()
    {
        // The flag has to be set before the join, or Run would never return. Afterwards sender is
        // no longer joinable, which is how Play sees that it may start a new one. A second call
        // does nothing.
        stop = true;
        if (sender.joinable())
            sender.join();
    }
};

// The sending side of one PLAY. Play makes a new one on the session's thread, so the counters and
// the random losses start afresh after a PAUSE. It is filled as an aggregate: the order of the
// fields must match the list in Play.
struct RtpSender {
    SimCamera::Impl& cam;
    RtpSession& session;
    uint8_t channel;
    StreamOptions options;
    // Seeded once from lossSeed, so equal seeds give the same series of draws; a later change of
    // the options does not reseed it.
    std::mt19937 lossRng;
    uint16_t seq;
    // Counts packets as they are built, so dropped ones have an index too, unlike packetCount,
    // which counts what SendRaw was given.
    uint64_t packetIndex = 0;
    uint32_t packetCount = 0, octetCount = 0;
    // Empty means that no packet is waiting.
    std::vector<uint8_t> held;  // a packet delayed for reordering

    void SendRaw(const std::vector<uint8_t>& pkt)
    {
        ::sendto(session.rtpFd.get(), pkt.data(), pkt.size(), 0,
                 reinterpret_cast<const sockaddr*>(&session.rtpDest), sizeof session.rtpDest);
        ++cam.packetsSent;
        ++packetCount;
        // The sender report's octet count leaves out the 12-byte RTP header; the JPEG headers
        // count as payload.
        octetCount += uint32_t(pkt.size() - 12);
    }

    // Applies the test's faults to one finished packet. Sequence numbers are given out before
    // this, so a dropped packet leaves a gap that the receiver can see.
    void Emit(std::vector<uint8_t> pkt, const RtpPacketInfo& info)
    {
        PacketAction action = options.filter ? options.filter(info) : PacketAction::Send;
        // The filter has the first word. A random loss is drawn only for packets it lets through
        // as Send, so packets it handles itself do not use up a draw.
        if (action == PacketAction::Send && options.lossPercent > 0) {
            std::uniform_real_distribution<double> d(0.0, 100.0);
            // The draw lies in [0, 100), so a loss of 100 drops every packet that gets here.
            if (d(lossRng) < options.lossPercent)
                action = PacketAction::Drop;
        }
        switch (action) {
        case PacketAction::Drop:
            break;
        case PacketAction::Send:
            SendRaw(pkt);
            break;
        case PacketAction::Duplicate:
            SendRaw(pkt);
            SendRaw(pkt);
            break;
        case PacketAction::Delay:
            // There is room for one held packet, so an older one goes out first. With packets 1
            // and 2 both delayed and 3 sent, the order on the wire is 1, 3, 2.
            if (!held.empty())
                SendRaw(held);
            held = std::move(pkt);
            return;
        }
        // A held packet follows the next one that is not delayed: with only packet 1 delayed, the
        // order is 2, 1, 3. A dropped packet releases it as well.
        if (!held.empty() && action != PacketAction::Delay) {
            SendRaw(held);
            held.clear();
        }
    }

    // Cuts one frame into packets that share a timestamp, with the tables in the first and the
    // marker bit on the last.
    void SendFrame(const std::vector<uint8_t>& jpeg, uint32_t frame, uint32_t ts, int width, int height)
    {
        const RtpJpegFrame f = options.standardRtpJpeg ? StandardFrame(jpeg) : CameraFrame(jpeg, options);
        const size_t restartHeader = f.dri != 0 ? 4 : 0;
        const size_t maxData = std::max<size_t>(cam.cfg.rtpPayloadSize, 64);
        // The first packet also carries 132 bytes of table header, so it takes that much less data
        // and comes out as long as the others: with 1000 bytes allowed it takes 868. Below a limit
        // of 197 it takes 64 bytes instead, which keeps the subtraction from reaching zero or
        // wrapping.
        const size_t firstData = maxData > 132 + 64 ? maxData - 132 : 64;
        size_t fragments = 0;
        // Counted beforehand because every packet's info tells the total. With 1000 bytes allowed,
        // 2500 bytes make three fragments of 868, 1000 and 632. An empty payload still makes one
        // packet.
        for (size_t off = 0; off < f.data.size() || fragments == 0; ++fragments)
            off += fragments == 0 ? firstData : maxData;

        size_t off = 0;
        for (uint32_t frag = 0; frag < fragments; ++frag) {
            // The sizes must be chosen exactly as in the counting loop above, or the last fragment
            // would not finish the frame.
            const size_t chunk = std::min(f.data.size() - off, frag == 0 ? firstData : maxData);
            const bool last = off + chunk >= f.data.size();
            // 12 bytes of RTP header, 8 of JPEG main header, the restart header if there is one,
            // and in the first packet 4 bytes of table header with two tables of 64.
            std::vector<uint8_t> pkt(12 + 8 + restartHeader + (off == 0 ? 4 + 128 : 0) + chunk);
            uint8_t* p = pkt.data();
            // RTP version 2, with no padding, extension or contributing sources.
            p[0] = 0x80;
            p[1] = uint8_t((last ? 0x80 : 0) | kRtpPayloadJpeg);
            PutBe16(p + 2, seq);
            PutBe32(p + 4, ts);
            PutBe32(p + 8, session.ssrc);
            // RFC 2435 main header: type-specific, 24-bit fragment offset,
            // type (64 more with restart markers), Q 255 (tables in the
            // first packet), size in 8-pixel units (0 above 2040).
            p[12] = 0;
            // The offset counts bytes of f.data, so a prefix is part of it. 70000 is 0x011170 and
            // goes out as 01 11 70.
            p[13] = uint8_t(off >> 16);
            p[14] = uint8_t(off >> 8);
            p[15] = uint8_t(off);
            p[16] = uint8_t(f.type + (f.dri != 0 ? 64 : 0));
            p[17] = 255;
            p[18] = Units8(width, f.roundUp);
            p[19] = Units8(height, f.roundUp);
            // From here on the headers vary, and at tracks the write position; the steps below
            // must add up to the size reserved for pkt.
            size_t at = 20;
            if (f.dri != 0) {
                // Restart marker header: the interval, F and L set, count 0x3FFF.
                PutBe16(p + at, f.dri);
                PutBe16(p + at + 2, 0xFFFF);
                at += 4;
            }
            if (off == 0) {
                p[at] = 0;      // MBZ
                p[at + 1] = 0;  // precision: 8-bit tables
                PutBe16(p + at + 2, 128);
                std::memcpy(p + at + 4, f.luma, 64);
                std::memcpy(p + at + 68, f.chroma, 64);
                at += 132;
            }
            std::memcpy(p + at, f.data.data() + off, chunk);
            RtpPacketInfo info;
            info.channel = channel;
            info.frame = frame;
            info.fragment = frag;
            info.fragments = uint32_t(fragments);
            // Both numbers move on before Emit decides what becomes of the packet. The 16-bit
            // sequence wraps from 65535 to 0, as RTP expects.
            info.packetIndex = packetIndex++;
            info.sequence = seq;
            info.marker = last;
            ++seq;
            Emit(std::move(pkt), info);
            off += chunk;
        }
        if (!held.empty()) {  // a held last packet goes out before the next frame
            SendRaw(held);
            held.clear();
        }
    }

    // Sends a sender report and a source description in one datagram. The report ties the wall
    // clock to the RTP timestamp ts, so that a receiver can place frames in real time.
    void SendReport(uint32_t ts)
    {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const uint64_t us = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
        // NTP counts seconds from 1900 and the system clock from 1970; the constant is the
        // difference.
        const uint32_t ntpSec = uint32_t(us / 1000000 + 2208988800ull);
        // The microseconds become a fraction of 2^32: 500000 gives 0x80000000. The shift needs the
        // 64 bits of us.
        const uint32_t ntpFrac = uint32_t(((us % 1000000) << 32) / 1000000);
        const std::string cname = "camsim@" + cam.cfg.address;
        const size_t sdesItems = 2 + cname.size() + 1;  // CNAME item + end
        // 8 bytes of header and SSRC, then the items padded to whole 32-bit words. A name of 16
        // characters makes 19 bytes of items, padded to 20, and so 28 in all.
        const size_t sdesLen = 8 + ((sdesItems + 3) & ~size_t(3));
        // Filled with zeros, which also supplies the end item and the padding after the name.
        std::vector<uint8_t> pkt(28 + sdesLen, 0);
        uint8_t* p = pkt.data();
        p[0] = 0x80;
        p[1] = 200;  // SR
        // RTCP lengths are in 32-bit words less one: 28 / 4 - 1 = 6. The SDES length below follows
        // the same rule.
        PutBe16(p + 2, 6);
        PutBe32(p + 4, session.ssrc);
        PutBe32(p + 8, ntpSec);
        PutBe32(p + 12, ntpFrac);
        PutBe32(p + 16, ts);
        PutBe32(p + 20, packetCount);
        PutBe32(p + 24, octetCount);
        uint8_t* q = p + 28;
        // Version 2 with one chunk, while the 0x80 above says that the sender report has no report
        // blocks.
        q[0] = 0x81;
        q[1] = 202;  // SDES
        PutBe16(q + 2, uint16_t(sdesLen / 4 - 1));
        PutBe32(q + 4, session.ssrc);
        q[8] = 1;  // CNAME
        q[9] = uint8_t(cname.size());
        std::memcpy(q + 10, cname.data(), cname.size());
        ::sendto(session.rtcpFd.get(), pkt.data(), pkt.size(), 0,
                 reinterpret_cast<const sockaddr*>(&session.rtcpDest), sizeof session.rtcpDest);
        ++cam.rtcpSent;
    }

    // The sender thread's loop: one pass for each frame period, until the session or the camera
    // stops.
    void Run()
    {
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        auto next = start;
        // Due at once, so the first report goes out in the first pass.
        auto nextReport = start;
        uint32_t sessionFrames = 0;
        ++cam.playingSessions;
        while (!session.stop && !cam.stop) {
            double fps;
            int w, h;
            {
                // Read anew for each frame, so that setters act on a running stream. The lock ends
                // with this block because MakeFrame takes the same mutex, and sending should not
                // hold up the setters.
                std::lock_guard lk(cam.mu);
                fps = cam.frameRate;
                w = cam.width;
                h = cam.height;
                options = cam.streamOptions;
            }
            const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
            // Timestamps follow the time elapsed rather than the frame count, so a pause in
            // sending shows as a jump. The step through 64 bits matters: a double too large for
            // uint32_t may not be converted directly, while narrowing an integer just wraps.
            const uint32_t ts = session.baseTs + uint32_t(uint64_t(elapsed * kRtpClock));
            // maxFrames of 0 sets no limit. The count belongs to this run, so another PLAY after a
            // PAUSE may send as many again.
            const bool capped = options.maxFrames != 0 && sessionFrames >= options.maxFrames;
            if (!cam.stopSending && !capped) {
                // The number is shared by all sessions of the camera, so with two playing each
                // sees gaps in the frame numbers.
                const uint32_t frame = cam.nextFrame++;
                const std::vector<uint8_t> jpeg = cam.MakeFrame(frame, channel);
                SendFrame(jpeg, frame, ts, w, h);
                ++sessionFrames;
                ++cam.framesSent;
                // Called after the counters have changed, so that a waiter in WaitForFrames finds
                // the new count.
                cam.Notify();
            }
            // Outside the test above: reports go on while frames are stopped or used up. The
            // interval is at least 0.05 s.
            if (options.sendRtcp && clock::now() >= nextReport) {
                SendReport(ts);
                nextReport = clock::now() + std::chrono::duration_cast<clock::duration>(
                                                std::chrono::duration<double>(std::max(0.05, options.rtcpIntervalSec)));
            }
            // Counted from the time the last frame was due, not from now, so the time spent
            // encoding and sending does not slow the rate. At 25 frames per second each step is 40
            // ms.
            next += std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / fps));
            if (next < clock::now() - std::chrono::seconds(1))
                next = clock::now();  // fell far behind: do not burst
            // Sleeps at most 10 ms at a time, so that Halt and Stop do not wait out a long frame
            // period, which is 10 s at 0.1 frames per second.
            while (!session.stop && !cam.stop && clock::now() < next)
                std::this_thread::sleep_for(std::min<clock::duration>(next - clock::now(), std::chrono::milliseconds(10)));
            // Drain receiver reports so the socket buffer never fills.
            uint8_t sink[1500];
            while (::recv(session.rtcpFd.get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
        }
        --cam.playingSessions;
    }
};

struct Request {
    std::string method, url;
    std::map<std::string, std::string> headers;
    std::string body;
    // ParseRequest stores the names in lower case, so ask in lower case. A missing header and an
    // empty one look the same.
    std::string header(const std::string& name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Takes one complete request off the front of buf; false when incomplete.
// A malformed or oversized request sets bad.
bool ParseRequest(std::string& buf, Request& req, bool& bad)
{
    const size_t end = buf.find("\r\n\r\n");
    if (end == std::string::npos) {
        // No blank line yet just means waiting for more data, unless the buffer has already
        // outgrown the limit.
        bad = buf.size() > kMaxRequest;
        return false;
    }
    std::istringstream head(buf.substr(0, end));
    std::string line;
    // getline leaves the '\r' on each line; reading words skips it here, and Trim removes it from
    // the headers.
    std::getline(head, line);
    std::istringstream first(line);
    std::string version;
    first >> req.method >> req.url >> version;
    // rfind with position 0 tests only whether the version begins with "RTSP/".
    if (req.method.empty() || version.rfind("RTSP/", 0) != 0) {
        bad = true;
        return false;
    }
    while (std::getline(head, line)) {
        // Lines without a colon are passed over, and a header given twice keeps its last value.
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            req.headers[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
    }
    size_t length = 0;
    if (auto cl = req.header("content-length"); !cl.empty()) {
        // Text that is not a number gives 0, thus no body. The limit is checked before the length
        // enters a sum, so that sum cannot overflow.
        length = size_t(std::strtoul(cl.c_str(), nullptr, 10));
        if (length > kMaxRequest) {
            bad = true;
            return false;
        }
    }
    // The body is not all here: buf stays as it is, and the headers are parsed again after the
    // next read. The caller must pass a fresh req then.
    if (buf.size() < end + 4 + length)
        return false;
    req.body = buf.substr(end + 4, length);
    // Removes just this request; one sent right behind it stays for the next call.
    buf.erase(0, end + 4 + length);
    return true;
}

// Enters a handled request in the camera's log and wakes its waiters.
void LogRequest(SimCamera::Impl& cam, uint16_t port, Request&& request)
{
    // The strings are moved out of request, so the caller has to take what it still needs
    // beforehand. Entry and wake-up share the lock that the waiters' check uses.
    std::lock_guard lk(cam.mu);
    cam.rtspLog.push_back(RtspRequestLog{port, std::move(request.method), std::move(request.url),
                                         std::move(request.headers), std::move(request.body)});
    cam.cv.notify_all();
}

// Looks for an even RTP port with the next one free for RTCP, the usual RTP pairing. Given 40001
// it asks again; given 40002 it tries 40003. After 20 attempts rtp still holds the last socket
// bound, and only rtcp needs a port.
bool BindPair(in_addr addr, UniqueFd& rtp, UniqueFd& rtcp)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        rtp = BindUdp(addr, 0);
        if (!rtp)
            return false;
        const uint16_t port = LocalPort(rtp.get());
        if (port % 2 == 0 && port < 65535) {
            rtcp = BindUdp(addr, uint16_t(port + 1));
            if (rtcp)
                return true;
        }
    }
    rtcp = BindUdp(addr, 0);  // no even/odd pair free: any two ports do
    return bool(rtcp);
}

// The answer to one request: its status, the header lines after Server and
// the body.
struct Reply {
    // A default Reply is thus a plain 200, which is what Teardown returns.
    int status = 200;
    // Each line in extra must bring its own "\r\n", since AnswerText puts the next line directly
    // behind it.
    std::string extra, body;
};

// What one connection keeps between its requests.
struct RtspPeer {
    RtspPeer(SimCamera::Impl& camera, uint16_t listenPort, uint8_t ch, sockaddr_in from)
        : cam(camera), port(listenPort), channel(ch), peer(from),
          base("rtsp://" + camera.cfg.address + ":" + std::to_string(listenPort) + "/webcam")
    {
    }

    SimCamera::Impl& cam;
    uint16_t port;
    uint8_t channel;
    sockaddr_in peer;
    // Made from the configured address and the port listened on, whatever host the client's URL
    // named.
    std::string base;
    std::mt19937 rng{std::random_device{}()};
    // At most one session for each connection. It lives on the heap because the sender thread
    // keeps a pointer to it.
    std::unique_ptr<RtpSession> session;

    // Needs a session: call it only after SessionMatches or once Setup has stored one.
    std::string SessionHeader() const { return "Session: " + session->id + ";timeout=65\r\n"; }
    bool SessionMatches(const Request& req) const
    {
        if (!session)
            return false;
        const std::string given = req.header("session");
        // A client may send the whole value back: "ABC;timeout=65" is cut to "ABC". Without a
        // semicolon the whole text is compared.
        return given.substr(0, given.find(';')) == session->id;
    }
    // The Session line while a session is set up, else nothing.
    Reply SessionReply() const { return Reply{200, session ? SessionHeader() : std::string(), {}}; }
};

Reply Options(RtspPeer&, const Request&)
{
    // This list is separate from kRtspHandlers, so a method added there has to be named here too.
    return {200, "Public: OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, GET_PARAMETER, SET_PARAMETER\r\n", {}};
}

Reply Describe(RtspPeer& c, const Request& req)
{
    std::string path = UrlPath(req.url);
    // Content-Base ends in a slash, so a client may ask for "/webcam/" as well. The size test
    // keeps a lone "/" from becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path != "/webcam")
        return {404, {}, {}};
    int w, h;
    double fps;
    {
        std::lock_guard lk(c.cam.mu);
        w = c.cam.width;
        h = c.cam.height;
        fps = c.cam.frameRate;
    }
    // The media line uses payload type 26, which RTP assigns to JPEG for good, so no rtpmap line
    // is needed. The relative "track1" resolves against Content-Base to the URL that Play reports.
    std::ostringstream sdp;
    sdp << "v=0\r\n"
        << "o=- " << (c.rng() & 0x7FFFFFFF) << " 1 IN IP4 " << c.cam.cfg.address << "\r\n"
        << "s=Simulated camera\r\n"
        << "i=webcam\r\n"
        << "t=0 0\r\n"
        << "a=tool:tarvex-camsim\r\n"
        << "a=type:broadcast\r\n"
        << "a=control:*\r\n"
        << "a=range:npt=0-\r\n"
        << "m=video 0 RTP/AVP 26\r\n"
        << "c=IN IP4 0.0.0.0\r\n"
        << "b=AS:20000\r\n"
        << "a=control:track1\r\n"
        << "a=x-dimensions:" << w << "," << h << "\r\n"
        << "a=framerate:" << fps << "\r\n";
    return {200, "Content-Base: " + c.base + "/\r\nContent-Type: application/sdp\r\n", sdp.str()};
}

Reply Setup(RtspPeer& c, const Request& req)
{
    const std::string transport = req.header("transport");
    const size_t cp = transport.find("client_port=");
    // Only UDP is served: a transport over TCP, or one without client ports, gets 461.
    if (transport.find("RTP/AVP/TCP") != std::string::npos || transport.find("interleaved") != std::string::npos ||
        cp == std::string::npos)
        return {461, {}, {}};
    const unsigned long rtpPort = std::strtoul(transport.c_str() + cp + 12, nullptr, 10);
    // The dash counts only if it stands before the next semicolon: "client_port=5000-5003" gives
    // 5003, while "client_port=5000;x=a-b" falls back to 5001.
    const size_t dash = transport.find('-', cp);
    unsigned long rtcpPort = rtpPort + 1;
    if (dash != std::string::npos && dash < transport.find(';', cp))
        rtcpPort = std::strtoul(transport.c_str() + dash + 1, nullptr, 10);
    // Stops the old stream but keeps its session, whose id is needed below. If this SETUP fails,
    // the old session remains, halted, and a PLAY can start it again.
    if (c.session)
        c.session->Halt();
    auto s = std::make_unique<RtpSession>();
    in_addr streamFrom = c.cam.addr;
    if (!c.cam.cfg.streamAddress.empty() && !ParseIpv4(c.cam.cfg.streamAddress, streamFrom))
        return {500, {}, {}};
    // The ports are checked before BindPair, so a bad request opens no sockets. The status then
    // tells a bad client port (461) from a failure to bind (500).
    if (rtpPort == 0 || rtpPort > 65535 || rtcpPort > 65535 || !BindPair(streamFrom, s->rtpFd, s->rtcpFd))
        return {rtpPort == 0 || rtpPort > 65535 ? 461 : 500, {}, {}};
    // 16 hex digits and the closing null.
    char id[17];
    std::snprintf(id, sizeof id, "%08X%08X", unsigned(c.rng()), unsigned(c.rng()));
    // A second SETUP on the connection keeps the id the client already knows.
    s->id = c.session ? c.session->id : std::string(id);
    // The stream goes to the address the connection came from; the client chooses only the ports.
    s->rtpDest = MakeSockAddr(c.peer.sin_addr, uint16_t(rtpPort));
    s->rtcpDest = MakeSockAddr(c.peer.sin_addr, uint16_t(rtcpPort));
    s->serverRtpPort = LocalPort(s->rtpFd.get());
    s->serverRtcpPort = LocalPort(s->rtcpFd.get());
    s->ssrc = uint32_t(c.rng());
    s->firstSeq = uint16_t(c.rng());
    s->baseTs = uint32_t(c.rng());
    c.session = std::move(s);
    return {200,
            "Transport: RTP/AVP;unicast;destination=" + Ipv4Text(c.peer.sin_addr) + ";source=" +
                Ipv4Text(streamFrom) + ";client_port=" + std::to_string(rtpPort) + "-" + std::to_string(rtcpPort) +
                ";server_port=" + std::to_string(c.session->serverRtpPort) + "-" +
                std::to_string(c.session->serverRtcpPort) + "\r\n" + c.SessionHeader(),
            {}};
}

Reply Play(RtspPeer& c, const Request& req)
{
    if (!c.SessionMatches(req))
        return {454, {}, {}};
    // A PLAY while already playing starts no second sender and just gets the answer again.
    if (!c.session->sender.joinable()) {
        // PAUSE leaves the flag set; without this the new sender would leave Run at once.
        c.session->stop = false;
        // The thread gets plain pointers and a copy of the channel, not c. The session outlives
        // the thread because its destructor joins it.
        RtpSession* s = c.session.get();
        SimCamera::Impl* cam = &c.cam;
        const uint8_t channel = c.channel;
        s->sender = std::thread([cam, s, channel] {
            StreamOptions opts;
            {
                std::lock_guard lk(cam->mu);
                // Run reads the options again for each frame; they are needed this early for the
                // seed.
                opts = cam->streamOptions;
            }
            RtpSender sender{*cam, *s, channel, opts, std::mt19937(opts.lossSeed), s->firstSeq, 0, 0, 0, {}};
            sender.Run();
        });
    }
    // The client's range is repeated as it came and does not change what is sent.
    const std::string range = req.header("range");
    return {200,
            "Range: " + (range.empty() ? std::string("npt=0.000-") : range) + "\r\n" + c.SessionHeader() +
                "RTP-Info: url=" + c.base + "/track1;seq=" + std::to_string(c.session->firstSeq) +
                ";rtptime=" + std::to_string(c.session->baseTs) + "\r\n",
            {}};
}

Reply Pause(RtspPeer& c, const Request& req)
{
    if (!c.SessionMatches(req))
        return {454, {}, {}};
    // Waits for the sender to end. The session and its ports stay, so PLAY can resume with the
    // same id.
    c.session->Halt();
    return {200, c.SessionHeader(), {}};
}

Reply Teardown(RtspPeer& c, const Request& req)
{
    if (!c.SessionMatches(req))
        return {454, {}, {}};
    // The destructor joins the sender, so no packet follows once the answer is out.
    c.session.reset();
    return {};
}

Reply SetParameter(RtspPeer& c, const Request& req)
{
    std::istringstream lines(req.body);
    std::string line;
    {
        // Held over the whole body, so that a reader sees either none or all of its parameters. No
        // session is required.
        std::lock_guard lk(c.cam.mu);
        while (std::getline(lines, line)) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos)
                c.cam.streamParams.push_back({Trim(line.substr(0, colon)), Trim(line.substr(colon + 1))});
        }
        c.cam.cv.notify_all();
    }
    return c.SessionReply();
}

Reply GetParameter(RtspPeer& c, const Request&)
{
    // Clients commonly use this request to keep a session alive, so naming the session is all the
    // answer does.
    return c.SessionReply();
}

using RtspHandler = Reply (*)(RtspPeer&, const Request&);

// Method names are compared with their case, as RTSP defines them.
const std::map<std::string, RtspHandler, std::less<>> kRtspHandlers = {
    {"OPTIONS", Options},
    {"DESCRIBE", Describe},
    {"SETUP", Setup},
    {"PLAY", Play},
    {"PAUSE", Pause},
    {"TEARDOWN", Teardown},
    {"SET_PARAMETER", SetParameter},
    {"GET_PARAMETER", GetParameter},
};

// The answer to req: a fault the test asked for (the error, nothing done),
// else what the method's handler does; 501 for a method it does not know.
Reply Dispatch(RtspPeer& c, const Request& req, int forcedStatus)
{
    if (forcedStatus != 200)
        return {forcedStatus, {}, {}};
    const auto it = kRtspHandlers.find(req.method);
    return it == kRtspHandlers.end() ? Reply{501, {}, {}} : it->second(c, req);
}

std::string AnswerText(const Reply& reply, const std::string& cseq)
{
    std::string resp = "RTSP/1.0 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
    // CSeq lets the client match answer to request; if the request had none, the line is left out.
    if (!cseq.empty())
        resp += "CSeq: " + cseq + "\r\n";
    resp += "Server: tarvex-camsim\r\n" + reply.extra;
    if (!reply.body.empty())
        resp += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    return resp + "\r\n" + reply.body;
}

// The faults the test set for a method: its forced status, and whether the
// connection closes on it.
struct RequestFaults {
    int status = 200;
    bool close = false;
};

RequestFaults FaultsFor(SimCamera::Impl& cam, const std::string& method)
{
    RequestFaults f;
    std::lock_guard lk(cam.mu);
    if (auto it = cam.statusOverride.find(method); it != cam.statusOverride.end())
        f.status = it->second;
    // An empty closeOn means that no method closes the connection.
    f.close = !cam.closeOn.empty() && cam.closeOn == method;
    return f;
}

// Handles one request. False when the connection is to close.
// A request is logged (and its waiters woken) once what it does has been
// done (its stream started or stopped), and before its answer goes out or
// the connection closes: whoever has the answer finds it in the log.
bool Serve(RtspPeer& c, int fd, Request&& req)
{
    const RequestFaults faults = FaultsFor(c.cam, req.method);
    if (faults.close) {
        c.session.reset(); // the stream ends with its connection
        LogRequest(c.cam, c.port, std::move(req));
        return false;
    }
    // The request is logged but neither carried out nor answered, and the connection stays open.
    if (c.cam.rtspSilent) {
        LogRequest(c.cam, c.port, std::move(req));
        return true;
    }
    // Copied now because LogRequest empties req, and the answer text must be complete before that.
    const std::string cseq = req.header("cseq");
    const Reply reply = Dispatch(c, req, faults.status);
    const std::string resp = AnswerText(reply, cseq);
    LogRequest(c.cam, c.port, std::move(req));
    // A failed send returns false, which closes the connection.
    return SendAll(fd, resp.data(), resp.size());
}

} // namespace

void SimCamera::Impl::AcceptLoop(int listenFd, uint16_t port, uint8_t channel)
{
    while (!stop) {
        // The 50 ms limit lets the loop notice stop, which Stop relies on when it joins this
        // thread.
        if (!WaitReadable(listenFd, 50))
            continue;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Registered before its worker exists, so that Stop and CloseRtspConnections can reach the
        // socket from the start. The worker takes over closing it.
        RegisterFd(fd);
        Spawn([this, fd, port, channel, peer] { RtspConnection(UniqueFd(fd), port, channel, peer); });
    }
}

// Serves one client until it hangs up, sends something malformed, a handler ends the connection or
// the camera stops.
void SimCamera::Impl::RtspConnection(UniqueFd fd, uint16_t port, uint8_t channel, sockaddr_in peer)
{
    RtspPeer c(*this, port, channel, peer);
    std::string buf;
    char chunk[4096];
    bool open = true;
    while (open && !stop) {
        if (!WaitReadable(fd.get(), 50))
            continue;
        const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        // A read may end within a request or bring several, so the bytes gather here and the loop
        // below takes off each complete one.
        buf.append(chunk, size_t(n));
        Request req;
        bool bad = false;
        while (open && ParseRequest(buf, req, bad)) {
            open = Serve(c, fd.get(), std::move(req));
            // A fresh Request, so that no header of this one shows up in the next.
            req = Request{};
        }
        // A malformed or oversized request gets no answer; the connection just ends.
        if (bad)
            break;
    }
    c.session.reset(); // the stream ends with its connection
    // Must come before the descriptor closes at the end of the function: its number could be
    // reused, and a later shutdown would hit some other socket.
    UnregisterFd(fd.get());
}

} // namespace tarvex::camsim
