// CKOVA_310W: snapshots taken by the camera, file download and notifications.
//
// A snapshot is taken by the camera on a GVCP memory write (the trigger) and
// fetched from its file server into a file or the host's buffer. Every
// request is checked before anything is sent: a camera with no address yet
// gets neither a trigger nor a connection, and a file that could never be
// made is not asked for. A file is written only when its length fits the
// file system, and kept only whole; a snapshot replaces what was at its path
// only then.
//
// While file reception is on, the camera's FileReceiver takes the files its
// announcements name and fetches them in turn through DownloadNamedFile. A
// disable waits a while for the files pending, switches the announcements
// off in the camera, then stops the receiver, which ends the transfer in
// flight and joins its thread, so nothing of it runs once the camera is
// closed.
#include <cstring>
#include <cwchar>

#include "platform/Diagnostics.h"
#include "platform/Tick.h"
#include "platform/WideText.h"
#include "protocol/GvcpProtocol.h"
#include "protocol/Nic.h"
#include "wireless/FileDownload.h"
#include "wireless/FileProtocol.h"
#include "wireless/Kova310W.h"

using namespace tarvex::wireless;
using tarvex::platform::PrintToStdout;
using tarvex::platform::ShowMessage;

namespace tarvex::wireless {
namespace {

// The driver channel's capture command: parameter id 0x0B written with 0.
constexpr uint8_t kCaptureParamId = 0x0B;
constexpr uint32_t kCaptureWaitSteps = 80;   // x 100 ms
constexpr uint32_t kCaptureWaitStepMs = 100;
constexpr size_t kCapturePathMinChars = 4;
constexpr size_t kCapturePathMaxChars = 255;

// The camera's one-byte answer to a request: true for the go-ahead. Nothing
// (a close, a failure, a silent camera) is a refusal, which is printed.
bool ReceiveGoAhead(FileLink& link)
{
    char reply = FILE_CLIENT_CANNOT;
    link.ReceiveUpTo(&reply, 1);
    if (reply == FILE_GO_AHEAD)
        return true;
    PrintToStdout("server doesn't exist or open failed this file.\n");
    return false;
}

// The go-ahead, then the process-wide file lock, held while receive() takes
// the file: CAM_ERR_FAILED at a refusal, or when the lock could not be had
// (the camera is told so).
template <class Receive>
int ReceiveUnderFileLock(FileLink& link, Receive&& receive)
{
    if (!ReceiveGoAhead(link))
        return CAM_ERR_FAILED;
    CFileRecvLock hold(link);
    if (!hold.owns()) {
        // Other downloads held the lock past this one's bound, or it was stopped.
        link.SendByte(FILE_CLIENT_CANNOT);
        return CAM_ERR_FAILED;
    }
    return receive();
}

// The local file cannot be created: the user is shown, and the camera told
// when it has been asked already.
void ReportCreateFailed(FileLink* link)
{
    PrintToStdout("create file failed!\n");
    if (link != nullptr)
        link->SendByte(FILE_CLIENT_CANNOT);
    ShowMessage("YR", "create file failed!");
}

// The length text and the data into a file created for it; a snapshot's
// temporary file then takes target's place. The file is closed on every way
// out, and removed unless it holds the whole file: a length that cannot fit
// the file system is not taken at all.
int ReceiveIntoFile(FileLink& link, NewFile file, const std::string* target)
{
    const LengthText text = ReceiveLength(link);
    PrintToStdout("received file length is %lld\n", text.number);
    bool whole = text.length.has_value();
    if (whole && *text.length > 0)
        whole = RoomFor(file.fd.get(), *text.length) && ReceiveBodyToFile(link, *text.length, file.fd.get());
    whole = ::close(file.fd.release()) == 0 && whole;
    if (whole && target != nullptr)
        return KeepSnapshot(file, *target) ? CAM_OK : CAM_ERR_FAILED;
    if (!whole)
        ::unlink(file.path.c_str());
    return whole ? CAM_OK : CAM_ERR_FAILED;
}

} // namespace
} // namespace tarvex::wireless

// ---- File download ----

int CKOVA_310W::DownloadNamedFile(const char* ipText, const char* remotePath, const char* directory)
{
    std::wstring checked;
    if (remotePath == nullptr || !tarvex::platform::Utf8ToWide(remotePath, checked))
        return CAM_ERR_INVALID_ARG;
    const char* slash = std::strrchr(remotePath, '/');
    if (slash == nullptr)
        return CAM_OK;
    const char* name = slash + 1;
    // A file that could never be kept costs the camera no request.
    const std::optional<std::string> local = FileNameOf(name);
    if (!local || !CanCreateIn(directory != nullptr ? directory : "", *local)) {
        ReportCreateFailed(nullptr);
        return CAM_ERR_INVALID_ARG;
    }

    FileLink link = FileLink::Connect(ipText, TransferBound::Named(), &m_FileReceiver.DownloadStop());
    if (!link.valid()) {
        ShowMessage(nullptr, name);
        return CAM_ERR_FAILED;
    }
    return RecvNamedFile(link, directory, remotePath, name);
}

