#include "rtsp/RTPSource.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace tarvex::rtsp {

namespace {

int64_t MicrosecondsBetween(const struct timeval& from, const struct timeval& to)
{
    return (int64_t{to.tv_sec} - from.tv_sec) * 1000000 + (int64_t{to.tv_usec} - from.tv_usec);
}

} // namespace

// A clock rate of zero becomes 90000, since presentationTimeFor() divides by it. The holding
// window is one buffer allocated here, with kSlotBytes per slot.
RTPSource::RTPSource(UsageEnvironment& env, Groupsock* RTPgs, unsigned char rtpPayloadFormat,
                     unsigned rtpTimestampFrequency)
    : FramedSource(env), fRTPInterface(RTPgs), fRTPPayloadFormat(rtpPayloadFormat),
      fTimestampFrequency(rtpTimestampFrequency ? rtpTimestampFrequency : 90000),
      fHeldData(size_t{kWindow} * kSlotBytes)
{
    if (fRTPInterface != nullptr && fRTPInterface->socketNum() >= 0)
        env.taskScheduler().turnOnBackgroundReadHandling(fRTPInterface->socketNum(), &incomingPacketHandler,
                                                         this);
}

RTPSource::~RTPSource()
{
    *fAlive = false;
    envir().taskScheduler().unscheduleDelayedTask(fGatherTask);
    if (fRTPInterface != nullptr && fRTPInterface->socketNum() >= 0)
        envir().taskScheduler().turnOffBackgroundReadHandling(fRTPInterface->socketNum());
}

void RTPSource::doGetNextFrame()
{
    // Packets are pushed as they come; a frame that was being assembled for
    // an earlier request is of no use to this one.
    fAssembling = false;
    fFrameSize = 0;
    fNumTruncatedBytes = 0;
}

void RTPSource::doStopGettingFrames()
{
    fAssembling = false;
}

void RTPSource::incomingPacketHandler(void* clientData, int)
{
    static_cast<RTPSource*>(clientData)->readPackets();
}

void RTPSource::readPackets()
{
    if (fRTPInterface == nullptr)
        return;
    // The sink's after-getting function may delete us while a packet is
    // handled: then reading stops at once.
    struct Reading {
        RTPSource* self;
        std::shared_ptr<bool> alive;
    } reading{this, fAlive};
    fRTPInterface->readDatagrams(
        [](void* clientData, const uint8_t* data, unsigned size, const struct timeval& arrival) {
            auto* r = static_cast<Reading*>(clientData);
            r->self->handleIncomingPacket(data, size, arrival);
            return *r->alive;
        },
        &reading);
    if (!*reading.alive || !fAssembling || fGatherTask != nullptr || fRTPInterface->socketNum() < 0)
        return;
    TaskScheduler& scheduler = envir().taskScheduler();
    scheduler.turnOffBackgroundReadHandling(fRTPInterface->socketNum());
    fGatherTask = scheduler.scheduleDelayedTask(kGatherMicroseconds, &gatherDone, this);
}

void RTPSource::gatherDone(void* clientData)
{
    auto* self = static_cast<RTPSource*>(clientData);
    self->fGatherTask = nullptr;
    self->envir().taskScheduler().turnOnBackgroundReadHandling(self->fRTPInterface->socketNum(),
                                                              &incomingPacketHandler, self);
    self->readPackets();
}

