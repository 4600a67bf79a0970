// Byte layouts the simulated camera speaks, written from the camera's side.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::camsim {

// GVCP (UDP).
inline constexpr uint16_t kGvcpPort = 3956;
inline constexpr uint16_t kCmdDiscovery = 0x0002;
inline constexpr uint16_t kAckDiscovery = 0x0003;
inline constexpr uint16_t kCmdReadReg = 0x0080;
inline constexpr uint16_t kAckReadReg = 0x0081;
inline constexpr uint16_t kCmdWriteReg = 0x0082;
inline constexpr uint16_t kAckWriteReg = 0x0083;
inline constexpr uint16_t kCmdReadMem = 0x0084;
inline constexpr uint16_t kAckReadMem = 0x0085;
inline constexpr uint16_t kCmdWriteMem = 0x0086;
inline constexpr uint16_t kAckWriteMem = 0x0087;
inline constexpr uint16_t kStatusInvalidAddress = 0x8003;

inline constexpr size_t kDiscoveryAckSize = 256;  // 8-byte header + 248-byte payload
inline constexpr size_t kAckHeaderSize = 8;

// Offsets inside the discovery acknowledge (counted from its first byte).
inline constexpr size_t kDiscMac = 18;          // 6 bytes
inline constexpr size_t kDiscIpConfigOptions = 24;
inline constexpr size_t kDiscIpConfigCurrent = 28;
inline constexpr size_t kDiscIp = 44;
inline constexpr size_t kDiscMask = 60;
inline constexpr size_t kDiscGateway = 76;
inline constexpr size_t kDiscManufacturer = 80;  // 32 bytes
inline constexpr size_t kDiscModel = 112;        // 32 bytes
inline constexpr size_t kDiscDeviceVersion = 144;  // 32 bytes
inline constexpr size_t kDiscManufacturerInfo = 176;  // 48 bytes
inline constexpr size_t kDiscSerial = 224;       // 16 bytes
inline constexpr size_t kDiscUserName = 240;     // 16 bytes
// A multi-camera box reuses reserved bytes of the acknowledge.
inline constexpr size_t kBoxCount = 16;          // u16 little-endian
inline constexpr size_t kBoxTypes = 80;          // one byte per sub-camera
inline constexpr size_t kBoxMaxChannels = 9;     // channel words exist for sub-cameras 0..8
inline constexpr size_t kBoxMaxTypes = 32;       // type bytes 80..111

// Channel word of sub-camera k (u32 little-endian), k < 9.
constexpr size_t BoxChannelOffset(size_t k)
{
    return k < 3 ? 32 + 4 * k : k < 6 ? 48 + 4 * (k - 3) : 64 + 4 * (k - 6);
}

// Camera memory words that the library writes (wire bytes 8-11 read big-endian).
inline constexpr uint32_t kMemFileReceive = 0x01000000;  // wire 01 00 00 00
inline constexpr uint32_t kMemSnapshotBase = 0x02000000; // wire 02 ch 00 00

// Parameter addresses: wire bytes FF ch 01 NN (write) and FF ch 02 NN (read).
inline constexpr uint8_t kParamTag = 0xFF;
inline constexpr uint8_t kParamWrite = 0x01;
inline constexpr uint8_t kParamRead = 0x02;
inline constexpr size_t kParamBlockWords = 19;
inline constexpr size_t kParamBlockReplySize = 84;

// File transfer (TCP) and announcements (UDP).
inline constexpr uint16_t kFilePort = 12345;
inline constexpr uint16_t kNotifyPort = 3456;
inline constexpr uint8_t kNotifyTag = 0x17;
inline constexpr size_t kFilePathField = 100;

// RTSP / RTP.
inline constexpr uint16_t kRtspPort = 8554;
inline constexpr uint8_t kRtpPayloadJpeg = 26;
inline constexpr uint32_t kRtpClock = 90000;

inline uint16_t GetBe16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t GetBe32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t GetLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t GetLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutBe16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void PutLe16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

} // namespace tarvex::camsim
