// The camera's file server (TCP 12345): every wire number and every wait of
// the protocol in one place.
//
// A request on the file server, client C and camera S, one per connection:
//   named file:  C "2", C 100-byte path field, S "1" go-ahead (else refused),
//                C "1" ready ("0": no local file), S length text, S data
//   snapshot:    C "3", S "1" go-ahead, C "1" ordinary / "2" BMP ("0": no
//                local file), S length text, S data
// The length text is a 10-byte field: decimal digits, padded by the camera.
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
// long (before its answer, inside the length text or in the data) fails the
// request.
inline constexpr int FILE_CONNECT_TIMEOUT_MS = 5000;
inline constexpr int FILE_IDLE_TIMEOUT_MS = 10000;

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

} // namespace tarvex::wireless
