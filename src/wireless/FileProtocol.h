// The camera's file server (TCP 12345) and its file announcements (UDP
// 3456): every wire number and every wait of the two protocols in one place.
//
// A request on the file server, client C and camera S, one per connection:
//   named file:  C "2", C 100-byte path field, S "1" go-ahead (else refused),
//                C "1" ready ("0": no local file), S length text, S data
//   snapshot:    C "3", S "1" go-ahead, C "1" ordinary / "2" BMP ("0": no
//                local file), S length text, S data
// The length text is what one receive delivers, at most 10 bytes: decimal
// digits, which some cameras pad (with 0 bytes or blanks) to 10 bytes and
// others send bare, with or without a pause before the data.
//
// An announcement, camera to host UDP 3456: 0x17, sequence byte, remote path
// (UTF-8) up to a 0 byte or the datagram's end; at least 4 bytes, at most
// 1024. The host acknowledges each one it takes with 0x17, sequence byte, to
// the datagram's source.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::wireless {

// ------------------------------------------------------------ file server
inline constexpr uint16_t FILE_TRANSFER_PORT = 12345;

inline constexpr char FILE_REQUEST_NAMED = '2';
inline constexpr char FILE_REQUEST_SNAPSHOT = '3';
inline constexpr char FILE_GO_AHEAD = '1';      // the camera's answer to a request
inline constexpr char FILE_CLIENT_READY = '1';  // the local file is open (or memory): send
inline constexpr char FILE_CLIENT_BMP = '2';    // ready, and the snapshot as BMP
inline constexpr char FILE_CLIENT_CANNOT = '0'; // the local file cannot be created

inline constexpr size_t FILE_PATH_FIELD_BYTES = 100;
inline constexpr size_t FILE_LENGTH_TEXT_BYTES = 10;
inline constexpr size_t FILE_PIECE_BYTES = 2000;          // one receive of the data
inline constexpr int FILE_RECEIVE_BUFFER_BYTES = 0x200000; // SO_RCVBUF of every download

// Connecting gives up after this long; a camera that sends nothing for this
// long (before its answer, for its length text or in the data) fails the
// request.
inline constexpr int FILE_CONNECT_TIMEOUT_MS = 5000;
inline constexpr int FILE_IDLE_TIMEOUT_MS = 10000;
// A snapshot request ends within this bound as a whole, from the connection
// to its last byte, whatever the camera does (a camera that drips its bytes
// included); so does the wait for the file lock behind other downloads.
inline constexpr int FILE_SNAPSHOT_BOUND_MS = 30000;
// A named file may be large: its request gets the same bound up to its
// length text and its data, and on top of it one second for every
// FILE_MIN_BYTES_PER_SECOND that arrived. A camera slower than that on
// average is cut off.
inline constexpr int FILE_NAMED_BOUND_MS = FILE_SNAPSHOT_BOUND_MS;
inline constexpr uint32_t FILE_MIN_BYTES_PER_SECOND = 64 * 1024;
// A file is taken only when its length leaves at least this much free on
// the file system that holds it.
inline constexpr uint64_t FILE_FREE_SPACE_MARGIN_BYTES = 1024 * 1024;

// Limits of the local names (bytes of UTF-8).
inline constexpr size_t FILE_DIRECTORY_MAX_BYTES = 1023;
inline constexpr size_t FILE_NAME_MAX_BYTES = 1023;
inline constexpr size_t FILE_LOCAL_PATH_MAX_BYTES = 2047;
// Suffixes _1 ... _59999 make a taken name unique.
inline constexpr int FILE_UNIQUE_SUFFIX_LIMIT = 60000;

// The largest snapshot a camera serves for a picture of W x H pixels: a
// 24-bit BMP, header and rows.
inline constexpr size_t BMP_HEADER_BYTES = 54;
inline constexpr uint64_t MaxSnapshotBytes(uint32_t width, uint32_t height)
{
    return BMP_HEADER_BYTES + 3ull * width * height;
}

// ------------------------------------------------------ file announcements
inline constexpr uint16_t FILE_NOTIFY_PORT = 3456;
inline constexpr uint8_t FILE_NOTIFY_TAG = 0x17;
inline constexpr size_t FILE_NOTIFY_MIN_BYTES = 4;
inline constexpr size_t FILE_NOTIFY_MAX_BYTES = 1024;
inline constexpr size_t FILE_NOTIFY_ACK_BYTES = 2;
// The listener looks at its stop flag at least this often.
inline constexpr int FILE_NOTIFY_POLL_MS = 50;
// After a receive error the listener pauses this long.
inline constexpr int FILE_NOTIFY_ERROR_PAUSE_MS = 10;
// The sequence rule's "nothing accepted yet": no sequence byte equals it.
inline constexpr int FILE_NOTIFY_NO_SEQ = 256;

// Each announced file: a pause, then up to this many tries this far apart.
inline constexpr int FILE_DOWNLOAD_TRIES = 11;
inline constexpr int FILE_DOWNLOAD_PAUSE_MS = 100;
// Announced files waiting for a camera's download thread at most; one more
// is not acknowledged, so the camera sends it again later.
inline constexpr size_t FILE_DOWNLOAD_QUEUE_MAX = 32;
// Switching reception off waits this long at most for the downloads in
// flight.
inline constexpr int FILE_RECEIVE_OFF_WAIT_MS = 15000;

} // namespace tarvex::wireless
