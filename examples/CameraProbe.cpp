/*
 * Finds out why a camera shows no picture by talking to it over a TCP connection of its own and
 * putting the result into one sentence. ExplainNoFrames connects and sorts out the connection
 * errors, then lends its descriptor to ExplainStream, which sends the RTSP requests one after
 * another through RtspTalk. Refusal turns the outcome of a request into text, and the first text
 * that is not empty ends the look. The sockets are non-blocking, so waiting happens in WaitFor,
 * against steady-clock deadlines. CameraProbe runs all this on a thread and hands the sentence
 * over through m_answer and m_done.
 */
#include "CameraProbe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <utility>

namespace {

// A socket closed on every way out.
struct Socket {
    // -1 means nothing to close. Hand a descriptor on by swapping fd, as BindRtpPair does: a
    // copied Socket would close the same descriptor twice.
    int fd = -1;
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
};

std::string Address(uint32_t ip, uint16_t port)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    // ip is already in network byte order and goes in unconverted, while port is in host order and
    // is printed as it is.
    a.s_addr = ip;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
}

// Waits for events on fd until the deadline; false on timeout.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than a whole millisecond left counts as time up. A
        // negative timeout must not reach poll, which would then wait without limit.
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, int(left.count()));
        // poll also reports errors and hang-ups that were not asked for, so true means that the
        // next call on fd will not block, not that it will succeed.
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return true;  // let the next call report the error
    }
}


// Printable text: control characters and bytes above 0x7E as '?'.
std::string Printable(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            c = '?';
    return text;
}

// The value of a header of an answer's head ("" when it has none); names
// compare without case.
std::string HeaderValue(const std::string& head, const char* name)
{
    const size_t n = std::strlen(name);
    // The search starts after the first line feed, so the status line is not taken for a header.
    for (size_t at = head.find('\n'); at != std::string::npos; at = head.find('\n', at + 1)) {
        // More than n characters must follow the line feed, or the index of the colon would lie
        // past the end. The colon itself keeps "Session" from matching a longer name such as
        // "Session-Id".
        if (head.size() - at - 1 > n && strncasecmp(head.c_str() + at + 1, name, n) == 0 &&
            head[at + 1 + n] == ':') {
            size_t from = at + 2 + n;
            while (from < head.size() && head[from] == ' ')
                ++from;
            // On a last line without a line end find_first_of gives npos; the count is then huge
            // and substr cuts it to what is there.
            return head.substr(from, head.find_first_of("\r\n", from) - from);
        }
    }
    return {};
}

// One RTSP answer: its status line, code, head and body.
struct Answer {
    // Stays 0 unless the status line starts with "RTSP/" and has a number after its first space;
    // Refusal relies on that to spot an answer that is not RTSP.
    int code = 0;
    std::string status;  // the status line, printable
    std::string head;
    std::string body;
    // "456 Header Field Not Valid for Resource"
    std::string codeAndReason() const
    {
        const size_t sp = status.find(' ');
        return sp == std::string::npos ? status : status.substr(sp + 1);
    }
};

enum class Got { Answer, Nothing, Closed };

// Reads one answer (head and Content-Length body) until the deadline.
Got ReadAnswer(int fd, std::chrono::steady_clock::time_point deadline, Answer& answer)
{
    // Checked before each recv, so the buffer can pass this limit by less than one chunk.
    constexpr size_t kMaxAnswer = 64 * 1024;
    std::string in;
    char chunk[4096];
    for (;;) {
        const size_t end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
            // Without a Content-Length the value is "", strtoul gives 0, and the answer is
            // complete at its blank line.
            const size_t length = std::strtoul(HeaderValue(in.substr(0, end), "Content-Length").c_str(), nullptr, 10);
            // The 4 is the blank line's "\r\n\r\n": with end at 100 and a length of 50 the answer
            // is whole at 154 bytes. At the size limit the body is taken as far as it has come.
            if (in.size() >= end + 4 + length || in.size() >= kMaxAnswer) {
                answer.head = in.substr(0, end + 2);
                answer.body = in.substr(end + 4, length);
                answer.status = Printable(in.substr(0, in.find_first_of("\r\n")));
                // In "RTSP/1.0 200 OK" the first space is at 8, so atoi reads from 9 and stops at
                // the next space with 200.
                if (answer.status.rfind("RTSP/", 0) == 0 && answer.status.find(' ') != std::string::npos)
                    answer.code = std::atoi(answer.status.c_str() + answer.status.find(' ') + 1);
                return Got::Answer;
            }
        }
        // Bytes that do not make up a whole answer still count as Got::Answer, but answer is left
        // as the caller passed it, with code 0 when fresh.
        if (in.size() >= kMaxAnswer || !WaitFor(fd, POLLIN, deadline))
            return in.empty() ? Got::Nothing : Got::Answer;
        // A wakeup without data gives EAGAIN on this non-blocking socket, and the loop waits again
        // under the same deadline. 0 means that the peer has closed its side.
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n > 0)
            in.append(chunk, size_t(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            return in.empty() ? Got::Closed : Got::Answer;
    }
}

