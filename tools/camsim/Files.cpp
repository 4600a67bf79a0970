// The camera's file server (TCP 12345) and its file announcements (UDP 3456).
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "camsim/CameraState.h"

namespace tarvex::camsim {
namespace {

// Reads exactly size bytes unless the peer closes or the camera stops.
size_t RecvExact(const std::atomic<bool>& stop, int fd, uint8_t* out, size_t size, int timeoutMs)
{
    // Only empty 50 ms polls use up the timeout, so 5000 ms means 100 idle polls in total. A
    // result below size stands for timeout, stop, close or error alike.
    size_t got = 0;
    int waited = 0;
    while (got < size && !stop && waited < timeoutMs) {
        if (!WaitReadable(fd, 50)) {
            waited += 50;
            continue;
        }
        const ssize_t n = ::recv(fd, out + got, size - got, 0);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    return got;
}

// Sleeps in slices of at most 10 ms so that a stop cuts the wait short. For 25 ms the slices are
// 10, 10 and 5.
void Pause(const std::atomic<bool>& stop, int ms)
{
    for (int waited = 0; waited < ms && !stop; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, ms - waited)));
}

// Keeps the connection open, reading and dropping whatever comes, until the
// client closes it or the camera stops.
void HoldUntilClientCloses(const std::atomic<bool>& stop, int fd)
{
    uint8_t drop[256];
    while (!stop) {
        if (!WaitReadable(fd, 50))
            continue;
        if (::recv(fd, drop, sizeof drop, 0) <= 0)
            return;
    }
}

constexpr int kClientWaitMs = 5000;
// After its go-ahead the camera waits longer: the client may be queued
// behind another download before it creates its file.
constexpr int kClientReadyWaitMs = 30000;

// One connection: its socket, the options it was served with and its entry
// in the camera's log.
struct FileServe {
    SimCamera::Impl& cam;
    int fd;
    FileServeOptions opts;
    size_t logIndex;

    template <class Fn> void Update(Fn fn)
    {
        std::lock_guard lk(cam.mu);
        fn(cam.fileLog[logIndex]);
        cam.cv.notify_all();
    }
};

// What a request asks for: whether the camera has it, and a file's bytes.
struct FileLookup {
    bool found = false;
    std::vector<uint8_t> data;
};

// '2': the path field, then the file under that path.
FileLookup LookUpFile(FileServe& s)
{
    std::vector<uint8_t> field(kFilePathField, 0);
    const size_t got = RecvExact(s.cam.stop, s.fd, field.data(), field.size(), kClientWaitMs);
    field.resize(got);
    const std::string path(reinterpret_cast<const char*>(field.data()),
                           strnlen(reinterpret_cast<const char*>(field.data()), field.size()));
    s.Update([&](FileRequestLog& l) { l.path = path; l.pathField = field; });
    FileLookup found;
    if (got == kFilePathField) {
        std::lock_guard lk(s.cam.mu);
        auto it = s.cam.files.find(path);
        if (it != s.cam.files.end())
            found = {true, it->second};
    }
    return found;
}

// '3': always there; which picture depends on the format byte.
FileLookup LookUpSnapshot(FileServe&)
{
    return {true, {}};
}

// What a found request sends for the client's go-ahead byte: the bytes, or
// nothing when the byte asks for nothing.
bool FileContent(FileServe&, uint8_t clientByte, std::vector<uint8_t>&)
{
    return clientByte == '1';
}

bool SnapshotContent(FileServe& s, uint8_t clientByte, std::vector<uint8_t>& data)
{
    if (clientByte != '1' && clientByte != '2')
        return false;
    data = s.cam.Snapshot(clientByte == '2');
    return true;
}

struct FileRequestKind {
    FileLookup (*lookUp)(FileServe&);
    bool (*content)(FileServe&, uint8_t clientByte, std::vector<uint8_t>& data);
};

const std::map<char, FileRequestKind> kFileRequests = {
    {'2', {LookUpFile, FileContent}},
    {'3', {LookUpSnapshot, SnapshotContent}},
};

// The length text, then the bytes, shaped as the options ask.
void SendContent(FileServe& s, std::vector<uint8_t>& data)
{
    const FileServeOptions& opts = s.opts;
    const std::atomic<bool>& stop = s.cam.stop;
    std::string text = opts.lengthText ? *opts.lengthText : std::to_string(data.size());
    if (opts.padLengthText && text.size() < 10)
        text.resize(10, '\0');
    const size_t split = std::min(opts.lengthSplitAt, text.size());
    bool ok = SendAll(s.fd, text.data(), split);
    if (split > 0)
        Pause(stop, opts.lengthSplitPauseMs);
    ok = ok && SendAll(s.fd, text.data() + split, text.size() - split);
    Pause(stop, opts.pauseAfterLengthMs);
    if (opts.extraBytes > 0)
        data.resize(data.size() + opts.extraBytes, 0x5A);
    size_t total = data.size();
    if (opts.stopAfter)
        total = std::min(total, *opts.stopAfter);
    if (opts.stallAfter)
        total = std::min(total, *opts.stallAfter);
    size_t sent = 0;
    const size_t chunk = std::max<size_t>(opts.chunkSize, 1);
    while (ok && sent < total && !stop) {
        const size_t n = std::min(chunk, total - sent);
        ok = SendAll(s.fd, data.data() + sent, n);
        if (ok)
            sent += n;
        s.Update([&](FileRequestLog& l) { l.bytesSent = sent; });
        if (opts.chunkDelayMs > 0 && sent < total)
            Pause(stop, opts.chunkDelayMs);
    }
    s.Update([&](FileRequestLog& l) { l.completed = ok && sent == total; });
    if (opts.stallAfter)
        HoldUntilClientCloses(stop, s.fd);
}

// Lets the client read everything before the connection goes.
void DrainBeforeClose(const std::atomic<bool>& stop, int fd)
{
    ::shutdown(fd, SHUT_WR);
    uint8_t drain[256];
    for (int i = 0; i < 20 && !stop && WaitReadable(fd, 50); ++i)
        if (::recv(fd, drain, sizeof drain, 0) <= 0)
            break;
}

// Reads the request byte and looks up what it asks for.
const FileRequestKind* ReadRequest(FileServe& s, FileLookup& lookup)
{
    uint8_t request = 0;
    if (RecvExact(s.cam.stop, s.fd, &request, 1, kClientWaitMs) != 1)
        return nullptr;
    s.Update([&](FileRequestLog& l) { l.request = char(request); });
    const auto it = kFileRequests.find(char(request));
    if (it == kFileRequests.end())
        return nullptr;
    lookup = it->second.lookUp(s);
    return &it->second;
}

// Answers a known request and, on the client's go-ahead, sends its bytes.
void AnswerRequest(FileServe& s, const FileRequestKind& kind, FileLookup& lookup)
{
    const char reply = lookup.found && !s.opts.refuse ? '1' : '0';
    SendAll(s.fd, &reply, 1);
    s.Update([&](FileRequestLog& l) { l.reply = reply; });
    uint8_t clientByte = 0;
    if (reply != '1' || RecvExact(s.cam.stop, s.fd, &clientByte, 1, kClientReadyWaitMs) != 1)
        return;
    s.Update([&](FileRequestLog& l) { l.clientByte = char(clientByte); });
    if (kind.content(s, clientByte, lookup.data))
        SendContent(s, lookup.data);
}

} // namespace

