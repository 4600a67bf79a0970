/*
 * Sends RTSP requests over one non-blocking TCP connection and gives the answers to the handlers
 * that came with the requests. A send method builds a request with its own CSeq; sendRequest then
 * parks it in fUnsent while the connection is being made, or moves its text to fOut and the rest
 * to fAwaiting. Bytes received gather in fIn, where processInput cuts them into messages, finds
 * the waiting request by CSeq and lets handleAnswer update the base URL or session id before the
 * handler runs. A handler may delete the client, which deliver detects through a flag shared with
 * the destructor.
 */
#include "rtsp/RTSPClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "rtsp/MediaSession.h"
#include "rtsp/RtspHeaderFields.h"
#include "rtsp/TextParsing.h"

using namespace tarvex::rtsp;

namespace tarvex::rtsp {
namespace {

constexpr const char* kUserAgent = "Tarvex RTSP client/0.1";

// The copy comes from new[] and an empty text gives "" rather than null. deliver frees it when
// there is no handler; otherwise the pointer goes to the handler and is not freed here. The length
// is not passed on, so a reader that stops at the first zero byte sees no more than that.
char* CopyText(std::string_view text)
{
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// "%.3f" in the C locale, whatever the process's locale says.
std::string FormatSeconds(double value)
{
    char text[64];
    // 12.3456 becomes "12.346". A value with too many digits for the 64 bytes, such as 1e70, makes
    // to_chars report an error and yields "0.000".
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    if (result.ec != std::errc())
        return "0.000";
    return std::string(text, result.ptr);
}

// The length test comes first so that a shorter string is simply refused. The constructor relies
// on this check when it cuts seven characters off the URL.
bool IsAbsoluteUrl(std::string_view s)
{
    return s.size() >= 7 && EqualsNoCase(s.substr(0, 7), "rtsp://");
}

// A failed send or recv that is worth trying again later.
bool TransientSocketError()
{
    // Reads errno, so it must be called directly after the failed call, before anything else can
    // change it.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// Bytes at pos that come before a message and are skipped: an interleaved
// binary block ("$", channel, 16-bit length), whole, or a stray line end
// between messages. 0 when a message starts at pos; kBlockIncomplete when
// the block has not all arrived.
constexpr size_t kBlockIncomplete = std::string_view::npos;
size_t BytesBeforeMessage(std::string_view in, size_t pos)
{
    // The caller guarantees pos < in.size(), so this byte exists and the subtractions below cannot
    // wrap.
    if (in[pos] == '$') {
        if (in.size() - pos < 4)
            return kBlockIncomplete;
        // The length is big-endian: 0x05 0x78 means 1400 bytes, and 1404 are skipped with the
        // four-byte prefix. Going through uint8_t keeps a byte of 0x80 or more from being
        // sign-extended where char is signed.
        const size_t length = (size_t{static_cast<uint8_t>(in[pos + 2])} << 8) | static_cast<uint8_t>(in[pos + 3]);
        if (in.size() - pos < 4 + length)
            return kBlockIncomplete;
        return 4 + length;
    }
    return in[pos] == '\r' || in[pos] == '\n' ? 1 : 0;
}

// Where the header of the message starting at from ends: the first
// "\r\n\r\n" (separator 4) or "\n\n" (separator 2), found in one pass; npos
// when neither has arrived.
size_t FindHeaderEnd(std::string_view s, size_t from, size_t& separator)
{
    // Looking at line feeds alone finds both forms. In "A\r\n\r\nB" the first one is at 2, so the
    // result is 1 with separator 4, and the body starts at 1 + 4 = 5. The result leaves out the
    // line end of the last header line.
    for (size_t i = s.find('\n', from); i != std::string_view::npos; i = s.find('\n', i + 1)) {
        if (i + 1 < s.size() && s[i + 1] == '\n') {
            separator = 2;
            return i;
        }
        // The test i > from keeps the search from taking a carriage return that belongs to the
        // bytes before this message.
        if (i > from && s[i - 1] == '\r' && i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n') {
            separator = 4;
            return i - 1;
        }
    }
    return std::string_view::npos;
}

} // namespace
} // namespace tarvex::rtsp

// One parsed message. Its views own nothing: they first point into fIn and, after rebase, into the
// copy made by deliverAnswer, so they must not outlive either. A code of 0 means that no usable
// status code was found.
struct RTSPClient::Answer {
    unsigned code = 0;
    std::string_view reason;
    bool haveCSeq = false;
    unsigned long cseq = 0;
    std::string_view contentBase;
    std::string_view contentLocation;
    std::string_view session;
    std::string_view transport;
    std::string_view body;

