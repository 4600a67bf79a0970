// The driver channel's wire numbers in one place: the layout of a driver
// request and of its acknowledge, the limits of one request, the waits of
// each exchange, and the bytes of a stream packet that name its camera.
//
// The command codes themselves are the GVCP ones (GvcpProtocol.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::protocol {

// ------------------------------------------------------------ the request
// Every request starts with the camera's 20-byte addressing record
// (NicTarget), whose command and request-word bytes the channel fills in.
inline constexpr size_t NIC_OFF_COMMAND = 0;       // u16 big-endian
inline constexpr size_t NIC_OFF_MAC = 2;           // 6 bytes
inline constexpr size_t NIC_MAC_BYTES = 6;
inline constexpr size_t NIC_OFF_REQUEST_WORD0 = 8;
inline constexpr size_t NIC_OFF_REQUEST_WORD1 = 12;
inline constexpr size_t NIC_OFF_IP = 16;           // 4 bytes, network order
inline constexpr size_t NIC_HEADER_BYTES = 20;

// Payloads. Address and value words go in the host's little-endian order,
// as the caller gives them.
inline constexpr size_t NIC_OFF_ADDRESS = 20;
inline constexpr size_t NIC_OFF_VALUE = 24;
inline constexpr size_t NIC_OFF_MEMORY_DATA = 24;
inline constexpr size_t NIC_REG_PAIR_BYTES = 8;
inline constexpr size_t NIC_READREG_REQUEST_BYTES = 24;
inline constexpr size_t NIC_WRITEREG_REQUEST_BYTES = 28;

// What one request can carry: the payload of one GVCP command (540 bytes),
// so at most 67 register pairs, or a memory write of at most 536 data bytes
// after its address word.
inline constexpr size_t NIC_MAX_PAYLOAD_BYTES = 540;
inline constexpr size_t NIC_MAX_REQUEST_BYTES = NIC_HEADER_BYTES + NIC_MAX_PAYLOAD_BYTES;
inline constexpr uint32_t NIC_MAX_REG_PAIRS = NIC_MAX_PAYLOAD_BYTES / NIC_REG_PAIR_BYTES;
inline constexpr uint32_t NIC_MAX_MEMORY_BYTES = NIC_MAX_PAYLOAD_BYTES - 4;

// -------------------------------------------------------- the acknowledge
inline constexpr size_t NIC_ACK_OFF_STATUS = 0;    // u16; 0 is success
inline constexpr size_t NIC_ACK_OFF_CODE = 2;      // u16 big-endian
inline constexpr size_t NIC_ACK_OFF_LENGTH = 4;    // u16; 0 means no value
inline constexpr size_t NIC_ACK_OFF_VALUE = 8;     // u32 big-endian
inline constexpr size_t NIC_READ_ACK_MIN_BYTES = NIC_ACK_OFF_VALUE + 4;
inline constexpr size_t NIC_WRITEMEM_ACK_MIN_BYTES = NIC_ACK_OFF_CODE + 2;
inline constexpr size_t NIC_READREG_ACK_BUFFER = 1024;
inline constexpr size_t NIC_WRITEMEM_ACK_BUFFER = 2048;

// ------------------------------------------------------------------ waits
// The software-trigger register 0xF0005300, as its address word.
inline constexpr uint32_t NIC_SOFTWARE_TRIGGER_WORD = 0x005300F0;
inline constexpr uint32_t NIC_TRIGGER_WAIT_MS = 20;
inline constexpr uint32_t NIC_WRITEREG_WAIT_MS = 300;
inline constexpr uint32_t NIC_WRITEREGS_WAIT_MS = 500;
inline constexpr uint32_t NIC_READREG_WAIT_MS = 2000;
inline constexpr uint32_t NIC_WRITEMEM_WAIT_MS = 500;

// ---------------------------------------------------------- stream packets
// Three big-endian u16 words of a packet; the first is the camera's UDP port.
inline constexpr size_t NIC_PACKET_OFF_PORT = 42;
inline constexpr size_t NIC_PACKET_OFF_WORD1 = 40;
inline constexpr size_t NIC_PACKET_OFF_WORD2 = 38;
inline constexpr size_t NIC_PACKET_MIN_BYTES = NIC_PACKET_OFF_PORT + 2;
// A packet read tries this many times, pausing between empty reads.
inline constexpr int NIC_PACKET_READS = 50;
inline constexpr uint32_t NIC_PACKET_RETRY_MS = 5;
// The read size of a channel set up without one: room for a whole frame of
// the largest picture behind the driver's header.
inline constexpr uint32_t NIC_DEFAULT_READ_BYTES = 1464 + 3840 * 2160;

// ------------------------------------------ parameters over the channel
// The wireless camera's parameter ids that its driver-channel commands put
// straight into the address word (ParamReadWord / ParamWriteWord, channel
// byte 0): the twelve value readers, the rate writes and the preview resume.
inline constexpr uint8_t NIC_PARAM_EXPOSURE = 0x00;
inline constexpr uint8_t NIC_PARAM_BEST_AE = 0x01;
inline constexpr uint8_t NIC_PARAM_GAIN_ALL = 0x02;
inline constexpr uint8_t NIC_PARAM_GAIN_R = 0x03;
inline constexpr uint8_t NIC_PARAM_GAIN_B = 0x04;
inline constexpr uint8_t NIC_PARAM_SATURATION = 0x05;
inline constexpr uint8_t NIC_PARAM_CONTRAST = 0x06;
inline constexpr uint8_t NIC_PARAM_SHARPNESS = 0x07;
inline constexpr uint8_t NIC_PARAM_HDR = 0x08;
inline constexpr uint8_t NIC_PARAM_RESOLUTION = 0x09;
inline constexpr uint8_t NIC_PARAM_FRAME_RATE = 0x0A;     // read back
inline constexpr uint8_t NIC_PARAM_BIT_RATE = 0x0B;       // read back
inline constexpr uint8_t NIC_PARAM_SET_FRAME_RATE = 0x0D;
inline constexpr uint8_t NIC_PARAM_SET_BIT_RATE = 0x0E;
inline constexpr uint8_t NIC_PARAM_RESUME_PREVIEW = 0x0F;
// A rate write is read back up to this many times, pausing after each read
// that does not match. The read-back starts at 404, so a rate of 404 counts
// as confirmed without a read.
inline constexpr int NIC_RATE_READBACKS = 10;
inline constexpr uint32_t NIC_RATE_READBACK_MS = 200;
inline constexpr uint32_t NIC_RATE_READBACK_START = 404;

// A register number or value that must reach the camera most significant
// byte first, as the channel's little-endian address and value words carry
// it: register 0xF0005100 becomes the word 0x005100F0.
inline constexpr uint32_t WireOrderWord(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

} // namespace tarvex::protocol
