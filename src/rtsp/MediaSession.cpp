/*
 * Parses an SDP description into a session with one subsession per usable medium, and opens the
 * sockets and sources that receive each of them. Session-level lines come first and serve as
 * defaults, which a subsession copies when its "m=" line is met and may then override with its own
 * lines. After parsing, initiate creates the sockets and the reading objects, setDestinations
 * tells the sockets which peer to accept, and deInitiate takes everything down again. The session
 * owns its subsessions, and each subsession owns its sockets, sources and RTCP instance.
 */
#include "rtsp/MediaSession.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "rtsp/BasicUDPSource.h"
#include "rtsp/JPEGVideoRTPSource.h"
#include "rtsp/RTCP.h"
#include "rtsp/RTPSource.h"
#include "rtsp/TextParsing.h"

using namespace tarvex::rtsp;

namespace tarvex::rtsp {
namespace {

// The first number of text (leading digits), or fallback.
unsigned long LeadingNumber(std::string_view s, unsigned long max, unsigned long fallback)
{
    size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9')
        ++n;
    unsigned long v;
    // Digits end at the first other character, so "49170/2" gives 49170 and "29.97" gives 29. With
    // no digits, or a number that ParseUnsigned turns down, the result is fallback.
    return ParseUnsigned(s.substr(0, n), max, v) ? v : fallback;
}

// "a=range:npt=start-end".
void ParseRange(std::string_view value, double& start, double& end)
{
    // Other time formats leave both values as they are.
    if (!StartsWithNoCase(value, "npt="))
        return;
    // strtod needs a terminated string, which a view into the description is not.
    const std::string text(value.substr(4));
    const char* p = text.c_str();
    char* after = nullptr;
    const double s = std::strtod(p, &after);
    // A start that is not a number, such as "now", leaves both start and end unchanged.
    if (after == p)
        return;
    start = s;
    if (*after == '-') {
        const char* q = after + 1;
        char* qend = nullptr;
        const double e = std::strtod(q, &qend);
        // An open range such as "npt=0-" sets the start only, and end keeps the value it had.
        if (qend != q)
            end = e;
    }
}

// Skips blank lines before the version line that a description begins
// with; pos is then where it starts. False, with the result message set,
// for no description.
bool FindVersionLine(UsageEnvironment& env, const char* sdpDescription, size_t& pos)
{
    if (sdpDescription == nullptr) {
        env.setResultMsg("Invalid SDP description: none");
        return false;
    }
    const std::string_view text(sdpDescription);
    pos = 0;
    while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n' || text[pos] == ' '))
        ++pos;
    if (text.substr(pos, 2) != "v=") {
        env.setResultMsg("Invalid SDP description: no \"v=\" line");
        return false;
    }
    return true;
}

// The first four blank-separated fields of an "m=" line's value
// (<media> <port>[/<count>] <proto> <fmt> ...); returns how many there are.
size_t MediaFields(std::string_view value, std::string_view (&fields)[4])
{
    size_t count = 0;
    size_t p = 0;
    // Runs of blanks count as one separator. "video 0 RTP/AVP 26 97" gives video, 0, RTP/AVP and
    // 26; further formats are not looked at.
    while (p < value.size() && count < 4) {
        while (p < value.size() && value[p] == ' ')
            ++p;
        size_t q = value.find(' ', p);
        if (q == std::string_view::npos)
            q = value.size();
        if (q > p)
            fields[count++] = value.substr(p, q - p);
        p = q;
    }
    return count;
}

// "c=<nettype> <addrtype> <address>[/<ttl>]": the address, when there is one.
void AssignConnectionAddress(std::string_view value, std::string& address)
{
    const size_t sp = value.rfind(' ');
    // Without a blank there is no address field, and the one inherited or set before stays.
    if (sp == std::string_view::npos)
        return;
    const std::string_view addr = value.substr(sp + 1);
    address.assign(addr.substr(0, addr.find('/')));
}

// "a=control:" and "a=range:", which a session and a subsession both take;
// false for any other attribute.
bool ParseControlOrRange(std::string_view attribute, std::string& controlPath, double& start, double& end)
{
    if (StartsWithNoCase(attribute, "control:")) {
        controlPath.assign(Trim(attribute.substr(8)));
        return true;
    }
    if (StartsWithNoCase(attribute, "range:")) {
        ParseRange(Trim(attribute.substr(6)), start, end);
        return true;
    }
    return false;
}

// Payload types of RFC 3551 with a fixed codec.
bool StaticPayload(unsigned pt, const char*& codec, unsigned& frequency)
{
    switch (pt) {
    case 0: codec = "PCMU"; frequency = 8000; return true;
    case 8: codec = "PCMA"; frequency = 8000; return true;
    case 14: codec = "MPA"; frequency = 90000; return true;
    case 26: codec = "JPEG"; frequency = 90000; return true;
    case 32: codec = "MPV"; frequency = 90000; return true;
    case 33: codec = "MP2T"; frequency = 90000; return true;
    default: return false;
    }
}

} // namespace
} // namespace tarvex::rtsp

