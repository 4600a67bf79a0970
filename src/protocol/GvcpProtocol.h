// GVCP constants and wire layouts in one place: command codes, the address
// words of parameter and memory commands, the parameter-id table, discovery
// types and the byte offsets read from a discovery answer, and the waits of
// every exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tarvex.h"

namespace tarvex::protocol {

// ---------------------------------------------------------------- transport
inline constexpr uint16_t GVCP_PORT = 3956;
inline constexpr size_t GVCP_PACKET_SIZE = 16;

inline constexpr uint8_t GVCP_KEY = 0x42;
inline constexpr uint8_t GVCP_FLAG_ACK_REQUESTED = 0x01;

// Command codes (big-endian in bytes 2-3).
inline constexpr uint16_t GVCP_DISCOVERY_CMD = 0x0002;
inline constexpr uint16_t GVCP_READREG_CMD = 0x0080;
inline constexpr uint16_t GVCP_WRITEREG_CMD = 0x0082;
inline constexpr uint16_t GVCP_READMEM_CMD = 0x0084;
inline constexpr uint16_t GVCP_WRITEMEM_CMD = 0x0086;
inline constexpr uint16_t GVCP_WRITEMEM_ACK = 0x0087;

// Payload lengths (big-endian in bytes 4-5).
inline constexpr uint16_t GVCP_DISCOVERY_LEN = 0;
inline constexpr uint16_t GVCP_READREG_LEN = 4;
inline constexpr uint16_t GVCP_WRITEREG_LEN = 8;
inline constexpr uint16_t GVCP_READMEM_LEN = 8;
inline constexpr uint16_t GVCP_WRITEMEM_LEN = 8;

// Packet field offsets.
inline constexpr size_t GVCP_OFF_KEY = 0;
inline constexpr size_t GVCP_OFF_FLAGS = 1;
inline constexpr size_t GVCP_OFF_COMMAND = 2;
inline constexpr size_t GVCP_OFF_LENGTH = 4;
inline constexpr size_t GVCP_OFF_REQUEST_ID = 6;
inline constexpr size_t GVCP_OFF_ADDRESS = 8;
inline constexpr size_t GVCP_OFF_VALUE = 12;

// The discovery request carries these bytes as its address word: 0B 00 00 00.
inline constexpr uint32_t GVCP_DISCOVERY_WORD = 0x0000000B;

// ------------------------------------------------------------ address words
// Address words travel in the host's little-endian byte order; the top byte
// is the parameter id, bits 8-15 the camera's channel.
inline constexpr uint32_t PARAM_WRITE_WORD = 0x000100FF; // wire FF ch 01 NN
inline constexpr uint32_t PARAM_READ_WORD = 0x000200FF;  // wire FF ch 02 NN

inline constexpr uint32_t MEM_FILE_RECEIVE = 1; // file announcements on/off
inline constexpr uint32_t MEM_SNAPSHOT = 2;     // snapshot trigger (| channel << 8)

inline constexpr uint32_t ChannelBits(uint32_t channel) { return channel << 8; }
inline constexpr uint32_t ParamWriteWord(uint8_t id, uint32_t channel)
{
    return (uint32_t(id) << 24) | PARAM_WRITE_WORD | ChannelBits(channel);
}
inline constexpr uint32_t ParamReadWord(uint8_t id, uint32_t channel)
{
    return (uint32_t(id) << 24) | PARAM_READ_WORD | ChannelBits(channel);
}

// -------------------------------------------------------------- parameters
// ParamIndex (PARAM_EXPOSURE ...) comes from the public header.
inline constexpr int PARAM_INDEX_COUNT = 24;

// The camera's parameter id for an index; none for 9 and outside 0-23.
std::optional<uint8_t> ParamIdOf(int index);

// The block read of all parameters: 19 words at bytes 8-83 of the answer.
inline constexpr size_t PARAM_BLOCK_WORDS = 19;
inline constexpr size_t PARAM_BLOCK_OFFSET = 8;
inline constexpr size_t PARAM_BLOCK_MIN_ANSWER = PARAM_BLOCK_OFFSET + PARAM_BLOCK_WORDS * 4; // 84

// Byte offset of the value in a READREG answer.
inline constexpr size_t READREG_ANSWER_VALUE_OFFSET = 8;

// Parameter ids of the camera's control words: the word that is read, and
// the two switches that are written (value 0) to turn it on and off.
inline constexpr uint8_t CTRL_WORD_READ_ID = 0x0C;
inline constexpr uint8_t CTRL_SWITCH_ON_ID = 0x10;
inline constexpr uint8_t CTRL_SWITCH_OFF_ID = 0x11;

// -------------------------------------------------------------- discovery
// MAX_SEARCH_RESULTS and DiscoveryType (DISC_TYPE_PDRN ...) come from the
// public header.

// Offsets in a discovery answer (UDP payload).
inline constexpr size_t DISC_OFF_SUBCAM_COUNT = 16; // u16 little-endian
inline constexpr size_t DISC_OFF_CHANNELS_0 = 32;   // sub-cameras 0-2
inline constexpr size_t DISC_OFF_CHANNELS_3 = 48;   // sub-cameras 3-5
inline constexpr size_t DISC_OFF_CHANNELS_6 = 64;   // sub-cameras 6-8
inline constexpr size_t DISC_OFF_CAMERA_IP = 44;
inline constexpr size_t DISC_OFF_CAMERA_MASK = 60;
inline constexpr size_t DISC_OFF_SUBCAM_TYPES = 80; // one byte per sub-camera
inline constexpr size_t DISC_OFF_MODEL_NAME = 112;
inline constexpr int DISC_SUBCAMS_WITH_CHANNEL = 9;

// The prefix that marks the answer of a multi-camera box.
inline constexpr const char* DISC_BOX_PREFIX = "GFAU";

// -------------------------------------------------------- buffers and waits
inline constexpr size_t COMMAND_ANSWER_BYTES = 50;   // WriteMem, ReadReg, CtrlCamera
inline constexpr size_t PARAM_BLOCK_ANSWER_BYTES = 200;
inline constexpr size_t DISCOVERY_ANSWER_BYTES = 1024;

inline constexpr int SEND_TRIES = 3;
inline constexpr int WRITEMEM_WAIT_MS = 500;
inline constexpr int READREG_TRIES = 3;
inline constexpr int READREG_WAIT_MS = 50;
inline constexpr int READMEM_TRIES = 30;
inline constexpr int READMEM_WAIT_MS = 50;
inline constexpr int CTRL_TRIES = 3;
inline constexpr int CTRL_READ_WAIT_MS = 1500;
inline constexpr int CTRL_WRITE_WAIT_MS = 500;
inline constexpr int DISCOVERY_WAITS = 10;
inline constexpr int DISCOVERY_WAIT_MS = 1500;

} // namespace tarvex::protocol