void RTPSource::noteReceptionStats(const RtpPacketView& packet, const struct timeval& arrival)
{
    RtpReceptionStats& s = fStats;
    const uint16_t seq = packet.sequenceNumber;
    // Sequence numbers and timestamps of two senders are unrelated, so a new SSRC starts the
    // statistics afresh.
    if (!s.haveSeenPacket || s.ssrc != packet.ssrc) {
        const uint32_t ssrc = packet.ssrc;
        s = RtpReceptionStats{};
        s.haveSeenPacket = true;
        s.ssrc = ssrc;
        s.baseSeq = seq;
        s.maxSeq = seq;
    } else {
        const uint16_t delta = static_cast<uint16_t>(seq - s.maxSeq);
        // Going from 65535 to 2 gives a delta of 3, and as 2 is below 65535 a cycle is added. A
        // packet one behind gives 65535 and leaves maxSeq alone.
        if (delta < 3000) {
            if (seq < s.maxSeq)
                s.cycles += 65536;
            s.maxSeq = seq;
        }
    }
    // Late and duplicate packets count too, so this can exceed the number expected.
    ++s.received;
    // Interarrival jitter in timestamp units.
    const int64_t arrivalUnits =
        (int64_t{arrival.tv_sec} * fTimestampFrequency) +
        (int64_t{arrival.tv_usec} * fTimestampFrequency) / 1000000;
    const int64_t transit = arrivalUnits - int64_t{packet.timestamp};
    if (s.haveTransit) {
        int64_t d = transit - s.lastTransit;
        // Keep the difference within one 32-bit wrap of the timestamp.
        d = static_cast<int32_t>(static_cast<uint32_t>(d));
        // A running mean with weight 1/16: from 0, a difference of 160 moves it to 10.
        s.jitter += (std::fabs(static_cast<double>(d)) - s.jitter) / 16.0;
    }
    s.lastTransit = transit;
    s.haveTransit = true;
}

void RTPSource::handleIncomingPacket(const uint8_t* data, unsigned size, const struct timeval& arrival)
{
    RtpPacketView packet;
    if (!ParseRtpPacket(data, size, packet) || packet.payloadType != fRTPPayloadFormat)
        return;
    const std::shared_ptr<bool> alive = fAlive; // the sink may delete us
    // Has to be read before noteReceptionStats() replaces the stored SSRC.
    const bool newSender = fStats.haveSeenPacket && fStats.ssrc != packet.ssrc;
    noteReceptionStats(packet, arrival);

    // The first packet, or the first of a new sender, sets where the order begins. Packets held
    // from the old sender are dropped, and its time reference is given up below.
    if (!fHaveNext || newSender) {
        for (auto& h : fHeld)
            h.valid = false;
        fHeldCount = 0;
        if (fHaveNext)
            fLossPending = true;
        fHaveNext = true;
        fNextSeq = packet.sequenceNumber;
        if (newSender)
            fHaveSync = false;
    }

    // The signed 16-bit difference survives the wrap: 2 against an expected 65534 gives 4, and
    // 65533 gives -1.
    int16_t distance = static_cast<int16_t>(packet.sequenceNumber - fNextSeq);
    if (distance < 0)
        return; // late duplicate, or older than a gap already given up
    // Too far ahead to wait for what is missing: give up the oldest gaps
    // until the packet fits the window. The packets held behind a gap go on
    // (and close it), so a loss is marked only where one really is.
    while (distance >= static_cast<int16_t>(kWindow) && fHeldCount > 0) {
        // Each pass releases at least one held packet or empties the window, so fHeldCount falls
        // and the loop ends.
        skipGapToOldestHeld();
        if (!*alive)
            return;
        distance = static_cast<int16_t>(packet.sequenceNumber - fNextSeq);
    }
    // Nothing is held any more, so the order restarts at this packet and everything skipped counts
    // as lost.
    if (distance >= static_cast<int16_t>(kWindow)) {
        fNextSeq = packet.sequenceNumber;
        fLossPending = true;
    }
    if (packet.sequenceNumber == fNextSeq) {
        // The loss flag and fNextSeq are settled before processInOrder(), after which this object
        // may be gone.
        const bool loss = fLossPending;
        fLossPending = false;
        ++fNextSeq;
        processInOrder(packet, arrival, loss);
        if (!*alive)
            return;
        // This packet may have closed the gap in front of held ones.
        releaseHeldInOrder();
        return;
    }

    // Ahead of a gap: hold it for a while.
    HeldPacket& slot = fHeld[packet.sequenceNumber % kWindow];
    if (slot.valid && slot.seq == packet.sequenceNumber)
        return; // duplicate
    // A packet too large for a slot is not kept; its number stays missing like that of a lost one.
    if (size <= kSlotBytes) {
        if (fHeldCount == 0)
            fHoldSince = arrival;
        if (!slot.valid)
            ++fHeldCount;
        slot.valid = true;
        slot.seq = packet.sequenceNumber;
        slot.size = size;
        slot.arrival = arrival;
        std::memcpy(&fHeldData[(packet.sequenceNumber % kWindow) * size_t{kSlotBytes}], data, size);
    }
    // The wait has no timer of its own: it is measured in arrival times, and only when another
    // packet lands ahead of a gap.
    if (fHeldCount > 0 && MicrosecondsBetween(fHoldSince, arrival) > kMaxHoldMicroseconds) {
        skipGapToOldestHeld();
        if (!*alive)
            return;
        if (fHeldCount > 0)
            fHoldSince = arrival;
    }
}