// The URL SETUP goes to: the first video medium's control, taken against
// the answer's Content-Base (or the URL asked for).
std::string SetupUrl(const Answer& describe, const std::string& url)
{
    std::string base = HeaderValue(describe.head, "Content-Base");
    if (base.empty())
        base = url;
    // Control lines count only inside the video section: one for the whole session, ahead of the
    // first "m=", or one of an audio medium is passed over.
    bool inVideo = false;
    std::string control;
    size_t at = 0;
    while (at < describe.body.size()) {
        size_t eol = describe.body.find('\n', at);
        if (eol == std::string::npos)
            eol = describe.body.size();
        std::string line = describe.body.substr(at, eol - at);
        at = eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("m=", 0) == 0) {
            if (inVideo)
                break;
            inVideo = line.rfind("m=video", 0) == 0;
        } else if (inVideo && line.rfind("a=control:", 0) == 0) {
            control = line.substr(10);
        }
    }
    // "*" stands for the base itself, so it must not be appended as a path.
    if (control.empty() || control == "*")
        return base;
    if (strncasecmp(control.c_str(), "rtsp://", 7) == 0)
        return control;
    // A base ending in "/webcam" and the control "track1" give "/webcam/track1"; without the added
    // slash the two would run together.
    if (!base.empty() && base.back() != '/')
        base += '/';
    return base + control;
}

// An even UDP port and the one above it, to receive the stream on.
bool BindRtpPair(Socket& rtp, Socket& rtcp)
{
    for (int attempt = 0; attempt < 32; ++attempt) {
        Socket a;
        a.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        // Port and address stay zero: the system picks a free port, on all local interfaces.
        local.sin_family = AF_INET;
        socklen_t len = sizeof local;
        if (a.fd < 0 || bind(a.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            getsockname(a.fd, reinterpret_cast<sockaddr*>(&local), &len) != 0)
            return false;
        const uint16_t port = ntohs(local.sin_port);
        // Leaving the iteration closes a, which gives the unsuitable port back before the next
        // try.
        if (port % 2 != 0 || port == 65534)
            continue;
        Socket b;
        b.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // local still holds what getsockname filled in, so only the port changes: 40000 for a
        // gives 40001 for b. If that one is taken, both sockets close and a new pair is tried.
        local.sin_port = htons(uint16_t(port + 1));
        if (b.fd >= 0 && bind(b.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
            // The swap moves the descriptors out; a and b take the caller's -1 in exchange, so
            // their destructors close nothing.
            std::swap(rtp.fd, a.fd);
            std::swap(rtcp.fd, b.fd);
            return true;
        }
    }
    return false;
}

uint16_t LocalPort(int fd)
{
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    return ntohs(local.sin_port);
}

// One RTSP exchange on the connection.
class RtspTalk {
public:
    // The descriptor is borrowed: the caller keeps it open while this object is in use and closes
    // it afterwards.
    RtspTalk(int fd, int answerTimeoutMs) : m_fd(fd), m_timeoutMs(answerTimeoutMs) {}

    // Sends the request; the answer comes in answer. Nothing or Closed when
    // there is none.
    Got Ask(const std::string& method, const std::string& url, const std::string& headers, Answer& answer)
    {
        // Each line in headers must bring its own "\r\n", because the last one added here is the
        // blank line that ends the request. CSeq starts at 1 and goes up with each request.
        const std::string request = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++m_cseq) +
                                    "\r\n" + headers + "\r\n";
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the whole process. A send that takes only part of the request is reported as Closed
        // too.
        if (send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return Got::Closed;
        return ReadAnswer(m_fd, std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs), answer);
    }

private:
    int m_fd;
    int m_timeoutMs;
    int m_cseq = 0;
};

// Why a request got nothing, or a refusal; empty when it was granted.
std::string Refusal(const std::string& where, const char* method, Got got, const Answer& answer, int timeoutMs)
{
    // Closed and Nothing come before the look at the code, since answer was not filled in for
    // them.
    if (got == Got::Closed)
        return where + " accepted the RTSP connection but closed it without answering " + method;
    if (got == Got::Nothing)
        return where + " accepts RTSP connections but gives no answer to " + method + " within " +
               std::to_string(timeoutMs / 1000) + " s";
    if (answer.code == 0)
        return where + " answers " + method + " with \"" + answer.status + "\"";
    if (answer.code < 200 || answer.code > 299)
        return where + ": " + method + " refused (" + answer.codeAndReason() + ")";
    return {};
}

// Whether a datagram reaches fd before the time is up.
bool RtpArrives(int fd, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char packet[2048];
    while (WaitFor(fd, POLLIN, deadline)) {
        // The content is not checked: one datagram with at least a byte in it is enough. An empty
        // one or a failed read goes back to waiting, with the deadline unchanged.
        if (recv(fd, packet, sizeof packet, 0) > 0)
            return true;
    }
    return false;
}

// After the connection: DESCRIBE, SETUP and PLAY as the library sends them,
// then the wait for RTP.
std::string ExplainStream(int fd, const std::string& where, int answerTimeoutMs)
{
    const std::string url = "rtsp://" + where + "/webcam";
    RtspTalk talk(fd, answerTimeoutMs);
    Answer describe;
    Got got = talk.Ask("DESCRIBE", url, "Accept: application/sdp\r\n", describe);
    if (std::string why = Refusal(where, "DESCRIBE", got, describe, answerTimeoutMs); !why.empty())
        return why;

    // Both sockets stay open until the function returns, so the announced ports remain taken and
    // packets that come before RtpArrives runs can queue up. Nothing reads from rtcp.
    Socket rtp, rtcp;
    if (!BindRtpPair(rtp, rtcp))
        return "the camera at " + where + " answers DESCRIBE; no UDP ports here to receive its stream on";
    const uint16_t port = LocalPort(rtp.fd);
    Answer setup;
    got = talk.Ask("SETUP", SetupUrl(describe, url),
                   "Transport: RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" +
                       std::to_string(port + 1) + "\r\n",
                   setup);
    if (std::string why = Refusal(where, "SETUP", got, setup, answerTimeoutMs); !why.empty())
        return why;
    std::string session = HeaderValue(setup.head, "Session");
    // Drops parameters after the id: "1234;timeout=60" becomes "1234". Without a semicolon find
    // gives npos and the whole value stays.
    session = session.substr(0, session.find(';'));

    Answer play;
    got = talk.Ask("PLAY", url + "/", "Session: " + session + "\r\nRange: npt=0.000-\r\n", play);
    if (std::string why = Refusal(where, "PLAY", got, play, answerTimeoutMs); !why.empty())
        return why;
    const bool arrives = RtpArrives(rtp.fd, answerTimeoutMs);
    Answer teardown;
    // The session is ended before either verdict is returned, and the reply has no influence on
    // which one it is.
    talk.Ask("TEARDOWN", url + "/", "Session: " + session + "\r\n", teardown);
    if (!arrives)
        return "the camera at " + where +
               " answers RTSP, but no RTP arrives: its UDP packets do not reach this host (a firewall?), "
               "or it does not send";
    return "the camera at " + where +
           " sends: RTP arrives but no frame decodes (its pictures are not JPEG the library can read)";
}

} // namespace

