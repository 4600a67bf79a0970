// RTP fixed header (RFC 3550, section 5.1), parsed from an untrusted
// datagram: every field is read inside the datagram's bounds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::rtsp {

struct RtpPacketView {
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
};

// False for a datagram that is not a well-formed version-2 RTP packet: too
// short, a CSRC list, extension or padding running past its end.
bool ParseRtpPacket(const uint8_t* data, size_t size, RtpPacketView& out);

} // namespace tarvex::rtsp
