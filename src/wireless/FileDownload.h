// The client side of the camera's file server: one connection per request,
// the length text, the receive loop, and the local file-name rules.
//
// Every wait on the camera is bounded (FileProtocol.h): a camera that stops
// answering fails the request, so nothing waits for ever, least of all while
// g_FileRecvMutex is held.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

// Serialises every download that writes a file, across all cameras: held from
// the camera's go-ahead until the transfer ends, so choosing a free local
// name and creating the file never interleave with another download.
extern std::mutex g_FileRecvMutex;

// The scoped hold on g_FileRecvMutex of one file-writing receive.
class CFileRecvLock {
public:
    CFileRecvLock() : m_lock(g_FileRecvMutex) {}
    CFileRecvLock(const CFileRecvLock&) = delete;
    CFileRecvLock& operator=(const CFileRecvLock&) = delete;

private:
    std::lock_guard<std::mutex> m_lock;
};

namespace tarvex::wireless {

// One TCP connection to a camera's file server. Sends never raise SIGPIPE;
// every send and receive waits at most FILE_IDLE_TIMEOUT_MS. Once a wait has
// run out or the socket failed, the link is broken and stays so.
class FileLink {
public:
    // Connects to ipText, port 12345, within FILE_CONNECT_TIMEOUT_MS, with
    // the receive buffer raised first. Check valid().
    static FileLink Connect(const char* ipText);

    bool valid() const { return m_fd.valid(); }
    bool broken() const { return m_broken; }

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

private:
    explicit FileLink(platform::UniqueFd fd) : m_fd(std::move(fd)) {}
    FileLink() = default;

    platform::UniqueFd m_fd;
    bool m_broken = false;
};

// The announced length from the bytes of the length text: optional blanks,
// an optional '+', then decimal digits up to the first other byte or the
// end of the text. None when there is no digit, a '-' sign, or a number
// above UINT32_MAX. Bytes past size are never read.
std::optional<uint32_t> ParseLengthText(const uint8_t* text, size_t size);

// Receives the length text (a field of FILE_LENGTH_TEXT_BYTES, or what came
// before the camera closed) and parses it; none when the link broke first or
// the text holds no length.
std::optional<uint32_t> ReceiveLength(FileLink& link);

// The receive loop: exactly length bytes, in pieces of at most
// FILE_PIECE_BYTES, each written at once. False when the camera closed,
// failed or stalled before the last byte, or a write failed; bytes past the
// announced length are never taken.
bool ReceiveBodyToFile(FileLink& link, uint32_t length, int fd);
// The same into memory: buffer holds at least length bytes.
bool ReceiveBodyToBuffer(FileLink& link, uint32_t length, uint8_t* buffer);

// The local name of a remote file: its last path component. None when that
// is empty, "." or "..".
std::optional<std::string> FileNameOf(std::string_view remotePath);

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

// Creates (or truncates) the file at path for a snapshot the host asked for.
platform::UniqueFd CreateSnapshotFile(const std::string& path);

// The snapshot file-name rule: path unchanged when it ends in one of the
// accepted endings (".jpg", ".JPG", ".jpeg", ".JPEG"; for BMP ".bmp",
// ".BMP"), else path with ".jpg" (".bmp") appended.
std::wstring SnapshotFileName(std::wstring_view path, bool bmp);

} // namespace tarvex::wireless
