#include "rtsp/RtpPacket.h"

namespace tarvex::rtsp {

bool ParseRtpPacket(const uint8_t* data, size_t size, RtpPacketView& out)
{
    if (data == nullptr || size < 12)
        return false;
    const uint8_t b0 = data[0];
    if ((b0 >> 6) != 2)
        return false;
    const bool padding = (b0 & 0x20) != 0;
    const bool extension = (b0 & 0x10) != 0;
    const size_t csrcCount = b0 & 0x0f;
    size_t headerSize = 12 + 4 * csrcCount;
    if (headerSize > size)
        return false;
    if (extension) {
        if (headerSize + 4 > size)
            return false;
        // The extension length counts 32-bit words without its own 4-byte header: 3 words add 16
        // bytes.
        const size_t extWords = (size_t{data[headerSize + 2]} << 8) | data[headerSize + 3];
        headerSize += 4 + 4 * extWords;
        if (headerSize > size)
            return false;
    }
    size_t end = size;
    if (padding) {
        const size_t padCount = data[size - 1];
        // Padding may consume the whole payload, which leaves payloadSize 0.
        if (padCount == 0 || padCount > end - headerSize)
            return false;
        end -= padCount;
    }
    out.marker = (data[1] & 0x80) != 0;
    out.payloadType = data[1] & 0x7f;
    out.sequenceNumber = static_cast<uint16_t>((data[2] << 8) | data[3]);
    out.timestamp = (uint32_t{data[4]} << 24) | (uint32_t{data[5]} << 16) | (uint32_t{data[6]} << 8) | data[7];
    out.ssrc = (uint32_t{data[8]} << 24) | (uint32_t{data[9]} << 16) | (uint32_t{data[10]} << 8) | data[11];
    out.payload = data + headerSize;
    out.payloadSize = end - headerSize;
    return true;
}

} // namespace tarvex::rtsp