    // Where the message lies in the input: its head's length, the blank
    // line after it, and the whole message's length.
    bool isResponse = false;
    size_t headLength = 0;
    size_t separator = 0;
    size_t total = 0;

    // The head's views moved from the bytes at from to the same bytes at to
    // (the message's own copy).
    void rebase(const char* from, const char* to)
    {
        // A view 15 bytes after from ends up 15 bytes after to. Empty views have nothing to move
        // and may not point into the message at all. The body is not in the list because
        // deliverAnswer sets it afterwards, directly on the copy.
        for (std::string_view* view : {&reason, &contentBase, &contentLocation, &session, &transport}) {
            if (!view->empty())
                *view = std::string_view(to + (view->data() - from), view->size());
        }
    }
};

// Refuses a tunnel port or a URL that is not absolute by returning null with a result message. A
// bad port or a host that cannot be resolved is not refused here; it shows up when the first
// request tries to connect.
RTSPClient* RTSPClient::createNew(UsageEnvironment& env, const char* rtspURL, int verbosityLevel,
                                  const char* applicationName, unsigned short tunnelOverHTTPPortNum,
                                  int socketNumToServer)
{
    if (tunnelOverHTTPPortNum != 0) {
        env.setResultMsg("RTSP-over-HTTP tunnelling is not supported");
        return nullptr;
    }
    if (rtspURL == nullptr || !IsAbsoluteUrl(rtspURL)) {
        env.setResultMsg("Invalid RTSP URL: ", rtspURL);
        return nullptr;
    }
    return new RTSPClient(env, rtspURL, verbosityLevel, applicationName, socketNumToServer);
}

// Works out the server's address once, for this and later connections. When that fails,
// fHaveServerAddress stays false and openConnection reports EADDRNOTAVAIL. The name lookup is
// synchronous, so construction can block on it.
RTSPClient::RTSPClient(UsageEnvironment& env, const char* rtspURL, int verbosityLevel, const char* applicationName,
                       int socketNumToServer)
    : Medium(env), fVerbosityLevel(verbosityLevel), fURL(rtspURL), fBaseURL(rtspURL)
{
    fUserAgent = applicationName && *applicationName ? std::string(applicationName) + " (" + kUserAgent + ")"
                                                     : std::string(kUserAgent);
    // rtsp://[user[:pass]@]host[:port][/path]
    std::string_view rest = std::string_view(fURL).substr(7);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // The last '@' is used, so a password may contain one: "user:p@ss@cam:8554" gives host "cam"
    // and port 8554. The path was cut off before, so an '@' in it does not count.
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::string host(authority);
    unsigned long port = 554;
    const size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
        host.assign(authority.substr(0, colon));
        // Port 0 marks an unusable port, for example 70000, and the block below then leaves the
        // client without a server address.
        if (!ParseNumber(authority.substr(colon + 1), port) || port == 0 || port > 65535)
            port = 0;
    }
    if (port != 0 && !host.empty()) {
        fServerAddress.sin_family = AF_INET;
        fServerAddress.sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, host.c_str(), &fServerAddress.sin_addr) == 1) {
            fHaveServerAddress = true;
        } else {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
                fServerAddress.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
                fHaveServerAddress = true;
            }
            if (found)
                freeaddrinfo(found);
        }
        // "Any address" names no server (a camera whose address is not known
        // yet); connecting to it would reach this host instead.
        if (fServerAddress.sin_addr.s_addr == htonl(INADDR_ANY))
            fHaveServerAddress = false;
    }
    if (socketNumToServer >= 0) {
        fSocket = socketNumToServer;
        // A socket handed in must be made non-blocking too, since readAnswers calls recv until
        // nothing is left and would otherwise stall the event loop. Its other flags are kept.
        const int flags = fcntl(fSocket, F_GETFL, 0);
        fcntl(fSocket, F_SETFL, flags | O_NONBLOCK);
        fState = State::Connected;
        updateHandling();
    }
}

