// CKOVA_310W: camera parameter commands.
//
// Placeholder bodies: the parameter-command code replaces this file.
#include "wireless/Kova310W.h"

CamStatus CKOVA_310W::SetExposure(uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SetBestAe(uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SetGainR(uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SetGainG(uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SetGainB(uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SetGain_A(uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SetSharpness(int32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SetSaturation(int32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SetContrast(int32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SetHDR(int32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SetResolution(uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SetDoAE(uint32_t, uint8_t, AECallBack, void*) { return NotSupported(); }
CamStatus CKOVA_310W::SetDoAWB(uint32_t, uint8_t, AWBCallBack, void*) { return NotSupported(); }
CamStatus CKOVA_310W::ReadCtrlWord(uint32_t*) { return NotSupported(); }
CamStatus CKOVA_310W::WriteCtrlOnOff(bool) { return NotSupported(); }
CamStatus CKOVA_310W::SetHFlip(uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SetVFlip(uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SetBWMode(uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SetTemperature(uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SetAF(uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SetZoom(uint32_t) { return NotSupported(); }
CamStatus CKOVA_310W::GetAllParam(uint32_t*) { return NotSupported(); }
CamStatus CKOVA_310W::GetParam(uint32_t*) { return NotSupported(); }
CamStatus CKOVA_310W::Set3DNR(int32_t) { return NotSupported(); }
CamStatus CKOVA_310W::SetLamp(int32_t, int32_t) { return NotSupported(); }
CamStatus CKOVA_310W::GetLamp(int32_t, uint32_t*) { return NotSupported(); }
