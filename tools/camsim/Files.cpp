// The camera's file server (TCP 12345) and its file announcements (UDP 3456).
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "camsim/CameraState.h"

namespace tarvex::camsim {
namespace {

// Reads exactly size bytes unless the peer closes or the camera stops.
size_t RecvExact(const std::atomic<bool>& stop, int fd, uint8_t* out, size_t size, int timeoutMs)
{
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

} // namespace

void SimCamera::Impl::FileAcceptLoop()
{
    while (!stop) {
        if (!WaitReadable(fileListen.get(), 50))
            continue;
        const int fd = ::accept4(fileListen.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        RegisterFd(fd);
        Spawn([this, fd] { FileConnection(UniqueFd(fd)); });
    }
}

void SimCamera::Impl::FileConnection(UniqueFd fd)
{
    constexpr int kClientWaitMs = 5000;
    // After its go-ahead the camera waits longer: the client may be queued
    // behind another download before it creates its file.
    constexpr int kClientReadyWaitMs = 30000;
    size_t logIndex;
    FileServeOptions opts;
    {
        std::lock_guard lk(mu);
        opts = fileOptions;
        logIndex = fileLog.size();
        fileLog.emplace_back();
    }
    auto update = [&](auto fn) {
        std::lock_guard lk(mu);
        fn(fileLog[logIndex]);
        cv.notify_all();
    };

    uint8_t request = 0;
    std::vector<uint8_t> data;
    bool found = false;
    if (RecvExact(stop, fd.get(), &request, 1, kClientWaitMs) == 1) {
        update([&](FileRequestLog& l) { l.request = char(request); });
        if (request == '2') {
            std::vector<uint8_t> field(kFilePathField, 0);
            const size_t got = RecvExact(stop, fd.get(), field.data(), field.size(), kClientWaitMs);
            field.resize(got);
            const std::string path(reinterpret_cast<const char*>(field.data()),
                                   strnlen(reinterpret_cast<const char*>(field.data()), field.size()));
            update([&](FileRequestLog& l) { l.path = path; l.pathField = field; });
            if (got == kFilePathField) {
                std::lock_guard lk(mu);
                auto it = files.find(path);
                if (it != files.end()) {
                    data = it->second;
                    found = true;
                }
            }
        } else if (request == '3') {
            found = true;  // which picture depends on the format byte
        }
    }

    if (opts.silent)
        HoldUntilClientCloses(stop, fd.get());
    if (opts.silent || opts.closeBeforeReply) {
        UnregisterFd(fd.get());
        fd.reset();
        update([&](FileRequestLog& l) { l.ended = true; });
        return;
    }
    const char reply = found && !opts.refuse ? '1' : '0';
    if (request == '2' || request == '3') {
        SendAll(fd.get(), &reply, 1);
        update([&](FileRequestLog& l) { l.reply = reply; });
    }
    uint8_t clientByte = 0;
    if (reply == '1' && RecvExact(stop, fd.get(), &clientByte, 1, kClientReadyWaitMs) == 1) {
        update([&](FileRequestLog& l) { l.clientByte = char(clientByte); });
        if (request == '3' && (clientByte == '1' || clientByte == '2'))
            data = Snapshot(clientByte == '2');
        if (clientByte == '1' || (request == '3' && clientByte == '2')) {
            std::string text = opts.lengthText ? *opts.lengthText : std::to_string(data.size());
            if (opts.padLengthText && text.size() < 10)
                text.resize(10, '\0');
            const size_t split = std::min(opts.lengthSplitAt, text.size());
            bool ok = SendAll(fd.get(), text.data(), split);
            if (split > 0)
                Pause(stop, opts.lengthSplitPauseMs);
            ok = ok && SendAll(fd.get(), text.data() + split, text.size() - split);
            Pause(stop, opts.pauseAfterLengthMs);
            size_t total = data.size();
            if (opts.extraBytes > 0) {
                data.resize(data.size() + opts.extraBytes, 0x5A);
                total = data.size();
            }
            if (opts.stopAfter)
                total = std::min(total, *opts.stopAfter);
            if (opts.stallAfter)
                total = std::min(total, *opts.stallAfter);
            size_t sent = 0;
            const size_t chunk = std::max<size_t>(opts.chunkSize, 1);
            while (ok && sent < total && !stop) {
                const size_t n = std::min(chunk, total - sent);
                ok = SendAll(fd.get(), data.data() + sent, n);
                if (ok)
                    sent += n;
                update([&](FileRequestLog& l) { l.bytesSent = sent; });
                if (opts.chunkDelayMs > 0 && sent < total)
                    Pause(stop, opts.chunkDelayMs);
            }
            update([&](FileRequestLog& l) { l.completed = ok && sent == total; });
            if (opts.stallAfter)
                HoldUntilClientCloses(stop, fd.get());
        }
    }
    // Let the client read everything before the connection goes.
    ::shutdown(fd.get(), SHUT_WR);
    uint8_t drain[256];
    for (int i = 0; i < 20 && !stop && WaitReadable(fd.get(), 50); ++i)
        if (::recv(fd.get(), drain, sizeof drain, 0) <= 0)
            break;
    // A request shows as ended only once its connection is closed.
    UnregisterFd(fd.get());
    fd.reset();
    update([&](FileRequestLog& l) { l.ended = true; });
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
                s.announceReplies.emplace_back(ack, ack + n);
            }
            if (n >= 2 && ack[0] == kNotifyTag && ack[1] == seq)
                return true;
        }
    }
    return false;
}

} // namespace tarvex::camsim
