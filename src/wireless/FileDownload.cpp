// The client side of the camera's file server: connection, length text,
// receive loop and local file names.
#include "wireless/FileDownload.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <span>

#include "platform/Files.h"
#include "wireless/FileProtocol.h"

std::mutex g_FileRecvMutex;

namespace tarvex::wireless {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until fd is ready for events or the deadline passes; false on
// time-out or failure. Resumes after signals.
bool WaitReady(int fd, short events, Clock::time_point deadline)
{
    // The time left is recomputed on each pass, so repeated signals cannot extend the wait. Less
    // than one millisecond rounds down to 0 and counts as a time-out.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(std::min<long long>(left, INT_MAX)));
        // poll also returns a positive count for an error or hang-up; the caller's next socket
        // call then reports it.
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

Clock::time_point IdleDeadline() { return Clock::now() + std::chrono::milliseconds(FILE_IDLE_TIMEOUT_MS); }

// The soft errors that mean "try again".
bool IsSoftError(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT; }

// Passes the body to sink in pieces, each with its offset from the body's start. It succeeds only
// when exactly length bytes arrived: an early close, a broken link or a false from sink ends it. A
// length of 0 succeeds without reading.
template <typename Sink>
bool ReceiveBody(FileLink& link, uint32_t length, Sink&& sink)
{
    uint8_t piece[FILE_PIECE_BYTES];
    uint32_t received = 0;
    while (received < length) {
        // Never asks for more than the body still lacks, so bytes that follow it stay in the
        // socket.
        const size_t want = std::min<size_t>(sizeof piece, length - received);
        const ssize_t n = link.Receive(piece, want);
        if (n <= 0)
            return false;
        if (!sink(piece, size_t(n), received))
            return false;
        received += uint32_t(n);
    }
    return true;
}

// The caller's flags decide what happens to an existing file: O_EXCL refuses it, O_TRUNC empties
// it.
platform::UniqueFd CreateFile(const std::string& path, int flags)
{
    return platform::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666));
}

} // namespace

FileLink FileLink::Connect(const char* ipText)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(FILE_TRANSFER_PORT);
    if (ipText == nullptr || ::inet_pton(AF_INET, ipText, &to.sin_addr) != 1)
        return FileLink();
    // Non-blocking, so that connecting, sending and receiving are bounded by WaitReady's deadlines
    // instead of the kernel's.
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        return FileLink();
    // Set before connecting, because TCP settles its window scaling during the handshake.
    const int bufferBytes = FILE_RECEIVE_BUFFER_BYTES;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);

    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        // After EINTR the connection attempt goes on in the background, just as with EINPROGRESS,
        // so both wait below.
        if (errno != EINPROGRESS && errno != EINTR)
            return FileLink();
        const auto deadline = Clock::now() + std::chrono::milliseconds(FILE_CONNECT_TIMEOUT_MS);
        int error = 0;
        socklen_t size = sizeof error;
        // A failed attempt also makes the socket writable; only SO_ERROR tells it from success.
        if (!WaitReady(fd.get(), POLLOUT, deadline) ||
            ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return FileLink();
    }
    return FileLink(std::move(fd));
}

// Sends everything or marks the link broken, after which further calls send nothing. The time
// limit applies to a stall, not to the whole transfer.
bool FileLink::Send(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto deadline = IdleDeadline();
    while (size > 0 && !m_broken) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = ::send(m_fd.get(), bytes, size, MSG_NOSIGNAL);
        if (n > 0) {
            bytes += n;
            size -= size_t(n);
            // Progress starts a new idle period.
            deadline = IdleDeadline();
        } else if (n < 0 && IsSoftError(errno)) {
            m_broken = !WaitReady(m_fd.get(), POLLOUT, deadline);
        } else {
            m_broken = true;
        }
    }
    return !m_broken;
}

// Returns what one recv yields, possibly less than capacity. 0 means the peer closed its side and
// does not mark the link broken; -1 means it is broken.
ssize_t FileLink::Receive(void* out, size_t capacity)
{
    const auto deadline = IdleDeadline();
    while (!m_broken) {
        const ssize_t n = ::recv(m_fd.get(), out, capacity, 0);
        if (n >= 0)
            return n;
        if (IsSoftError(errno))
            m_broken = !WaitReady(m_fd.get(), POLLIN, deadline);
        else
            m_broken = true;
    }
    return -1;
}