// Requests still waiting or queued as failed are dropped without calling their handlers. Clearing
// the flag tells a deliver further up the stack that the client is gone.
RTSPClient::~RTSPClient()
{
    *fAlive = false;
    // The task holds a bare pointer to this client, so it must not fire after destruction. For the
    // same reason the socket is taken out of the scheduler before it is closed, after which its
    // number may be reused.
    envir().taskScheduler().unscheduleDelayedTask(fFailTask);
    if (fSocket >= 0) {
        envir().taskScheduler().disableBackgroundHandling(fSocket);
        ::close(fSocket);
    }
}

const char* RTSPClient::commandName(Command command)
{
    switch (command) {
    case Command::Describe: return "DESCRIBE";
    case Command::Options: return "OPTIONS";
    case Command::Setup: return "SETUP";
    case Command::Play: return "PLAY";
    case Command::Teardown: return "TEARDOWN";
    case Command::SetParameter: return "SET_PARAMETER";
    }
    return "OPTIONS";
}

std::string RTSPClient::commonHeaders(unsigned cseq) const
{
    return "CSeq: " + std::to_string(cseq) + "\r\nUser-Agent: " + fUserAgent + "\r\n";
}

// fBaseURL starts as the URL given to createNew and is replaced by what a DESCRIBE answer names,
// so the result can change between requests. A control that is missing or not absolute, such as
// "*", gives the base.
std::string RTSPClient::sessionURL(const MediaSession& session) const
{
    const char* control = session.controlPath();
    if (control != nullptr && IsAbsoluteUrl(control))
        return control;
    return fBaseURL;
}

// A relative control is joined to the session's URL with exactly one slash added if the base lacks
// it: "live" and "live/" with "track1" both give "live/track1". A missing control or "*" addresses
// the session's URL itself.
std::string RTSPClient::subsessionURL(MediaSubsession& subsession) const
{
    const std::string base = sessionURL(subsession.parentSession());
    const char* control = subsession.controlPath();
    if (control == nullptr || std::strcmp(control, "*") == 0)
        return base;
    if (IsAbsoluteUrl(control))
        return control;
    if (!base.empty() && base.back() == '/')
        return base + control;
    return base + "/" + control;
}

// Uses up a CSeq even if the request later fails before it is sent. The text is left open after
// the common headers, so the caller must add its own headers and the blank line that ends the
// head.
RTSPClient::Request RTSPClient::newRequest(Command command, responseHandler* handler, const std::string& url,
                                           MediaSession* session)
{
    Request r;
    r.command = command;
    r.handler = handler;
    r.session = session;
    r.cseq = fCSeq++;
    r.text = std::string(commandName(command)) + " " + url + " RTSP/1.0\r\n" + commonHeaders(r.cseq);
    return r;
}

unsigned RTSPClient::failWithoutSession(Request request)
{
    const unsigned cseq = request.cseq;
    failLater(std::move(request), -1, "No RTSP session is currently in progress");
    return cseq;
}

unsigned RTSPClient::sendDescribeCommand(responseHandler* handler, Authenticator*)
{
    Request r = newRequest(Command::Describe, handler, fURL);
    r.text += "Accept: application/sdp\r\n\r\n";
    return sendRequest(std::move(r));
}

unsigned RTSPClient::sendOptionsCommand(responseHandler* handler, Authenticator*)
{
    Request r = newRequest(Command::Options, handler, fURL);
    r.text += "\r\n";
    return sendRequest(std::move(r));
}

