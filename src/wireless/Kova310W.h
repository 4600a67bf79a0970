// CKOVA_310W: the wireless camera, the library's only camera class.
//
// It keeps IGigECamera's table of virtual operations, replaces 81 of them
// and appends DecodeFrame. On top of the base it has an RTSP session for its
// live picture, a three-slot frame ring from its event-loop thread to its
// receive thread, parameter commands over its own GVCP client, and file
// download with a notification listener.
//
// The class's files:
//   Kova310W.cpp              the object, buffers, ring, address and start
//   Kova310WLive.cpp          receive thread, frame decoding, stream settings
//   Kova310WRtsp.cpp          the RTSP session's steps and answers
//                             (KovaLiveSession.h), the frame tap
//   CameraLoopCall.cpp        host-thread steps run on the camera's loop
//   Kova310WParams.cpp        picture parameter commands
//   Kova310WDriverCommands.cpp  the driver-channel readers and writers
//   Kova310WFiles.cpp         snapshots taken by the camera, file download
//                             and reception (the protocol in FileDownload.cpp,
//                             announced files in FileReceiver.cpp)
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "camera/GigECamera.h"
#include "protocol/GvcpClient.h"
#include "wireless/FileDownload.h"
#include "wireless/FileReceiver.h"
#include "wireless/FrameRing.h"

class UsageEnvironment;
class RTSPClient;
class MediaSession;

inline constexpr uint32_t SINK_BUFFER_SIZE = 9000000;

namespace tarvex::wireless {

inline constexpr size_t RTSP_URL_CHARS = 256;
inline constexpr size_t IP_TEXT_CHARS = 16;
inline constexpr size_t SNAPSHOT_PATH_CHARS = 1024;

// The camera's RTSP live session (its client, media session and their
// flags, event trigger and waits), made with the camera and owned by it.
class KovaLiveSession;
struct KovaLiveSessionDeleter {
    void operator()(KovaLiveSession* session) const;
};

} // namespace tarvex::wireless

class CKOVA_310W : public IGigECamera {
public:
    CKOVA_310W(CNIC* nic, const DiscoveryRecord* record);
    ~CKOVA_310W() override;

    // ---- Replacements of IGigECamera's operations, in table order (81). ----

    CamStatus Close() override;
    CamStatus OpenDevice(HWND window) override;
    CamStatus AllocBuffers() override;
    CamStatus StartDevice() override;
    CamStatus Proc_Receive() override;
    CamStatus StartStream() override;
    CamStatus StopStream() override;
    CamStatus ConfigureDevice() override;
    CamStatus CloseDevice() override;
    CamStatus SetExposure(uint32_t value) override;
    CamStatus SetBestAe(uint32_t value) override;
    CamStatus SetGainR(uint32_t value) override;
    CamStatus SetGainG(uint32_t value) override;
    CamStatus SetGainB(uint32_t value) override;
    CamStatus SetGain_A(uint32_t value) override;
    CamStatus SetSharpness(int32_t value) override;
    CamStatus SetSaturation(int32_t value) override;
    CamStatus SetContrast(int32_t value) override;
    CamStatus SetHDR(int32_t value) override;
    CamStatus SetFrameRate(uint32_t fps) override;
    CamStatus SetBitRate(uint32_t rate) override;
    CamStatus SetResolution(uint32_t value) override;
    CamStatus ChangeResolution(uint32_t width, uint32_t height) override;
    CamStatus ReallocBuffers(uint32_t width, uint32_t height) override;
    CamStatus Reserved1() override;
    CamStatus Reserved2() override;
    CamStatus ResumePreview() override;
    bool IsFileReceiveIdle() override;
    CamStatus CaptureToFile(const wchar_t* path, uint32_t imageType) override;
    CamStatus PrepareSnapshot(const wchar_t* path, uint32_t imageType) override;
    CamStatus Reserved3() override;
    CamStatus Reserved4() override;
    CamStatus Reserved5() override;
    CamStatus Reserved6() override;
    CamStatus Reserved7() override;
    CamStatus SetFreeRun(uint32_t on) override;
    CamStatus Reserved8() override;
    CamStatus GetFrameFromCamera(const wchar_t* path) override;
    CamStatus GetFrameFromCameraBmp(const wchar_t* path) override;
    CamStatus GetFrameFromCamerabyBuffer(uint8_t* buffer, uint32_t* length) override;
    CamStatus Reserved9() override;
    CamStatus Reserved10() override;
    CamStatus Reserved11() override;
    CamStatus SetDoAE(uint32_t enable, uint8_t showMarker, AECallBack callback, void* user) override;
    CamStatus SetDoAWB(uint32_t apply, uint8_t once, AWBCallBack callback, void* user) override;
    CamStatus GetExposureValue(uint32_t* value) override;
    CamStatus GetBestAeValue(uint32_t* value) override;
    CamStatus GetGainRValue(uint32_t* value) override;
    CamStatus GetGainBValue(uint32_t* value) override;
    CamStatus GetGain_All_Value(uint32_t* value) override;
    CamStatus GetSharpnessValue(uint32_t* value) override;
    CamStatus GetSaturationValue(uint32_t* value) override;
    CamStatus GetContrastValue(uint32_t* value) override;
    CamStatus GetHDRValue(uint32_t* value) override;
    CamStatus GetFrameRateValue(uint32_t* value) override;
    CamStatus GetBitRateValue(uint32_t* value) override;
    CamStatus GetResolutionValue(uint32_t* value) override;
    CamStatus SetFrameAndBit(int32_t frameRate, int32_t bitRate) override;
    CamStatus SwitchResolution(uint32_t width, uint32_t height, HWND window) override;
    CamStatus ReadCtrlWord(uint32_t* out) override;
    CamStatus WriteCtrlOnOff(bool on) override;
    void SetIP(uint32_t ip) override;
    void SetLocalAddress(uint32_t address) override;
    void SetDiscoveryType(uint32_t type) override;
    void StartReceiveThread() override;
    void StopReceiveThread() override;
    CamStatus ReConnect() override;
    CamStatus SetHFlip(uint32_t on) override;
    CamStatus SetVFlip(uint32_t on) override;
    CamStatus SetBWMode(uint32_t on) override;
    CamStatus SetTemperature(uint32_t on) override;
    CamStatus SetAF(uint32_t on) override;
    CamStatus SetZoom(uint32_t value) override;
    CamStatus GetAllParam(uint32_t* values) override;
    CamStatus GetParam(uint32_t* inOut) override;
    CamStatus ReceiveFile(int enable, const wchar_t* directory) override;
    CamStatus ReceiveCameraInfo(uint32_t value, void* first, void* second) override;
    CamStatus Set3DNR(int32_t value) override;
    CamStatus SetLamp(int32_t lamp, int32_t value) override;
    CamStatus GetLamp(int32_t lamp, uint32_t* value) override;