void RTPSource::skipGapToOldestHeld()
{
    // The missing packets are given up: the next one held goes on with a loss.
    for (unsigned step = 1; step < kWindow; ++step) {
        // With 10 expected and 12 and 13 held, 11 is not found and 12 is. Packet 12 then goes out
        // marked with a loss, and 13 follows without one.
        const uint16_t seq = static_cast<uint16_t>(fNextSeq + step);
        const HeldPacket& slot = fHeld[seq % kWindow];
        if (slot.valid && slot.seq == seq) {
            fNextSeq = seq;
            fLossPending = true;
            releaseHeldInOrder();
            return;
        }
    }
    for (auto& h : fHeld)
        h.valid = false;
    fHeldCount = 0;
}

void RTPSource::releaseHeldInOrder()
{
    const std::shared_ptr<bool> alive = fAlive;
    while (fHeldCount > 0) {
        HeldPacket& slot = fHeld[fNextSeq % kWindow];
        if (!slot.valid || slot.seq != fNextSeq)
            return;
        // The slot is freed and fNextSeq moved on before the packet is processed, because the sink
        // may delete this object there.
        slot.valid = false;
        --fHeldCount;
        RtpPacketView packet;
        const uint8_t* data = &fHeldData[(fNextSeq % kWindow) * size_t{kSlotBytes}];
        const struct timeval arrival = slot.arrival;
        ++fNextSeq;
        if (!ParseRtpPacket(data, slot.size, packet))
            continue;
        const bool loss = fLossPending;
        fLossPending = false;
        processInOrder(packet, arrival, loss);
        if (!*alive)
            return;
    }
}

// Times form a chain: each packet is placed relative to the one before, or to the last sender
// report, and then becomes the reference itself.
struct timeval RTPSource::presentationTimeFor(uint32_t rtpTimestamp, const struct timeval& arrival)
{
    if (!fHaveSync) {
        // The first packet's wall clock starts the chain.
        fHaveSync = true;
        fSyncTimestamp = rtpTimestamp;
        fSyncTime = arrival;
    }
    // Signed, so a timestamp may step back, and a wrap from 0xFFFFFF00 to 0x100 counts as 512
    // ticks. At 90000 Hz, 3000 ticks add 33333 microseconds.
    const int32_t timestampDiff = static_cast<int32_t>(rtpTimestamp - fSyncTimestamp);
    const double timeDiff = static_cast<double>(timestampDiff) / fTimestampFrequency;
    int64_t micros = int64_t{fSyncTime.tv_sec} * 1000000 + fSyncTime.tv_usec +
                     static_cast<int64_t>(std::llround(timeDiff * 1e6));
    // A sender whose timestamps leap ahead packet after packet (at a low
    // clock rate) must not carry the sum past what int64 microseconds hold.
    constexpr int64_t kMaxMicros = int64_t{1} << 53;
    if (micros < 0)
        micros = 0;
    if (micros > kMaxMicros)
        micros = kMaxMicros;
    struct timeval result;
    result.tv_sec = static_cast<time_t>(micros / 1000000);
    result.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    fSyncTimestamp = rtpTimestamp;
    fSyncTime = result;
    return result;
}

void RTPSource::noteIncomingSR(uint32_t ssrc, uint32_t ntpSeconds, uint32_t ntpFraction, uint32_t rtpTimestamp)
{
    // Once a packet has shown the sender's SSRC, reports from any other are ignored.
    if (fStats.haveSeenPacket && ssrc != fStats.ssrc)
        return;
    // The low 16 bits of the seconds and the high 16 of the fraction. The receiver report returns
    // this value along with the delay since lastSrArrival.
    fStats.lastSrNtpMiddle = (ntpSeconds << 16) | (ntpFraction >> 16);
    gettimeofday(&fStats.lastSrArrival, nullptr);
    constexpr uint32_t kNtpToUnix = 2208988800u;
    struct timeval t;
    t.tv_sec = static_cast<time_t>(ntpSeconds - kNtpToUnix);
    // The fraction counts 1/2^32 seconds: 0x80000000 gives 500000 microseconds.
    t.tv_usec = static_cast<suseconds_t>((uint64_t{ntpFraction} * 1000000) >> 32);
    // Packets from here on are timed by the sender's clock, so presentation times may jump from
    // those based on arrival.
    fHaveSync = true;
    fSyncTimestamp = rtpTimestamp;
    fSyncTime = t;
    fSynchronized = True;
}