unsigned RTSPClient::sendSetupCommand(MediaSubsession& subsession, responseHandler* handler, Boolean,
                                      Boolean streamUsingTCP, Boolean, Authenticator*)
{
    Request r = newRequest(Command::Setup, handler, subsessionURL(subsession), &subsession.parentSession());
    r.subsession = &subsession;
    std::string transport;
    if (streamUsingTCP) {
        transport = "RTP/AVP/TCP;unicast;interleaved=0-1";
    } else {
        const unsigned port = subsession.clientPortNum();
        // RTP uses the subsession's port and RTCP the next one: port 5000 gives
        // "client_port=5000-5001".
        transport = "RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" + std::to_string(port + 1);
    }
    r.text += "Transport: " + transport + "\r\n";
    // After the first successful SETUP, further subsessions carry its id and so join the same
    // session.
    if (!fLastSessionId.empty())
        r.text += "Session: " + fLastSessionId + "\r\n";
    r.text += "\r\n";
    if (!streamUsingTCP && subsession.clientPortNum() == 0) {
        const unsigned cseq = r.cseq;
        failLater(std::move(r), -1, "SETUP of a subsession that was not initiated");
        return cseq;
    }
    return sendRequest(std::move(r));
}

unsigned RTSPClient::sendPlayCommand(MediaSession& session, responseHandler* handler, double start, double end,
                                     float scale, Authenticator*)
{
    Request r = newRequest(Command::Play, handler, sessionURL(session), &session);
    if (fLastSessionId.empty())
        return failWithoutSession(std::move(r));
    // A negative start counts as 0 and a negative end leaves the range open: -1 and -1 give
    // "npt=0.000-", while 5 and 12.5 give "npt=5.000-12.500".
    if (start < 0)
        start = 0;
    std::string range = "Range: npt=" + FormatSeconds(start) + "-";
    if (end >= 0)
        range += FormatSeconds(end);
    r.text += "Session: " + fLastSessionId + "\r\n";
    if (scale != 1.0f) {
        char text[64];
        // to_chars writes a decimal point in any locale. The largest float has 39 digits before
        // the point, which with sign, point and six decimals fits in 64 bytes, so the error code
        // needs no test.
        const auto result = std::to_chars(text, text + sizeof text, scale, std::chars_format::fixed, 6);
        r.text += "Scale: " + std::string(text, result.ptr) + "\r\n";
    }
    r.text += range + "\r\n\r\n";
    return sendRequest(std::move(r));
}

unsigned RTSPClient::sendTeardownCommand(MediaSession& session, responseHandler* handler, Authenticator*)
{
    Request r = newRequest(Command::Teardown, handler, sessionURL(session), &session);
    if (fLastSessionId.empty())
        return failWithoutSession(std::move(r));
    r.text += "Session: " + fLastSessionId + "\r\n\r\n";
    return sendRequest(std::move(r));
}

unsigned RTSPClient::sendSetParameterCommand(MediaSession& session, responseHandler* handler,
                                             const char* parameterName, const char* parameterValue,
                                             Authenticator*)
{
    Request r = newRequest(Command::SetParameter, handler, sessionURL(session), &session);
    // The length sent below covers the final line end too: "volume" and "5" make "volume: 5\r\n",
    // 11 bytes. A null name or value is written as empty text.
    const std::string body = std::string(parameterName ? parameterName : "") + ": " +
                             (parameterValue ? parameterValue : "") + "\r\n";
    if (!fLastSessionId.empty())
        r.text += "Session: " + fLastSessionId + "\r\n";
    r.text += "Content-Type: text/parameters\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return sendRequest(std::move(r));
}

// Reports a failure from the event loop instead of from inside the send call, so the caller has
// the CSeq before its handler runs. One pending task serves the whole queue; a non-null fFailTask
// means it is already scheduled.
void RTSPClient::failLater(Request request, int code, const char* text)
{
    request.failCode = code;
    request.failText = text ? text : "";
    fFailed.push_back(std::move(request));
    if (fFailTask == nullptr)
        fFailTask = envir().taskScheduler().scheduleDelayedTask(0, &runFailedRequests, this);
}

void RTSPClient::runFailedRequests(void* clientData)
{
    auto* self = static_cast<RTSPClient*>(clientData);
    // The task has fired, so its token is cleared before any handler runs. A request that fails
    // inside a handler can then schedule a new task, and the destructor does not unschedule an old
    // one.
    self->fFailTask = nullptr;
    while (!self->fFailed.empty()) {
        Request r = std::move(self->fFailed.front());
        self->fFailed.pop_front();
        self->envir().setResultMsg(r.failText.c_str());
        if (!self->deliver(r.handler, r.failCode, CopyText(r.failText)))
            return;
    }
}

