// IGigECamera: the raw-frame pipeline and bad-pixel correction.
//
// Placeholder bodies: the raw-pipeline code replaces this file. (The
// bad-pixel file is loaded in GigECameraBadPixelFile.cpp.)
#include "camera/GigECamera.h"

CamStatus IGigECamera::ProcessFrame(uint8_t*, uint32_t, uint32_t, uint8_t*, uint8_t*) { return NotSupported(); }
void IGigECamera::BadPixelStep(uint8_t*, uint32_t, uint32_t) {}
void IGigECamera::DetectBadPixels(const uint8_t*, uint32_t, uint32_t, uint32_t*) {}
void IGigECamera::CorrectBadPixels(uint8_t*, uint32_t, uint32_t, uint32_t) {}
