/*
 * Starts and stops the simulated camera's sockets and threads, and gives a test the calls to steer
 * and watch it meanwhile. Most setters and getters share state with the server threads under
 * Impl::mu, while a few flags and counters are used without it. The Wait calls sleep on the
 * condition variable until a log or counter has reached the wanted number. Start binds the sockets
 * before it starts a thread; Stop ends the accepting threads before the workers they feed.
 * Pictures for streams and snapshots are drawn from one pattern, encoded with the lock released.
 */
#include "camsim/SimCamera.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "camsim/CameraState.h"

namespace tarvex::camsim {

namespace {

constexpr int kGvcpReceiveBufferBytes = 4 << 20;

// The sender waits 1 / rate between frames: a rate of 0, below 0 or NaN
// would make it send without pause.
double UsableFrameRate(double fps)
{
    // NaN fails the comparison and so gets 0.1 as well, which is one frame in 10 s. A rate of 5000
    // becomes 1000.
    return fps >= 0.1 ? std::min(fps, 1000.0) : 0.1;
}

// The picture of one frame: the model name over the address (and the
// sub-camera's channel in a box), so that every camera's pictures differ.
BgrImage CameraPicture(const CameraConfig& cfg, int width, int height, PatternCode code)
{
    std::string label = cfg.modelName + "\n" + cfg.address;
    // A camera without sub-cameras leaves the channel out of the label, though the pattern code
    // still carries it.
    if (!cfg.subCameras.empty())
        label += " CH" + std::to_string(code.stream);
    return MakePatternImage(width, height, code, label);
}

} // namespace

// A packet too short to hold the word gives 0, which cannot be told from a real 0; check the size
// of bytes where that matters.
uint32_t GvcpPacketLog::address() const { return bytes.size() >= 12 ? GetBe32(bytes.data() + 8) : 0; }
uint32_t GvcpPacketLog::value() const { return bytes.size() >= 16 ? GetBe32(bytes.data() + 12) : 0; }

void SimCamera::Impl::Spawn(std::function<void()> fn)
{
    // The accepting threads add workers while others may be using the list; Stop takes the whole
    // list under the same lock.
    std::lock_guard lk(mu);
    workers.emplace_back(std::move(fn));
}

void SimCamera::Impl::RegisterFd(int fd)
{
    std::lock_guard lk(mu);
    liveFds.insert(fd);
    // Stop sets the flag first and goes through liveFds under mu afterwards. A socket entered
    // before that pass is shut down there, a later one here, so none is left blocking its worker.
    if (stop)
        ::shutdown(fd, SHUT_RDWR);
}

// Call this before closing fd. The system may give the number to a new socket, and a shutdown
// meant for the old one would then hit it.
void SimCamera::Impl::UnregisterFd(int fd)
{
    std::lock_guard lk(mu);
    liveFds.erase(fd);
}

// Impl is built from m_config, not from config, which has been moved from by then.
SimCamera::SimCamera(CameraConfig config) : m_config(std::move(config)), m_impl(std::make_unique<Impl>(m_config))
{
    m_impl->frameRate = UsableFrameRate(m_config.frameRate);
    m_impl->width = m_config.width;
    m_impl->height = m_config.height;
    m_impl->paramBlock.resize(kParamBlockWords * 4);
    // Each word differs, so a reader that picks the wrong offset gets a value that shows it: word
    // 3 is 0x103, stored big-endian in bytes 12 to 15.
    for (size_t k = 0; k < kParamBlockWords; ++k)
        PutBe32(m_impl->paramBlock.data() + 4 * k, uint32_t(0x100 + k));
}

SimCamera::~SimCamera() { Stop(); }

bool SimCamera::Start()
{
    Impl& s = *m_impl;
    // A second Start changes nothing and reports success.
    if (s.started)
        return true;
    s.stop = false;
    auto fail = [&](const std::string& what) {
        // The text is made before Stop runs, because the calls in there may change errno. For the
        // same reason nothing may come between a failed call and fail.
        s.error = what + ": " + std::strerror(errno);
        Stop();
        return false;
    };
    // Fails before started is set, when there is nothing to undo yet.
    if (!ParseIpv4(m_config.address, s.addr)) {
        s.error = "bad address " + m_config.address;
        return false;
    }
    // Set before the first bind: Stop returns at once when this is false, and fail needs it to
    // close what was already opened.
    s.started = true;

    if (m_config.enableGvcp) {
        in_addr any{};
        any.s_addr = htonl(INADDR_ANY);
        s.gvcpFd = BindUdp(m_config.gvcpBindAny ? any : s.addr, m_config.gvcpPort, true);
        if (!s.gvcpFd)
            return fail("GVCP bind " + m_config.address);
        // Setters send without waiting for an acknowledge: a host that sets
        // hundreds of values in a burst must not lose any while this
        // camera's thread waits for a core on a busy machine.
        EnlargeReceiveBuffer(s.gvcpFd.get(), kGvcpReceiveBufferBytes);
    }
    if (m_config.enableRtsp) {
        if (m_config.subCameras.empty()) {
            s.rtspPorts.push_back({m_config.rtspPort, 0});
        } else {
            for (const SubCamera& sub : m_config.subCameras) {
                // Each sub-camera has its own port, the base port plus its channel: base 8554 and
                // channel 2 give 8556.
                const uint16_t port = uint16_t(m_config.rtspPort + sub.channel);
                // Sub-cameras that come to the same port share one listener, and the first one's
                // channel counts.
                if (std::none_of(s.rtspPorts.begin(), s.rtspPorts.end(), [&](auto& p) { return p.first == port; }))
                    s.rtspPorts.push_back({port, uint8_t(sub.channel)});
            }
        }
        // rtspListen is filled in the order of rtspPorts; the thread loop below pairs the two by
        // index.
        for (auto& [port, channel] : s.rtspPorts) {
            UniqueFd fd = ListenTcp(s.addr, port);
            if (!fd)
                return fail("RTSP listen " + m_config.address + ":" + std::to_string(port));
            s.rtspListen.push_back(std::move(fd));
        }
    }
    if (m_config.enableFiles) {
        s.fileListen = ListenTcp(s.addr, m_config.filePort);
        if (!s.fileListen)
            return fail("file server listen " + m_config.address);
        // Port 0 lets the system pick a free one.
        s.announceFd = BindUdp(s.addr, 0);
        if (!s.announceFd)
            return fail("announcement socket " + m_config.address);
    }

    // Threads start only now that every socket is bound, so a failure above never has a running
    // thread to end.
    if (s.gvcpFd)
        s.gvcpThread = std::thread([&s] { s.GvcpLoop(); });
    for (size_t i = 0; i < s.rtspListen.size(); ++i) {
        const int fd = s.rtspListen[i].get();
        // A copy of the pair, and the lambda copies again by value, since the loop variables are
        // gone while the thread runs. It gets only the descriptor's number; rtspListen keeps the
        // ownership.
        const auto [port, channel] = s.rtspPorts[i];
        s.rtspAccept.emplace_back([&s, fd, port = port, channel = channel] { s.AcceptLoop(fd, port, channel); });
    }
    if (s.fileListen)
        s.fileAccept = std::thread([&s] { s.FileAcceptLoop(); });
    return true;
}

void SimCamera::Stop()
{
    Impl& s = *m_impl;
    if (!s.started)
        return;
    // First of all, since the joins below wait for loops that end on this flag.
    s.stop = true;
    if (s.gvcpThread.joinable())
        s.gvcpThread.join();
    for (auto& t : s.rtspAccept)
        t.join();
    if (s.fileAccept.joinable())
        s.fileAccept.join();
    // No new worker can appear now; wake the ones still blocked in I/O.
    std::list<std::thread> workers;
    {
        // The list is swapped out under the lock and joined without it: a worker takes mu to log
        // and to unregister its socket, so joining with mu held would never end.
        std::lock_guard lk(s.mu);
        for (int fd : s.liveFds)
            ::shutdown(fd, SHUT_RDWR);
        workers.swap(s.workers);
    }
    for (auto& t : workers)
        t.join();
    // The sockets go only after every thread has ended, because the threads use their plain
    // numbers. Emptying the lists lets a later Start fill them anew. Logs and counters are kept
    // and stay readable.
    s.rtspAccept.clear();
    s.rtspListen.clear();
    s.rtspPorts.clear();
    s.gvcpFd.reset();
    s.fileListen.reset();
    s.announceFd.reset();
    s.started = false;
}

bool SimCamera::running() const { return m_impl->started; }
std::string SimCamera::error() const { return m_impl->error; }

// ---------------------------------------------------------------- GVCP setters

void SimCamera::SetGvcpBehaviour(uint16_t command, GvcpBehaviour behaviour)
{
    std::lock_guard lk(m_impl->mu);
    m_impl->behaviours[command] = behaviour;
    // The count starts over, so the new behaviour is not affected by packets ignored under the old
    // one.
    m_impl->ignored[command] = 0;
}

void SimCamera::SetParameter(uint8_t id, uint32_t value, uint8_t channel)
{
    std::lock_guard lk(m_impl->mu);
    // Channel in the high byte, id in the low one: channel 1 with id 0x20 is stored under 0x0120.
    m_impl->params[uint16_t(channel << 8 | id)] = value;
}

std::optional<uint32_t> SimCamera::Parameter(uint8_t id, uint8_t channel) const
{
    std::lock_guard lk(m_impl->mu);
    auto it = m_impl->params.find(uint16_t(channel << 8 | id));
    // A parameter never set gives nullopt, which keeps it apart from one set to 0.
    if (it == m_impl->params.end())
        return std::nullopt;
    return it->second;
}

void SimCamera::SetRegister(uint32_t address, uint32_t value)
{
    std::lock_guard lk(m_impl->mu);
    m_impl->registers[address] = value;
}

void SimCamera::SetParamBlock(const std::array<uint32_t, 19>& words)
{
    std::vector<uint8_t> bytes(words.size() * 4);
    for (size_t k = 0; k < words.size(); ++k)
        std::memcpy(bytes.data() + 4 * k, &words[k], 4);
    SetParamBlockBytes(std::move(bytes));
}

void SimCamera::SetParamBlockBytes(std::vector<uint8_t> bytes)
{
    std::lock_guard lk(m_impl->mu);
    m_impl->paramBlock = std::move(bytes);
}

void SimCamera::SetParamBlockReplySize(size_t size)
{
    std::lock_guard lk(m_impl->mu);
    // The reply can be cut down to its bare header but no further.
    m_impl->paramBlockReplySize = std::clamp<size_t>(size, kAckHeaderSize, 1400);
}

std::vector<GvcpPacketLog> SimCamera::GvcpLog() const
{
    std::lock_guard lk(m_impl->mu);
    // Returns a copy, so the caller can look through it while the camera goes on logging.
    return m_impl->gvcpLog;
}

void SimCamera::ClearGvcpLog()
{
    std::lock_guard lk(m_impl->mu);
    m_impl->gvcpLog.clear();
}

namespace {
// Checks pred before the first wait, so a condition already met returns at once; on a timeout the
// result is pred's last answer. pred runs with mu held and must not call anything that locks it.
template <class Pred>
bool WaitUntil(const SimCamera::Impl& s, int timeoutMs, Pred pred)
{
    std::unique_lock lk(s.mu);
    return s.cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), pred);
}
} // namespace