// ---- MediaSession ----

MediaSession* MediaSession::createNew(UsageEnvironment& env, const char* sdpDescription)
{
    auto* session = new MediaSession(env);
    // Fails only when the description is missing or does not begin with a version line. Lines that
    // make no sense further on are skipped, so a session can come back with no subsessions at all.
    if (!session->initializeWithSDP(sdpDescription)) {
        delete session;
        return nullptr;
    }
    return session;
}

MediaSession::~MediaSession()
{
    // Pointers obtained through an iterator end here as well. Deleting a subsession also closes
    // its sources and sockets.
    for (MediaSubsession* s : fSubsessions)
        delete s;
}

bool MediaSession::initializeWithSDP(const char* sdpDescription)
{
    size_t pos = 0;
    if (!FindVersionLine(envir(), sdpDescription, pos))
        return false;
    const std::string_view text(sdpDescription);
    MediaSubsession* current = nullptr;
    bool inMedia = false; // after the first "m=", nothing is session-level
    std::string_view line;
    while (NextLine(text, pos, line)) {
        if (line.size() < 2 || line[1] != '=')
            continue; // not a "x=" line: skip it
        const char kind = line[0];
        const std::string_view value = line.substr(2);
        if (kind == 'm') {
            inMedia = true;
            // Null for a medium that was left out. With inMedia set, its lines then reach neither
            // the previous subsession nor the session.
            current = addSubsession(value);
        } else if (current != nullptr) {
            current->parseLine(kind, value);
        } else if (!inMedia) {
            parseSessionLine(kind, value);
        } // else: a line of a medium that was left out
    }
    return true;
}

MediaSubsession* MediaSession::addSubsession(std::string_view mediaLine)
{
    std::string_view fields[4];
    if (MediaFields(mediaLine, fields) < 4)
        return nullptr; // malformed medium: its attributes are ignored
    // Checked after the field count, so fIgnoredSubsessions counts well-formed media beyond the
    // limit and not malformed ones.
    if (fSubsessions.size() >= kMaxSubsessions) {
        ++fIgnoredSubsessions;
        return nullptr;
    }
    auto* sub = new MediaSubsession(*this);
    sub->fMediumName.assign(fields[0]);
    // The port may carry a count ("49170/2"), which is dropped. A port above 65535 becomes 0.
    sub->fSdpPort = static_cast<unsigned short>(LeadingNumber(fields[1], 65535, 0));
    sub->fProtocolName.assign(fields[2]);
    unsigned long pt;
    // A numeric format is a payload type of at most 127. A fixed one gets its codec here; a
    // dynamic one has none until its rtpmap line is parsed, and initiate refuses an RTP subsession
    // without a codec.
    if (ParseUnsigned(fields[3], 127, pt)) {
        sub->fRTPPayloadFormat = static_cast<unsigned char>(pt);
        const char* codec;
        unsigned frequency;
        if (StaticPayload(static_cast<unsigned>(pt), codec, frequency)) {
            sub->fCodecName = codec;
            sub->fRTPTimestampFrequency = frequency;
        }
    } else {
        sub->fCodecName.assign(fields[3]); // e.g. a raw UDP format name
    }
    // The session's values are complete at this point, since no session-level line is accepted
    // after the first "m=".
    sub->fConnectionEndpointName = fConnectionEndpointName;
    sub->fPlayStartTime = fPlayStartTime;
    sub->fPlayEndTime = fPlayEndTime;
    fSubsessions.push_back(sub);
    return sub;
}

void MediaSession::parseSessionLine(char kind, std::string_view value)
{
    switch (kind) {
    case 's':
        fSessionName.assign(value);
        break;
    case 'c':
        AssignConnectionAddress(value, fConnectionEndpointName);
        break;
    case 'a':
        // Attributes other than control and range are ignored at session level, so the result is
        // not needed.
        ParseControlOrRange(value, fControlPath, fPlayStartTime, fPlayEndTime);
        break;
    default:
        break;
    }
}

// ---- MediaSubsessionIterator ----

MediaSubsession* MediaSubsessionIterator::next()
{
    // Null marks the end, and further calls keep returning it.
    if (fIndex >= fSession.fSubsessions.size())
        return nullptr;
    return fSession.fSubsessions[fIndex++];
}

// ---- MediaSubsession ----

