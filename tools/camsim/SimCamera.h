// A simulated wireless camera: the camera's side of GVCP discovery and
// commands (UDP 3956), the RTSP/RTP-JPEG live stream (TCP 8554), the file
// server (TCP 12345) and file announcements (UDP 3456).
//
// Each camera binds an address of its own (127.0.0.N on loopback, or an
// address inside a network namespace); the ports stay fixed. Every setter is
// thread-safe and may be called while the camera runs. Start() creates every
// listening socket on the calling thread, so a camera started on a thread
// that has entered a network namespace serves inside that namespace.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camsim/Pattern.h"

namespace tarvex::camsim {

// What the camera does with one kind of GVCP command.
enum class GvcpReply {
    Answer,    // the normal acknowledge
    ErrorAck,  // an acknowledge header with an error status and no payload
    Silent,    // no answer (a write still takes effect)
};

struct GvcpBehaviour {
    GvcpReply reply = GvcpReply::Answer;
    int ignoreFirst = 0;        // this many packets of the command are dropped unseen first
    uint16_t errorStatus = 0x8003;
    int delayMs = 0;            // answer this late
};

struct SubCamera {
    uint32_t channel = 0;
    uint8_t type = 3;  // discovery type byte the box gives for it
};

struct CameraConfig {
    std::string address = "127.0.0.2";
    // Bind GVCP to 0.0.0.0 so that broadcasts are heard (only inside a
    // network namespace of the camera's own: the port is fixed).
    bool gvcpBindAny = false;
    std::string modelName = "PDRN-SIM";
    std::string manufacturer = "Tarvex";
    std::string deviceVersion = "1.0";
    std::string serial = "SIM00001";
    std::string userName = "camsim";
    std::array<uint8_t, 6> mac{0x02, 0x54, 0x56, 0x00, 0x00, 0x02};
    std::string mask = "255.255.255.0";
    std::string gateway = "0.0.0.0";
    // Non-empty: the camera is a multi-camera box answering for these
    // sub-cameras (give it a model name beginning with "GFAU").
    std::vector<SubCamera> subCameras;

    // Non-empty: another address of the camera's own that its RTP and RTCP
    // leave from (a camera with two interfaces); SETUP names it as the
    // stream's source. It must be an address the camera may bind.
    std::string streamAddress;

    uint16_t gvcpPort = 3956;
    uint16_t rtspPort = 8554;   // a box's sub-camera k serves on rtspPort + its channel
    uint16_t filePort = 12345;
    uint16_t notifyPort = 3456; // where announcements go on the library's side

    int width = 640;
    int height = 360;
    double frameRate = 25.0;       // taken into 0.1 .. 1000, as SetFrameRate takes it
    int jpegQuality = 85;
    size_t rtpPayloadSize = 1400;  // bytes of JPEG data per RTP packet at most

