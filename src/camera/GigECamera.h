// IGigECamera: the camera interface and the base class of every camera.
//
// The registry holds cameras as IGigECamera pointers and the exports reach a
// camera only through the virtual operations below (in their table order,
// which derived classes keep) and a few non-virtual ones. The base class owns
// identity, lifecycle skeleton, frame buffers, display state, host callbacks,
// raw-pipeline settings, region of interest, bad-pixel list, register shadows,
// the embedded image algorithms and the control-register client.
//
// Threads: the host's thread calls every operation unless noted. The
// receive thread reads the run/live flags, sizes and callbacks and writes the
// frame rate and the new-frame flag; the event-loop thread sets m_bLive and
// fills the wireless camera's frame ring. Locks: m_csFrame (display buffer, a
// frame's decode and display, m_bNewFrame, display set-up), m_csRawFrame (the
// trigger-mode raw frame), m_csRing (the frame ring). No code holds two of
// them at once.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "tarvex.h"
#include "camera/CallbackSlot.h"
#include "camera/DiscoveryRecord.h"
#include "camera/FramePictures.h"
#include "camera/DisplayTypes.h"
#include "protocol/NicTarget.h"
#include "imaging/ImageAlgorithm.h"
#include "platform/Event.h"

class CNIC;
namespace tarvex::protocol {
class CtrlCamera;
}

// Model code of the wireless camera and its two relatives.
inline constexpr uint32_t CAMERA_TYPE_KOVA_310W = 0x20020000u;
inline constexpr uint32_t CAMERA_TYPE_WIRELESS_B0 = 0x200200B0u;
inline constexpr uint32_t CAMERA_TYPE_WIRELESS_A0 = 0x200200A0u;

inline constexpr uint32_t MAX_BAD_PIXELS = 100000;
inline constexpr uint32_t BAD_PIXEL_THRESHOLD = 20;

// One entry of the bad-pixel list and of the bad-pixel file: sensor column
// and row, each u16 little-endian.
struct BadPixelEntry {
    uint16_t x;
    uint16_t y;
};
static_assert(sizeof(BadPixelEntry) == 4);

// The host's notify callback: stored, never called by the library.
typedef void (*NotifyCallBack)(int code, void* userData);

// The index the next constructed camera takes. Cameras are constructed and
// the registry is emptied on the host's thread only.
extern int g_nNextCameraIndex;

// The library-wide option of SetGlobalOption.
extern uint32_t g_dwGlobalOption;

namespace tarvex::camera {

// Sizes of the firmware path, the record path.
inline constexpr size_t FIRMWARE_PATH_CHARS = 1024;
inline constexpr size_t RECORD_PATH_CHARS = 260;

// Progress of a firmware upload, after each block: the image bytes sent so
// far, the block's last attempt (CAM_OK, a failure, or CAM_ERR_FAILED when
// no attempt was made) and the user pointer given with the hook.
typedef void (*FirmwareProgressCallBack)(uint32_t bytesSent, CamStatus lastAttempt, void* userData);

// What a camera asks of the registry that holds it: moving it from oldPort
// to newPort, 0 when it now sits under newPort. The registry hands itself to
// the camera when it adds it; a camera in no registry cannot move.
class ICameraPortRegistry {
public:
    virtual int ChangePort(uint16_t oldPort, uint16_t newPort) = 0;

protected:
    ~ICameraPortRegistry() = default;
};

// The size and depth of a picture copied out of a camera's display buffer.
struct PictureCopy {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
};

} // namespace tarvex::camera

class IGigECamera {
public:
    // ---- The table of virtual operations, in order (145 entries). ----

