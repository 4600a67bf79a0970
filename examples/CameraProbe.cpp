/*
 * Tells why a camera stays silent by opening its own TCP connection to the RTSP port, sending one
 * DESCRIBE and turning the first step that fails into a sentence. The socket is non-blocking, so
 * connecting and reading each wait in poll against a deadline of their own. CameraProbe runs this
 * on a thread that writes the answer and then sets a flag, so a caller can poll the flag or block
 * in Wait.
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
#include <cstring>

namespace {

// A socket closed on every way out.
struct Socket {
    int fd = -1;
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The address is already in network byte order and goes in unchanged, while the port is in host
// order and is printed as it is.
std::string Address(uint32_t ip, uint16_t port)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = ip;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
}

// Waits for events on fd until the deadline; false on timeout.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // Worked out anew on each pass, so a poll cut short by a signal does not extend the wait.
        // The cast truncates: with 0.9 ms left the count is 0 and the wait ends.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, int(left.count()));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return true;  // let the next call report the error
    }
}

} // namespace

std::string ExplainNoFrames(uint32_t ip, uint16_t port, int connectTimeoutMs, int answerTimeoutMs)
{
    const std::string where = Address(ip, port);
    Socket s;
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
            // POLLOUT only says that the attempt has ended, well or badly. SO_ERROR gives the
            // outcome and replaces EINPROGRESS in err, with 0 for a connection made.
            socklen_t len = sizeof err;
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

    char request[160];
    const int length = std::snprintf(request, sizeof request,
                                     "DESCRIBE rtsp://%s/webcam RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n",
                                     where.c_str());
    // MSG_NOSIGNAL turns a connection the peer has closed into an error return; without it SIGPIPE
    // could end the whole process.
    if (send(s.fd, request, size_t(length), MSG_NOSIGNAL) != length)
        return where + " accepted the RTSP connection, then dropped it before DESCRIBE";

    // The status line is all this needs; read until its end or the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerTimeoutMs);
    char answer[256];
    size_t got = 0;
    // The line may arrive in pieces, so the search covers just the got bytes received so far; the
    // rest of the buffer is uninitialised.
    while (got < sizeof answer - 1 && !std::memchr(answer, '\n', got)) {
        if (!WaitFor(s.fd, POLLIN, deadline))
            break;
        const ssize_t n = recv(s.fd, answer + got, sizeof answer - 1 - got, 0);
        if (n > 0) {
            got += size_t(n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            // A partial line is still judged below. EINTR and EAGAIN go back to waiting under the
            // same deadline.
            if (got == 0)
                return where + " accepted the RTSP connection but closed it without answering DESCRIBE";
            break;
        }
    }
    if (got == 0)
        return where + " accepts RTSP connections but gives no answer to DESCRIBE within " +
               std::to_string(answerTimeoutMs / 1000) + " s";
    std::string status(answer, got);
    // "RTSP/1.0 404 Not Found\r\nCSeq: 1" becomes "RTSP/1.0 404 Not Found"; without a line end,
    // all the text received is kept.
    status = status.substr(0, status.find_first_of("\r\n"));
    for (char& c : status)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            c = '?';
    if (status.rfind("RTSP/1.0 200", 0) != 0)
        return where + " answers DESCRIBE with \"" + status + "\"";
    return "the camera at " + where +
           " answers RTSP, but no RTP arrives: its UDP packets do not reach this host (a firewall?), "
           "or it does not send";
}

// The thread uses m_answer and m_done at once, so m_thread must stay the last member declared:
// members are initialised in that order. The release store comes after the answer is written, so
// whoever sees done() true also sees the full text.
CameraProbe::CameraProbe(uint32_t ip, uint16_t port)
    : m_thread([this, ip, port] {
          m_answer = ExplainNoFrames(ip, port);
          m_done.store(true, std::memory_order_release);
      })
{
}

// Destroying a joinable std::thread would terminate the program. The join can block until both
// timeouts have run out.
CameraProbe::~CameraProbe()
{
    if (m_thread.joinable())
        m_thread.join();
}

const std::string& CameraProbe::Wait()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_answer;
}
