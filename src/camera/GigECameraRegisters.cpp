// IGigECamera: register-backed controls, exposure conversion, firmware upload.
//
// Placeholder bodies: the register-control code replaces this file.
#include "camera/GigECamera.h"

CamStatus IGigECamera::WriteRegister(uint32_t, uint32_t) { return NotSupported(); }
CamStatus IGigECamera::ReadRegister(uint32_t, uint32_t*) { return NotSupported(); }
CamStatus IGigECamera::SetContrast(int32_t) { return NotSupported(); }
CamStatus IGigECamera::SetDoAE(uint32_t, uint8_t, AECallBack, void*) { return NotSupported(); }
CamStatus IGigECamera::SetDoAWB(uint32_t, uint8_t, AWBCallBack, void*) { return NotSupported(); }
uint32_t IGigECamera::ExposureToLines(uint32_t) { return 2; }
uint32_t IGigECamera::LinesToExposure(uint32_t) { return 2; }
CamStatus IGigECamera::SetRegF0004100(uint32_t) { return NotSupported(); }
CamStatus IGigECamera::SetIpConfig(uint32_t) { return NotSupported(); }
CamStatus IGigECamera::GetExposureActual(uint32_t*) { return NotSupported(); }
CamStatus IGigECamera::SetReadoutMode(uint32_t) { return NotSupported(); }
CamStatus IGigECamera::GetReadoutMode(uint32_t*) { return NotSupported(); }
CamStatus IGigECamera::SetPacketDelay(uint32_t) { return NotSupported(); }
CamStatus IGigECamera::GetPacketDelay(uint32_t*) { return NotSupported(); }
CamStatus IGigECamera::SetGvcpConfigFlag(uint32_t) { return NotSupported(); }
CamStatus IGigECamera::GetGvcpConfigFlag(uint32_t*) { return NotSupported(); }
CamStatus IGigECamera::SetOutputLine(uint32_t, uint32_t) { return NotSupported(); }
CamStatus IGigECamera::GetInputLine(uint32_t, uint32_t*) { return NotSupported(); }
CamStatus IGigECamera::SetRegF0005200(uint32_t) { return NotSupported(); }
CamStatus IGigECamera::SoftwareTrigger() { return NotSupported(); }
CamStatus IGigECamera::SetAutoExposureMode(uint32_t, uint32_t) { return NotSupported(); }
CamStatus IGigECamera::UploadFirmware() { return NotSupported(); }
CamStatus IGigECamera::SetTriggerMode(uint32_t) { return NotSupported(); }
CamStatus IGigECamera::WaitReconnect() { return NotSupported(); }