bool SimCamera::WaitForGvcp(uint16_t command, int timeoutMs, size_t count) const
{
    // Counts the whole log, including packets from before the call; ClearGvcpLog starts the count
    // over.
    return WaitUntil(*m_impl, timeoutMs, [&] {
        return size_t(std::count_if(m_impl->gvcpLog.begin(), m_impl->gvcpLog.end(),
                                    [&](const GvcpPacketLog& p) { return p.command() == command; })) >= count;
    });
}

bool SimCamera::fileReceiveEnabled() const
{
    std::lock_guard lk(m_impl->mu);
    return m_impl->fileReceive;
}

std::string SimCamera::announceTarget() const
{
    std::lock_guard lk(m_impl->mu);
    return m_impl->announceTarget;
}

void SimCamera::SetAnnounceTarget(const std::string& ip)
{
    std::lock_guard lk(m_impl->mu);
    m_impl->announceTarget = ip;
    // An empty ip clears the target and also lifts the mark that it was set by hand.
    m_impl->announceTargetFixed = !ip.empty();
}

uint32_t SimCamera::snapshotsTaken() const
{
    std::lock_guard lk(m_impl->mu);
    return m_impl->snapshots;
}

// ---------------------------------------------------------------- RTSP setters

void SimCamera::SetStreamOptions(StreamOptions options)
{
    std::lock_guard lk(m_impl->mu);
    // RtpSender::Run copies the options before each frame, so playing sessions follow with their
    // next one; the loss seed counts only from the next PLAY.
    m_impl->streamOptions = std::move(options);
}