// Returns false when the handler deleted the client; the caller must then return without touching
// a member. The local shared_ptr keeps the flag readable after the client itself is gone. A
// handler receives the text as it is, null included.
bool RTSPClient::deliver(responseHandler* handler, int code, char* text)
{
    if (handler == nullptr) {
        delete[] text;
        return true;
    }
    const std::shared_ptr<bool> alive = fAlive;
    handler(this, code, text);
    return *alive;
}

unsigned RTSPClient::sendRequest(Request request)
{
    // Copied first because request is moved from below. It is also all that is used after
    // flushOutput, which can fail and run handlers that delete the client.
    const unsigned cseq = request.cseq;
    if (fState == State::Idle) {
        int err = 0;
        if (!openConnection(err)) {
            const std::string text = std::string("Connection to server failed: ") + std::strerror(err);
            failLater(std::move(request), -err, text.c_str());
            return cseq;
        }
    }
    // Tested anew because openConnection may leave the state at Connecting or, if connect succeeds
    // at once, at Connected.
    if (fState == State::Connecting) {
        fUnsent.push_back(std::move(request));
        return cseq;
    }
    putInOutput(std::move(request));
    flushOutput();
    return cseq;
}

void RTSPClient::putInOutput(Request request)
{
    if (fVerbosityLevel >= 1)
        envir() << "Sending request: " << request.text.c_str() << "\n";
    fOut += request.text;
    request.text.clear();
    // Requests enter fAwaiting in the order their text enters fOut. That order makes the front the
    // oldest one, which awaitingRequest picks for an answer without a CSeq.
    fAwaiting.push_back(std::move(request));
}

// The connected peer comes first, since a socket handed to createNew may lead to another host than
// the URL. Without an IPv4 peer the address from the URL is used. The result is in network byte
// order.
uint32_t RTSPClient::serverAddress() const
{
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (fSocket >= 0 && ::getpeername(fSocket, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
        peer.sin_family == AF_INET)
        return peer.sin_addr.s_addr;
    return fServerAddress.sin_addr.s_addr;
}

// Sets err only when it returns false. fSocket and fState change only once connect has succeeded
// or is under way, so after a failure the client is still Idle and the next request tries again.
bool RTSPClient::openConnection(int& err)
{
    if (!fHaveServerAddress) {
        err = EADDRNOTAVAIL;
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
        return false;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&fServerAddress), sizeof fServerAddress) == 0) {
        fSocket = fd;
        fState = State::Connected;
        updateHandling();
        return true;
    }
    if (errno != EINPROGRESS) {
        // Saved before close, which may change errno.
        err = errno;
        ::close(fd);
        return false;
    }
    fSocket = fd;
    fState = State::Connecting;
    updateHandling();
    return true;
}

void RTSPClient::updateHandling()
{
    if (fSocket < 0)
        return;
    // A pending connect shows its outcome by making the socket writable; connectionHandler then
    // asks for the result.
    if (fState == State::Connecting) {
        envir().taskScheduler().setBackgroundHandling(fSocket, TaskScheduler::SOCKET_WRITABLE |
                                                                   TaskScheduler::SOCKET_EXCEPTION,
                                                      &connectionHandler, this);
        return;
    }
    int mask = TaskScheduler::SOCKET_READABLE | TaskScheduler::SOCKET_EXCEPTION;
    // Writability is watched only while output waits. A connected socket with room to send is
    // writable, so watching it with nothing to send would wake the loop over and over.
    if (!fOut.empty())
        mask |= TaskScheduler::SOCKET_WRITABLE;
    envir().taskScheduler().setBackgroundHandling(fSocket, mask, &incomingDataHandler, this);
}

