// CKOVA_310W: camera parameter commands.
//
// Setters send one parameter write through the camera's GVCP client after
// their value rule; ten of them keep the last value sent in a cache, so that
// a repeated value costs no packet. Readers fetch one parameter, a lamp, or
// the whole parameter block, which refreshes some caches. The control words
// go through the camera's control-register client.
//
// Every command holds m_csParams around its cache and its exchange. Caches
// hold host-order values. A camera without an address yet (IP 0) sends
// nothing: a datagram to 0.0.0.0 would reach this machine, not a camera.
#include <arpa/inet.h>

#include <iterator>
#include <mutex>

#include "protocol/CtrlCamera.h"
#include "protocol/GvcpPacket.h"
#include "protocol/GvcpProtocol.h"
#include "wireless/Kova310W.h"

using namespace tarvex::wireless;
using tarvex::protocol::CTRL_SWITCH_OFF_ID;
using tarvex::protocol::CTRL_SWITCH_ON_ID;
using tarvex::protocol::CTRL_WORD_READ_ID;
using tarvex::protocol::ParamIdOf;
using tarvex::protocol::ParamReadWord;
using tarvex::protocol::ParamWriteWord;

namespace tarvex::wireless {
namespace {

using Lock = std::lock_guard<std::mutex>;

// The channel travels in one byte of the address word; a larger number
// must not spill into the operation and id bytes.
uint32_t ChannelByte(int channel) { return uint32_t(channel) & 0xFFu; }

// ---- Value rules: what a setter sends for the host's value.

uint32_t ZeroBecomesOne(uint32_t v) { return v == 0 ? 1 : v; }
uint32_t AtLeast16(uint32_t v) { return v < 16 ? 16 : v; }
uint32_t AtLeast20(uint32_t v) { return v < 20 ? 20 : v; }
uint32_t AtMost1920(uint32_t v) { return v > 1920 ? 1920 : v; }
uint32_t AtMost41(uint32_t v) { return v > 41 ? 41 : v; }
uint32_t NegativeBecomesZero(int32_t v) { return v < 0 ? 0 : uint32_t(v); }
// Signed: 0, 1 and negative values go unchanged.
uint32_t SignedAtMostOne(int32_t v) { return v > 1 ? 1 : uint32_t(v); }
uint32_t Switch(uint32_t on) { return on != 0 ? 1 : 0; }

int LampParam(int32_t lamp)
{
    switch (lamp) {
    case 0: return PARAM_LAMP0;
    case 1: return PARAM_LAMP1;
    default: return PARAM_LAMP2;
    }
}

// The caches that an answered block read refreshes, by word.
struct CacheWord {
    size_t word;
    uint32_t CKOVA_310W::*cache;
};
constexpr CacheWord kBlockCaches[] = {
    {0, &CKOVA_310W::m_nParamExposure}, {1, &CKOVA_310W::m_nParamGainAll}, {2, &CKOVA_310W::m_nParamGainR},
    {3, &CKOVA_310W::m_nParamGainB},    {8, &CKOVA_310W::m_nParamBestAe},  {4, &CKOVA_310W::m_nParamContrast},
};
constexpr size_t kBlockSaturationWord = 7;
constexpr size_t kBlockSharpnessWord = 6;

// One parameter write of a setter. raw is the host's value, compared with
// the cache; sent is the value after the rule. The cache takes sent only
// once the packet has left, so a write that could not be sent is tried
// again with the same value.
CamStatus SendSetting(CKOVA_310W& camera, int index, uint32_t raw, uint32_t sent, uint32_t* cache)
{
    if (!camera.m_bStarted)
        return CAM_ERR_NOT_STARTED;
    Lock lock(camera.m_csParams);
    if (cache != nullptr && raw == *cache)
        return CAM_OK;
    const uint32_t ip = camera.CameraIp();
    if (ip == 0)
        return CAM_OK;
    const CamStatus written = camera.m_GvcpClient.WriteParam(ip, index, sent, ChannelByte(camera.m_nChannel));
    if (written == CAM_OK && cache != nullptr)
        *cache = sent;
    // No acknowledge is awaited, so a write's result says only whether the
    // packet left; the setter answers 0 either way.
    return CAM_OK;
}

CamStatus SendSetting(CKOVA_310W& camera, int index, uint32_t sent)
{
    return SendSetting(camera, index, sent, sent, nullptr);
}

// One parameter read into value (0 when nothing was read).
CamStatus ReadSetting(CKOVA_310W& camera, int index, uint32_t* value)
{
    Lock lock(camera.m_csParams);
    const uint32_t ip = camera.CameraIp();
    if (ip == 0 && ParamIdOf(index)) {
        *value = 0;
        return CAM_ERR_FAILED;
    }
    return camera.m_GvcpClient.ReadParam(ip, index, value, ChannelByte(camera.m_nChannel));
}

} // namespace
} // namespace tarvex::wireless

