// Internal state shared by the simulated camera's servers.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "camsim/Net.h"
#include "camsim/Wire.h"
#include "camsim/SimCamera.h"

namespace tarvex::camsim {

struct SimCamera::Impl {
    explicit Impl(const CameraConfig& c) : cfg(c) {}

    const CameraConfig& cfg;
    in_addr addr{};
    std::atomic<bool> stop{false};
    bool started = false;
    std::string error;

    mutable std::mutex mu;               // guards every field below unless atomic
    mutable std::condition_variable cv;  // signalled on every log entry or count change

    // Worker threads (connection handlers) and the sockets they serve, so
    // that Stop() can shut them down and join them.
    std::list<std::thread> workers;
    std::set<int> liveFds;
    void Spawn(std::function<void()> fn);
    void RegisterFd(int fd);
    void UnregisterFd(int fd);
    void Notify() { std::lock_guard lk(mu); cv.notify_all(); }

    // --- GVCP ---
    UniqueFd gvcpFd;
    std::thread gvcpThread;
    std::map<uint16_t, GvcpBehaviour> behaviours;
    std::map<uint16_t, int> ignored;
    std::map<uint16_t, uint32_t> params;   // key: channel << 8 | id
    std::map<uint32_t, uint32_t> registers;
    std::vector<uint8_t> paramBlock;        // bytes 8.. of the block answer
    size_t paramBlockReplySize = kParamBlockReplySize;
    std::vector<GvcpPacketLog> gvcpLog;
    bool fileReceive = false;
    std::string announceTarget;
    bool announceTargetFixed = false;
    uint32_t snapshots = 0;
    std::vector<uint8_t> snapJpeg, snapBmp;   // taken at the last trigger
    bool snapOverride = false;
    void GvcpLoop();
    void HandleGvcp(const uint8_t* pkt, size_t n, const sockaddr_in& from);
    void LogGvcp(const uint8_t* pkt, size_t n, const sockaddr_in& from);
    void TakeSnapshot(uint8_t channel);
    std::vector<uint8_t> Snapshot(bool bmp);  // what a snapshot request serves

    // --- RTSP / RTP ---
    std::vector<std::pair<uint16_t, uint8_t>> rtspPorts;  // port, channel
    std::vector<UniqueFd> rtspListen;
    std::vector<std::thread> rtspAccept;
    StreamOptions streamOptions;
    FrameProvider frameProvider;
    double frameRate = 25;
    int width = 640, height = 360;
    std::atomic<bool> stopSending{false};
    std::atomic<bool> rtspSilent{false};
    std::map<std::string, int> statusOverride;
    std::string closeOn;
    std::vector<RtspRequestLog> rtspLog;
    std::vector<StreamParameter> streamParams;
    std::atomic<int> playingSessions{0};
    std::atomic<uint32_t> framesSent{0};
    std::atomic<uint64_t> packetsSent{0};
    std::atomic<uint32_t> rtcpSent{0};
    std::atomic<uint32_t> nextFrame{0};
    void AcceptLoop(int listenFd, uint16_t port, uint8_t channel);
    void RtspConnection(UniqueFd fd, uint16_t port, uint8_t channel, sockaddr_in peer);
    std::vector<uint8_t> MakeFrame(uint32_t frame, uint8_t channel) const;

    // --- Files ---
    UniqueFd fileListen;
    std::thread fileAccept;
    std::map<std::string, std::vector<uint8_t>> files;
    FileServeOptions fileOptions;
    std::vector<FileRequestLog> fileLog;
    UniqueFd announceFd;
    size_t announcements = 0;
    std::vector<std::vector<uint8_t>> announceReplies;  // what came back, in order
    void FileAcceptLoop();
    void FileConnection(UniqueFd fd);
};

} // namespace tarvex::camsim
