#include "rtsp/RTCP.h"

#include <sys/time.h>
#include <unistd.h>

#include <random>

#include "rtsp/BoundedWriter.h"
#include "rtsp/RTPSource.h"

namespace tarvex::rtsp {

namespace {

constexpr uint8_t kPtSenderReport = 200;
constexpr uint8_t kPtReceiverReport = 201;
constexpr uint8_t kPtSdes = 202;
constexpr uint8_t kPtBye = 203;
constexpr int64_t kReportIntervalUs = 5000000;

// Reads big-endian. Widening comes before the shift, since a byte of 0x80 or more shifted by 24
// would overflow int.
uint32_t ReadU32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

std::mt19937& Random()
{
    thread_local std::mt19937 rng{std::random_device{}()};
    return rng;
}

} // namespace

RTCPInstance* RTCPInstance::createNew(UsageEnvironment& env, Groupsock* RTCPgs, unsigned, const unsigned char* cname,
                                      RTPSink*, RTPSource* source, Boolean)
{
    return new RTCPInstance(env, RTCPgs, cname, source);
}

RTCPInstance::RTCPInstance(UsageEnvironment& env, Groupsock* RTCPgs, const unsigned char* cname, RTPSource* source)
    : Medium(env), fRTCPInterface(RTCPgs), fSource(source),
      fCNAME(cname ? reinterpret_cast<const char*>(cname) : "tarvex"), fOwnSSRC(Random()())
{
    // The SDES item has one byte for its length. At this limit the largest packet is 32 + 268 + 8
    // = 308 bytes, which fits the 512-byte send buffers.
    if (fCNAME.size() > 255)
        fCNAME.resize(255);
    if (fRTCPInterface != nullptr && fRTCPInterface->socketNum() >= 0)
        env.taskScheduler().turnOnBackgroundReadHandling(fRTCPInterface->socketNum(), &incomingReportHandler, this);
    scheduleNextReport(1000000);
}

RTCPInstance::~RTCPInstance()
{
    // The timer holds a raw pointer to this object, so it has to go first.
    envir().taskScheduler().unscheduleDelayedTask(fReportTask);
    if (fRTCPInterface != nullptr) {
        // Say goodbye to the sender.
        uint8_t packet[512];
        const size_t n = buildReceiverReport(packet, sizeof packet, true);
        if (n > 0)
            fRTCPInterface->output(packet, static_cast<unsigned>(n));
        if (fRTCPInterface->socketNum() >= 0)
            envir().taskScheduler().turnOffBackgroundReadHandling(fRTCPInterface->socketNum());
    }
}

void RTCPInstance::setByeHandler(TaskFunc* handlerTask, void* clientData)
{
    fByeHandler = handlerTask;
    fByeClientData = clientData;
}

void RTCPInstance::incomingReportHandler(void* clientData, int)
{
    auto* self = static_cast<RTCPInstance*>(clientData);
    if (self->fRTCPInterface == nullptr)
        return;
    // A BYE handler may have deleted us: then nothing more is read.
    self->fRTCPInterface->readDatagrams(
        [](void* cd, const uint8_t* data, unsigned size, const struct timeval&) {
            return !static_cast<RTCPInstance*>(cd)->handleIncomingReport(data, size);
        },
        self);
}

bool RTCPInstance::handleIncomingReport(const uint8_t* data, unsigned size)
{
    size_t pos = 0;
    bool bye = false;
    while (pos + 4 <= size) {
        const uint8_t* p = data + pos;
        if ((p[0] >> 6) != 2)
            break;
        const unsigned pt = p[1];
        // The field counts 32-bit words less one: 6 gives (6 + 1) * 4 = 28 bytes.
        const size_t length = (size_t{(unsigned{p[2]} << 8) | p[3]} + 1) * 4;
        // A packet that claims more than is left ends the walk, but what was read before it still
        // counts, a BYE included.
        if (length > size - pos)
            break;
        // Header, SSRC and sender info take 28 bytes, so the reads below stay inside the packet.
        if (pt == kPtSenderReport && length >= 28) {
            const uint32_t ssrc = ReadU32(p + 4);
            if (fSource != nullptr)
                fSource->noteIncomingSR(ssrc, ReadU32(p + 8), ReadU32(p + 12), ReadU32(p + 16));
            ++fReportsReceived;
        } else if (pt == kPtBye) {
            bye = true;
        }
        pos += length;
    }
    // Done after the walk, so sender reports in the same datagram are taken first. The handler is
    // cleared before the call because it may delete this object; no member is touched afterwards.
    if (bye && fByeHandler != nullptr) {
        TaskFunc* handler = fByeHandler;
        fByeHandler = nullptr;
        handler(fByeClientData);
        return true;
    }
    return false;
}

void RTCPInstance::scheduleNextReport(int64_t microseconds)
{
    envir().taskScheduler().unscheduleDelayedTask(fReportTask);
    fReportTask = envir().taskScheduler().scheduleDelayedTask(microseconds, &onReportTimer, this);
}

void RTCPInstance::onReportTimer(void* clientData)
{
    auto* self = static_cast<RTCPInstance*>(clientData);
    // This task has fired, so scheduleNextReport() must not find its spent token.
    self->fReportTask = nullptr;
    self->sendReport();
    // 0.5 to 1.5 times the interval (RFC 3550, 6.3.1).
    std::uniform_int_distribution<int64_t> spread(kReportIntervalUs / 2, kReportIntervalUs * 3 / 2);
    self->scheduleNextReport(spread(Random()));
}

void RTCPInstance::sendReport()
{
    if (fRTCPInterface == nullptr || !fRTCPInterface->hasDestination())
        return;
    uint8_t packet[512];
    const size_t n = buildReceiverReport(packet, sizeof packet, false);
    if (n > 0)
        fRTCPInterface->output(packet, static_cast<unsigned>(n));
}

size_t RTCPInstance::buildReceiverReport(uint8_t* out, size_t capacity, bool bye)
{
    BoundedWriter o(out, capacity);
    const bool haveSender = fSource != nullptr && fSource->receptionStats().haveSeenPacket;
    // RR
    o.u8(0x80 | (haveSender ? 1 : 0));
    o.u8(kPtReceiverReport);
    o.u16(haveSender ? 7 : 1);
    o.u32(fOwnSSRC);
    if (haveSender) {
        RtpReceptionStats& s = fSource->receptionStats();
        const uint32_t extendedMax = s.extendedHighestSeq();
        const uint32_t expected = extendedMax - s.baseSeq + 1;
        int64_t lost = int64_t{expected} - s.received;
        if (lost > 0x7fffff)
            lost = 0x7fffff;
        if (lost < -0x800000)
            lost = -0x800000;
        const uint32_t expectedInterval = expected - s.expectedPrior;
        const uint32_t receivedInterval = s.received - s.receivedPrior;
        s.expectedPrior = expected;
        s.receivedPrior = s.received;
        const int64_t lostInterval = int64_t{expectedInterval} - receivedInterval;
        unsigned fraction = 0;
        if (expectedInterval != 0 && lostInterval > 0)
            fraction = static_cast<unsigned>((lostInterval << 8) / expectedInterval);
        if (fraction > 255)
            fraction = 255;
        uint32_t dlsr = 0;
        if (s.lastSrNtpMiddle != 0) {
            struct timeval now;
            gettimeofday(&now, nullptr);
            const int64_t us = (int64_t{now.tv_sec} - s.lastSrArrival.tv_sec) * 1000000 +
                               (now.tv_usec - s.lastSrArrival.tv_usec);
            dlsr = us > 0 ? static_cast<uint32_t>((us * 65536) / 1000000) : 0;
        }
        o.u32(s.ssrc);
        o.u8(fraction);
        o.u8((static_cast<uint32_t>(lost) >> 16) & 0xff);
        o.u16(static_cast<uint32_t>(lost) & 0xffff);
        o.u32(extendedMax);
        o.u32(static_cast<uint32_t>(s.jitter));
        o.u32(s.lastSrNtpMiddle);
        o.u32(dlsr);
    }
    // SDES with one chunk: our CNAME, then padding to a 32-bit boundary.
    const size_t sdesStart = o.size();
    o.u8(0x81);
    o.u8(kPtSdes);
    o.u16(0);
    o.u32(fOwnSSRC);
    o.u8(1);
    o.u8(static_cast<unsigned>(fCNAME.size()));
    for (char c : fCNAME)
        o.u8(static_cast<uint8_t>(c));
    o.u8(0);
    while ((o.size() - sdesStart) % 4 != 0)
        o.u8(0);
    o.patch16(sdesStart + 2, static_cast<unsigned>((o.size() - sdesStart) / 4 - 1));
    if (bye) {
        o.u8(0x81);
        o.u8(kPtBye);
        o.u16(1);
        o.u32(fOwnSSRC);
    }
    return o.fits() ? o.size() : 0;
}

} // namespace tarvex::rtsp