void RTSPClient::connectionHandler(void* clientData, int)
{
    auto* self = static_cast<RTSPClient*>(clientData);
    int err = 0;
    socklen_t len = sizeof err;
    // Being writable does not mean connected: SO_ERROR holds 0 for success or the error of the
    // failed connect.
    if (::getsockopt(self->fSocket, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    if (err != 0) {
        self->connectionFailed("Connection to server failed", err);
        return;
    }
    self->onConnected();
}

void RTSPClient::onConnected()
{
    fState = State::Connected;
    std::deque<Request> unsent;
    unsent.swap(fUnsent);
    for (Request& r : unsent)
        putInOutput(std::move(r));
    updateHandling();
    flushOutput();
}

void RTSPClient::flushOutput()
{
    // send may take only part of the text; the rest stays at the front of fOut and goes out when
    // the socket is writable again, which updateHandling arranges at the end. After a failure the
    // method returns at once because the handlers may have deleted the client.
    while (!fOut.empty() && fState == State::Connected) {
        const ssize_t n = ::send(fSocket, fOut.data(), fOut.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (TransientSocketError())
                break;
            connectionFailed("Failed to send the request", errno);
            return;
        }
        fOut.erase(0, static_cast<size_t>(n));
    }
    updateHandling();
}

void RTSPClient::incomingDataHandler(void* clientData, int mask)
{
    auto* self = static_cast<RTSPClient*>(clientData);
    if (mask & TaskScheduler::SOCKET_WRITABLE) {
        self->flushOutput();
        if (self->fState != State::Connected)
            return;
    }
    if (mask & (TaskScheduler::SOCKET_READABLE | TaskScheduler::SOCKET_EXCEPTION))
        self->readAnswers();
}

// Closes the connection and fails all requests that were sent or waiting for it, in the order they
// were made. The members are reset and the requests moved to a local queue before a handler runs,
// so a handler can send a new request, which opens a new connection. Handlers get -err, or -1 when
// err is not positive.
void RTSPClient::connectionBroken(int err, const char* text)
{
    if (fSocket >= 0) {
        envir().taskScheduler().disableBackgroundHandling(fSocket);
        ::close(fSocket);
    }
    fSocket = -1;
    fState = State::Idle;
    fOut.clear();
    fIn.clear();
    fLastSessionId.clear(); // a new connection starts without a session
    std::deque<Request> failed;
    failed.swap(fAwaiting);
    for (Request& r : fUnsent)
        failed.push_back(std::move(r));
    fUnsent.clear();
    envir().setResultMsg(text);
    for (Request& r : failed) {
        if (!deliver(r.handler, err > 0 ? -err : -1, CopyText(text ? text : "")))
            return;
    }
}

void RTSPClient::connectionFailed(const char* what, int err)
{
    const std::string text = std::string(what) + ": " + std::strerror(err);
    connectionBroken(err, text.c_str());
}

void RTSPClient::readAnswers()
{
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::recv(fSocket, chunk, sizeof chunk, 0);
        if (n == 0) {
            connectionBroken(ECONNRESET, "The server closed the connection");
            return;
        }
        if (n < 0) {
            if (TransientSocketError())
                break;
            connectionFailed("Failed to read the answer", errno);
            return;
        }
        fIn.append(chunk, static_cast<size_t>(n));
        // Limits how far fIn can grow in one call when the server sends faster than this loop
        // reads; what is left stays in the socket.
        if (fIn.size() > responseBufferSize + sizeof chunk)
            break;
    }
    processInput();
}

// The status line and headers of one message; false when it is no answer
// (a request from the server). The views point into head.
bool RTSPClient::ParseHead(std::string_view head, Answer& answer, unsigned long& contentLength, bool& badLength)
{
    const size_t lineEnd = head.find('\n');
    const std::string_view statusLine = Trim(head.substr(0, lineEnd));
    // The headers of a message that is no answer are still parsed, because its Content-Length is
    // needed to skip the whole of it.
    const bool isResponse = statusLine.size() >= 5 && statusLine.substr(0, 5) == "RTSP/";
    if (isResponse) {
        const size_t sp1 = statusLine.find(' ');
        if (sp1 != std::string_view::npos) {
            const std::string_view rest = statusLine.substr(sp1 + 1);
            const size_t sp2 = rest.find(' ');
            unsigned long code = 0;
            // "RTSP/1.0 454 Session Not Found" gives code 454 and reason "Session Not Found". A
            // code that is no number or exceeds 999 stays 0, and awaitingRequest then matches no
            // request.
            if (ParseNumber(rest.substr(0, sp2), code) && code <= 999)
                answer.code = static_cast<unsigned>(code);
            if (sp2 != std::string_view::npos)
                answer.reason = Trim(rest.substr(sp2 + 1));
        }
    }
    size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 1;
    std::string_view line;
    while (NextLine(head, pos, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (EqualsNoCase(name, "CSeq"))
            answer.haveCSeq = ParseNumber(value, answer.cseq);
        else if (EqualsNoCase(name, "Content-Length"))
            badLength = !ParseNumber(value, contentLength) || contentLength > responseBufferSize;
        else if (EqualsNoCase(name, "Content-Base"))
            answer.contentBase = value;
        else if (EqualsNoCase(name, "Content-Location"))
            answer.contentLocation = value;
        else if (EqualsNoCase(name, "Session"))
            answer.session = value;
        else if (EqualsNoCase(name, "Transport"))
            answer.transport = value;
    }
    return isResponse;
}

void RTSPClient::processInput()
{
    const std::shared_ptr<bool> alive = fAlive;
    // Bytes before pos are used up. They leave the buffer in one erase, not
    // one line end or message at a time: a buffer full of tiny items would
    // cost time quadratic in its size.
    size_t pos = 0;
    // The state is tested each time round because a handler may have caused the connection to
    // break, which empties fIn.
    while (pos < fIn.size() && fState == State::Connected) {
        const size_t skip = BytesBeforeMessage(fIn, pos);
        if (skip == kBlockIncomplete)
            break;
        if (skip != 0) {
            pos += skip;
            continue;
        }
        Answer answer;
        const Framing framing = frameMessage(pos, answer);
        // The connection has been closed and fIn emptied, and a handler may have deleted the
        // client, so not even the erase at the end may run.
        if (framing == Framing::Broken)
            return;
        if (framing == Framing::Incomplete)
            break;
        const auto it = awaitingRequest(answer);
        if (it == fAwaiting.end()) {
            pos += answer.total; // a request from the server, no answer at all, or no such request: ignored
            continue;
        }
        deliverAnswer(pos, answer, it);
        // deliverAnswer has already erased everything up to the end of this message, so the next
        // one starts at the front.
        pos = 0;
        if (!*alive)
            return;
    }
    fIn.erase(0, pos);
}

RTSPClient::Framing RTSPClient::frameMessage(size_t pos, Answer& answer)
{
    const size_t headerEnd = FindHeaderEnd(fIn, pos, answer.separator);
    if (headerEnd == std::string::npos) {
        // A head that has not ended within responseBufferSize bytes is given up; otherwise a
        // server that sends no blank line would make fIn grow without limit.
        if (fIn.size() - pos > responseBufferSize) {
            connectionBroken(EMSGSIZE, "The answer is too large");
            return Framing::Broken;
        }
        return Framing::Incomplete;
    }
    answer.headLength = headerEnd - pos;
    unsigned long contentLength = 0;
    bool badLength = false;
    answer.isResponse =
        ParseHead(std::string_view(fIn.data() + pos, answer.headLength), answer, contentLength, badLength);
    if (badLength) {
        connectionBroken(EMSGSIZE, "The answer has a bad Content-Length");
        return Framing::Broken;
    }
    // A head of 120 bytes, a separator of 4 and a Content-Length of 300 make 424. ParseHead has
    // marked a length above responseBufferSize as bad, so the sum cannot overflow.
    answer.total = answer.headLength + answer.separator + contentLength;
    if (fIn.size() - pos < answer.total)
        return Framing::Incomplete; // the body is still on its way
    return Framing::Complete;
}

std::deque<RTSPClient::Request>::iterator RTSPClient::awaitingRequest(const Answer& answer)
{
    if (!answer.isResponse || answer.code == 0)
        return fAwaiting.end();
    // The request with this CSeq (without one, the oldest request).
    auto it = fAwaiting.begin();
    if (answer.haveCSeq) {
        while (it != fAwaiting.end() && it->cseq != answer.cseq)
            ++it;
    }
    // With 4, 5 and 6 waiting, an answer with CSeq 5 picks the second, so answers may come out of
    // order. An unknown CSeq runs through to end().
    return it;
}

void RTSPClient::deliverAnswer(size_t pos, Answer& answer, std::deque<Request>::iterator request)
{
    // The message is complete: take it out of the buffer before a handler
    // runs (which may send more requests or delete the client).
    // The text fields then view the message's own copy.
    const std::string message = fIn.substr(pos, answer.total);
    // Must come before the erase, since the offsets are measured against the bytes in fIn.
    answer.rebase(fIn.data() + pos, message.data());
    fIn.erase(0, pos + answer.total);
    const size_t bodyStart = answer.headLength + answer.separator;
    answer.body = std::string_view(message.data() + bodyStart, answer.total - bodyStart);

    // Taken out of fAwaiting before its handler runs: the handler may send requests, which changes
    // the queue, and a connection that breaks meanwhile must not report this request a second
    // time.
    Request taken = std::move(*request);
    fAwaiting.erase(request);
    if (fVerbosityLevel >= 1)
        envir() << "Received a complete " << commandName(taken.command) << " response:\n"
                << message.c_str() << "\n";
    handleAnswer(taken, answer);
}

// The handler's code tells the cases apart: 0 for success, the positive status such as 404 when
// the server refused, and a negative value for failures found on this side. State is updated
// before deliver, after which the client may no longer exist.
void RTSPClient::handleAnswer(Request& request, const Answer& answer)
{
    if (answer.code < 200 || answer.code > 299) {
        const std::string reason(answer.reason);
        envir().setResultMsg(reason.c_str());
        deliver(request.handler, static_cast<int>(answer.code), CopyText(reason));
        return;
    }
    switch (request.command) {
    case Command::Describe: {
        // Content-Base wins over Content-Location, and with neither the base stays as it was. It
        // must be set before the handler runs, which may send a SETUP whose URL is built from it.
        if (!answer.contentBase.empty())
            fBaseURL.assign(answer.contentBase);
        else if (!answer.contentLocation.empty())
            fBaseURL.assign(answer.contentLocation);
        deliver(request.handler, 0, CopyText(answer.body));
        return;
    }
    case Command::Setup: {
        const SessionField session = ParseSessionField(answer.session);
        const std::string_view id = session.id;
        if (id.empty()) {
            envir().setResultMsg("Missing or bad \"Session:\" header");
            deliver(request.handler, -1, CopyText("Missing or bad \"Session:\" header"));
            return;
        }
        if (session.haveTimeout)
            fSessionTimeout = session.timeout;
        fLastSessionId.assign(id);
        // The session keeps the id of its first SETUP, while the subsession below takes the one
        // from its own answer.
        if (request.session != nullptr && request.session->sessionId().empty())
            request.session->sessionId().assign(id);
        MediaSubsession* sub = request.subsession;
        if (sub != nullptr) {
            sub->sessionId().assign(id);
            // The stream is taken from the server this client talks to and
            // from the source the Transport names (another address of the
            // same camera); RTCP still goes only to the server.
            const TransportField transport = ParseTransportField(answer.transport);
            if (transport.serverPort != 0)
                sub->serverPortNum = transport.serverPort;
            sub->setDestinations(serverAddress(), transport.source);
        }
        // An answer without a body gives the handler a null text, unlike DESCRIBE, which passes an
        // empty string.
        deliver(request.handler, 0, answer.body.empty() ? nullptr : CopyText(answer.body));
        return;
    }
    case Command::Teardown:
        // Done only once the server has agreed. From here a PLAY or TEARDOWN fails without being
        // sent, and the next SETUP carries no Session header and so asks for a new one.
        fLastSessionId.clear();
        if (request.session != nullptr)
            request.session->sessionId().clear();
        deliver(request.handler, 0, answer.body.empty() ? nullptr : CopyText(answer.body));
        return;
    default:
        deliver(request.handler, 0, answer.body.empty() ? nullptr : CopyText(answer.body));
        return;
    }
}