    virtual ~IGigECamera();
    virtual CamStatus Close();
    virtual CamStatus OpenDevice(HWND window) = 0;
    virtual CamStatus AllocBuffers();
    virtual CamStatus CloseResources();
    virtual CamStatus InitDisplay(HWND window);
    virtual CamStatus StartDevice() = 0;
    virtual CamStatus Proc_Receive();
    virtual CamStatus ProcessFrame(uint8_t* raw, uint32_t width, uint32_t height, uint8_t* out, uint8_t* work);
    virtual CamStatus DisplayFrame(uint8_t* image, uint32_t width, uint32_t height, struct timeval time,
                                   uint8_t* copy);
    virtual CamStatus NotifyLoop();
    virtual CamStatus StartStream() = 0;
    virtual CamStatus StopStream() = 0;
    virtual CamStatus FindMapEntry(uint32_t key);
    virtual CamStatus ConfigureDevice() = 0;
    virtual CamStatus CloseDevice() = 0;
    virtual CamStatus Init(HWND window);
    virtual CamStatus UnInit();
    virtual CamStatus LiveStart();
    virtual CamStatus LiveStop();
    virtual CamStatus ChangePort(uint16_t port);
    virtual CamStatus SetExposure(uint32_t value) = 0;
    virtual CamStatus SetBestAe(uint32_t value);
    virtual CamStatus SetGainR(uint32_t value) = 0;
    virtual CamStatus SetGainG(uint32_t value) = 0;
    virtual CamStatus SetGainB(uint32_t value) = 0;
    virtual CamStatus SetGain_A(uint32_t value) = 0;
    virtual CamStatus SetSharpness(int32_t value);
    virtual CamStatus SetSaturation(int32_t value);
    virtual CamStatus SetContrast(int32_t value);
    virtual CamStatus SetHDR(int32_t value);
    virtual CamStatus SetFrameRate(uint32_t fps) = 0;
    virtual CamStatus SetBitRate(uint32_t rate) = 0;
    virtual CamStatus SetResolution(uint32_t value);
    virtual CamStatus ChangeResolution(uint32_t width, uint32_t height) = 0;
    virtual CamStatus ReallocBuffers(uint32_t width, uint32_t height) = 0;
    virtual CamStatus Reserved1() = 0;
    virtual CamStatus Reserved2() = 0;
    virtual CamStatus ResumePreview() = 0;
    virtual bool IsFileReceiveIdle() = 0;
    virtual CamStatus GetCameraFrameRate(float* fps);
    virtual CamStatus GetTransferRate(float* rate);
    virtual CamStatus CaptureToFile(const wchar_t* path, uint32_t imageType) = 0;
    virtual CamStatus PrepareSnapshot(const wchar_t* path, uint32_t imageType) = 0;
    virtual CamStatus SetVideoWindowPos(int32_t x, int32_t y, int32_t width, int32_t height);
    virtual CamStatus Reserved3() = 0;
    virtual CamStatus Reserved4() = 0;
    virtual CamStatus SetOutputFormat(uint32_t format);
    virtual CamStatus Reserved5() = 0;
    virtual CamStatus Reserved6() = 0;
    virtual CamStatus Reserved7() = 0;
    virtual CamStatus SetFreeRun(uint32_t on) = 0;
    virtual CamStatus Reserved8() = 0;
    virtual CamStatus SetFrameCallBack(FrameCallBack function, void* user);
    virtual CamStatus GetFrame(uint8_t* buffer);
    virtual CamStatus GetFrameToImage(const wchar_t* path, uint32_t type, uintptr_t reserved1,
                                      uint32_t reserved2);
    virtual CamStatus GetFrameFromCamera(const wchar_t* path);
    virtual CamStatus GetFrameFromCameraBmp(const wchar_t* path);
    virtual CamStatus GetFrameFromCamerabyBuffer(uint8_t* buffer, uint32_t* length);
    virtual CamStatus Reserved9() = 0;
    virtual CamStatus Reserved10() = 0;
    virtual CamStatus GetDeviceInfo(uint8_t* out);
    virtual CamStatus GetPort(uint16_t* port);
    virtual CamStatus Reserved11() = 0;
    virtual CamStatus SetNotifyCallBack(int mode, NotifyCallBack function, void* user);
    virtual CamStatus SetDoAE(uint32_t enable, uint8_t showMarker, AECallBack callback, void* user);
    virtual CamStatus SetDoAWB(uint32_t apply, uint8_t once, AWBCallBack callback, void* user);
    virtual uint32_t ExposureToLines(uint32_t microseconds);
    virtual uint32_t LinesToExposure(uint32_t lines);
    virtual CamStatus SetRegF0004100(uint32_t value);
    virtual CamStatus SetIpConfig(uint32_t useDhcp);
    virtual CamStatus GetCameraType(uint32_t* type);
    virtual CamStatus OnFrameDone(uint32_t width, uint32_t height, uint8_t* image, uint32_t bitsPerPixel);
    virtual CamStatus SetRecord(int enable, const wchar_t* path, int usePath);
    virtual CamStatus Reserved12();
    virtual CamStatus SetGlobalOption(uint32_t value);
    virtual CamStatus GetExposureActual(uint32_t* microseconds);
    virtual CamStatus SetReadoutMode(uint32_t mode);
    virtual CamStatus GetReadoutMode(uint32_t* mode);
    virtual CamStatus SetPacketDelay(uint32_t value);
    virtual CamStatus GetPacketDelay(uint32_t* value);
    virtual CamStatus SetGvcpConfigFlag(uint32_t on);
    virtual CamStatus GetGvcpConfigFlag(uint32_t* on);
    virtual CamStatus SetOutputLine(uint32_t line, uint32_t level);
    virtual CamStatus GetInputLine(uint32_t line, uint32_t* level);
    virtual CamStatus SetRegF0005200(uint32_t value);
    virtual CamStatus SoftwareTrigger();
    virtual CamStatus SetLutEnable(int flag);
    virtual CamStatus MCResolutionShow(uint32_t on);
    virtual CamStatus IsMCResolutionShow(uint32_t* on);
    virtual CamStatus SetMCResolution(int32_t x, int32_t y, int32_t width, int32_t height);
    virtual CamStatus GetMCResolution(uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height);
    virtual CamStatus Reserved13();
    virtual CamStatus SetAutoExposureMode(uint32_t continuous, uint32_t level);
    virtual CamStatus SetColorEnhance(int flag);
    virtual CamStatus UploadFirmware();
    virtual CamStatus SetTriggerMode(uint32_t mode);
    virtual CamStatus Reserved14();
    virtual CamStatus Reserved15();
    virtual CamStatus GetSaturationSetting(uint32_t* value);
    virtual CamStatus GetSharpnessSetting(uint32_t* value);
    virtual CamStatus WaitReconnect();
    virtual CamStatus Reserved16();
    virtual CamStatus Reserved17();
    virtual CamStatus Reserved18();
    virtual CamStatus Reserved19();
    virtual CamStatus Reserved20();
    virtual CamStatus GetExposureValue(uint32_t* value) = 0;
    virtual CamStatus GetBestAeValue(uint32_t* value) = 0;
    virtual CamStatus GetGainRValue(uint32_t* value) = 0;
    virtual CamStatus GetGainBValue(uint32_t* value) = 0;
    virtual CamStatus GetGain_All_Value(uint32_t* value) = 0;
    virtual CamStatus GetSharpnessValue(uint32_t* value) = 0;
    virtual CamStatus GetSaturationValue(uint32_t* value) = 0;
    virtual CamStatus GetContrastValue(uint32_t* value) = 0;
    virtual CamStatus GetHDRValue(uint32_t* value) = 0;
    virtual CamStatus GetFrameRateValue(uint32_t* value) = 0;
    virtual CamStatus GetBitRateValue(uint32_t* value) = 0;
    virtual CamStatus GetResolutionValue(uint32_t* value) = 0;
    virtual CamStatus SetFrameAndBit(int32_t frameRate, int32_t bitRate) = 0;
    virtual CamStatus SwitchResolution(uint32_t width, uint32_t height, HWND window) = 0;
    virtual CamStatus ReadCtrlWord(uint32_t* out) = 0;
    virtual CamStatus WriteCtrlOnOff(bool on) = 0;
    virtual void SetIP(uint32_t ip) = 0;
    virtual void SetLocalAddress(uint32_t address);
    virtual void SetResolutionMode(int mode);
    virtual void SetChannel(int channel);
    virtual void SetDiscoveryType(uint32_t type) = 0;
    virtual void StartReceiveThread();
    virtual void StopReceiveThread();
    virtual CamStatus ReConnect();
    virtual CamStatus SetWarningCallBack(WarningCallBack function, void* user);
    virtual CamStatus SetHFlip(uint32_t on);
    virtual CamStatus SetVFlip(uint32_t on);
    virtual CamStatus SetBWMode(uint32_t on);
    virtual CamStatus SetTemperature(uint32_t on);
    virtual CamStatus SetAF(uint32_t on);
    virtual CamStatus SetZoom(uint32_t value);
    virtual CamStatus GetAllParam(uint32_t* values);
    virtual CamStatus GetParam(uint32_t* inOut);
    virtual CamStatus ReceiveFile(int enable, const wchar_t* directory);
    virtual CamStatus ReceiveCameraInfo(uint32_t value, void* first, void* second);
    virtual CamStatus Set3DNR(int32_t value);
    virtual CamStatus SetLamp(int32_t lamp, int32_t value);
    virtual CamStatus GetLamp(int32_t lamp, uint32_t* value);