int CKOVA_310W::RecvNamedFile(FileLink& link, const char* directory, const char* remotePath, const char* name)
{
    PrintToStdout("ok!\n");
    link.SendByte(FILE_REQUEST_NAMED);
    PrintToStdout("file name is %s\n", remotePath);
    char field[FILE_PATH_FIELD_BYTES] = {};
    std::memcpy(field, remotePath, strnlen(remotePath, sizeof field));
    link.Send(field, sizeof field);
    return ReceiveUnderFileLock(link, [&] {
        NewFile file;
        if (const std::optional<std::string> local = FileNameOf(name))
            file = CreateUniqueFile(directory, *local);
        if (!file.fd) {
            ReportCreateFailed(&link);
            return int(CAM_ERR_FAILED);
        }
        link.SendByte(FILE_CLIENT_READY);
        return ReceiveIntoFile(link, std::move(file), nullptr);
    });
}

int CKOVA_310W::DownloadSnapshotFile(const char* ipText, const char* localPath, uint32_t bmp)
{
    FileLink link = FileLink::Connect(ipText, TransferBound::Snapshot());
    if (!link.valid()) {
        ShowMessage(nullptr, localPath);
        return CAM_ERR_FAILED;
    }
    return RecvSnapshotFile(link, localPath, bmp);
}

int CKOVA_310W::RecvSnapshotFile(FileLink& link, const char* localPath, uint32_t bmp)
{
    PrintToStdout("ok!\n");
    link.SendByte(FILE_REQUEST_SNAPSHOT);
    return ReceiveUnderFileLock(link, [&] {
        const std::string path = localPath;
        NewFile file = CreateSnapshotTemp(path);
        if (!file.fd) {
            ReportCreateFailed(&link);
            return int(CAM_ERR_FAILED);
        }
        link.SendByte(bmp == 1 ? FILE_CLIENT_BMP : FILE_CLIENT_READY);
        return ReceiveIntoFile(link, std::move(file), &path);
    });
}

int CKOVA_310W::DownloadSnapshotToBuffer(const char* ipText, uint8_t* buffer, uint32_t* length, uint64_t capacity)
{
    FileLink link = FileLink::Connect(ipText, TransferBound::Snapshot());
    if (!link.valid()) {
        ShowMessage(nullptr, "Network Error");
        return int(CAM_ERR_CONNECT);
    }
    return RecvSnapshotToBuffer(link, buffer, length, capacity);
}

int CKOVA_310W::RecvSnapshotToBuffer(FileLink& link, uint8_t* buffer, uint32_t* length, uint64_t capacity)
{
    PrintToStdout("ok!\n");
    link.SendByte(FILE_REQUEST_SNAPSHOT);
    if (!ReceiveGoAhead(link))
        return CAM_ERR_FAILED;
    link.SendByte(FILE_CLIENT_READY);
    const LengthText text = ReceiveLength(link);
    PrintToStdout("received file length is %lld\n", text.number);
    if (!text.length)
        return CAM_ERR_FAILED;
    *length = *text.length;
    if (*text.length == 0)
        return CAM_OK;
    // A snapshot larger than the host's buffer is not taken at all.
    if (*text.length > capacity)
        return CAM_ERR_FAILED;
    return ReceiveBodyToBuffer(link, *text.length, buffer) ? CAM_OK : CAM_ERR_FAILED;
}

// ---- Snapshots taken by the camera ----

CamStatus CKOVA_310W::SendSnapshotTrigger()
{
    using namespace tarvex::protocol;
    return m_GvcpClient.WriteMem(CameraIp(), MEM_SNAPSHOT | ChannelBits(uint32_t(m_nChannel)), 1) == CAM_OK
               ? CAM_OK
               : CAM_ERR_FAILED;
}

CamStatus CKOVA_310W::SnapshotToFile(const wchar_t* path, bool bmpName, uint32_t bmp)
{
    if (path == nullptr)
        return CAM_ERR_NULL_POINTER;
    // The name with its extension fits the snapshot path in characters and
    // in bytes, or the request is refused before anything is sent.
    const std::wstring name = SnapshotFileName(std::wstring_view(path, wcsnlen(path, SNAPSHOT_PATH_CHARS)), bmpName);
    std::string local;
    if (name.size() >= SNAPSHOT_PATH_CHARS || !tarvex::platform::WideToUtf8(name.c_str(), local) ||
        local.size() >= SNAPSHOT_PATH_CHARS)
        return CAM_ERR_INVALID_ARG;
    const uint32_t ip = CameraIp();
    if (ip == 0)
        return CAM_ERR_FAILED;
    // A file that could never be made costs the camera no snapshot.
    if (!CanCreateAt(local)) {
        ReportCreateFailed(nullptr);
        return CAM_ERR_FAILED;
    }
    if (SendSnapshotTrigger() != CAM_OK)
        return CAM_ERR_FAILED;
    return CamStatus(DownloadSnapshotFile(IpText(ip).data(), local.c_str(), bmp));
}