void SimCamera::SetFrameProvider(FrameProvider provider)
{
    std::lock_guard lk(m_impl->mu);
    m_impl->frameProvider = std::move(provider);
}

void SimCamera::SetFrameRate(double fps)
{
    std::lock_guard lk(m_impl->mu);
    m_impl->frameRate = UsableFrameRate(fps);
}

void SimCamera::SetFrameSize(int width, int height)
{
    std::lock_guard lk(m_impl->mu);
    // The lower bounds are those of the test pattern, which has to fit into the picture.
    m_impl->width = std::clamp(width, kPatternMinWidth, 8192);
    m_impl->height = std::clamp(height, kPatternMinHeight, 8192);
}

// Only the frames stop: the session keeps playing, and RTCP reports go on if they are enabled.
void SimCamera::SetStopSending(bool stop) { m_impl->stopSending = stop; }
void SimCamera::SetRtspSilent(bool silent) { m_impl->rtspSilent = silent; }

void SimCamera::SetRtspStatus(const std::string& method, int status)
{
    std::lock_guard lk(m_impl->mu);
    // Both values lift the fault. An entry of 200 would mean the same to Dispatch, so none is
    // kept.
    if (status == 0 || status == 200)
        m_impl->statusOverride.erase(method);
    else
        m_impl->statusOverride[method] = status;
}

