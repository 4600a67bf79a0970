// IGigECamera: register-backed controls, exposure conversion, trigger mode,
// the wait for a camera to come back, and firmware upload.
//
// Every register control goes through the driver channel. The channel puts
// address and value words into its requests in the host's order, so the
// register numbers and values here are handed over byte-swapped and reach
// the camera most significant byte first.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "camera/CameraRegisters.h"
#include "camera/FrameBuffer.h"
#include "camera/GigECamera.h"
#include "platform/Files.h"
#include "protocol/Nic.h"

using namespace tarvex::camera;

using tarvex::protocol::WireOrderWord;

namespace tarvex::camera {
namespace {

// One register-backed control: its register and whether it needs a started
// device.
struct RegisterControl {
    uint32_t reg;
    bool needsStarted;
};

constexpr RegisterControl kIpConfig{REG_NETWORK_CONFIG, false};
constexpr RegisterControl kRegF0004100{REG_F0004100, false};
constexpr RegisterControl kReadoutMode{REG_READOUT_MODE, true};
constexpr RegisterControl kPacketDelay{REG_PACKET_DELAY, true};
constexpr RegisterControl kGvcpConfig{REG_GVCP_CONFIG, true};
constexpr RegisterControl kOutputLines{REG_OUTPUT_LINES, true};
constexpr RegisterControl kInputLines{REG_INPUT_LINES, true};
constexpr RegisterControl kRegF0005200{REG_F0005200, true};
constexpr RegisterControl kSoftwareTrigger{REG_SOFTWARE_TRIGGER, true};

// Readout modes: the bits 0-1 each mode clears and sets, and the mode that
// each value of those bits reads back as (-1: none).
struct ReadoutBits {
    uint32_t clear;
    uint32_t set;
};
constexpr ReadoutBits kReadoutModes[] = {{0x3, 0x0}, {0x0, 0x3}, {0x2, 0x1}};
constexpr int kReadoutModeOfBits[4] = {0, 2, -1, 1};

// CAM_ERR_NO_CHANNEL without a channel, then CAM_ERR_NOT_STARTED where the
// control needs a started device.
CamStatus Gate(const IGigECamera& camera, const RegisterControl& control)
{
    if (!camera.m_pNIC)
        return CAM_ERR_NO_CHANNEL;
    if (control.needsStarted && !camera.m_bStarted)
        return CAM_ERR_NOT_STARTED;
    return CAM_OK;
}

CamStatus WriteControl(IGigECamera& camera, const RegisterControl& control, uint32_t value)
{
    return camera.m_pNIC->WriteReg(&camera.m_NicTarget, WireOrderWord(control.reg), WireOrderWord(value));
}

CamStatus ReadControl(IGigECamera& camera, const RegisterControl& control, uint32_t* value)
{
    return camera.m_pNIC->ReadReg(&camera.m_NicTarget, WireOrderWord(control.reg), value);
}

// A setter's read of the bits it keeps: the checks, then the register's
// word into *word, so that nothing is written without having read them.
CamStatus ReadForChange(IGigECamera& camera, const RegisterControl& control, uint32_t* word)
{
    if (CamStatus r = Gate(camera, control))
        return r;
    return ReadControl(camera, control, word);
}

// A getter's read: the checks, then the register's word into *word. A read
// that gets no answer fails, and the caller changes nothing.
CamStatus GatedRead(IGigECamera& camera, const RegisterControl& control, const void* out, uint32_t* word,
                    bool argumentInRange = true)
{
    if (CamStatus r = Gate(camera, control))
        return r;
    if (!argumentInRange)
        return CAM_ERR_INVALID_ARG;
    if (!out)
        return CAM_ERR_NULL_POINTER;
    return ReadControl(camera, control, word);
}

// A conversion result cut toward zero and saturated to the u32 range.
uint32_t SaturatingFloor(double x)
{
    if (!(x > 0.0))
        return 0;
    if (x >= double(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(x);
}

// The sensor timing of the exposure conversion: m = 2^shift and the clock
// in MHz. A clock that is not positive makes no conversion possible.
struct LineTiming {
    double lineWidth;   // W
    double multiplier;  // m
    double clock;       // clk
    bool valid;
};

LineTiming TimingOf(const IGigECamera& camera)
{
    const int shift = std::clamp(camera.m_nClockShift, 0, 31);
    const double clock = camera.m_dPixelClock;
    return {double(camera.m_nLineWidth), std::ldexp(1.0, shift), clock, std::isfinite(clock) && clock > 0.0};
}

// The fixed part of an exposure, ⌊(W − 161) × m / clk⌋, 0 for narrow lines.
uint32_t FixedMicroseconds(const LineTiming& t)
{
    return SaturatingFloor(std::max(t.lineWidth - 161.0, 0.0) * t.multiplier / t.clock);
}

} // namespace
} // namespace tarvex::camera

// ---- The raw pair. ----

CamStatus IGigECamera::WriteRegister(uint32_t address, uint32_t value)
{
    if (!m_pNIC)
        return CAM_ERR_NO_CHANNEL;
    return m_pNIC->WriteReg(&m_NicTarget, address, WireOrderWord(value));
}

CamStatus IGigECamera::ReadRegister(uint32_t address, uint32_t* value)
{
    if (!m_pNIC)
        return CAM_ERR_NO_CHANNEL;
    if (!value)
        return CAM_ERR_NULL_POINTER;
    return m_pNIC->ReadReg(&m_NicTarget, address, value);
}

// ---- Register-backed settings. ----

CamStatus IGigECamera::SetIpConfig(uint32_t useDhcp)
{
    if (CamStatus r = Gate(*this, kIpConfig))
        return r;
    return WriteControl(*this, kIpConfig, useDhcp ? NETWORK_CONFIG_DHCP : NETWORK_CONFIG_LINK_LOCAL);
}

CamStatus IGigECamera::SetRegF0004100(uint32_t value)
{
    if (CamStatus r = Gate(*this, kRegF0004100))
        return r;
    return WriteControl(*this, kRegF0004100, value);
}

CamStatus IGigECamera::SetReadoutMode(uint32_t mode)
{
    uint32_t word = 0;
    if (CamStatus r = ReadForChange(*this, kReadoutMode, &word))
        return r;
    if (mode >= std::size(kReadoutModes))
        return CAM_ERR_INVALID_ARG;
    word = (word & ~kReadoutModes[mode].clear) | kReadoutModes[mode].set;
    m_nReadoutMode = mode;
    return WriteControl(*this, kReadoutMode, word);
}

CamStatus IGigECamera::GetReadoutMode(uint32_t* mode)
{
    uint32_t word = 0;
    if (CamStatus r = GatedRead(*this, kReadoutMode, mode, &word))
        return r;
    const int found = kReadoutModeOfBits[word & 0x3];
    if (found < 0)
        return CAM_ERR_INVALID_ARG;
    *mode = uint32_t(found);
    m_nReadoutMode = uint32_t(found);
    return CAM_OK;
}

CamStatus IGigECamera::SetPacketDelay(uint32_t value)
{
    if (CamStatus r = Gate(*this, kPacketDelay))
        return r;
    if (static_cast<int32_t>(value) < 0)
        return CAM_ERR_INVALID_ARG;
    m_nPacketDelay = value;
    return WriteControl(*this, kPacketDelay, value);
}

CamStatus IGigECamera::GetPacketDelay(uint32_t* value)
{
    uint32_t word = 0;
    if (CamStatus r = GatedRead(*this, kPacketDelay, value, &word))
        return r;
    *value = word;
    m_nPacketDelay = word;
    return CAM_OK;
}

CamStatus IGigECamera::SetGvcpConfigFlag(uint32_t on)
{
    uint32_t word = 0;
    if (CamStatus r = ReadForChange(*this, kGvcpConfig, &word))
        return r;
    word = on ? (word | GVCP_CONFIG_FLAG_BIT) : (word & ~GVCP_CONFIG_FLAG_BIT);
    const CamStatus r = WriteControl(*this, kGvcpConfig, word);
    m_bGvcpConfigFlag = on;
    return r;
}

CamStatus IGigECamera::GetGvcpConfigFlag(uint32_t* on)
{
    uint32_t word = 0;
    if (CamStatus r = GatedRead(*this, kGvcpConfig, on, &word))
        return r;
    *on = (word & GVCP_CONFIG_FLAG_BIT) ? 1 : 0;
    m_bGvcpConfigFlag = *on;
    return CAM_OK;
}

CamStatus IGigECamera::SetOutputLine(uint32_t line, uint32_t level)
{
    if (CamStatus r = Gate(*this, kOutputLines))
        return r;
    if (line > OUTPUT_LINE_MAX || level > 1)
        return CAM_ERR_INVALID_ARG;
    const uint32_t bit = 1u << line;
    const uint32_t word = level ? (m_dwOutputLines | bit) : (m_dwOutputLines & ~bit);
    const CamStatus r = WriteControl(*this, kOutputLines, word);
    // The shadow is what the camera holds: it changes only with the write.
    if (r == CAM_OK)
        m_dwOutputLines = word;
    return r;
}

CamStatus IGigECamera::GetInputLine(uint32_t line, uint32_t* level)
{
    uint32_t word = 0;
    if (CamStatus r = GatedRead(*this, kInputLines, level, &word, line <= INPUT_LINE_MAX))
        return r;
    *level = (word >> line) & 1u;
    return CAM_OK;
}

CamStatus IGigECamera::SetRegF0005200(uint32_t value)
{
    if (CamStatus r = Gate(*this, kRegF0005200))
        return r;
    const CamStatus r = WriteControl(*this, kRegF0005200, value);
    m_dwRegF0005200 = value;
    return r;
}

CamStatus IGigECamera::SoftwareTrigger()
{
    if (CamStatus r = Gate(*this, kSoftwareTrigger))
        return r;
    return WriteControl(*this, kSoftwareTrigger, 1);
}

// ---- The raw pipeline's contrast, auto exposure and white balance. ----

CamStatus IGigECamera::SetContrast(int32_t value)
{
    if (value >= 1 && value <= 63)
        m_nContrast = value;
    return CAM_OK;
}

CamStatus IGigECamera::SetDoAE(uint32_t enable, uint8_t showMarker, AECallBack callback, void* user)
{
    const int lines = static_cast<int>(ExposureToLines(m_nExposure));
    return m_ImageAlgorithm.StartAutoExposure(lines, showMarker, enable, callback, user);
}

CamStatus IGigECamera::SetDoAWB(uint32_t apply, uint8_t once, AWBCallBack callback, void* user)
{
    return m_ImageAlgorithm.StartAutoWhiteBalance(apply, once, callback, user);
}

CamStatus IGigECamera::SetAutoExposureMode(uint32_t continuous, uint32_t level)
{
    const int lines = static_cast<int>(ExposureToLines(m_nExposure));
    m_ImageAlgorithm.SetAutoExposureMode(lines, continuous, static_cast<int>(level),
                                         LinesToExposure(uint32_t(std::max(lines, 0))));
    return CAM_OK;
}

// ---- Exposure conversion. ----
//
// One sensor line lasts (W + 94) × m / clk µs after a fixed part of
// (W − 161) × m / clk µs. Everything is computed in doubles and saturated,
// so no line width, shift or count can wrap.

uint32_t IGigECamera::ExposureToLines(uint32_t microseconds)
{
    const LineTiming t = TimingOf(*this);
    if (!t.valid)
        return EXPOSURE_MIN_LINES;
    if (m_bExposureNotch == 1 && microseconds >= 512 && microseconds <= 524)
        microseconds = 511;
    const uint32_t fixed = FixedMicroseconds(t);
    const double d = microseconds > fixed ? double(microseconds - fixed) : 1.0;
    const uint32_t lines = SaturatingFloor(d * t.clock / t.multiplier / (t.lineWidth + 94.0));
    return std::clamp(lines, EXPOSURE_MIN_LINES, EXPOSURE_MAX_LINES);
}

uint32_t IGigECamera::LinesToExposure(uint32_t lines)
{
    const LineTiming t = TimingOf(*this);
    if (!t.valid)
        return EXPOSURE_MIN_MICROSECONDS;
    const double exposure =
        double(SaturatingFloor((t.lineWidth + 94.0) * t.multiplier * double(lines) / t.clock)) +
        double(FixedMicroseconds(t));
    return std::max(SaturatingFloor(exposure), EXPOSURE_MIN_MICROSECONDS);
}

CamStatus IGigECamera::GetExposureActual(uint32_t* microseconds)
{
    if (!microseconds)
        return CAM_ERR_NULL_POINTER;
    *microseconds = LinesToExposure(ExposureToLines(m_nExposure));
    return CAM_OK;
}

// ---- Trigger mode and reconnection. ----

CamStatus IGigECamera::SetTriggerMode(uint32_t mode)
{
    if (m_bLive)
        return CAM_ERR_NOT_SUPPORTED;
    if (mode == 0) {
        StopStream();
        SetFreeRun(1);
        m_nTriggerMode = 0;
        return CAM_OK;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_csRawFrame);
        if (!m_pRawBuf) {
            m_pRawBuf = AllocZeroedBuffer(size_t(m_nMaxWidth) * m_nMaxHeight + m_wRawMargin);
            if (!m_pRawBuf)
                return CAM_ERR_NO_MEMORY;
            m_bRawBufAllocated = 1;
        }
    }
    m_nTriggerMode = mode;
    SetFreeRun(0);
    StartStream();
    return CAM_OK;
}

CamStatus IGigECamera::WaitReconnect()
{
    StopStream();
    if (!m_pNIC)
        return CAM_OK;
    // The camera is back once it answers a read again; the wait is bounded.
    uint32_t privilege = 0;
    for (int poll = 0; poll < RECONNECT_POLLS; ++poll) {
        if (poll > 0)
            m_pNIC->Pause(RECONNECT_POLL_MS);
        if (m_pNIC->ReadReg(&m_NicTarget, WireOrderWord(REG_CONTROL_PRIVILEGE), &privilege) == CAM_OK)
            break;
    }
    ConfigureDevice();
    StartStream();
    return CAM_OK;
}

// ---- Firmware upload. ----

void IGigECamera::ReverseBitOrder(uint8_t* buffer, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        uint8_t b = buffer[i];
        b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
        b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
        b = uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
        buffer[i] = b;
    }
}