MediaSubsession::~MediaSubsession()
{
    // The sockets and sources belong to this object, so a subsession still receiving can be
    // deleted directly.
    deInitiate();
}

void MediaSubsession::parseLine(char kind, std::string_view value)
{
    if (kind == 'a')
        parseAttribute(value);
    else if (kind == 'c')
        AssignConnectionAddress(value, fConnectionEndpointName);
}

// Stores the attributes that matter for reception. False means unknown, malformed or meant for
// another payload type; parseLine takes no notice of it, so such a line changes nothing.
bool MediaSubsession::parseAttribute(std::string_view a)
{
    if (StartsWithNoCase(a, "rtpmap:")) {
        // rtpmap:<pt> <codec>/<frequency>[/<channels>]
        std::string_view rest = a.substr(7);
        const size_t sp = rest.find(' ');
        if (sp == std::string_view::npos)
            return false;
        unsigned long pt;
        // With several formats on the "m=" line only the first was kept, so an rtpmap line for
        // another one must not overwrite its codec.
        if (!ParseUnsigned(Trim(rest.substr(0, sp)), 127, pt) || pt != fRTPPayloadFormat)
            return false;
        std::string_view enc = Trim(rest.substr(sp + 1));
        const size_t slash = enc.find('/');
        std::string codec(enc.substr(0, slash));
        // Codec names are case-insensitive in SDP, while initiate compares with "JPEG" exactly.
        for (char& c : codec)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        fCodecName = codec;
        // Channels after a second slash are left out: "PCMU/8000/2" gives 8000. Without a slash,
        // the rate of a fixed payload type remains.
        if (slash != std::string_view::npos)
            fRTPTimestampFrequency = static_cast<unsigned>(LeadingNumber(enc.substr(slash + 1), 0xffffffffu, 0));
        return true;
    }
    if (ParseControlOrRange(a, fControlPath, fPlayStartTime, fPlayEndTime))
        return true;
    if (StartsWithNoCase(a, "x-dimensions:")) {
        std::string_view v = Trim(a.substr(13));
        const size_t comma = v.find(',');
        if (comma == std::string_view::npos)
            return false;
        unsigned long w, h;
        // Both numbers have to parse before either is stored, so a bad line cannot leave a width
        // without its height. JPEG reception uses them where the packet header cannot express the
        // size.
        if (!ParseUnsigned(Trim(v.substr(0, comma)), 65535, w) || !ParseUnsigned(Trim(v.substr(comma + 1)), 65535, h))
            return false;
        fVideoWidth = static_cast<unsigned short>(w);
        fVideoHeight = static_cast<unsigned short>(h);
        return true;
    }
    if (StartsWithNoCase(a, "framerate:") || StartsWithNoCase(a, "x-framerate:")) {
        // The first colon ends the attribute name under both spellings.
        const size_t colon = a.find(':');
        fVideoFPS = static_cast<unsigned>(LeadingNumber(Trim(a.substr(colon + 1)), 1000000, 0));
        return true;
    }
    if (StartsWithNoCase(a, "fmtp:")) {
        // fmtp:<pt> name=value;name=value
        std::string_view rest = a.substr(5);
        const size_t sp = rest.find(' ');
        if (sp == std::string_view::npos)
            return false;
        std::string_view params = rest.substr(sp + 1);
        while (!params.empty()) {
            size_t semi = params.find(';');
            std::string_view param = Trim(params.substr(0, semi));
            // Moved on before the parameter is examined; otherwise the continue below would meet
            // the same parameter for ever.
            params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
            // Split at the first "=", because base64 values may end in "=" and must keep it.
            const size_t eq = param.find('=');
            if (eq == std::string_view::npos)
                continue;
            const std::string_view name = Trim(param.substr(0, eq));
            const std::string_view value = Trim(param.substr(eq + 1));
            // The length test turns the prefix comparison into one of the whole name, so a longer
            // name with the same beginning does not match.
            if (name.size() == 20 && StartsWithNoCase(name, "sprop-parameter-sets"))
                fSpropParameterSets.assign(value);
            else if (name.size() == 6 && StartsWithNoCase(name, "config"))
                fConfig.assign(value);
        }
        return true;
    }
    return false;
}

// Call it after initiate, since a socket that does not exist yet is skipped. Until then the
// sockets take no datagrams, because a Groupsock has no allowed sender at first.
void MediaSubsession::setDestinations(uint32_t serverAddress, uint32_t sourceAddress)
{
    if (fRTPSocket != nullptr)
        fRTPSocket->setAllowedSenders(serverAddress, sourceAddress);
    if (fRTCPSocket != nullptr) {
        fRTCPSocket->setAllowedSenders(serverAddress, sourceAddress);
        // RTCP goes to the port above the server's RTP port: with serverPortNum 6970, to 6971.
        // While that is 0, the RTCP destination is left unset.
        if (serverPortNum != 0)
            fRTCPSocket->changeDestination(serverAddress, static_cast<uint16_t>(serverPortNum + 1));
    }
}