// ---- Setters with a cache.

CamStatus CKOVA_310W::SetExposure(uint32_t value)
{
    return SendSetting(*this, PARAM_EXPOSURE, value, ZeroBecomesOne(value), &m_nParamExposure);
}

CamStatus CKOVA_310W::SetBestAe(uint32_t value)
{
    return SendSetting(*this, PARAM_BEST_AE, value, AtLeast20(value), &m_nParamBestAe);
}

CamStatus CKOVA_310W::SetGain_A(uint32_t value)
{
    return SendSetting(*this, PARAM_GAIN_ALL, value, AtMost1920(value), &m_nParamGainAll);
}

CamStatus CKOVA_310W::SetGainR(uint32_t value)
{
    return SendSetting(*this, PARAM_GAIN_R, value, AtLeast16(value), &m_nParamGainR);
}

CamStatus CKOVA_310W::SetGainG(uint32_t value)
{
    return SendSetting(*this, PARAM_GAIN_G, value, AtLeast16(value), &m_nParamGainG);
}

CamStatus CKOVA_310W::SetGainB(uint32_t value)
{
    return SendSetting(*this, PARAM_GAIN_B, value, ZeroBecomesOne(value), &m_nParamGainB);
}

CamStatus CKOVA_310W::SetSaturation(int32_t value)
{
    return SendSetting(*this, PARAM_SATURATION, uint32_t(value), NegativeBecomesZero(value), &m_nParamSaturation);
}

CamStatus CKOVA_310W::SetContrast(int32_t value)
{
    return SendSetting(*this, PARAM_CONTRAST, uint32_t(value), uint32_t(value), &m_nParamContrast);
}

CamStatus CKOVA_310W::SetSharpness(int32_t value)
{
    return SendSetting(*this, PARAM_SHARPNESS, uint32_t(value), NegativeBecomesZero(value), &m_nParamSharpness);
}

CamStatus CKOVA_310W::SetHDR(int32_t value)
{
    return SendSetting(*this, PARAM_HDR, uint32_t(value), NegativeBecomesZero(value), &m_nParamHDR);
}

// ---- Setters without a cache.

CamStatus CKOVA_310W::SetHFlip(uint32_t on) { return SendSetting(*this, PARAM_HFLIP, Switch(on)); }
CamStatus CKOVA_310W::SetVFlip(uint32_t on) { return SendSetting(*this, PARAM_VFLIP, Switch(on)); }
CamStatus CKOVA_310W::SetBWMode(uint32_t on) { return SendSetting(*this, PARAM_BW_MODE, Switch(on)); }
CamStatus CKOVA_310W::SetTemperature(uint32_t on) { return SendSetting(*this, PARAM_TEMPERATURE, Switch(on)); }
CamStatus CKOVA_310W::SetAF(uint32_t on) { return SendSetting(*this, PARAM_AF, Switch(on)); }
CamStatus CKOVA_310W::SetZoom(uint32_t value) { return SendSetting(*this, PARAM_ZOOM, AtMost41(value)); }
CamStatus CKOVA_310W::Set3DNR(int32_t value) { return SendSetting(*this, PARAM_3DNR, SignedAtMostOne(value)); }
CamStatus CKOVA_310W::SetResolution(uint32_t value) { return SendSetting(*this, PARAM_RESOLUTION, value); }

