// RTP/JPEG reception (RFC 2435): each delivered frame is the rebuilt JPEG
// header followed by the frame's scan data, ending with EOI.
#pragma once

#include <cstdint>

#include "rtsp/JpegHeader.h"
#include "rtsp/RTPSource.h"

namespace tarvex::rtsp {

class JPEGVideoRTPSource : public RTPSource {
public:
    // defaultWidth/defaultHeight (pixels, from "a=x-dimensions") stand in for
    // a width or height of 0 in the RTP/JPEG header, and for one the header
    // gives as their round-up to 8 pixels.
    static JPEGVideoRTPSource* createNew(UsageEnvironment& env, Groupsock* RTPgs,
                                         unsigned char rtpPayloadFormat = 26,
                                         unsigned rtpTimestampFrequency = 90000,
                                         unsigned defaultWidth = 0, unsigned defaultHeight = 0);

protected:
    JPEGVideoRTPSource(UsageEnvironment& env, Groupsock* RTPgs, unsigned char rtpPayloadFormat,
                       unsigned rtpTimestampFrequency, unsigned defaultWidth, unsigned defaultHeight);
    bool processSpecialHeader(const RtpPacketView& packet, RtpPayloadInfo& info) override;
    void finishFrame() override;

private:
    unsigned fDefaultWidth;
    unsigned fDefaultHeight;
    uint32_t fExpectedOffset = 0;
    // Tables made from the last Q of 1 to 99.
    unsigned fScaledQ = 0;
    uint8_t fScaledTables[128] = {};
    // The last in-band tables (Q >= 128), for frames that send none.
    bool fHaveInBandTables = false;
    unsigned fInBandPrecision = 0;
    unsigned fInBandLength = 0;
    uint8_t fInBandTables[4 * 128] = {};
    uint8_t fHeader[kMaxJpegHeaderBytes] = {};
};

} // namespace tarvex::rtsp