// Opens the sockets and creates the sources; calling it again while a read source exists does
// nothing. On failure no socket or source is left behind, so it may be tried again, for example
// with another client port.
Boolean MediaSubsession::initiate(int)
{
    if (fReadSource != nullptr)
        return True;
    UsageEnvironment& env = fParent.envir();
    // An exact match: other profiles such as "RTP/SAVP" are refused.
    const bool isRtp = fProtocolName == "RTP/AVP";
    const bool isRawUdp = fProtocolName == "UDP";
    if (!isRtp && !isRawUdp) {
        env.setResultMsg("Unsupported protocol: ", fProtocolName.c_str());
        return False;
    }
    if (isRtp && fCodecName.empty()) {
        env.setResultMsg("No RTP payload format known for this subsession");
        return False;
    }

    if (isRawUdp) {
        fRTPSocket = new Groupsock(env, fClientPortNum);
        if (fRTPSocket->socketNum() < 0) {
            deInitiate();
            return False;
        }
        // The request may have been port 0, so the port actually bound is read back.
        fClientPortNum = fRTPSocket->portNum();
        fReadSource = BasicUDPSource::createNew(env, fRTPSocket);
        return True;
    }

    // An even RTP port and the odd one above it for RTCP (RFC 3550, 11).
    const unsigned short wanted = fClientPortNum & ~1u;
    // With no port requested, the system may pick an odd one or one whose neighbour is taken, so
    // up to 64 picks are tried. A requested port is tried once, because asking for the same one
    // again would not help. A request for 5005 is rounded down to 5004.
    for (int attempt = 0; attempt < 64 && fRTCPSocket == nullptr; ++attempt) {
        auto* rtp = new Groupsock(env, wanted);
        if (rtp->socketNum() < 0) {
            delete rtp;
            if (wanted != 0)
                break;
            continue;
        }
        if (rtp->portNum() % 2 != 0) {
            delete rtp; // odd port: try again
            continue;
        }
        // The RTP port is even here, so at most 65534, and adding 1 cannot overflow.
        auto* rtcp = new Groupsock(env, static_cast<uint16_t>(rtp->portNum() + 1));
        if (rtcp->socketNum() < 0) {
            delete rtp;
            delete rtcp;
            if (wanted != 0)
                break;
            continue;
        }
        // Members are set only once both sockets are bound, so a failed attempt leaves nothing for
        // deInitiate to release. It also ends the loop.
        fRTPSocket = rtp;
        fRTCPSocket = rtcp;
    }
    if (fRTCPSocket == nullptr) {
        env.setResultMsg("Failed to create RTP and RTCP sockets");
        return False;
    }
    fClientPortNum = fRTPSocket->portNum();

    // JPEG needs its own source because its frames arrive without a JPEG header. The rate can be 0
    // when an rtpmap line gives no readable number, and 90000 then applies.
    if (fCodecName == "JPEG")
        fRTPSource = JPEGVideoRTPSource::createNew(env, fRTPSocket, fRTPPayloadFormat,
                                                   fRTPTimestampFrequency ? fRTPTimestampFrequency : 90000,
                                                   fVideoWidth, fVideoHeight);
    else
        fRTPSource = SimpleRTPSource::createNew(env, fRTPSocket, fRTPPayloadFormat, fRTPTimestampFrequency);
    // For RTP, both members point to the same object, which deInitiate has to allow for.
    fReadSource = fRTPSource;
    fRTCPInstance = RTCPInstance::createNew(env, fRTCPSocket, 500, nullptr, nullptr, fRTPSource);
    return True;
}

void MediaSubsession::deInitiate()
{
    // Users go before what they use: the RTCP instance was given the RTP source and the RTCP
    // socket, and the sources read from the RTP socket.
    Medium::close(fRTCPInstance);
    fRTCPInstance = nullptr;
    // Differs only for raw UDP, where fRTPSource is null; for RTP, closing both would delete the
    // same source twice.
    if (fReadSource != nullptr && fReadSource != fRTPSource)
        Medium::close(fReadSource);
    Medium::close(fRTPSource);
    fRTPSource = nullptr;
    // Null again, so initiate can start afresh and a second deInitiate does nothing.
    // fClientPortNum keeps its value, so a new initiate asks for the same port.
    fReadSource = nullptr;
    delete fRTCPSocket;
    fRTCPSocket = nullptr;
    delete fRTPSocket;
    fRTPSocket = nullptr;
}
