// The registers behind the camera base class's controls, as the camera sees
// them (most significant byte first on the wire), and the constants of the
// firmware upload.
#pragma once

#include <cstdint>

// Firmware upload: the image after its header, sent in memory writes of one
// block each, every block tried up to FIRMWARE_TRIES times.
inline constexpr uint32_t FIRMWARE_IMAGE_SIZE = 0x180000;
inline constexpr uint32_t FIRMWARE_BLOCK_SIZE = 512;
inline constexpr int FIRMWARE_TRIES = 4;

namespace tarvex::camera {

// Register numbers.
inline constexpr uint32_t REG_NETWORK_CONFIG = 0x00000014;    // network interface configuration
inline constexpr uint32_t REG_CONTROL_PRIVILEGE = 0x00000A00; // control channel privilege
inline constexpr uint32_t REG_GVCP_CONFIG = 0x00000954;       // GVCP configuration
inline constexpr uint32_t REG_PACKET_DELAY = 0x00000D08;      // stream channel packet delay
inline constexpr uint32_t REG_F0004100 = 0xF0004100;
inline constexpr uint32_t REG_READOUT_MODE = 0xF0005100;
inline constexpr uint32_t REG_F0005200 = 0xF0005200;
inline constexpr uint32_t REG_SOFTWARE_TRIGGER = 0xF0005300;
inline constexpr uint32_t REG_OUTPUT_LINES = 0xF0005700;
inline constexpr uint32_t REG_INPUT_LINES = 0xF0005800;
inline constexpr uint32_t REG_BAD_PIXELS = 0xF0007000;

// Values of the network configuration: persistent IP with DHCP, or with a
// link-local address.
inline constexpr uint32_t NETWORK_CONFIG_DHCP = 3;
inline constexpr uint32_t NETWORK_CONFIG_LINK_LOCAL = 5;
inline constexpr uint32_t GVCP_CONFIG_FLAG_BIT = 0x80000000u;
inline constexpr uint32_t OUTPUT_LINE_MAX = 2;
inline constexpr uint32_t INPUT_LINE_MAX = 1;

// The bytes of header in front of the firmware image: the short header for
// firmware of the short-header kind, else the full one.
inline constexpr uint32_t FIRMWARE_KIND_SHORT_HEADER = 0x2000D3;
inline constexpr long FIRMWARE_SHORT_HEADER_BYTES = 149;
inline constexpr long FIRMWARE_HEADER_BYTES = 164;

// The wait for a camera to come back: polls of the privilege register, this
// many at most, this far apart.
inline constexpr int RECONNECT_POLLS = 24;
inline constexpr uint32_t RECONNECT_POLL_MS = 500;

// Line-count limits of the exposure conversion.
inline constexpr uint32_t EXPOSURE_MIN_LINES = 2;
inline constexpr uint32_t EXPOSURE_MAX_LINES = 32767;
inline constexpr uint32_t EXPOSURE_MIN_MICROSECONDS = 2;

} // namespace tarvex::camera