void SimCamera::CloseRtspConnections()
{
    // RTSP connections are the registered stream sockets of RTSP workers;
    // file transfers register theirs too, so mark which is which.
    std::lock_guard lk(m_impl->mu);
    for (int fd : m_impl->liveFds) {
        int type = 0;
        socklen_t len = sizeof type;
        sockaddr_in local{};
        socklen_t llen = sizeof local;
        // What remains are stream sockets whose local port is not the file server's. They are shut
        // down, not closed, since each worker owns its descriptor: its recv returns, and the
        // worker cleans up.
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) == 0 &&
            ntohs(local.sin_port) != m_config.filePort)
            ::shutdown(fd, SHUT_RDWR);
    }
}

void SimCamera::SetRtspCloseOn(const std::string& method)
{
    std::lock_guard lk(m_impl->mu);
    // An empty method switches this off.
    m_impl->closeOn = method;
}

std::vector<RtspRequestLog> SimCamera::RtspLog() const
{
    std::lock_guard lk(m_impl->mu);
    return m_impl->rtspLog;
}

std::vector<StreamParameter> SimCamera::StreamParameters() const
{
    std::lock_guard lk(m_impl->mu);
    return m_impl->streamParams;
}

bool SimCamera::WaitForRtsp(const std::string& method, int timeoutMs, size_t count) const
{
    // Serve logs a request after carrying it out, so when this returns true the streams it started
    // or stopped have already changed. Earlier requests count as well.
    return WaitUntil(*m_impl, timeoutMs, [&] {
        return size_t(std::count_if(m_impl->rtspLog.begin(), m_impl->rtspLog.end(),
                                    [&](const RtspRequestLog& r) { return r.method == method; })) >= count;
    });
}

// Counts the sender loops now running, so this turns false once the last one has left Run.
bool SimCamera::playing() const { return m_impl->playingSessions > 0; }
uint32_t SimCamera::framesSent() const { return m_impl->framesSent; }
uint64_t SimCamera::packetsSent() const { return m_impl->packetsSent; }
uint32_t SimCamera::rtcpReportsSent() const { return m_impl->rtcpSent; }

bool SimCamera::WaitForFrames(uint32_t count, int timeoutMs) const
{
    // framesSent is a total over all sessions and is not reset by Stop or a new PLAY; to wait for
    // more frames, add to the current count.
    return WaitUntil(*m_impl, timeoutMs, [&] { return m_impl->framesSent >= count; });
}