    // ---- Appended: the 146th operation. ----

    // Decodes one JPEG into out (24-bit BGR, bottom-up for display) and copy
    // (top row first); called only by Proc_Receive with the camera's buffers.
    virtual CamStatus DecodeFrame(const uint8_t* jpeg, uint32_t* width, uint32_t* height, uint32_t jpegSize,
                                  uint8_t* out, uint8_t* copy);

    // ---- Non-virtual operations. ----

    // Writes ip (network order) as "%d.%d.%d.%d" into m_szIP and returns it.
    char* IpToString(uint32_t ip);
    // The same text in a buffer of the caller's own, for a thread that must
    // not share m_szIP.
    static std::array<char, tarvex::wireless::IP_TEXT_CHARS> IpText(uint32_t ip);
    // The camera's address (network order) and its RTSP URL, as SetIP last
    // left them, for a thread other than the one that may be changing them.
    uint32_t CameraIp() const;
    std::array<char, tarvex::wireless::RTSP_URL_CHARS> RtspUrl() const;

    // The frame tap's producer, on the event-loop thread: copies the frame
    // into the ring (dropped when larger than m_nMaxFrameBytes), wakes the
    // receive thread, then pauses 5 ms outside the lock.
    void PushFrame(const uint8_t* data, uint32_t size, struct timeval presentationTime);
    // Empties the ring; the buffers stay.
    void ResetFrameRing();
    // The receive thread's step: one look at the ring under m_csRing, copying
    // a waiting frame into dst (at most capacity bytes).
    FrameRing::TakeResult TakeFrame(uint8_t* dst, uint32_t capacity, uint32_t* size,
                                    struct timeval* presentationTime);
    // The receive thread's wait on an empty ring: returns once a frame waits
    // (true), the thread is to stop, or timeoutMs have passed.
    bool WaitForFrame(uint32_t timeoutMs);

    // Image size of the current resolution mode.
    static void ResolutionModeSize(int mode, uint32_t* width, uint32_t* height);
    // Largest frame the ring accepts in a mode: min(W x H x 3 / 2, FRAME_SLOT_BYTES).
    static uint32_t MaxFrameBytesForMode(int mode);

    // Thread procedures.
    static int ReceiveThreadProc(void* camera);
    // The file reception's fetch of one announced file, on its download
    // thread: DownloadNamedFile from the address it was announced by.
    static int FetchAnnouncedFile(void* camera, const tarvex::wireless::NotifiedFile& file);

    // File download from the camera's file server, one connection per
    // request: 0 success, CAM_ERR_FAILED (-1), or CAM_ERR_CONNECT (-2) for a
    // snapshot to memory that cannot connect. A Download... operation opens
    // and closes the connection, its Recv... speaks the protocol on it.
    // A named file (remotePath UTF-8) into directory (UTF-8) under a free
    // name: 0 also when the path has no '/' (nothing is fetched);
    // CAM_ERR_INVALID_ARG, with nothing sent, when the path has no usable
    // name or no such file could ever be made in directory. The transfer
    // ends at once when file reception stops.
    int DownloadNamedFile(const char* ipText, const char* remotePath, const char* directory);
    int RecvNamedFile(tarvex::wireless::FileLink& link, const char* directory, const char* remotePath,
                      const char* name);
    // The snapshot just taken into localPath (UTF-8); bmp 1 asks for a BMP.
    // What was at localPath is replaced only by a whole snapshot.
    int DownloadSnapshotFile(const char* ipText, const char* localPath, uint32_t bmp);
    int RecvSnapshotFile(tarvex::wireless::FileLink& link, const char* localPath, uint32_t bmp);
    // The snapshot into buffer, which holds capacity bytes; *length gets the
    // announced length once it has come, whether or not it fits.
    int DownloadSnapshotToBuffer(const char* ipText, uint8_t* buffer, uint32_t* length, uint64_t capacity);
    int RecvSnapshotToBuffer(tarvex::wireless::FileLink& link, uint8_t* buffer, uint32_t* length,
                             uint64_t capacity);

