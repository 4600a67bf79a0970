// The client side of the camera's file server: connection, length text,
// receive loop and local file names.
#include "wireless/FileDownload.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <span>

#include "platform/Files.h"
#include "wireless/FileProtocol.h"

tarvex::wireless::FileRecvMutex g_FileRecvMutex;

namespace tarvex::wireless {

void FileRecvMutex::lock()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return !m_held; });
    m_held = true;
}

void FileRecvMutex::unlock()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
    }
    m_cv.notify_all();
}

bool FileRecvMutex::try_lock_until(TransferClock::time_point until)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_until(lock, until, [this] { return !m_held; }))
        return false;
    m_held = true;
    return true;
}

namespace {

using Clock = TransferClock;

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

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Where the number of a length text starts (after its blanks) and ends.
struct NumberSpan {
    size_t sign;    // index of the sign or first digit
    size_t digits;  // index of the first digit
    size_t end;     // index after the last digit
};

NumberSpan FindNumber(const uint8_t* text, size_t size)
{
    NumberSpan span{};
    size_t i = 0;
    while (i < size && IsBlank(text[i]))
        ++i;
    span.sign = i;
    if (i < size && (text[i] == '+' || text[i] == '-'))
        ++i;
    span.digits = i;
    while (i < size && text[i] >= '0' && text[i] <= '9')
        ++i;
    span.end = i;
    return span;
}

// A directory and a name, neither empty, within the limits of the local
// names.
bool WithinNameLimits(const std::string& directory, const std::string& name)
{
    return !directory.empty() && directory.size() <= FILE_DIRECTORY_MAX_BYTES && !name.empty() &&
           name.size() <= FILE_NAME_MAX_BYTES;
}

// The last path component of a local path, and its directory.
std::pair<std::string, std::string> SplitPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

} // namespace

TransferClock::time_point TransferBound::Until(uint64_t received) const
{
    auto until = start + base;
    if (bytesPerSecond != 0)
        until += std::chrono::milliseconds(received * 1000 / bytesPerSecond);
    return until;
}

TransferBound TransferBound::Snapshot()
{
    return TransferBound{Clock::now(), std::chrono::milliseconds(FILE_SNAPSHOT_BOUND_MS), 0};
}

TransferBound TransferBound::Named()
{
    return TransferBound{Clock::now(), std::chrono::milliseconds(FILE_NAMED_BOUND_MS), FILE_MIN_BYTES_PER_SECOND};
}

void TransferStop::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    for (int fd : m_fds)
        ::shutdown(fd, SHUT_RDWR);
}

void TransferStop::Resume()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = false;
}

bool TransferStop::stopped() const { return m_stopped; }

void TransferStop::Add(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fds.push_back(fd);
    if (m_stopped)
        ::shutdown(fd, SHUT_RDWR);
}

void TransferStop::Remove(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fds.erase(std::remove(m_fds.begin(), m_fds.end(), fd), m_fds.end());
}

FileLink::FileLink(platform::UniqueFd fd, const TransferBound& bound, TransferStop* stop)
    : m_fd(std::move(fd)), m_bound(bound), m_stop(stop)
{
    if (m_stop != nullptr && m_fd)
        m_stop->Add(m_fd.get());
}

FileLink::FileLink(FileLink&& other) noexcept
    : m_fd(std::move(other.m_fd)), m_bound(other.m_bound), m_stop(std::exchange(other.m_stop, nullptr)),
      m_received(other.m_received), m_broken(other.m_broken), m_backAt(other.m_backAt), m_backSize(other.m_backSize)
{
    std::memcpy(m_back, other.m_back, sizeof m_back);
}

FileLink::~FileLink()
{
    // Out of the stop's list before the descriptor can be reused.
    if (m_stop != nullptr && m_fd)
        m_stop->Remove(m_fd.get());
}

FileLink FileLink::Adopt(platform::UniqueFd fd, const TransferBound& bound, TransferStop* stop)
{
    if (fd)
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    return FileLink(std::move(fd), bound, stop);
}

