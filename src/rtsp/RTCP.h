// RTCP for a receiving subsession (RFC 3550, section 6): takes in sender
// reports (which synchronise the RTP source's presentation times) and BYE,
// and sends receiver reports with an SDES CNAME to the sender's RTCP port.
#pragma once

#include <cstdint>
#include <string>

#include "rtsp/GroupsockHelper.h"
#include "rtsp/Media.h"

namespace tarvex::rtsp {

class RTPSource;
class RTPSink;

class RTCPInstance : public Medium {
public:
    static RTCPInstance* createNew(UsageEnvironment& env, Groupsock* RTCPgs, unsigned totSessionBW,
                                   const unsigned char* cname, RTPSink* sink, RTPSource* source,
                                   Boolean isSSMTransmitter = False);

    Groupsock* RTCPgs() const { return fRTCPInterface; }
    Boolean isRTCPInstance() const override { return True; }

    // Called (once) when the sender says BYE.
    void setByeHandler(TaskFunc* handlerTask, void* clientData);

    // One compound RTCP packet as it came from the network. True when it
    // ran the BYE handler (which may have deleted this instance).
    bool handleIncomingReport(const uint8_t* data, unsigned size);
    // Sends one receiver report now (also done every few seconds).
    void sendReport();
    unsigned reportsReceived() const { return fReportsReceived; }

protected:
    RTCPInstance(UsageEnvironment& env, Groupsock* RTCPgs, const unsigned char* cname, RTPSource* source);
    ~RTCPInstance() override;

private:
    static void incomingReportHandler(void* clientData, int mask);
    static void onReportTimer(void* clientData);
    void scheduleNextReport(int64_t microseconds);
    size_t buildReceiverReport(uint8_t* out, size_t capacity, bool bye);

    Groupsock* fRTCPInterface;
    RTPSource* fSource;
    std::string fCNAME;
    uint32_t fOwnSSRC;
    TaskFunc* fByeHandler = nullptr;
    void* fByeClientData = nullptr;
    TaskToken fReportTask = nullptr;
    unsigned fReportsReceived = 0;
};

} // namespace tarvex::rtsp