    // ---- Non-virtual operations. ----

    // Identity and port (the registry and the connect exports).
    CamStatus SetPort(uint16_t port);
    int Index() const { return m_nIndex; }

    // Display (the display code): set up the bitmap and the window's device
    // context, change the window, release the context. Callers other than
    // the receive thread hold m_csFrame around SetupDisplay and
    // ReleaseWindowDC.
    void SetupDisplay(uint32_t width, uint32_t height, uint32_t bitsPerPixel, HWND window);
    CamStatus SetNewHwnd(HWND window);
    void ReleaseWindowDC();
    // Closes the drawing instance and frees the bitmap header (Close).
    void ReleaseDisplayObjects();
    CamStatus SetUserDrawCallBack(UserDrawCallBack function, void* user);
    // Makes the display buffer or the copy, whichever buffer is, hold the
    // newest frame (m_FramePictures); a buffer of the caller's own is left as
    // it is. False when no whole picture of the newest frame is at hand.
    // Callers hold m_csFrame.
    bool ProvidePicture(uint8_t* buffer);
    // Whether the window can be drawn straight from the copy (top row first,
    // as a DIB of negative height) for a width-pixel picture: it is drawn
    // whole and unturned, 24-bit, and its rows need no padding, so the copy's
    // rows are the display picture's rows in the other order. Under m_csFrame.
    bool WindowDrawnFromCopy(uint32_t width) const;
    // Settles m_FramePlan once a width x height frame has decoded, with copy
    // the buffer it gave the copy in: whether the window is drawn from the
    // copy (when it was not drawn by rows and the copy alone holds the
    // frame). Under m_csFrame.
    void SettleFramePlan(const uint8_t* copy, uint32_t width, uint32_t height);
    // The settled plan of the frame being shown, left empty for the next
    // one; settled here when no decode settled it. Under m_csFrame.
    tarvex::camera::FramePlan TakeFramePlan(const uint8_t* copy, uint32_t width, uint32_t height);
    // The window drawn while a width x height frame is decoded, each row as
    // it comes: begun when the window shows that frame whole, unturned and
    // unstretched, as decoded (with a region the host's crop goes back into
    // the picture that is drawn, so not then). True when begun; the decode
    // then hands its rows to DrawWindowRow with the camera as context, and
    // EndWindowRows sends the frame when it decoded whole at that size, so
    // that DisplayFrame does not draw it again. Under m_csFrame.
    bool BeginWindowRows(uint32_t width, uint32_t height);
    static void DrawWindowRow(void* camera, uint32_t row, const uint8_t* pixels, uint32_t width);
    void EndWindowRows(bool decodedWhole);