FileLink FileLink::Connect(const char* ipText, const TransferBound& bound, TransferStop* stop)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(FILE_TRANSFER_PORT);
    if (ipText == nullptr || ::inet_pton(AF_INET, ipText, &to.sin_addr) != 1)
        return FileLink();
    FileLink link(platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)), bound, stop);
    const int fd = link.m_fd.get();
    if (fd < 0)
        return FileLink();
    const int bufferBytes = FILE_RECEIVE_BUFFER_BYTES;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);

    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return FileLink();
        const auto deadline = link.WaitUntil(FILE_CONNECT_TIMEOUT_MS);
        int error = 0;
        socklen_t size = sizeof error;
        if (!WaitReady(fd, POLLOUT, deadline) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
            error != 0)
            return FileLink();
    }
    // A stop asked for while connecting shut the socket down, which a
    // connection that went through shows only now.
    if (link.stopped())
        return FileLink();
    return link;
}

TransferClock::time_point FileLink::WaitUntil(int waitMs) const
{
    return std::min(Clock::now() + std::chrono::milliseconds(waitMs), deadline());
}

bool FileLink::Send(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto until = WaitUntil(FILE_IDLE_TIMEOUT_MS);
    m_broken = m_broken || stopped();
    while (size > 0 && !m_broken) {
        const ssize_t n = ::send(m_fd.get(), bytes, size, MSG_NOSIGNAL);
        if (n > 0) {
            bytes += n;
            size -= size_t(n);
            until = WaitUntil(FILE_IDLE_TIMEOUT_MS);
        } else if (n < 0 && IsSoftError(errno)) {
            m_broken = !WaitReady(m_fd.get(), POLLOUT, until);
        } else {
            m_broken = true;
        }
    }
    return !m_broken;
}

