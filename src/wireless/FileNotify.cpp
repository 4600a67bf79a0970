// File announcements: the datagram parser and one shared listener per local
// address.
#include "wireless/FileNotify.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Diagnostics.h"
#include "platform/LibraryThread.h"
#include "platform/Tick.h"
#include "platform/UniqueFd.h"
#include "wireless/FileProtocol.h"

namespace tarvex::wireless {

std::optional<FileAnnouncement> ParseAnnouncement(const uint8_t* data, size_t size)
{
    if (data == nullptr || size < FILE_NOTIFY_MIN_BYTES || size > FILE_NOTIFY_MAX_BYTES || data[0] != FILE_NOTIFY_TAG)
        return std::nullopt;
    const char* path = reinterpret_cast<const char*>(data + 2);
    FileAnnouncement announcement;
    announcement.seq = data[1];
    announcement.path = std::string_view(path, strnlen(path, size - 2));
    return announcement;
}

namespace {

struct Subscriber {
    uint32_t cameraIp;
    AnnouncementHandler handler;
    void* owner;
};

// The listener of one local address: its socket on port 3456, its thread,
// and the cameras it serves, in the order they subscribed.
class FileNotifyListener {
public:
    explicit FileNotifyListener(uint32_t localAddress) : m_dwLocalAddress(localAddress) {}
    ~FileNotifyListener()
    {
        m_bRun = false;
        if (m_thread.joinable())
            m_thread.join();
    }
    FileNotifyListener(const FileNotifyListener&) = delete;
    FileNotifyListener& operator=(const FileNotifyListener&) = delete;

    // Binds the port (again, after a bind that failed) and starts the
    // thread once it is bound. A port that is taken is not reported to the
    // camera: the listener then hears nothing.
    void Start()
    {
        if (!m_fd)
            m_fd = Bind();
        if (m_fd && !m_thread.joinable()) {
            m_bRun = true;
            m_thread = std::thread(&FileNotifyThreadProc, this);
        }
    }

    void Add(const Subscriber& subscriber)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_subscribers.push_back(subscriber);
    }
    // True when owner was one of the listener's; false when it was not.
    bool Remove(void* owner)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = std::find_if(m_subscribers.begin(), m_subscribers.end(),
                                     [owner](const Subscriber& s) { return s.owner == owner; });
        if (it == m_subscribers.end())
            return false;
        m_subscribers.erase(it);
        return true;
    }
    bool Empty()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_subscribers.empty();
    }

private:
    static int FileNotifyThreadProc(void* listener)
    {
        tarvex::platform::MarkLibraryThread();
        static_cast<FileNotifyListener*>(listener)->FileNotifyLoop();
        return 0;
    }

    platform::UniqueFd Bind() const
    {
        platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!fd)
            return fd;
        const int on = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(FILE_NOTIFY_PORT);
        local.sin_addr.s_addr = m_dwLocalAddress;
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            platform::DebugOutput("file announcements: port 3456 of the local address cannot be bound");
            fd.reset();
        }
        return fd;
    }

    // Waits for datagrams in short polls, so that a stop is seen promptly.
    void FileNotifyLoop()
    {
        uint8_t datagram[FILE_NOTIFY_MAX_BYTES];
        while (m_bRun) {
            pollfd p{m_fd.get(), POLLIN, 0};
            if (::poll(&p, 1, FILE_NOTIFY_POLL_MS) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            // MSG_TRUNC gives a longer datagram's real size, so that it is
            // ignored whole instead of read cut short.
            const ssize_t size = ::recvfrom(m_fd.get(), datagram, sizeof datagram, MSG_TRUNC | MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (size < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    platform::SleepMs(FILE_NOTIFY_ERROR_PAUSE_MS);
                continue;
            }
            if (size_t(size) > sizeof datagram || from.sin_family != AF_INET)
                continue;
            const std::optional<FileAnnouncement> announcement = ParseAnnouncement(datagram, size_t(size));
            if (!announcement || !Deliver(from.sin_addr.s_addr, *announcement))
                continue;
            const uint8_t ack[FILE_NOTIFY_ACK_BYTES] = {FILE_NOTIFY_TAG, announcement->seq};
            ::sendto(m_fd.get(), ack, sizeof ack, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&from),
                     fromSize);
        }
    }

    // Hands the announcement to the camera of its source address; false
    // (no acknowledgement) when no camera of that address listens, or the
    // camera does not take it.
    bool Deliver(uint32_t source, const FileAnnouncement& announcement)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Subscriber& s : m_subscribers)
            if (s.cameraIp == source)
                return s.handler(s.owner, announcement);
        return false;
    }

    const uint32_t m_dwLocalAddress;
    platform::UniqueFd m_fd;
    std::thread m_thread;
    std::atomic<bool> m_bRun{false};
    std::mutex m_mutex;  // m_subscribers; held while a handler runs
    std::vector<Subscriber> m_subscribers;
};

std::mutex g_NotifyListenersMutex;
std::map<uint32_t, std::unique_ptr<FileNotifyListener>> g_NotifyListeners;

// Removes owner from whichever listener has it; the listener, when it is
// left empty, is handed back for the caller to end. Under the registry lock.
std::unique_ptr<FileNotifyListener> RemoveOwner(void* owner)
{
    for (auto it = g_NotifyListeners.begin(); it != g_NotifyListeners.end(); ++it) {
        if (!it->second->Remove(owner))
            continue;
        if (!it->second->Empty())
            return nullptr;
        std::unique_ptr<FileNotifyListener> emptied = std::move(it->second);
        g_NotifyListeners.erase(it);
        return emptied;
    }
    return nullptr;
}

} // namespace

void SubscribeAnnouncements(uint32_t localAddress, uint32_t cameraIp, AnnouncementHandler handler, void* owner)
{
    std::lock_guard<std::mutex> lock(g_NotifyListenersMutex);
    // A listener that owner leaves empty ends first, so that its port is
    // free for the one that follows.
    RemoveOwner(owner).reset();
    std::unique_ptr<FileNotifyListener>& listener = g_NotifyListeners[localAddress];
    if (!listener)
        listener = std::make_unique<FileNotifyListener>(localAddress);
    listener->Add(Subscriber{cameraIp, handler, owner});
    listener->Start();
}

void UnsubscribeAnnouncements(void* owner)
{
    // A listener left empty ends inside the lock: a subscription that
    // follows binds the port only once it has been let go.
    std::lock_guard<std::mutex> lock(g_NotifyListenersMutex);
    RemoveOwner(owner).reset();
}

} // namespace tarvex::wireless
