// CKOVA_310W: the commands that go through the driver channel: the twelve
// parameter readers, the frame and bit rate write and the preview resume.
#include "wireless/Kova310W.h"

CamStatus CKOVA_310W::ResumePreview() { return NotSupported(); }
CamStatus CKOVA_310W::GetExposureValue(uint32_t*) { return NotSupported(); }
CamStatus CKOVA_310W::GetBestAeValue(uint32_t*) { return NotSupported(); }
CamStatus CKOVA_310W::GetGainRValue(uint32_t*) { return NotSupported(); }
CamStatus CKOVA_310W::GetGainBValue(uint32_t*) { return NotSupported(); }
CamStatus CKOVA_310W::GetGain_All_Value(uint32_t*) { return NotSupported(); }
CamStatus CKOVA_310W::GetSharpnessValue(uint32_t*) { return NotSupported(); }
CamStatus CKOVA_310W::GetSaturationValue(uint32_t*) { return NotSupported(); }
CamStatus CKOVA_310W::GetContrastValue(uint32_t*) { return NotSupported(); }
CamStatus CKOVA_310W::GetHDRValue(uint32_t*) { return NotSupported(); }
CamStatus CKOVA_310W::GetFrameRateValue(uint32_t*) { return NotSupported(); }
CamStatus CKOVA_310W::GetBitRateValue(uint32_t*) { return NotSupported(); }
CamStatus CKOVA_310W::GetResolutionValue(uint32_t*) { return NotSupported(); }
CamStatus CKOVA_310W::SetFrameAndBit(int32_t, int32_t) { return NotSupported(); }
