// The client side of the camera's file server: one connection per request,
// the length text, the receive loop, and the local file-name rules.
//
// Every wait on the camera is bounded (FileProtocol.h): a camera that stops
// answering fails the request, and a request ends within its bound as a
// whole however the camera paces its bytes, so nothing waits for ever, least
// of all while g_FileRecvMutex is held. A TransferStop ends the transfers
// of its owner from another thread at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UniqueFd.h"
#include "wireless/FileProtocol.h"

namespace tarvex::wireless {

using TransferClock = std::chrono::steady_clock;

// A lock whose waiter can give up at a deadline, woken as soon as it is
// released.
class FileRecvMutex {
public:
    void lock();
    void unlock();
    bool try_lock_until(TransferClock::time_point until);

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false;
};

} // namespace tarvex::wireless

// Serialises every download that writes a file, across all cameras: held from
// the camera's go-ahead until the transfer ends, so choosing a free local
// name and creating the file never interleave with another download.
extern tarvex::wireless::FileRecvMutex g_FileRecvMutex;

namespace tarvex::wireless {

// How long one request may take as a whole: it ends by start + base, plus
// one second for every bytesPerSecond received (0: the base alone).
struct TransferBound {
    TransferClock::time_point start;
    std::chrono::milliseconds base{0};
    uint32_t bytesPerSecond = 0;

    TransferClock::time_point Until(uint64_t received) const;
    // From now: a snapshot's fixed bound, and a named file's.
    static TransferBound Snapshot();
    static TransferBound Named();
};

// Ends transfers from another thread: Stop shuts down every socket added to
// it, and every one added after, until Resume, which wakes their waits; a
// link with a stopped TransferStop is broken from its next send or receive.
class TransferStop {
public:
    void Stop();
    void Resume();
    bool stopped() const;

    void Add(int fd);
    void Remove(int fd);

private:
    std::mutex m_mutex;
    std::vector<int> m_fds;
    std::atomic<bool> m_stopped{false};
};

// One TCP connection to a camera's file server. Sends never raise SIGPIPE;
// every send and receive waits at most FILE_IDLE_TIMEOUT_MS, and never past
// the request's bound. Once a wait has run out or the socket failed, the
// link is broken and stays so.
class FileLink {
public:
    // Connects to ipText, port 12345, within FILE_CONNECT_TIMEOUT_MS (and the
    // bound), with the receive buffer raised first. Check valid().
    static FileLink Connect(const char* ipText, const TransferBound& bound, TransferStop* stop = nullptr);
    // A link over a stream socket that is connected already.
    static FileLink Adopt(platform::UniqueFd fd, const TransferBound& bound, TransferStop* stop = nullptr);

    FileLink(FileLink&& other) noexcept;
    FileLink& operator=(FileLink&&) = delete;
    ~FileLink();

    bool valid() const { return m_fd.valid(); }
    bool broken() const { return m_broken; }
    // Whether the link's stop has been asked for.
    bool stopped() const { return m_stop != nullptr && m_stop->stopped(); }
    // When the request must have ended, as far as it has come.
    TransferClock::time_point deadline() const { return m_bound.Until(m_received); }

    // Sends every byte; false when the camera closed, failed or took
    // nothing for the idle bound.
    bool Send(const void* data, size_t size);
    bool SendByte(char byte) { return Send(&byte, 1); }

    // One receive of at most capacity bytes: the count, 0 when the camera
    // closed the connection, -1 when the link is broken.
    ssize_t Receive(void* out, size_t capacity);
    // Receives until size bytes have arrived or the camera closed or the
    // link broke; the count received.
    size_t ReceiveUpTo(void* out, size_t size);
    // Hands back the bytes at the end of the last receive (at most
    // FILE_LENGTH_TEXT_BYTES): the next receives deliver them first.
    void PutBack(const uint8_t* data, size_t size);

private:
    FileLink() = default;
    FileLink(platform::UniqueFd fd, const TransferBound& bound, TransferStop* stop);
    // The end of a wait of waitMs from now, cut short by the request's bound
    // as far as it has come.
    TransferClock::time_point WaitUntil(int waitMs) const;

