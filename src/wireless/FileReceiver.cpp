#include "wireless/FileReceiver.h"

#include <chrono>
#include <cwchar>
#include <utility>

#include "platform/LibraryThread.h"
#include "platform/WideText.h"
#include "wireless/FileNotify.h"
#include "wireless/FileProtocol.h"

namespace tarvex::wireless {

FileReceiver::~FileReceiver()
{
    if (Active())
        Stop();
}

CamStatus FileReceiver::CheckDirectory(const wchar_t* directory, std::string& utf8)
{
    if (directory == nullptr)
        return CAM_ERR_NULL_POINTER;
    const size_t chars = wcsnlen(directory, DOWNLOAD_DIR_CHARS);
    if (chars >= DOWNLOAD_DIR_CHARS || !tarvex::platform::WideToUtf8(directory, utf8) ||
        utf8.size() > FILE_DIRECTORY_MAX_BYTES)
        return CAM_ERR_INVALID_ARG;
    return CAM_OK;
}

void FileReceiver::Leave()
{
    m_bNotifyRun = 0;
    UnsubscribeAnnouncements(this);
}

void FileReceiver::Start(int run, std::string directory, uint32_t cameraIp, uint32_t localAddress)
{
    m_bNotifyRun = run;
    {
        std::lock_guard<std::mutex> lock(m_csDownload);
        m_strDownloadDir = std::move(directory);
        m_dwNotifyIp = cameraIp;
        m_nLastNotifySeq = FILE_NOTIFY_NO_SEQ;
    }
    if (!m_hDownloadThread.joinable())
        m_hDownloadThread = std::thread(&FileDownloadThreadProc, this);
    SubscribeAnnouncements(localAddress, cameraIp, &TakeAnnouncement, this);
}

void FileReceiver::WaitForPending(int boundMs)
{
    std::unique_lock<std::mutex> lock(m_csDownload);
    m_cvDownload.wait_for(lock, std::chrono::milliseconds(boundMs), [this] { return m_nPendingDownloads < 1; });
}

void FileReceiver::Stop()
{
    Leave();
    StopFileDownloads();
}

bool FileReceiver::TakeAnnouncement(void* receiverPtr, const FileAnnouncement& announcement)
{
    auto* receiver = static_cast<FileReceiver*>(receiverPtr);
    std::lock_guard<std::mutex> lock(receiver->m_csDownload);
    // The sequence byte counts as a signed number; a repeat of the last one
    // taken is acknowledged and fetches nothing.
    const int seq = int(int8_t(announcement.seq));
    if (seq == receiver->m_nLastNotifySeq)
        return true;
    // No room: not acknowledged, so the camera sends it again later.
    if (receiver->m_bDownloadStop || receiver->m_NotifyQueue.size() >= FILE_DOWNLOAD_QUEUE_MAX)
        return false;
    receiver->m_nLastNotifySeq = seq;
    receiver->m_NotifyQueue.push_back(
        NotifiedFile{std::string(announcement.path), receiver->m_strDownloadDir, receiver->m_dwNotifyIp});
    ++receiver->m_nPendingDownloads;
    receiver->m_cvDownload.notify_all();
    return true;
}

int FileReceiver::FileDownloadThreadProc(void* receiver)
{
    tarvex::platform::MarkLibraryThread();
    static_cast<FileReceiver*>(receiver)->RunFileDownloads();
    return 0;
}

void FileReceiver::RunFileDownloads()
{
    const auto pause = std::chrono::milliseconds(FILE_DOWNLOAD_PAUSE_MS);
    const auto stopped = [this] { return m_bDownloadStop; };
    std::unique_lock<std::mutex> lock(m_csDownload);
    for (;;) {
        m_cvDownload.wait(lock, [this] { return m_bDownloadStop || !m_NotifyQueue.empty(); });
        if (m_bDownloadStop)
            break;
        const NotifiedFile file = std::move(m_NotifyQueue.front());
        m_NotifyQueue.pop_front();
        // The camera gets a moment before the first try and between tries.
        bool stop = m_cvDownload.wait_for(lock, pause, stopped);
        for (int attempt = 1; !stop && attempt <= FILE_DOWNLOAD_TRIES; ++attempt) {
            lock.unlock();
            const int result = m_fetch(m_owner, file);
            lock.lock();
            // A file that can never be kept is not asked for again.
            if (result == CAM_OK || result == int(CAM_ERR_INVALID_ARG) || attempt == FILE_DOWNLOAD_TRIES)
                break;
            stop = m_cvDownload.wait_for(lock, pause, stopped);
        }
        // Done or given up: it no longer holds a disable.
        --m_nPendingDownloads;
        m_cvDownload.notify_all();
    }
    // Stopped: what still waits is dropped.
    m_nPendingDownloads -= int(m_NotifyQueue.size());
    m_NotifyQueue.clear();
    m_cvDownload.notify_all();
}

void FileReceiver::StopFileDownloads()
{
    {
        std::lock_guard<std::mutex> lock(m_csDownload);
        m_bDownloadStop = true;
    }
    // The transfer in flight ends now, not at its bound.
    m_DownloadStop.Stop();
    m_cvDownload.notify_all();
    if (m_hDownloadThread.joinable())
        m_hDownloadThread.join();
    m_DownloadStop.Resume();
    std::lock_guard<std::mutex> lock(m_csDownload);
    m_bDownloadStop = false;
}

} // namespace tarvex::wireless