namespace tarvex::camera {
namespace {

// The file of a firmware upload, closed on every way out.
struct FirmwareFile {
    std::FILE* file;
    ~FirmwareFile()
    {
        if (file)
            std::fclose(file);
    }
};

// Whether the file holds the header and the whole image after it.
bool HoldsWholeImage(std::FILE* file, long header)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return false;
    const long size = std::ftell(file);
    return size >= 0 && size - header >= long(FIRMWARE_IMAGE_SIZE) && std::fseek(file, header, SEEK_SET) == 0;
}

} // namespace
} // namespace tarvex::camera

CamStatus IGigECamera::UploadFirmware()
{
    if (!m_pNIC)
        return CAM_ERR_NO_CHANNEL;
    const long header =
        m_dwFirmwareKind == FIRMWARE_KIND_SHORT_HEADER ? FIRMWARE_SHORT_HEADER_BYTES : FIRMWARE_HEADER_BYTES;
    FirmwareFile firmware{tarvex::platform::OpenFile(m_szFirmwarePath, "rb")};
    if (!firmware.file)
        return CAM_ERR_FILE_OPEN;
    // An upload stopped before it began sends nothing and is no failure.
    if (!m_bUploading)
        return CAM_OK;
    // A short image would leave the camera with part of a firmware: it is
    // refused before the first block goes out.
    if (!HoldsWholeImage(firmware.file, header))
        return CAM_ERR_UPLOAD_FAILED;

    uint8_t block[FIRMWARE_BLOCK_SIZE];
    uint32_t offset = 0;
    while (m_bUploading && offset < FIRMWARE_IMAGE_SIZE) {
        const size_t want = std::min<size_t>(FIRMWARE_BLOCK_SIZE, FIRMWARE_IMAGE_SIZE - offset);
        const size_t n = std::fread(block, 1, want, firmware.file);
        if (n == 0)
            return CAM_ERR_UPLOAD_FAILED; // the file shrank under the upload
        ReverseBitOrder(block, int32_t(n));

        CamStatus result = CAM_ERR_FAILED;
        for (int attempt = 0; attempt < FIRMWARE_TRIES && m_bUploading; ++attempt) {
            result = m_pNIC->WriteMemory(&m_NicTarget, block, uint32_t(n), WireOrderWord(offset));
            if (result == CAM_OK)
                break;
        }
        const auto progress = m_FirmwareProgress.Get();
        if (progress.fn)
            progress.fn(offset + uint32_t(n), result, progress.user);
        if (result != CAM_OK)
            return CAM_ERR_UPLOAD_FAILED;
        offset += uint32_t(n);
    }
    // Stopped on the way (the flag cleared): the camera has part of an image.
    return offset == FIRMWARE_IMAGE_SIZE ? CAM_OK : CAM_ERR_UPLOAD_FAILED;
}
