/*
 * Turns the payload headers of RTP/JPEG packets into the JPEG header a decoder needs. The first
 * fragment of a frame selects the quantization tables, has BuildJpegHeader write the header into a
 * member buffer and offers it as the frame's prefix; later fragments are only checked for gaps.
 * The tables and the expected offset carry over from packet to packet, so the result depends on
 * packets being passed in sending order.
 */
#include "rtsp/JPEGVideoRTPSource.h"

#include <cstring>

namespace tarvex::rtsp {

JPEGVideoRTPSource* JPEGVideoRTPSource::createNew(UsageEnvironment& env, Groupsock* RTPgs,
                                                  unsigned char rtpPayloadFormat, unsigned rtpTimestampFrequency,
                                                  unsigned defaultWidth, unsigned defaultHeight)
{
    return new JPEGVideoRTPSource(env, RTPgs, rtpPayloadFormat, rtpTimestampFrequency, defaultWidth,
                                  defaultHeight);
}

JPEGVideoRTPSource::JPEGVideoRTPSource(UsageEnvironment& env, Groupsock* RTPgs, unsigned char rtpPayloadFormat,
                                       unsigned rtpTimestampFrequency, unsigned defaultWidth,
                                       unsigned defaultHeight)
    : RTPSource(env, RTPgs, rtpPayloadFormat, rtpTimestampFrequency), fDefaultWidth(defaultWidth),
      fDefaultHeight(defaultHeight)
{
}

namespace {

// A width or height from the header's 8-pixel units and the described size
// (0: none). 0 units leave it to the description (above 2040 pixels); units
// that are the described size rounded up to 8 pixels mean the described
// size, which the header cannot say exactly.
unsigned DimensionOf(unsigned units, unsigned described)
{
    if (units == 0)
        return described;
    // With 1082 described, (1082 + 7) / 8 gives 136 units, so 136 in the header yields 1082 and
    // not 136 * 8 = 1088.
    if (described != 0 && (described + 7) / 8 == units)
        return described;
    return units * 8;
}

} // namespace

bool JPEGVideoRTPSource::processSpecialHeader(const RtpPacketView& packet, RtpPayloadInfo& info)
{
    const uint8_t* p = packet.payload;
    const size_t n = packet.payloadSize;
    if (n < 8)
        return false;
    const uint32_t fragmentOffset = (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    const unsigned type = p[4];
    const unsigned q = p[5];
    size_t headerSize = 8;
    unsigned dri = 0;
    if (type >= 64 && type <= 127) {
        if (n < headerSize + 4)
            return false;
        dri = (unsigned{p[8]} << 8) | p[9];
        headerSize += 4;
    }
    const unsigned baseType = type & 0x3f;
    if (type > 127 || baseType > 1)
        return false;

    if (fragmentOffset != 0) {
        info.beginsFrame = false;
        info.damaged = fragmentOffset != fExpectedOffset;
        info.headerSize = static_cast<unsigned>(headerSize);
        // Offsets count scan bytes without headers: a fragment at 1392 with 1400 payload bytes and
        // an 8-byte header makes 2784 the next offset. It is set after a mismatch too, so one gap
        // marks one fragment.
        fExpectedOffset = fragmentOffset + static_cast<uint32_t>(n - headerSize);
        return true;
    }

    info.beginsFrame = true;
    const uint8_t* tables = nullptr;
    size_t tablesLength = 0;
    unsigned precision = 0;
    if (q >= 128) {
        if (n < headerSize + 4)
            return false;
        precision = p[headerSize + 1];
        const size_t length = (size_t{p[headerSize + 2]} << 8) | p[headerSize + 3];
        headerSize += 4;
        if (length > 0) {
            if (length > n - headerSize || length > sizeof fInBandTables)
                return false;
            std::memcpy(fInBandTables, p + headerSize, length);
            fInBandLength = static_cast<unsigned>(length);
            fInBandPrecision = precision;
            fHaveInBandTables = true;
            headerSize += length;
        } else if (!fHaveInBandTables) {
            info.damaged = true;
        }
        // The saved precision goes with the saved tables, since a packet that sends no tables
        // relies on what an earlier one stored.
        tables = fInBandTables;
        tablesLength = fInBandLength;
        precision = fInBandPrecision;
    } else if (q >= 1 && q <= 99) {
        if (q != fScaledQ) {
            MakeJpegQuantTables(q, fScaledTables);
            fScaledQ = q;
        }
        tables = fScaledTables;
        tablesLength = sizeof fScaledTables;
    } else {
        info.damaged = true; // Q 0 and 100 to 127 are reserved
    }

    const unsigned width = DimensionOf(p[6], fDefaultWidth);
    const unsigned height = DimensionOf(p[7], fDefaultHeight);
    if (!info.damaged) {
        const size_t length = BuildJpegHeader(fHeader, sizeof fHeader, baseType, width & 0xffff,
                                              height & 0xffff, tables, tablesLength, precision, dri);
        if (length == 0)
            info.damaged = true;
        // The prefix points into this object, and the next frame's first fragment overwrites it.
        info.prefix = fHeader;
        info.prefixSize = static_cast<unsigned>(length);
    }
    info.headerSize = static_cast<unsigned>(headerSize);
    fExpectedOffset = static_cast<uint32_t>(n - headerSize);
    return true;
}

void JPEGVideoRTPSource::finishFrame()
{
    // Scan data that already ends in EOI is left alone, so the marker is not doubled.
    if (lastTwoFrameBytes() != 0xFFD9) {
        static const uint8_t kEoi[2] = {0xFF, 0xD9};
        appendToFrame(kEoi, sizeof kEoi);
    }
}

} // namespace tarvex::rtsp