    // Copies the width x height picture of m_pDisplayBuf, or its region of
    // interest while the region is shown, into buffer as packed rows in the
    // buffer's order, and tells the size of the copy as the host sees it
    // (width and height swapped for the quarter turns). 0 x 0, with nothing
    // copied, when the region does not lie inside the picture. The caller
    // holds m_csFrame; buffer holds as much as the display buffer. GetFrame
    // and the snapshot both read the picture through it.
    tarvex::camera::PictureCopy CopyShownPicture(uint8_t* buffer, uint32_t width, uint32_t height);
    // The snapshot's one step: under m_csFrame, the newest decoded picture is
    // put into the display buffer when the frame went only to the copy
    // (ProvidePicture), then copied through CopyShownPicture at the size it
    // was decoded at; false, with nothing copied, while no whole picture of
    // this live session is at hand (*copied then has only the depth).
    // m_bNewFrame is left as it is.
    bool CopyNewestPicture(uint8_t* dst, tarvex::camera::PictureCopy* copied);

    // Driver channel: register access and the raw frame it hands over.
    CamStatus WriteRegister(uint32_t address, uint32_t value);
    CamStatus ReadRegister(uint32_t address, uint32_t* value);
    // The driver channel's reading thread hands over a packet of size bytes
    // for this camera's port: its pixel data, m_wDriverHeaderBytes in, goes
    // into the trigger-mode raw buffer, bounded by the packet and the buffer.
    CamStatus OnDriverFrame(const uint8_t* frame, size_t size);

