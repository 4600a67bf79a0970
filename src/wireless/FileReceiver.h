// A camera's file reception: while it is on, the camera is subscribed to the
// announcement listener of its local address (FileNotify.h), which hands
// each new file to the receiver's queue; one download thread fetches them in
// turn through its owner. Stopping leaves the listener, ends the transfer in
// flight (its partial file removed), drops what is queued and joins the
// thread, so nothing of it runs once the owner is gone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "tarvex.h"
#include "wireless/FileDownload.h"

namespace tarvex::wireless {

inline constexpr size_t DOWNLOAD_DIR_CHARS = 1024;

// An announced file waiting for its camera's download thread: the remote
// path, and the directory and camera address it was announced for.
struct NotifiedFile {
    std::string remotePath;
    std::string directory;
    uint32_t ip = 0;
};

struct FileAnnouncement;

class FileReceiver {
public:
    // Fetches one announced file for owner, on the download thread: 0 when
    // fetched, CAM_ERR_INVALID_ARG when it can never be kept (not tried
    // again), anything else a failed try. A transfer made with DownloadStop()
    // ends at once when the receiver stops.
    using FetchFile = int (*)(void* owner, const NotifiedFile& file);

    FileReceiver(FetchFile fetch, void* owner) : m_fetch(fetch), m_owner(owner) {}
    ~FileReceiver();
    FileReceiver(const FileReceiver&) = delete;
    FileReceiver& operator=(const FileReceiver&) = delete;

    // A download directory as the host gives it, into utf8: CAM_OK,
    // CAM_ERR_NULL_POINTER, or CAM_ERR_INVALID_ARG when it is too long for
    // the directory buffer or for the file protocol, or is no text.
    static CamStatus CheckDirectory(const wchar_t* directory, std::string& utf8);

    // Listening, or a download thread still to be joined.
    bool Active() const { return m_bNotifyRun || m_hDownloadThread.joinable(); }
    // No download queued or under way.
    bool Idle() const { return m_nPendingDownloads < 1; }

    // Leaves the listener: the camera may next be heard on another address.
    void Leave();
    // Takes the announcements that cameraIp sends to localAddress (both in
    // network order) into directory (checked, in UTF-8), with a fresh
    // sequence rule; the download thread is started if it is not running.
    // run is the host's enable value.
    void Start(int run, std::string directory, uint32_t cameraIp, uint32_t localAddress);
    // Waits, within bound, for the downloads queued or under way to end.
    void WaitForPending(int boundMs);
    // Leaves the listener and stops the download thread: the transfer under
    // way ends at once, the queued ones are dropped; joined.
    void Stop();

    TransferStop& DownloadStop() { return m_DownloadStop; }

private:
    // The listener's hand-off, on its thread: true to acknowledge.
    static bool TakeAnnouncement(void* receiver, const FileAnnouncement& announcement);
    // The download thread: fetches each announced file in turn,
    // FILE_DOWNLOAD_TRIES tries at most; 0 once it is stopped.
    static int FileDownloadThreadProc(void* receiver);
    void RunFileDownloads();
    void StopFileDownloads();

    const FetchFile m_fetch;
    void* const m_owner;
    std::atomic<int> m_bNotifyRun{0};
    std::thread m_hDownloadThread; // downloads of announced files, while reception is on
    // m_csDownload guards the hand-off from the listener to the download
    // thread (queue, sequence rule, directory, address, stop); m_cvDownload
    // wakes the download thread and a disable waiting for it.
    std::mutex m_csDownload;
    std::condition_variable m_cvDownload;
    std::deque<NotifiedFile> m_NotifyQueue;
    bool m_bDownloadStop = false;
    std::string m_strDownloadDir; // the directory of the announced files, UTF-8
    uint32_t m_dwNotifyIp = 0;    // the address announcements are taken from
    std::atomic<int> m_nPendingDownloads{0};   // queued or being downloaded
    TransferStop m_DownloadStop;               // ends the named-file transfers in flight
    int m_nLastNotifySeq = 0;                  // signed sequence byte, FILE_NOTIFY_NO_SEQ for none
};

} // namespace tarvex::wireless