std::vector<uint8_t> SimCamera::FrameJpeg(uint32_t frame, uint8_t channel) const
{
    // Uses the same function as the sender, so a test can compare a received frame with this one,
    // as long as size and provider have not changed.
    return m_impl->MakeFrame(frame, channel);
}

std::vector<uint8_t> SimCamera::Impl::MakeFrame(uint32_t frame, uint8_t channel) const
{
    FrameProvider provider;
    int w, h;
    {
        std::lock_guard lk(mu);
        // Copied out and called without the lock, so that a provider may use the camera's own
        // setters, which take mu.
        provider = frameProvider;
        w = width;
        h = height;
    }
    if (provider)
        return provider(frame, channel);
    // The pattern carries 16 bits of the number: frame 65536 is drawn as 0.
    return EncodeJpeg(CameraPicture(cfg, w, h, {uint16_t(frame), channel}), cfg.jpegQuality);
}

// ---------------------------------------------------------------- file setters

void SimCamera::AddFile(const std::string& remotePath, std::vector<uint8_t> data)
{
    std::lock_guard lk(m_impl->mu);
    // A path added twice keeps the newer data.
    m_impl->files[remotePath] = std::move(data);
}

void SimCamera::SetFileServeOptions(FileServeOptions options)
{
    std::lock_guard lk(m_impl->mu);
    m_impl->fileOptions = std::move(options);
}

void SimCamera::SetSnapshot(std::vector<uint8_t> jpeg, std::vector<uint8_t> bmp)
{
    std::lock_guard lk(m_impl->mu);
    m_impl->snapJpeg = std::move(jpeg);
    m_impl->snapBmp = std::move(bmp);
    // From now on TakeSnapshot leaves the pair alone, so later triggers do not replace it.
    m_impl->snapOverride = true;
}

std::vector<uint8_t> SimCamera::SnapshotJpeg() const { return m_impl->Snapshot(false); }
std::vector<uint8_t> SimCamera::SnapshotBmp() const { return m_impl->Snapshot(true); }

std::vector<uint8_t> SimCamera::Impl::Snapshot(bool bmp)
{
    bool taken;
    {
        std::lock_guard lk(mu);
        // With an override the images count as taken even when the given JPEG is empty.
        taken = snapOverride || !snapJpeg.empty();
    }
    // Outside the lock, since TakeSnapshot takes it itself.
    if (!taken)
        TakeSnapshot(0);  // no trigger came: the current frame
    std::lock_guard lk(mu);
    return bmp ? snapBmp : snapJpeg;
}

void SimCamera::Impl::TakeSnapshot(uint8_t channel)
{
    int w, h;
    {
        std::lock_guard lk(mu);
        if (snapOverride)
            return;
        w = width;
        h = height;
    }
    // Reads the number the next streamed frame will get without using it up. Both files are made
    // from this one image, so they show the same picture.
    const BgrImage image = CameraPicture(cfg, w, h, {uint16_t(nextFrame.load()), channel});
    std::vector<uint8_t> jpeg = EncodeJpeg(image, cfg.jpegQuality);
    std::vector<uint8_t> bmp = EncodeBmp(image);
    std::lock_guard lk(mu);
    snapJpeg = std::move(jpeg);
    snapBmp = std::move(bmp);
}

std::vector<FileRequestLog> SimCamera::FileLog() const
{
    std::lock_guard lk(m_impl->mu);
    return m_impl->fileLog;
}

bool SimCamera::WaitForFileRequests(size_t count, int timeoutMs) const
{
    return WaitUntil(*m_impl, timeoutMs, [&] {
        // Requests still being served do not count, so the entries counted are complete.
        return std::count_if(m_impl->fileLog.begin(), m_impl->fileLog.end(),
                             [](const FileRequestLog& f) { return f.ended; }) >=
               std::ptrdiff_t(count);
    });
}

size_t SimCamera::announcementsSent() const
{
    std::lock_guard lk(m_impl->mu);
    return m_impl->announcements;
}

std::vector<std::vector<uint8_t>> SimCamera::AnnouncementReplies() const
{
    std::lock_guard lk(m_impl->mu);
    return m_impl->announceReplies;
}

} // namespace tarvex::camsim