void SimCamera::Impl::FileAcceptLoop()
{
    while (!stop) {
        if (!WaitReadable(fileListen.get(), 50))
            continue;
        const int fd = ::accept4(fileListen.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // The socket is registered before its worker starts, so a stop can find it even if the
        // thread has not run yet. The lambda carries a plain int because std::function needs a
        // copyable callable; the worker's UniqueFd takes ownership.
        RegisterFd(fd);
        Spawn([this, fd] { FileConnection(UniqueFd(fd)); });
    }
}

void SimCamera::Impl::FileConnection(UniqueFd fd)
{
    FileServe s{*this, fd.get(), {}, 0};
    {
        std::lock_guard lk(mu);
        s.opts = fileOptions;
        s.logIndex = fileLog.size();
        fileLog.emplace_back();
    }
    FileLookup lookup;
    const FileRequestKind* kind = ReadRequest(s, lookup);
    if (s.opts.silent)
        HoldUntilClientCloses(stop, fd.get());
    if (!s.opts.silent && !s.opts.closeBeforeReply) {
        if (kind != nullptr)
            AnswerRequest(s, *kind, lookup);
        DrainBeforeClose(stop, fd.get());
    }
    // A request shows as ended only once its connection is closed.
    UnregisterFd(fd.get());
    fd.reset();
    s.Update([](FileRequestLog& l) { l.ended = true; });
}

bool SimCamera::SendRawAnnouncement(const std::vector<uint8_t>& datagram)
{
    Impl& s = *m_impl;
    in_addr target{};
    {
        std::lock_guard lk(s.mu);
        if (!s.announceFd || !ParseIpv4(s.announceTarget, target))
            return false;
        ++s.announcements;
    }
    const sockaddr_in to = MakeSockAddr(target, m_config.notifyPort);
    return ::sendto(s.announceFd.get(), datagram.data(), datagram.size(), 0,
                    reinterpret_cast<const sockaddr*>(&to), sizeof to) == ssize_t(datagram.size());
}

// Sends tag, sequence number, path and a zero byte, and repeats them until a reply carries the
// same tag and number. With a timeout of 1000 ms and a repeat of 300 ms, unanswered sends go out
// at about 0, 300, 600 and 900 ms.
bool SimCamera::AnnounceFile(const std::string& remotePath, uint8_t seq, int timeoutMs, int repeatMs)
{
    Impl& s = *m_impl;
    std::vector<uint8_t> datagram{kNotifyTag, seq};
    datagram.insert(datagram.end(), remotePath.begin(), remotePath.end());
    datagram.push_back(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline && !s.stop) {
        if (!SendRawAnnouncement(datagram))
            return false;
        // At least 1 ms, because with an interval of zero the inner loop would never look for a
        // reply.
        const auto repeatAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(1, repeatMs));
        while (std::chrono::steady_clock::now() < std::min(repeatAt, deadline)) {
            if (!WaitReadable(s.announceFd.get(), 10))
                continue;
            uint8_t ack[64];
            const ssize_t n = ::recv(s.announceFd.get(), ack, sizeof ack, 0);
            if (n < 0)
                continue;
            {
                std::lock_guard lk(s.mu);
                // Each datagram is kept before it is checked, so replies with another sequence
                // number show up in the log too.
                s.announceReplies.emplace_back(ack, ack + n);
            }
            if (n >= 2 && ack[0] == kNotifyTag && ack[1] == seq)
                return true;
        }
    }
    return false;
}

} // namespace tarvex::camsim
