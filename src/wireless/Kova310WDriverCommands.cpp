// CKOVA_310W: the commands that go through the driver channel: the twelve
// parameter readers, the frame and bit rate write and the preview resume.
//
// They address parameter ids directly: the id is the top byte of the
// address word, the channel byte is 0. Values written reach the camera most
// significant byte first, as the raw register write sends them. A camera
// without a channel (every camera this library builds) answers
// CAM_ERR_NO_CHANNEL and sends nothing.
#include <algorithm>

#include "protocol/GvcpProtocol.h"
#include "protocol/Nic.h"
#include "protocol/NicProtocol.h"
#include "wireless/Kova310W.h"

using namespace tarvex::protocol;
using namespace tarvex::wireless;

namespace tarvex::wireless {
namespace {

// What a reader does with the host's variable when its read delivers
// nothing: the exposure reader leaves it as it was, the others write 0.
enum class OnNoValue { Keep, Zero };

CamStatus ReadParameter(IGigECamera& camera, uint8_t id, uint32_t* value, OnNoValue onNoValue)
{
    if (!camera.m_pNIC)
        return CAM_ERR_NO_CHANNEL;
    if (!value)
        return CAM_ERR_NULL_POINTER;
    uint32_t read = 0;
    const CamStatus r = camera.m_pNIC->ReadReg(&camera.m_NicTarget, ParamReadWord(id, 0), &read);
    if (r == CAM_OK)
        *value = read;
    else if (onNoValue == OnNoValue::Zero)
        *value = 0;
    return r;
}

CamStatus WriteParameter(IGigECamera& camera, uint8_t id, uint32_t value)
{
    return camera.m_pNIC->WriteReg(&camera.m_NicTarget, ParamWriteWord(id, 0), WireOrderWord(value));
}

// Writes a rate (at least 1) to its parameter, stores it, and reads it back
// until the camera reports it or the tries run out; the read-back decides
// nothing. The answer is the write's.
CamStatus WriteRate(IGigECamera& camera, uint8_t writeId, uint8_t readId, int32_t requested, int& stored)
{
    stored = std::max(requested, int32_t(1));
    const CamStatus written = WriteParameter(camera, writeId, uint32_t(stored));
    uint32_t readBack = NIC_RATE_READBACK_START;
    for (int read = 0; read < NIC_RATE_READBACKS && readBack != uint32_t(stored); ++read) {
        camera.m_pNIC->ReadReg(&camera.m_NicTarget, ParamReadWord(readId, 0), &readBack);
        if (readBack != uint32_t(stored))
            camera.m_pNIC->Pause(NIC_RATE_READBACK_MS);
    }
    return written;
}

// Not started, then no channel: the order of the two commands that write.
CamStatus GateWrite(const IGigECamera& camera)
{
    if (!camera.m_bStarted)
        return CAM_ERR_NOT_STARTED;
    if (!camera.m_pNIC)
        return CAM_ERR_NO_CHANNEL;
    return CAM_OK;
}

} // namespace
} // namespace tarvex::wireless

CamStatus CKOVA_310W::GetExposureValue(uint32_t* value)
{
    return ReadParameter(*this, NIC_PARAM_EXPOSURE, value, OnNoValue::Keep);
}
CamStatus CKOVA_310W::GetBestAeValue(uint32_t* value)
{
    return ReadParameter(*this, NIC_PARAM_BEST_AE, value, OnNoValue::Zero);
}
CamStatus CKOVA_310W::GetGain_All_Value(uint32_t* value)
{
    return ReadParameter(*this, NIC_PARAM_GAIN_ALL, value, OnNoValue::Zero);
}
CamStatus CKOVA_310W::GetGainRValue(uint32_t* value)
{
    return ReadParameter(*this, NIC_PARAM_GAIN_R, value, OnNoValue::Zero);
}
CamStatus CKOVA_310W::GetGainBValue(uint32_t* value)
{
    return ReadParameter(*this, NIC_PARAM_GAIN_B, value, OnNoValue::Zero);
}
CamStatus CKOVA_310W::GetSaturationValue(uint32_t* value)
{
    return ReadParameter(*this, NIC_PARAM_SATURATION, value, OnNoValue::Zero);
}
CamStatus CKOVA_310W::GetContrastValue(uint32_t* value)
{
    return ReadParameter(*this, NIC_PARAM_CONTRAST, value, OnNoValue::Zero);
}
CamStatus CKOVA_310W::GetSharpnessValue(uint32_t* value)
{
    return ReadParameter(*this, NIC_PARAM_SHARPNESS, value, OnNoValue::Zero);
}
CamStatus CKOVA_310W::GetHDRValue(uint32_t* value)
{
    return ReadParameter(*this, NIC_PARAM_HDR, value, OnNoValue::Zero);
}
CamStatus CKOVA_310W::GetResolutionValue(uint32_t* value)
{
    return ReadParameter(*this, NIC_PARAM_RESOLUTION, value, OnNoValue::Zero);
}
CamStatus CKOVA_310W::GetFrameRateValue(uint32_t* value)
{
    return ReadParameter(*this, NIC_PARAM_FRAME_RATE, value, OnNoValue::Zero);
}
CamStatus CKOVA_310W::GetBitRateValue(uint32_t* value)
{
    return ReadParameter(*this, NIC_PARAM_BIT_RATE, value, OnNoValue::Zero);
}

CamStatus CKOVA_310W::SetFrameAndBit(int32_t frameRate, int32_t bitRate)
{
    if (CamStatus r = GateWrite(*this))
        return r;
    const bool wasLive = m_bLive;
    if (wasLive)
        StopStream();
    CamStatus r = WriteRate(*this, NIC_PARAM_SET_BIT_RATE, NIC_PARAM_BIT_RATE, bitRate, m_nBitRate);
    r |= WriteRate(*this, NIC_PARAM_SET_FRAME_RATE, NIC_PARAM_FRAME_RATE, frameRate, m_nFrameRate);
    if (wasLive)
        StartStream();
    return r;
}

CamStatus CKOVA_310W::ResumePreview()
{
    if (CamStatus r = GateWrite(*this))
        return r;
    return WriteParameter(*this, NIC_PARAM_RESUME_PREVIEW, 0);
}