    bool enableGvcp = true;
    bool enableRtsp = true;
    bool enableFiles = true;
};

// One GVCP datagram as the camera received it.
struct GvcpPacketLog {
    std::chrono::steady_clock::time_point when;
    std::string fromIp;
    uint16_t fromPort = 0;
    std::vector<uint8_t> bytes;
    uint16_t command() const { return bytes.size() >= 4 ? uint16_t(bytes[2] << 8 | bytes[3]) : 0; }
    uint16_t requestId() const { return bytes.size() >= 8 ? uint16_t(bytes[6] << 8 | bytes[7]) : 0; }
    // Bytes 8-11 read big-endian (the address as the camera sees it).
    uint32_t address() const;
    // Bytes 12-15 read big-endian.
    uint32_t value() const;
};

struct RtspRequestLog {
    uint16_t port = 0;  // RTSP port it arrived on
    std::string method;
    std::string url;
    std::map<std::string, std::string> headers;  // names lower-case
    std::string body;
};

struct StreamParameter {
    std::string name;   // "@framerate", "@bitrate", "@resolution", ...
    std::string value;
};

// One RTP packet about to leave; the filter decides its fate.
struct RtpPacketInfo {
    uint8_t channel = 0;      // sub-camera channel (0 for a plain camera)
    uint32_t frame = 0;       // frame number since the camera started streaming
    uint32_t fragment = 0;    // index of the packet inside its frame
    uint32_t fragments = 0;   // packets of this frame
    uint64_t packetIndex = 0; // RTP packets of this session so far
    uint16_t sequence = 0;
    bool marker = false;
};

enum class PacketAction {
    Send,
    Drop,
    Duplicate,  // sent twice
    Delay,      // held back and sent after the next packet (reorder)
};

struct StreamOptions {
    // Send frames as RFC 2435 has a camera send them: the JPEG's scan data
    // alone, its tables in the RTP/JPEG header, a restart interval in the
    // restart marker header, the size in 8-pixel units rounded up, and a
    // width or height above 2040 as 0 (the description's a=x-dimensions
    // gives the exact size). Otherwise (the camera's own way) each frame's
    // payload is its whole JPEG.
    bool standardRtpJpeg = false;
    // Put these 20 bytes in front of the JPEG in every frame (the camera's
    // own way only).
    bool prefix20 = false;
    std::array<uint8_t, 20> prefix{};
    // Per-packet fault injection; empty = send everything.
    std::function<PacketAction(const RtpPacketInfo&)> filter;
    double lossPercent = 0.0;  // random loss on top of the filter
    uint32_t lossSeed = 1;
    uint32_t maxFrames = 0;    // stop sending after this many frames (0: no limit)
    double rtcpIntervalSec = 1.0;
    bool sendRtcp = true;
};

// Produces the JPEG a frame carries; the default is the pattern picture.
using FrameProvider = std::function<std::vector<uint8_t>(uint32_t frame, uint8_t channel)>;

struct FileServeOptions {
    bool refuse = false;            // answer "0" to every request
    // The length text sent; default: the data's length in decimal.
    std::optional<std::string> lengthText;
    bool padLengthText = true;      // pad the length text with NUL to 10 bytes
    int pauseAfterLengthMs = 0;
    size_t chunkSize = 1460;        // bytes per send
    int chunkDelayMs = 0;           // pause between sends (a slow transfer)
    std::optional<size_t> stopAfter;  // close after this many data bytes (short)
    size_t extraBytes = 0;          // send this many bytes more than announced (long)
    bool silent = false;            // read the request, never answer, keep the connection
    bool closeBeforeReply = false;  // read the request, close without answering
    std::optional<size_t> stallAfter;  // after this many data bytes send nothing more, keep the connection
    size_t lengthSplitAt = 0;       // send the length text as two pieces, the first this long
    int lengthSplitPauseMs = 100;   // between the two pieces
};

struct FileRequestLog {
    char request = 0;         // '2' named file, '3' snapshot
    std::string path;         // named file: the 100-byte field up to its first NUL
    std::vector<uint8_t> pathField;
    char reply = 0;           // '1' go ahead, '0' refused
    char clientByte = 0;      // what the client sent after the go-ahead ('1', '2', '0'), 0 if nothing
    size_t bytesSent = 0;
    bool completed = false;   // every announced byte was sent
    bool ended = false;       // the camera is done with the connection
};

// The 256-byte discovery acknowledge a camera with this configuration sends
// (request id echoed in bytes 6-7).
std::vector<uint8_t> BuildDiscoveryAck(const CameraConfig& config, uint16_t requestId);

class SimCamera {
public:
    explicit SimCamera(CameraConfig config = {});
    ~SimCamera();
    SimCamera(const SimCamera&) = delete;
    SimCamera& operator=(const SimCamera&) = delete;

    // Opens every socket and starts the threads. False (with error() set)
    // when an address or port cannot be bound; nothing is left running then.
    bool Start();
    // Stops every thread, joins them and closes every socket. Idempotent.
    void Stop();
    bool running() const;
    std::string error() const;
    const CameraConfig& config() const { return m_config; }

    // Bytes of the 256-byte discovery acknowledge this camera sends.
    std::vector<uint8_t> DiscoveryAck(uint16_t requestId = 0) const;