void RTPSource::discardFrame()
{
    // Counted only while a frame is open, so repeated calls for one frame count it once.
    if (fAssembling)
        ++fFramesDiscarded;
    fAssembling = false;
}

void RTPSource::appendToFrame(const uint8_t* data, unsigned size)
{
    if (size == 0)
        return;
    // With a buffer of 1000 bytes and 900 used, a piece of 300 has 100 copied and 200 added to
    // fNumTruncatedBytes.
    const unsigned room = fMaxSize > fFrameSize ? fMaxSize - fFrameSize : 0;
    const unsigned copied = size < room ? size : room;
    if (copied > 0 && fTo != nullptr) {
        std::memcpy(fTo + fFrameSize, data, copied);
        fFrameSize += copied;
    }
    fNumTruncatedBytes += size - copied;
    // fTail keeps the frame's last two bytes even when they were truncated. After 0x12 0x34, a
    // single byte 0x56 makes it 0x3456.
    if (size >= 2)
        fTail = static_cast<uint16_t>((data[size - 2] << 8) | data[size - 1]);
    else
        fTail = static_cast<uint16_t>((fTail << 8) | data[0]);
}

void RTPSource::processInOrder(const RtpPacketView& packet, const struct timeval& arrival, bool lossBefore)
{
    // Worked out before any early return, so packets of dropped frames move the time reference
    // too.
    const struct timeval presentationTime = presentationTimeFor(packet.timestamp, arrival);
    if (lossBefore)
        discardFrame();

    RtpPayloadInfo info;
    if (!processSpecialHeader(packet, info) || info.headerSize > packet.payloadSize) {
        discardFrame();
        return;
    }
    if (info.beginsFrame) {
        discardFrame(); // an unfinished earlier frame lost its end
        // Without a waiting reader there is no buffer to fill. The frame is skipped, and its later
        // packets stop at the fAssembling test below.
        if (!isCurrentlyAwaitingData())
            return;
        fAssembling = true;
        fFrameSize = 0;
        fNumTruncatedBytes = 0;
        fTail = 0;
        fFrameTimestamp = packet.timestamp;
        fPresentationTime = presentationTime;
    } else if (!fAssembling) {
        return;
    } else if (packet.timestamp != fFrameTimestamp) {
        // The packet belongs to another frame whose start was not seen, so neither frame can be
        // completed.
        discardFrame();
        return;
    }
    if (info.damaged) {
        discardFrame();
        return;
    }
    appendToFrame(info.prefix, info.prefixSize);
    appendToFrame(packet.payload + info.headerSize, static_cast<unsigned>(packet.payloadSize - info.headerSize));
    if (!packet.marker)
        return;
    finishFrame();
    // Cleared before afterGetting(), where the sink may ask for the next frame or delete this
    // object; nothing may follow that call.
    fAssembling = false;
    fDurationInMicroseconds = 0;
    FramedSource::afterGetting(this);
}

// ---- SimpleRTPSource ----

SimpleRTPSource* SimpleRTPSource::createNew(UsageEnvironment& env, Groupsock* RTPgs,
                                            unsigned char rtpPayloadFormat, unsigned rtpTimestampFrequency)
{
    return new SimpleRTPSource(env, RTPgs, rtpPayloadFormat, rtpTimestampFrequency);
}

bool SimpleRTPSource::processSpecialHeader(const RtpPacketView& packet, RtpPayloadInfo& info)
{
    // A new timestamp opens a frame even if the marker packet that ended the last one was lost.
    // Two frames sharing a timestamp are still told apart by the marker.
    info.beginsFrame = fPreviousEndedFrame || !fHaveTimestamp || packet.timestamp != fLastTimestamp;
    fPreviousEndedFrame = packet.marker;
    fHaveTimestamp = true;
    fLastTimestamp = packet.timestamp;
    return true;
}

} // namespace tarvex::rtsp
