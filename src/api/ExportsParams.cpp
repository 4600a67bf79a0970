// Picture-parameter exports: the setters, the automatic exposure and white
// balance switches, the lamps, the frame and bit rate write, the value
// readers and the parameter reads.
//
// Each looks the camera up by index and answers CAM_ERR_NO_CAMERA (21) when
// there is none; otherwise it hands its arguments to one camera operation
// and returns that operation's result. No exception leaves an export.
#include "api/CameraExport.h"

using namespace tarvex::api;

namespace tarvex::api {
namespace {

// The exports that hand one value to one camera operation.
template <typename Value, typename Arg>
CamStatus SetOne(int32_t index, CamStatus (IGigECamera::*op)(Arg), Value value)
{
    return WithCamera(index, [op, value](IGigECamera* camera) { return (camera->*op)(Arg(value)); });
}

// The exports that read one value through one camera operation.
CamStatus GetOne(int32_t index, CamStatus (IGigECamera::*op)(uint32_t*), uint32_t* value)
{
    return WithCamera(index, [op, value](IGigECamera* camera) { return (camera->*op)(value); });
}

} // namespace
} // namespace tarvex::api

extern "C" {

// ---- Setters.

TARVEX_API CamStatus KZ_SetExposure(int32_t index, uint32_t value)
{
    return SetOne(index, &IGigECamera::SetExposure, value);
}

TARVEX_API CamStatus KZ_SetBestAe(int32_t index, uint32_t value)
{
    return SetOne(index, &IGigECamera::SetBestAe, value);
}

TARVEX_API CamStatus KZ_SetGain_A(int32_t index, uint32_t value)
{
    return SetOne(index, &IGigECamera::SetGain_A, value);
}

TARVEX_API CamStatus KZ_SetGainR(int32_t index, uint32_t value) { return SetOne(index, &IGigECamera::SetGainR, value); }

TARVEX_API CamStatus KZ_SetGainG(int32_t index, uint32_t value) { return SetOne(index, &IGigECamera::SetGainG, value); }

TARVEX_API CamStatus KZ_SetGainB(int32_t index, uint32_t value) { return SetOne(index, &IGigECamera::SetGainB, value); }

// The 32-bit value goes on unchanged; the camera reads it signed.
TARVEX_API CamStatus KZ_SetSaturation(int32_t index, uint32_t value)
{
    return SetOne(index, &IGigECamera::SetSaturation, value);
}

TARVEX_API CamStatus KZ_SetContrast(int32_t index, uint32_t value)
{
    return SetOne(index, &IGigECamera::SetContrast, value);
}

TARVEX_API CamStatus KZ_SetSharpness(int32_t index, uint32_t value)
{
    return SetOne(index, &IGigECamera::SetSharpness, value);
}

TARVEX_API CamStatus KZ_SetHDR(int32_t index, uint32_t value) { return SetOne(index, &IGigECamera::SetHDR, value); }

TARVEX_API CamStatus KZ_SetHFlip(int32_t index, uint32_t on) { return SetOne(index, &IGigECamera::SetHFlip, on); }

TARVEX_API CamStatus KZ_SetVFlip(int32_t index, uint32_t on) { return SetOne(index, &IGigECamera::SetVFlip, on); }

TARVEX_API CamStatus KZ_SetBWMode(int32_t index, uint32_t on) { return SetOne(index, &IGigECamera::SetBWMode, on); }

TARVEX_API CamStatus KZ_SetTemperature(int32_t index, uint32_t on)
{
    return SetOne(index, &IGigECamera::SetTemperature, on);
}

TARVEX_API CamStatus KZ_SetAF(int32_t index, uint32_t on) { return SetOne(index, &IGigECamera::SetAF, on); }

TARVEX_API CamStatus KZ_SetZoom(int32_t index, uint32_t value) { return SetOne(index, &IGigECamera::SetZoom, value); }

TARVEX_API CamStatus KZ_Set3DNR(int32_t index, uint32_t value) { return SetOne(index, &IGigECamera::Set3DNR, value); }

TARVEX_API CamStatus KZ_SetResolution(int32_t index, uint32_t value)
{
    return SetOne(index, &IGigECamera::SetResolution, value);
}

TARVEX_API CamStatus KZ_SetLamp(int32_t index, int32_t lamp, uint32_t value)
{
    return WithCamera(index, [lamp, value](IGigECamera* camera) { return camera->SetLamp(lamp, int32_t(value)); });
}

// The marker (or once flag) comes before the switch here and after it in
// the camera operation: arguments 2 and 3 change places.
TARVEX_API CamStatus KZ_SetDoAE(int32_t index, uint8_t showMarker, uint32_t enable, AECallBack callback,
                                void* userData)
{
    return WithCamera(index,
                      [=](IGigECamera* camera) { return camera->SetDoAE(enable, showMarker, callback, userData); });
}

TARVEX_API CamStatus KZ_SetDoAWB(int32_t index, uint8_t once, uint32_t apply, AWBCallBack callback,
                                 void* userData)
{
    return WithCamera(index,
                      [=](IGigECamera* camera) { return camera->SetDoAWB(apply, once, callback, userData); });
}

TARVEX_API CamStatus KZ_SetFrameAndBit(int32_t index, int32_t frameRate, int32_t bitRate)
{
    return WithCamera(index,
                      [frameRate, bitRate](IGigECamera* camera) { return camera->SetFrameAndBit(frameRate, bitRate); });
}

// ---- Value readers (through the camera's driver channel).

TARVEX_API CamStatus KZ_GetExposureValue(int32_t index, uint32_t* value)
{
    return GetOne(index, &IGigECamera::GetExposureValue, value);
}

TARVEX_API CamStatus KZ_GetBestAeValue(int32_t index, uint32_t* value)
{
    return GetOne(index, &IGigECamera::GetBestAeValue, value);
}

TARVEX_API CamStatus KZ_GetGain_All_Value(int32_t index, uint32_t* value)
{
    return GetOne(index, &IGigECamera::GetGain_All_Value, value);
}

TARVEX_API CamStatus KZ_GetGainRValue(int32_t index, uint32_t* value)
{
    return GetOne(index, &IGigECamera::GetGainRValue, value);
}

TARVEX_API CamStatus KZ_GetGainBValue(int32_t index, uint32_t* value)
{
    return GetOne(index, &IGigECamera::GetGainBValue, value);
}

TARVEX_API CamStatus KZ_GetSharpnessValue(int32_t index, uint32_t* value)
{
    return GetOne(index, &IGigECamera::GetSharpnessValue, value);
}

TARVEX_API CamStatus KZ_GetSaturationValue(int32_t index, uint32_t* value)
{
    return GetOne(index, &IGigECamera::GetSaturationValue, value);
}

TARVEX_API CamStatus KZ_GetContrastValue(int32_t index, uint32_t* value)
{
    return GetOne(index, &IGigECamera::GetContrastValue, value);
}

TARVEX_API CamStatus KZ_GetHDRValue(int32_t index, uint32_t* value)
{
    return GetOne(index, &IGigECamera::GetHDRValue, value);
}

TARVEX_API CamStatus KZ_GetFrameRateValue(int32_t index, uint32_t* value)
{
    return GetOne(index, &IGigECamera::GetFrameRateValue, value);
}

TARVEX_API CamStatus KZ_GetBitRateValue(int32_t index, uint32_t* value)
{
    return GetOne(index, &IGigECamera::GetBitRateValue, value);
}

TARVEX_API CamStatus KZ_GetResolutionValue(int32_t index, uint32_t* value)
{
    return GetOne(index, &IGigECamera::GetResolutionValue, value);
}

// ---- Parameter reads (through the camera's command client).

TARVEX_API CamStatus KZ_GetAllParam(int32_t index, uint32_t* values)
{
    return GetOne(index, &IGigECamera::GetAllParam, values);
}

TARVEX_API CamStatus KZ_GetParam(int32_t index, uint32_t* parameter)
{
    return GetOne(index, &IGigECamera::GetParam, parameter);
}

TARVEX_API CamStatus KZ_GetLamp(int32_t index, int32_t lamp, uint32_t* value)
{
    return WithCamera(index, [lamp, value](IGigECamera* camera) { return camera->GetLamp(lamp, value); });
}

} // extern "C"