    // Raw-frame pipeline and the bad-pixel list.
    void BadPixelStep(uint8_t* image, uint32_t width, uint32_t height);
    void DetectBadPixels(const uint8_t* image, uint32_t width, uint32_t height, uint32_t* count);
    void CorrectBadPixels(uint8_t* image, uint32_t count, uint32_t width, uint32_t height);
    int LoadBadPixelFile();

    // Firmware upload: reverses the bit order of each of count bytes.
    static void ReverseBitOrder(uint8_t* buffer, int32_t count);

    // The notify thread's procedure: runs camera->NotifyLoop().
    static int NotifyThreadProc(void* camera);

protected:
    // Used only by derived classes. The record is copied; a null nic means no
    // driver channel.
    IGigECamera(CNIC* nic, const DiscoveryRecord* record);

    IGigECamera(const IGigECamera&) = delete;
    IGigECamera& operator=(const IGigECamera&) = delete;

    // The shared body of every operation a camera does not support.
    CamStatus NotSupported() const { return CAM_ERR_NOT_SUPPORTED; }

    // Frees every frame and plane buffer and clears their pointers (Close).
    void FreeFrameBuffers();

    // Under m_csFrame: releases the window's context, takes the new window
    // and sets the display up for it at the current frame size.
    void AttachWindow(HWND window);

public:
    // ---- Fields. Names are shared with the code of every camera area. ----