    // ---- Fields. ----

    char m_szIP[tarvex::wireless::IP_TEXT_CHARS] = {};
    UsageEnvironment* m_pEnv = nullptr;        // borrowed: the library's tables own it
    FrameRing m_FrameRing;                     // guarded by m_csRing
    std::condition_variable_any m_cvRing;      // on m_csRing: a frame became visible, or the receive thread is to stop
    uint32_t m_nParamExposure = 10;
    uint32_t m_nParamBestAe = 50;
    uint32_t m_nParamSaturation = 10;
    uint32_t m_nParamContrast = 10;
    uint32_t m_nParamSharpness = 0xFFFFFFFFu;  // never sent (negatives go as 0); skips only a first SetSharpness(-1)
    uint32_t m_nParamHDR = 10;
    // Held by every parameter command around its cache and its exchange, so
    // that two host threads on one camera take turns.
    std::mutex m_csParams;
    // Held by SetIP while it writes the address, its text, the record's IP
    // word and the RTSP URL, and by CameraIp and RtspUrl while they copy
    // them; never while anything else waits.
    mutable std::mutex m_csAddress;
    tarvex::protocol::CGvcpClient m_GvcpClient;
    char m_szRtspUrl[tarvex::wireless::RTSP_URL_CHARS] = {};
    int m_nFrameRate = 15;
    int m_nBitRate = 8;
    wchar_t m_szSnapshotPath[tarvex::wireless::SNAPSHOT_PATH_CHARS] = {};
    uint32_t m_nDiscoveryType = 0;
    std::atomic<uint32_t> m_nMaxFrameBytes{0}; // 0 until the ring is built: every frame is dropped
    std::atomic<int> m_nCaptureState{1};
    // Announced files: the listener's subscription, the queue and the
    // download thread.
    tarvex::wireless::FileReceiver m_FileReceiver{&FetchAnnouncedFile, this};
    std::atomic<uint32_t> m_dwLocalAddress{0}; // network order; set at connect, read by file reception
    std::unique_ptr<tarvex::wireless::KovaLiveSession, tarvex::wireless::KovaLiveSessionDeleter> m_pLiveSession;

private:
    // Wakes the receive thread from WaitForFrame (after m_bReceiving was
    // cleared). Not called on the receive thread, which is not waiting then.
    void WakeReceiveThread();
    // The receive thread's steps. No frame shown (at its start, or when a
    // broken frame spoilt the only whole picture); under m_csFrame.
    void ForgetShownFrame();
    // On an empty ring: waits for a frame, and warns the host when the
    // camera is live and nothing came for 60 s since lastFrame (then the
    // warning's time).
    void WaitOnEmptyRing(uint32_t now, uint32_t& lastFrame);
    // Decodes and shows one frame under m_csFrame; true when it was shown.
    bool ShowFrame(const uint8_t* jpeg, uint32_t size, struct timeval presentationTime);
    // The plan of the frame about to be decoded at width x height: straight
    // into the display picture when it is drawn from it (not when the window
    // gets the rows as they are decoded or is drawn from the copy), the
    // region's crop is taken from it, or GetFrame is being called; into the
    // copy as well when the frame callback takes the whole frame top row
    // first. Begins the window's rows when it can take them. Under m_csFrame.
    tarvex::camera::FramePlan PlanFrame(uint32_t width, uint32_t height);
    // Replaces the five frame buffers, in their allocation order, with
    // zeroed ones (the JPEG buffer of jpegBytes, the others of frameBytes);
    // m_pRoiBuf follows m_pAuxBuf. At the first that cannot be had:
    // CAM_ERR_NO_MEMORY, with that pointer null.
    CamStatus ReplaceFrameBuffers(size_t frameBytes, size_t jpegBytes);
    // Frees the three ring buffers and forgets the ring (Close).
    void FreeFrameRing();
    // "rtsp://<ip text>:<port>/webcam" into m_szRtspUrl.
    void BuildRtspUrl(unsigned port);
    // The snapshot trigger: one memory write with the camera's channel.
    CamStatus SendSnapshotTrigger();
    // GetFrameFromCamera and GetFrameFromCameraBmp: bmpName picks the name
    // rule, bmp the format asked for.
    CamStatus SnapshotToFile(const wchar_t* path, bool bmpName, uint32_t bmp);
    // ReceiveFile's two directions.
    CamStatus EnableFileReceive(int enable, const wchar_t* directory);
    CamStatus DisableFileReceive();
};
