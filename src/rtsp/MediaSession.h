// A session description (RFC 4566) and its media subsessions; a subsession,
// once initiated, owns its RTP and RTCP sockets, its RTP source and RTCP
// instance.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtsp/GroupsockHelper.h"
#include "rtsp/Media.h"

class MediaSubsession;
namespace tarvex::rtsp {
class RTPSource;
class RTCPInstance;
} // namespace tarvex::rtsp

class MediaSession : public Medium {
public:
    // NULL (with the result message set) for a text that is no description.
    static MediaSession* createNew(UsageEnvironment& env, const char* sdpDescription);

    Boolean isMediaSession() const override { return True; }
    const char* sessionName() const { return fSessionName.c_str(); }
    const char* controlPath() const { return fControlPath.empty() ? nullptr : fControlPath.c_str(); }
    const char* connectionEndpointName() const { return fConnectionEndpointName.c_str(); }
    double playStartTime() const { return fPlayStartTime; }
    double playEndTime() const { return fPlayEndTime; }
    float& scale() { return fScale; }

    // Used by the RTSP client.
    std::string& sessionId() { return fSessionId; }

    // A description keeps its first kMaxSubsessions media; more than a camera
    // can have are counted and left out, so that a description cannot make
    // the client take sockets and buffers without bound.
    static constexpr unsigned kMaxSubsessions = 8;
    unsigned ignoredSubsessions() const { return fIgnoredSubsessions; }

protected:
    explicit MediaSession(UsageEnvironment& env) : Medium(env) {}
    ~MediaSession() override;

private:
    friend class MediaSubsessionIterator;
    bool initializeWithSDP(const char* sdpDescription);
    // An "m=" line: its subsession, or NULL for a malformed line or one
    // more than kMaxSubsessions (whose lines are then ignored).
    MediaSubsession* addSubsession(std::string_view mediaLine);
    // A line before the first "m=".
    void parseSessionLine(char kind, std::string_view value);

    std::string fSessionName;
    std::string fControlPath;
    std::string fConnectionEndpointName;
    std::string fSessionId;
    double fPlayStartTime = 0;
    double fPlayEndTime = 0;
    float fScale = 1.0f;
    std::vector<MediaSubsession*> fSubsessions;
    unsigned fIgnoredSubsessions = 0;
};

class MediaSubsessionIterator {
public:
    explicit MediaSubsessionIterator(const MediaSession& session) : fSession(session) {}
    MediaSubsession* next(); // NULL at the end
    void reset() { fIndex = 0; }

private:
    const MediaSession& fSession;
    size_t fIndex = 0;
};

class MediaSubsession {
public:
    MediaSession& parentSession() { return fParent; }

    const char* mediumName() const { return fMediumName.c_str(); }
    const char* codecName() const { return fCodecName.c_str(); }
    const char* protocolName() const { return fProtocolName.c_str(); }
    const char* controlPath() const { return fControlPath.empty() ? nullptr : fControlPath.c_str(); }
    const char* fmtp_spropparametersets() const
    {
        return fSpropParameterSets.empty() ? nullptr : fSpropParameterSets.c_str();
    }
    const char* fmtp_config() const { return fConfig.empty() ? nullptr : fConfig.c_str(); }
    unsigned short videoWidth() const { return fVideoWidth; }
    unsigned short videoHeight() const { return fVideoHeight; }
    unsigned videoFPS() const { return fVideoFPS; }
    unsigned rtpTimestampFrequency() const { return fRTPTimestampFrequency; }
    unsigned char rtpPayloadFormat() const { return fRTPPayloadFormat; }
    const char* connectionEndpointName() const { return fConnectionEndpointName.c_str(); }

    // The local RTP port (host order): 0 until initiated.
    unsigned short clientPortNum() const { return fClientPortNum; }
    // Asks for a port before initiate(); 0 lets the system choose.
    void setClientPortNum(unsigned short portNum) { fClientPortNum = portNum; }
    // The sender's RTP port from the SETUP answer (host order).
    unsigned short serverPortNum = 0;
    // The server's address (network order): a sender whose RTP, RTCP or
    // raw-UDP datagrams are taken (from any port), and where RTCP reports
    // go. sourceAddress (0: none), the stream's source as the SETUP answer
    // names it, is the only other sender taken; nothing is sent there.
    // Until they are set, every datagram is dropped.
    void setDestinations(uint32_t serverAddress, uint32_t sourceAddress = 0);

    // Creates the sockets and the source for this subsession's medium.
    // useSpecialRTPoffset: -1 for none (the only form this layer supports).
    // False, with the result message set, when it cannot.
    Boolean initiate(int useSpecialRTPoffset = -1);
    void deInitiate();

    FramedSource* readSource() { return fReadSource; }
    tarvex::rtsp::RTPSource* rtpSource() { return fRTPSource; }
    tarvex::rtsp::RTCPInstance* rtcpInstance() { return fRTCPInstance; }
    tarvex::rtsp::Groupsock* rtpGroupsock() { return fRTPSocket; }
    tarvex::rtsp::Groupsock* rtcpGroupsock() { return fRTCPSocket; }

    // The sink that plays this subsession; owned by whoever set it.
    MediaSink* sink = nullptr;
    void* miscPtr = nullptr;

    // Used by the RTSP client.
    std::string& sessionId() { return fSessionId; }
    double playStartTime() const { return fPlayStartTime; }
    double playEndTime() const { return fPlayEndTime; }

    MediaSubsession(const MediaSubsession&) = delete;
    MediaSubsession& operator=(const MediaSubsession&) = delete;

private:
    friend class MediaSession;
    explicit MediaSubsession(MediaSession& parent) : fParent(parent) {}
    ~MediaSubsession();
    // A line after this subsession's "m=" line.
    void parseLine(char kind, std::string_view value);
    bool parseAttribute(std::string_view attribute);

    MediaSession& fParent;
    std::string fMediumName;
    std::string fCodecName;
    std::string fProtocolName;
    std::string fControlPath;
    std::string fSpropParameterSets;
    std::string fConfig;
    std::string fConnectionEndpointName;
    std::string fSessionId;
    unsigned short fVideoWidth = 0;
    unsigned short fVideoHeight = 0;
    unsigned fVideoFPS = 0;
    unsigned fRTPTimestampFrequency = 0;
    unsigned char fRTPPayloadFormat = 0xff;
    unsigned short fClientPortNum = 0;
    unsigned short fSdpPort = 0;
    double fPlayStartTime = 0;
    double fPlayEndTime = 0;

    tarvex::rtsp::Groupsock* fRTPSocket = nullptr;
    tarvex::rtsp::Groupsock* fRTCPSocket = nullptr;
    tarvex::rtsp::RTPSource* fRTPSource = nullptr;
    FramedSource* fReadSource = nullptr;
    tarvex::rtsp::RTCPInstance* fRTCPInstance = nullptr;
};
