// RTP reception: packets from one UDP socket, put in sequence order within a
// small reorder window, reassembled into whole frames in the buffer of the
// pending getNextFrame. A frame that lost a packet is discarded, never
// delivered; the marker bit ends a frame.
#pragma once

#include <sys/time.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "rtsp/GroupsockHelper.h"
#include "rtsp/Media.h"
#include "rtsp/RtpPacket.h"

namespace tarvex::rtsp {

// What a payload format makes of one packet's payload.
struct RtpPayloadInfo {
    unsigned headerSize = 0;          // bytes of payload header to skip
    bool beginsFrame = false;         // first packet of a frame
    bool damaged = false;             // the frame cannot be rebuilt: discard it
    const uint8_t* prefix = nullptr;  // bytes written before this packet's data
    unsigned prefixSize = 0;
};

// Reception statistics of one sender (RFC 3550, appendix A.1, A.3, A.8).
struct RtpReceptionStats {
    bool haveSeenPacket = false;
    uint32_t ssrc = 0;
    uint16_t baseSeq = 0;
    uint16_t maxSeq = 0;
    uint32_t cycles = 0;
    uint32_t received = 0;
    uint32_t expectedPrior = 0;
    uint32_t receivedPrior = 0;
    double jitter = 0;
    int64_t lastTransit = 0;
    bool haveTransit = false;
    uint32_t lastSrNtpMiddle = 0;     // middle 32 bits of the last SR's NTP time
    struct timeval lastSrArrival = {0, 0};

    uint32_t extendedHighestSeq() const { return cycles + maxSeq; }
};

class RTPSource : public FramedSource {
public:
    Groupsock* RTPgs() const { return fRTPInterface; }
    unsigned char rtpPayloadFormat() const { return fRTPPayloadFormat; }
    const RtpReceptionStats& receptionStats() const { return fStats; }
    RtpReceptionStats& receptionStats() { return fStats; }
    Boolean hasBeenSynchronizedUsingRTCP() const { return fSynchronized; }

    // Frames discarded because a packet was lost or a payload was unusable.
    uint64_t framesDiscarded() const { return fFramesDiscarded; }

    // An RTCP sender report: its NTP time and RTP timestamp synchronise the
    // presentation times from now on.
    void noteIncomingSR(uint32_t ssrc, uint32_t ntpSeconds, uint32_t ntpFraction, uint32_t rtpTimestamp);

    // One datagram as it came from the network (also the entry point for
    // tests and benchmarks that feed packets without a socket).
    void handleIncomingPacket(const uint8_t* data, unsigned size, const struct timeval& arrival);

protected:
    RTPSource(UsageEnvironment& env, Groupsock* RTPgs, unsigned char rtpPayloadFormat,
              unsigned rtpTimestampFrequency);
    ~RTPSource() override;

    // Per-format payload handling. False: the packet is unusable.
    virtual bool processSpecialHeader(const RtpPacketView& packet, RtpPayloadInfo& info) = 0;
    // Called when the marker bit ends a frame; may append bytes.
    virtual void finishFrame() {}
    // The frame being assembled: append within the sink's buffer, counting
    // whatever does not fit as truncated.
    void appendToFrame(const uint8_t* data, unsigned size);
    uint16_t lastTwoFrameBytes() const { return fTail; }

private:
    void doGetNextFrame() override;
    void doStopGettingFrames() override;
    static void incomingPacketHandler(void* clientData, int mask);
    void readPackets();
    // While a frame is begun and not ended, the socket is looked at again a
    // little later rather than at its next packet, so that the rest of the
    // frame is read in a few batches instead of waking the loop per packet.
    static constexpr int64_t kGatherMicroseconds = 2000;
    static void gatherDone(void* clientData);
    TaskToken fGatherTask = nullptr;
    void processInOrder(const RtpPacketView& packet, const struct timeval& arrival, bool lossBefore);
    void releaseHeldInOrder();
    void skipGapToOldestHeld();
    void noteReceptionStats(const RtpPacketView& packet, const struct timeval& arrival);
    struct timeval presentationTimeFor(uint32_t rtpTimestamp, const struct timeval& arrival);
    void discardFrame();

    Groupsock* fRTPInterface;
    unsigned char fRTPPayloadFormat;
    unsigned fTimestampFrequency;
    RtpReceptionStats fStats;

    // Reorder window.
    static constexpr unsigned kWindow = 32;
    static constexpr unsigned kSlotBytes = 9216;
    static constexpr int64_t kMaxHoldMicroseconds = 100000;
    struct HeldPacket {
        bool valid = false;
        uint16_t seq = 0;
        unsigned size = 0;
        struct timeval arrival = {0, 0};
    };
    std::array<HeldPacket, kWindow> fHeld;
    std::vector<uint8_t> fHeldData; // kWindow * kSlotBytes
    unsigned fHeldCount = 0;
    struct timeval fHoldSince = {0, 0};
    bool fHaveNext = false;
    uint16_t fNextSeq = 0;
    bool fLossPending = false;

    // Frame assembly.
    bool fAssembling = false;
    uint32_t fFrameTimestamp = 0;
    uint16_t fTail = 0;
    uint64_t fFramesDiscarded = 0;

    // Presentation times.
    bool fHaveSync = false;
    uint32_t fSyncTimestamp = 0;
    struct timeval fSyncTime = {0, 0};
    Boolean fSynchronized = False;

    // Cleared when the source is deleted, which the sink's after-getting
    // function may do while packets are being handled.
    std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};

// Any other payload: each packet's payload is appended to the frame, and a
// new timestamp or the end of the previous frame begins the next one.
class SimpleRTPSource : public RTPSource {
public:
    static SimpleRTPSource* createNew(UsageEnvironment& env, Groupsock* RTPgs,
                                      unsigned char rtpPayloadFormat, unsigned rtpTimestampFrequency);

protected:
    SimpleRTPSource(UsageEnvironment& env, Groupsock* RTPgs, unsigned char rtpPayloadFormat,
                    unsigned rtpTimestampFrequency)
        : RTPSource(env, RTPgs, rtpPayloadFormat, rtpTimestampFrequency)
    {
    }
    bool processSpecialHeader(const RtpPacketView& packet, RtpPayloadInfo& info) override;

private:
    bool fPreviousEndedFrame = true;
    bool fHaveTimestamp = false;
    uint32_t fLastTimestamp = 0;
};

} // namespace tarvex::rtsp