// The camera runs its own automatic exposure and white balance: only the
// exposure switch is sent, and the white-balance parameter always as 0.
// Marker, callbacks and user pointers are not used.
CamStatus CKOVA_310W::SetDoAE(uint32_t enable, uint8_t, AECallBack, void*)
{
    return SendSetting(*this, PARAM_DO_AE, Switch(enable));
}

CamStatus CKOVA_310W::SetDoAWB(uint32_t, uint8_t, AWBCallBack, void*)
{
    return SendSetting(*this, PARAM_DO_AWB, 0);
}

CamStatus CKOVA_310W::SetLamp(int32_t lamp, int32_t value)
{
    const bool onOffLamp = lamp == 0 || lamp == 1;
    return SendSetting(*this, LampParam(lamp), onOffLamp ? SignedAtMostOne(value) : uint32_t(value));
}

// ---- Readers.

CamStatus CKOVA_310W::GetAllParam(uint32_t* values)
{
    if (values == nullptr)
        return CAM_ERR_NULL_POINTER;
    Lock lock(m_csParams);
    const uint32_t ip = CameraIp();
    if (ip == 0)
        return CAM_ERR_FAILED;
    const CamStatus read = m_GvcpClient.ReadAllParams(ip, values, ChannelByte(m_nChannel));
    if (read != CAM_OK)
        return read;
    // The host's array holds the words as the camera sent them (big-endian);
    // the caches and settings take them in host order.
    for (const CacheWord& entry : kBlockCaches)
        this->*entry.cache = ntohl(values[entry.word]);
    m_nSaturation = int(ntohl(values[kBlockSaturationWord]));
    m_nSharpness = int(ntohl(values[kBlockSharpnessWord]));
    return CAM_OK;
}

CamStatus CKOVA_310W::GetParam(uint32_t* inOut)
{
    if (inOut == nullptr)
        return CAM_ERR_NULL_POINTER;
    return ReadSetting(*this, int(*inOut), inOut);
}

CamStatus CKOVA_310W::GetLamp(int32_t lamp, uint32_t* value)
{
    if (!m_bStarted)
        return CAM_ERR_NOT_STARTED;
    if (value == nullptr)
        return CAM_ERR_NULL_POINTER;
    return ReadSetting(*this, LampParam(lamp), value);
}

// ---- Control words.

CamStatus CKOVA_310W::ReadCtrlWord(uint32_t* out)
{
    if (!m_pCtrlCamera)
        return CAM_ERR_NO_CHANNEL;
    if (out == nullptr)
        return CAM_ERR_NULL_POINTER;
    Lock lock(m_csParams);
    char reply[tarvex::protocol::COMMAND_ANSWER_BYTES] = {};
    CamStatus read = CAM_ERR_FAILED;
    if (const uint32_t ip = CameraIp(); ip != 0)
        read = m_pCtrlCamera->ReadReg(ntohl(ip), ParamReadWord(CTRL_WORD_READ_ID, 0), reply);
    // Bytes that did not arrive stay 0, so a missing answer reads 0.
    *out = tarvex::protocol::ReadBigEndian32(reinterpret_cast<const uint8_t*>(reply),
                                             tarvex::protocol::READREG_ANSWER_VALUE_OFFSET);
    return read;
}

CamStatus CKOVA_310W::WriteCtrlOnOff(bool on)
{
    if (!m_pCtrlCamera)
        return CAM_ERR_NO_CHANNEL;
    Lock lock(m_csParams);
    const uint32_t ip = CameraIp();
    if (ip == 0)
        return CAM_ERR_FAILED;
    return m_pCtrlCamera->WriteReg(ntohl(ip), ParamWriteWord(on ? CTRL_SWITCH_ON_ID : CTRL_SWITCH_OFF_ID, 0), 0);
}