// Collects across short reads until size bytes are there. A smaller result means the peer closed
// or the link broke, which broken() tells apart.
size_t FileLink::ReceiveUpTo(void* out, size_t size)
{
    auto* bytes = static_cast<uint8_t*>(out);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = Receive(bytes + got, size - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    return got;
}

// Takes leading blanks, an optional plus sign and digits, and ignores whatever follows the digits:
// " +42xy" gives 42. No digit at all, or a value above UINT32_MAX, gives nothing.
std::optional<uint32_t> ParseLengthText(const uint8_t* text, size_t size)
{
    if (text == nullptr)
        return std::nullopt;
    size_t i = 0;
    auto blank = [](uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (i < size && blank(text[i]))
        ++i;
    if (i < size && text[i] == '+')
        ++i;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        value = value * 10 + uint64_t(text[i] - '0');
        // Checked after each digit, so the 64-bit value stays far from overflowing however long
        // the text is.
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    return uint32_t(value);
}

std::optional<uint32_t> ReceiveLength(FileLink& link)
{
    uint8_t text[FILE_LENGTH_TEXT_BYTES];
    const size_t got = link.ReceiveUpTo(text, sizeof text);
    // A text cut short by an orderly close is still parsed; one cut short by a broken link is
    // dropped, since its number could lack digits.
    if (link.broken())
        return std::nullopt;
    return ParseLengthText(text, got);
}

bool ReceiveBodyToFile(FileLink& link, uint32_t length, int fd)
{
    return ReceiveBody(link, length,
                       [fd](const uint8_t* piece, size_t size, uint32_t) { return platform::WriteAll(fd, piece, size); });
}

// The buffer must have room for length bytes; no size is checked here.
bool ReceiveBodyToBuffer(FileLink& link, uint32_t length, uint8_t* buffer)
{
    return ReceiveBody(link, length, [buffer](const uint8_t* piece, size_t size, uint32_t at) {
        std::copy(piece, piece + size, buffer + at);
        return true;
    });
}

// Keeps only the part after the last slash, so a remote path cannot pick another local directory:
// "a/b.jpg" gives "b.jpg". A path ending in a slash has no name.
std::optional<std::string> FileNameOf(std::string_view remotePath)
{
    const size_t slash = remotePath.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? remotePath : remotePath.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return std::string(name);
}

// On failure the returned file has no descriptor and an empty path.
NewFile CreateUniqueFile(const std::string& directory, const std::string& name)
{
    NewFile file;
    if (directory.empty() || directory.size() > FILE_DIRECTORY_MAX_BYTES || name.empty() ||
        name.size() > FILE_NAME_MAX_BYTES)
        return file;
    const std::string first = directory + "/" + name;
    // O_EXCL makes the existence test and the creation one step, so two writers cannot get the
    // same file.
    file.fd = CreateFile(first, O_EXCL);
    if (file.fd) {
        file.path = first;
        return file;
    }
    // Another name helps only when this one is taken; other errors would just repeat.
    if (errno != EEXIST)
        return file;

    const size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension: ".conf" becomes ".conf_1", while
    // "clip.mp4" becomes "clip_1.mp4".
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string base = directory + "/" + (hasExtension ? name.substr(0, dot) : name);
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    for (int n = 1; n < FILE_UNIQUE_SUFFIX_LIMIT; ++n) {
        std::string candidate = base + "_" + std::to_string(n) + extension;
        // Later suffixes are no shorter, so trying on is pointless.
        if (candidate.size() > FILE_LOCAL_PATH_MAX_BYTES)
            return file;
        file.fd = CreateFile(candidate, O_EXCL);
        if (file.fd) {
            file.path = std::move(candidate);
            return file;
        }
        if (errno != EEXIST)
            return file;
    }
    return file;
}

// An existing snapshot of that path is overwritten.
platform::UniqueFd CreateSnapshotFile(const std::string& path) { return CreateFile(path, O_TRUNC); }

std::wstring SnapshotFileName(std::wstring_view path, bool bmp)
{
    static constexpr std::wstring_view kJpeg[] = {L".jpg", L".JPG", L".jpeg", L".JPEG"};
    static constexpr std::wstring_view kBmp[] = {L".bmp", L".BMP"};
    const auto endings = bmp ? std::span<const std::wstring_view>(kBmp) : std::span<const std::wstring_view>(kJpeg);
    // Only these exact spellings count: for JPEG, "a.JPG" stays as it is, while "a.Jpg" becomes
    // "a.Jpg.jpg".
    for (std::wstring_view ending : endings)
        if (path.ends_with(ending))
            return std::wstring(path);
    std::wstring name(path);
    name += endings.front();
    return name;
}


} // namespace tarvex::wireless