ssize_t FileLink::Receive(void* out, size_t capacity)
{
    m_broken = m_broken || stopped();
    if (!m_broken && m_backAt < m_backSize && capacity > 0) {
        const size_t n = std::min(capacity, m_backSize - m_backAt);
        std::memcpy(out, m_back + m_backAt, n);
        m_backAt += n;
        return ssize_t(n);
    }
    const auto until = WaitUntil(FILE_IDLE_TIMEOUT_MS);
    while (!m_broken) {
        const ssize_t n = ::recv(m_fd.get(), out, capacity, 0);
        if (n >= 0) {
            m_received += uint64_t(n);
            return n;
        }
        if (IsSoftError(errno))
            m_broken = !WaitReady(m_fd.get(), POLLIN, until);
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

void FileLink::PutBack(const uint8_t* data, size_t size)
{
    size = std::min(size, sizeof m_back);
    std::memcpy(m_back, data, size);
    m_backAt = 0;
    m_backSize = size;
}

std::optional<uint32_t> ParseLengthText(const uint8_t* text, size_t size)
{
    if (text == nullptr)
        return std::nullopt;
    const NumberSpan span = FindNumber(text, size);
    if (span.digits == span.end || (span.digits > span.sign && text[span.sign] == '-'))
        return std::nullopt;
    uint64_t value = 0;
    for (size_t i = span.digits; i < span.end; ++i) {
        value = value * 10 + uint64_t(text[i] - '0');
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return uint32_t(value);
}

long long LengthTextNumber(const uint8_t* text, size_t size)
{
    if (text == nullptr)
        return 0;
    const NumberSpan span = FindNumber(text, size);
    const bool negative = span.digits > span.sign && text[span.sign] == '-';
    long long value = 0;
    for (size_t i = span.digits; i < span.end; ++i) {
        const int digit = text[i] - '0';
        if (value > (LLONG_MAX - digit) / 10)
            return negative ? LLONG_MIN : LLONG_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

size_t LengthTextBytes(const uint8_t* text, size_t size)
{
    if (text == nullptr)
        return 0;
    const NumberSpan span = FindNumber(text, size);
    if (span.digits == span.end)
        return size; // no number: all of it is the (useless) text
    for (size_t i = span.end; i < size; ++i)
        if (text[i] != 0 && !IsBlank(text[i]))
            return span.end;
    return size;
}

LengthText ReceiveLength(FileLink& link)
{
    uint8_t text[FILE_LENGTH_TEXT_BYTES];
    const ssize_t n = link.Receive(text, sizeof text);
    LengthText length;
    if (n <= 0)
        return length;
    const size_t got = size_t(n);
    const size_t used = LengthTextBytes(text, got);
    link.PutBack(text + used, got - used);
    length.number = LengthTextNumber(text, used);
    length.length = ParseLengthText(text, used);
    return length;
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

bool RoomFor(int fd, uint64_t length)
{
    struct statvfs fs {};
    if (::fstatvfs(fd, &fs) != 0)
        return true; // nothing known: the writes will tell
    const unsigned __int128 free = (unsigned __int128)fs.f_bavail * fs.f_frsize;
    return free >= (unsigned __int128)length + FILE_FREE_SPACE_MARGIN_BYTES;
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

bool CanCreateIn(const std::string& directory, const std::string& name)
{
    if (!WithinNameLimits(directory, name) || name == "." || name == ".." || name.find('/') != std::string::npos ||
        directory.size() + 1 + name.size() > FILE_LOCAL_PATH_MAX_BYTES)
        return false;
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const long nameMax = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    return nameMax <= 0 || name.size() <= size_t(nameMax);
}

bool CanCreateAt(const std::string& path)
{
    const auto [directory, name] = SplitPath(path);
    return CanCreateIn(directory, name);
}

NewFile CreateUniqueFile(const std::string& directory, const std::string& name)
{
    NewFile file;
    if (!WithinNameLimits(directory, name))
        return file;
    const std::string first = directory + "/" + name;
    file.fd = CreateFile(first, O_EXCL);
    if (file.fd) {
        file.path = first;
        return file;
    }
    if (errno != EEXIST)
        return file;

    const size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string base = directory + "/" + (hasExtension ? name.substr(0, dot) : name);
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    for (int n = 1; n < FILE_UNIQUE_SUFFIX_LIMIT; ++n) {
        std::string candidate = base + "_" + std::to_string(n) + extension;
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

NewFile CreateSnapshotTemp(const std::string& path)
{
    static std::atomic<uint32_t> counter{0};
    const std::string directory = SplitPath(path).first;
    NewFile file;
    for (int tries = 0; tries < 100; ++tries) {
        const uint64_t stamp = uint64_t(Clock::now().time_since_epoch().count());
        std::string candidate = directory + "/.snapshot-" + std::to_string(::getpid()) + "-" +
                                std::to_string(counter.fetch_add(1)) + "-" + std::to_string(stamp % 1000000) +
                                ".part";
        file.fd = CreateFile(candidate, O_EXCL);
        if (file.fd) {
            file.path = std::move(candidate);
            return file;
        }
        if (errno != EEXIST)
            break;
    }
    return file;
}

bool KeepSnapshot(const NewFile& file, const std::string& path)
{
    if (::rename(file.path.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(file.path.c_str());
    return false;
}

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

CFileRecvLock::CFileRecvLock(const tarvex::wireless::FileLink& link)
{
    // Looks at the link's stop between short waits, so that a stop does not
    // wait for another camera's turn to end.
    constexpr auto kLook = std::chrono::milliseconds(50);
    const auto deadline = link.deadline();
    while (!link.stopped()) {
        const auto now = tarvex::wireless::TransferClock::now();
        if (now >= deadline)
            return;
        if (g_FileRecvMutex.try_lock_until(std::min(deadline, now + kLook))) {
            m_owns = true;
            return;
        }
    }
}

CFileRecvLock::~CFileRecvLock()
{
    if (m_owns)
        g_FileRecvMutex.unlock();
}