    std::atomic<int> m_bReceiving{0};  // the receive thread's loop runs while set
    int m_bDirectRaw = 0;
    int m_nIndex = 0;
    char* m_pszIP = nullptr;           // the IP as dotted text (the derived class's buffer)
    uint32_t m_dwCameraType = 0;
    int m_nSensorKind = 0;
    uint32_t m_nMaxWidth = 0;
    uint32_t m_nMaxHeight = 0;
    double m_dPixelClock = 27.0;
    CNIC* m_pNIC = nullptr;            // driver channel; null in this library
    tarvex::camera::ICameraPortRegistry* m_pPortRegistry = nullptr; // the registry holding the camera
    std::atomic<uint16_t> m_wPort{0};  // written by connecting while other exports read it
    uint16_t m_wDriverHeaderBytes = 1464;
    uint16_t m_wRawMargin = 8000;
    NicTarget m_NicTarget{};
    uint32_t& m_dwIP;                  // the camera's IP, network order: the IP word of m_NicTarget
    std::shared_ptr<tarvex::platform::Event> m_hFrameEvent; // the camera's named event
    std::thread m_hReceiveThread;
    tarvex::platform::HDRAWDIB m_hDrawDib = nullptr;
    HDC m_hDC = nullptr;
    BITMAPINFO* m_pBitmapInfo = nullptr;
    int32_t m_rcDest[4] = {0, 0, 0, 0}; // x, y, width, height in the window
    uint8_t* m_pDisplayBuf = nullptr;
    uint8_t* m_pSnapshotBuf = nullptr;
    uint8_t* m_pFrameDataBuf = nullptr;
    uint8_t* m_pAuxBuf = nullptr;
    uint8_t* m_pFrameCopyBuf = nullptr;
    uint8_t* m_pRawBuf = nullptr;
    uint8_t* m_pWorkBuf = nullptr;
    std::recursive_mutex m_csFrame;
    std::recursive_mutex m_csRawFrame;
    std::recursive_mutex m_csRing;
    // Held by the exports that start, stop or restart the stream (live
    // start and stop, reconnect, a new address), so that two host threads
    // never open or close one camera's session at once.
    std::mutex m_csStreamControl;
    HWND m_hWnd = 0;
    std::atomic<int> m_bStarted{0};
    std::atomic<int> m_bLive{0};
    uint32_t m_nParamGainAll = 32;
    uint32_t m_nParamGainR = 8;
    uint32_t m_nParamGainG = 8;
    uint32_t m_nParamGainB = 8;
    int m_nOutputFormat = 0;
    int m_nRotation = 0;
    int m_nBinning = 0;
    int m_nClockShift = 0;
    tarvex::camera::CallbackSlot<FrameCallBack> m_FrameCallBack; // function and user data, replaced as one pair
    tarvex::camera::CallbackSlot<NotifyCallBack> m_NotifyCallBack;
    uint32_t m_nOffsetX = 0;
    uint32_t m_nOffsetY = 0;
    uint32_t m_nLineWidth = 0;
    uint32_t m_nLineCount = 0;
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    uint32_t m_nFrameBytes = 0;
    uint32_t m_nBitsPerPixel = 8;
    uint32_t m_nExposure = 1000;
    std::atomic<double> m_dFrameRate{0.0};
    DiscoveryRecord m_DiscoveryRecord{};
    int m_nContrast = 32;
    CImageAlgorithm m_ImageAlgorithm;
    std::map<uint32_t, uint32_t> m_RegisterMap;
    int m_bRecordStarted = 0;
    int m_bRecording = 0;
    uint32_t m_nReadoutMode = 1;
    uint32_t m_nPacketDelay = 0;
    uint32_t m_bGvcpConfigFlag = 0;
    uint32_t m_dwOutputLines = 0;
    uint32_t m_dwRegF0005200 = 0;
    int m_bMonoSmoothing = 0;
    int m_bDisplayOff = 1;
    int m_bExposureNotch = 0;
    uint32_t m_bRoiShow = 0;
    uint32_t m_nRoiX = 0;
    uint32_t m_nRoiY = 0;
    uint32_t m_nRoiWidth = 0;
    uint32_t m_nRoiHeight = 0;
    uint8_t* m_pRoiBuf = nullptr;      // points into m_pAuxBuf; never freed by itself
    std::atomic<int> m_bUploading{0};
    wchar_t m_szFirmwarePath[tarvex::camera::FIRMWARE_PATH_CHARS] = {};
    uint32_t m_dwFirmwareKind = 0;
    // The upload's own progress hook.
    tarvex::camera::CallbackSlot<tarvex::camera::FirmwareProgressCallBack> m_FirmwareProgress;
    uint32_t m_nTriggerMode = 0;
    int m_bRawFrameReady = 0;
    int m_bRawBufAllocated = 0;
    int m_bTriggerReady = 0;
    uint8_t* m_pPlaneR = nullptr;
    uint8_t* m_pPlaneG = nullptr;
    uint8_t* m_pPlaneB = nullptr;
    int m_bPlanesAllocated = 0;
    int m_nSaturation = 8;
    int m_nSharpness = 1;
    wchar_t m_szRecordPath[tarvex::camera::RECORD_PATH_CHARS] = {};
    uint32_t m_bDetectBadPixels = 0;
    int m_nBadPixelCountdown = 9;
    uint32_t m_nBadPixelCount = 0;
    BadPixelEntry m_BadPixels[MAX_BAD_PIXELS] = {};
    uint32_t m_bUploadBadPixels = 0;
    uint32_t m_nBadPixelThreshold = BAD_PIXEL_THRESHOLD;
    int m_bNewFrame = 0;               // guarded by m_csFrame
    tarvex::camera::FramePlan m_FramePlan; // where the frame being decoded and shown goes; m_csFrame
    // Which of m_pDisplayBuf and m_pFrameCopyBuf hold the newest frame; m_csFrame.
    tarvex::camera::FramePictures m_FramePictures;
    // Size of the newest whole picture the receive thread decoded this live
    // session (m_FramePictures says which buffer holds it; ProvidePicture
    // builds the display picture from the copy); 0 x 0 while there is none.
    // Guarded by m_csFrame.
    uint32_t m_nDecodedWidth = 0;
    uint32_t m_nDecodedHeight = 0;
    int m_bNotifyEnabled = 0;
    tarvex::camera::CallbackSlot<UserDrawCallBack> m_UserDrawCallBack;
    std::unique_ptr<tarvex::protocol::CtrlCamera> m_pCtrlCamera;
    int m_bCaptureOnDevice = 0;
    std::atomic<int> m_nResolutionMode{0};
    std::atomic<int> m_nChannel{0};
    tarvex::camera::CallbackSlot<WarningCallBack> m_WarningCallBack;
};