    platform::UniqueFd m_fd;
    TransferBound m_bound;
    TransferStop* m_stop = nullptr;
    uint64_t m_received = 0;
    bool m_broken = false;
    uint8_t m_back[FILE_LENGTH_TEXT_BYTES] = {};
    size_t m_backAt = 0;
    size_t m_backSize = 0;
};

// The announced length from the bytes of the length text: optional blanks,
// an optional '+', then decimal digits up to the first other byte or the
// end of the text. None when there is no digit, a '-' sign, or a number
// above UINT32_MAX. Bytes past size are never read.
std::optional<uint32_t> ParseLengthText(const uint8_t* text, size_t size);
// The number the text reads as (blanks, a sign, digits), as it is printed:
// 0 without digits, held at the limits of a long long.
long long LengthTextNumber(const uint8_t* text, size_t size);
// How many of the bytes one receive delivered are the length text: all of
// them when only padding (0 bytes, blanks) follows the number, else the
// number alone, and what follows it is the start of the data.
size_t LengthTextBytes(const uint8_t* text, size_t size);

// The length text as one receive delivered it.
struct LengthText {
    long long number = 0;            // what it reads as (printed)
    std::optional<uint32_t> length;  // the length taken; none: no length
};
// One receive of at most FILE_LENGTH_TEXT_BYTES, within the link's waits;
// the data bytes that came with it are handed back to the link.
LengthText ReceiveLength(FileLink& link);

// The receive loop: exactly length bytes, in pieces of at most
// FILE_PIECE_BYTES, each written at once. False when the camera closed,
// failed or stalled before the last byte, the bound ran out, or a write
// failed; bytes past the announced length are never taken.
bool ReceiveBodyToFile(FileLink& link, uint32_t length, int fd);
// The same into memory: buffer holds at least length bytes.
bool ReceiveBodyToBuffer(FileLink& link, uint32_t length, uint8_t* buffer);

// Whether the file system of fd has room for length bytes and the margin.
bool RoomFor(int fd, uint64_t length);

// The local name of a remote file: its last path component. None when that
// is empty, "." or "..".
std::optional<std::string> FileNameOf(std::string_view remotePath);

// Whether a file of this name could be made in directory at all: a name
// and a directory within the limits, and a directory that exists. A false
// here means no request is made for it.
bool CanCreateIn(const std::string& directory, const std::string& name);
// The same for a snapshot's path: its directory ("." when it names none)
// and its last component.
bool CanCreateAt(const std::string& path);

// A file created for a download, and where.
struct NewFile {
    platform::UniqueFd fd;
    std::string path;
};

// Creates directory/name exclusively; when that is taken, the first free one
// of directory/base_1.ext, base_2.ext ... below FILE_UNIQUE_SUFFIX_LIMIT,
// where the extension is split off at the last '.' of the name itself (a
// name with no '.' after its first byte gets the suffix at its end). An
// invalid fd when the directory is empty, a limit is passed, every name is
// taken or the file system refuses.
NewFile CreateUniqueFile(const std::string& directory, const std::string& name);

// A snapshot first goes into a new hidden file beside path, which takes
// path's place only once the snapshot is whole (KeepSnapshot): what the
// host had at path stays untouched until then.
NewFile CreateSnapshotTemp(const std::string& path);
// Renames the temporary file over path; false (and the temporary file
// removed) when that fails.
bool KeepSnapshot(const NewFile& file, const std::string& path);

// The snapshot file-name rule: path unchanged when it ends in one of the
// accepted endings (".jpg", ".JPG", ".jpeg", ".JPEG"; for BMP ".bmp",
// ".BMP"), else path with ".jpg" (".bmp") appended.
std::wstring SnapshotFileName(std::wstring_view path, bool bmp);

} // namespace tarvex::wireless

// The hold on g_FileRecvMutex of one file-writing receive: it waits for the
// lock only while the link may go on (its deadline, its stop). Check owns().
class CFileRecvLock {
public:
    explicit CFileRecvLock(const tarvex::wireless::FileLink& link);
    ~CFileRecvLock();
    CFileRecvLock(const CFileRecvLock&) = delete;
    CFileRecvLock& operator=(const CFileRecvLock&) = delete;

    bool owns() const { return m_owns; }

private:
    bool m_owns = false;
};