CamStatus CKOVA_310W::GetFrameFromCamera(const wchar_t* path)
{
    return SnapshotToFile(path, m_nDiscoveryType == DISC_TYPE_MWYG, 0);
}

CamStatus CKOVA_310W::GetFrameFromCameraBmp(const wchar_t* path) { return SnapshotToFile(path, true, 1); }

CamStatus CKOVA_310W::GetFrameFromCamerabyBuffer(uint8_t* buffer, uint32_t* length)
{
    if (buffer == nullptr || length == nullptr)
        return CAM_ERR_FAILED;
    // The host's buffer holds *length bytes; 0 stands for the largest
    // snapshot of the camera's resolution mode.
    uint64_t capacity = *length;
    if (capacity == 0) {
        uint32_t width, height;
        ResolutionModeSize(m_nResolutionMode, &width, &height);
        capacity = MaxSnapshotBytes(width, height);
    }
    const uint32_t ip = CameraIp();
    if (ip == 0)
        return CAM_ERR_FAILED;
    if (SendSnapshotTrigger() != CAM_OK)
        return CAM_ERR_FAILED;
    return CamStatus(DownloadSnapshotToBuffer(IpText(ip).data(), buffer, length, capacity));
}

CamStatus CKOVA_310W::PrepareSnapshot(const wchar_t*, uint32_t) { return m_bStarted ? CAM_OK : CAM_ERR_NOT_STARTED; }

CamStatus CKOVA_310W::CaptureToFile(const wchar_t* path, uint32_t)
{
    if (!m_bStarted)
        return CAM_ERR_NOT_STARTED;
    if (m_pNIC == nullptr)
        return CAM_ERR_NO_CHANNEL;
    if (path == nullptr)
        return CAM_ERR_NULL_POINTER;
    const size_t chars = wcsnlen(path, kCapturePathMaxChars + 1);
    if (chars < kCapturePathMinChars || chars > kCapturePathMaxChars)
        return CAM_ERR_INVALID_ARG;

    // The last four characters always give way to the camera's extension.
    std::wstring capture(path, chars - 4);
    capture += m_nDiscoveryType == DISC_TYPE_MWYG ? L".bmp" : L".jpg";
    std::wmemcpy(m_szSnapshotPath, capture.c_str(), capture.size() + 1);

    const bool wasLive = m_bLive != 0;
    if (wasLive)
        StopStream();
    m_nCaptureState = 1;
    using namespace tarvex::protocol;
    const CamStatus result = m_pNIC->WriteReg(&m_NicTarget, ParamWriteWord(kCaptureParamId, 0), 0);
    for (uint32_t step = 0; step < kCaptureWaitSteps && m_nCaptureState != 2; ++step)
        tarvex::platform::SleepMs(kCaptureWaitStepMs);
    m_nCaptureState = 1;
    if (wasLive)
        StartStream();
    return result;
}

// ---- Notifications ----

bool CKOVA_310W::IsFileReceiveIdle() { return m_FileReceiver.Idle(); }

CamStatus CKOVA_310W::ReceiveFile(int enable, const wchar_t* directory)
{
    return enable != 0 ? EnableFileReceive(enable, directory) : DisableFileReceive();
}

CamStatus CKOVA_310W::EnableFileReceive(int enable, const wchar_t* directory)
{
    // The directory is checked before anything changes.
    std::string utf8;
    const CamStatus checked = FileReceiver::CheckDirectory(directory, utf8);
    if (checked != CAM_OK)
        return checked;

    // A listener started before is left first: the camera may now be heard
    // on another address.
    m_FileReceiver.Leave();
    const uint32_t ip = CameraIp();
    if (m_GvcpClient.WriteMem(ip, tarvex::protocol::MEM_FILE_RECEIVE, 1) != CAM_OK)
        return CAM_ERR_FAILED;
    m_FileReceiver.Start(enable, std::move(utf8), ip, m_dwLocalAddress);
    return CAM_OK;
}

CamStatus CKOVA_310W::DisableFileReceive()
{
    // The downloads in flight get their time to end, within a bound.
    m_FileReceiver.WaitForPending(FILE_RECEIVE_OFF_WAIT_MS);
    // Switched off in the camera even when reception was never on.
    const CamStatus result = m_GvcpClient.WriteMem(CameraIp(), tarvex::protocol::MEM_FILE_RECEIVE, 0);
    m_FileReceiver.Stop();
    return result;
}

int CKOVA_310W::FetchAnnouncedFile(void* camera, const NotifiedFile& file)
{
    return static_cast<CKOVA_310W*>(camera)->DownloadNamedFile(IpText(file.ip).data(), file.remotePath.c_str(),
                                                               file.directory.c_str());
}