    // GVCP.
    void SetGvcpBehaviour(uint16_t command, GvcpBehaviour behaviour);
    void SetParameter(uint8_t id, uint32_t value, uint8_t channel = 0);
    std::optional<uint32_t> Parameter(uint8_t id, uint8_t channel = 0) const;
    // Register by its big-endian wire address (bytes 8-11 of a READREG).
    void SetRegister(uint32_t address, uint32_t value);
    // The 19 words of the parameter block (bytes 8-83 of the READMEM answer,
    // sent as given).
    void SetParamBlock(const std::array<uint32_t, 19>& wordsAsSent);
    void SetParamBlockBytes(std::vector<uint8_t> bytes8to83);
    // Total size of the READMEM answer (84 normally; fewer or more to test).
    void SetParamBlockReplySize(size_t size);
    std::vector<GvcpPacketLog> GvcpLog() const;
    void ClearGvcpLog();
    // Waits until a packet with the command has been logged.
    bool WaitForGvcp(uint16_t command, int timeoutMs, size_t count = 1) const;
    bool fileReceiveEnabled() const;
    // Address the announcements go to: the sender of the last
    // file-reception switch, unless set.
    std::string announceTarget() const;
    void SetAnnounceTarget(const std::string& ip);
    uint32_t snapshotsTaken() const;

    // RTSP / RTP.
    void SetStreamOptions(StreamOptions options);
    void SetFrameProvider(FrameProvider provider);
    void SetFrameRate(double fps);           // 0.1 .. 1000 frames a second; NaN is 0.1
    void SetFrameSize(int width, int height);
    void SetStopSending(bool stop);           // playing sessions send nothing
    void SetRtspSilent(bool silent);          // requests are read, never answered
    void SetRtspStatus(const std::string& method, int status);  // e.g. DESCRIBE -> 404
    void CloseRtspConnections();              // drop every RTSP connection now
    // Close the connection, unanswered, when this method arrives ("" = never).
    void SetRtspCloseOn(const std::string& method);
    std::vector<RtspRequestLog> RtspLog() const;
    std::vector<StreamParameter> StreamParameters() const;
    bool WaitForRtsp(const std::string& method, int timeoutMs, size_t count = 1) const;
    bool playing() const;
    uint32_t framesSent() const;
    uint64_t packetsSent() const;
    uint32_t rtcpReportsSent() const;
    // Waits until at least count frames have been sent.
    bool WaitForFrames(uint32_t count, int timeoutMs) const;
    // The JPEG frame n carries on the given channel.
    std::vector<uint8_t> FrameJpeg(uint32_t frame, uint8_t channel = 0) const;

    // Files.
    void AddFile(const std::string& remotePath, std::vector<uint8_t> data);
    void SetFileServeOptions(FileServeOptions options);
    // Overrides what a snapshot serves ('1' JPEG / '2' BMP); default: the
    // pattern picture of the frame current when the snapshot was taken.
    void SetSnapshot(std::vector<uint8_t> jpeg, std::vector<uint8_t> bmp);
    std::vector<uint8_t> SnapshotJpeg() const;
    std::vector<uint8_t> SnapshotBmp() const;
    std::vector<FileRequestLog> FileLog() const;
    bool WaitForFileRequests(size_t count, int timeoutMs) const;
    // Sends the announcement 0x17, seq, path to the target's port 3456,
    // repeated every repeatMs until the acknowledgement 0x17 seq comes back
    // or timeoutMs pass. True when acknowledged.
    bool AnnounceFile(const std::string& remotePath, uint8_t seq, int timeoutMs = 3000,
                      int repeatMs = 200);
    // Sends one raw datagram to the announcement target (no repeat).
    bool SendRawAnnouncement(const std::vector<uint8_t>& datagram);
    size_t announcementsSent() const;
    // Every datagram that came back while AnnounceFile waited, in order.
    std::vector<std::vector<uint8_t>> AnnouncementReplies() const;

    struct Impl;

private:
    CameraConfig m_config;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tarvex::camsim