std::string ExplainNoFrames(uint32_t ip, uint16_t port, int connectTimeoutMs, int answerTimeoutMs)
{
    const std::string where = Address(ip, port);
    Socket s;
    // Non-blocking, so that connect returns at once and connectTimeoutMs sets the limit instead of
    // the system's own, often much longer, timeout.
    s.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.fd < 0)
        return std::string("cannot open a socket to look: ") + std::strerror(errno);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = ip;
    int err = 0;
    if (connect(s.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs);
            if (!WaitFor(s.fd, POLLOUT, deadline))
                return where + " does not answer: no RTSP connection within " +
                       std::to_string(connectTimeoutMs / 1000) +
                       " s (no camera at that address, or a firewall drops the connection)";
            socklen_t len = sizeof err;
            // A writable socket only says that the attempt is over. SO_ERROR replaces EINPROGRESS
            // in err with the outcome, 0 for success, so the switch below serves immediate and
            // delayed errors alike.
            getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        }
    }
    switch (err) {
    case 0:
        break;
    case ECONNREFUSED:
        return "the RTSP connection to " + where + " was refused: nothing listens on that port";
    case EHOSTUNREACH:
    case ETIMEDOUT:
        return where + " does not answer: no host at that address (" + std::strerror(err) + ")";
    case ENETUNREACH:
        return "no route from this host to " + where + " (" + std::strerror(err) + ")";
    default:
        return "cannot connect to " + where + ": " + std::strerror(err);
    }

    return ExplainStream(s.fd, where, answerTimeoutMs);
}

// The thread uses the other members through this, so m_thread must stay the last member declared:
// m_answer and m_done are then built before it starts.
CameraProbe::CameraProbe(uint32_t ip, uint16_t port)
    : m_thread([this, ip, port] {
          m_answer = ExplainNoFrames(ip, port);
          // Stored after m_answer is written. The release pairs with the acquire in done(), so
          // whoever sees true also sees the finished text.
          m_done.store(true, std::memory_order_release);
      })
{
}

CameraProbe::~CameraProbe()
{
    // Destroying a joinable std::thread would terminate the program. The look cannot be cancelled,
    // so destroying a probe early blocks until it has run to its end.
    if (m_thread.joinable())
        m_thread.join();
}

const std::string& CameraProbe::Wait()
{
    // A later call finds the thread already joined and returns the same text at once. The
    // reference is valid only as long as the probe lives.
    if (m_thread.joinable())
        m_thread.join();
    return m_answer;
}
