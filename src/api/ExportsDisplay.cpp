// Exports for frame delivery, the host's window and the region of interest.
// Each finds the camera by index and answers CAM_ERR_NO_CAMERA (21) when
// there is none. No exception leaves an export.
#include "api/CameraExport.h"

using namespace tarvex::api;

extern "C" {

TARVEX_API CamStatus KZ_SetFrameCallBack(int32_t index, FrameCallBack callback, void* user)
{
    return WithCamera(index, [&](IGigECamera* camera) { return camera->SetFrameCallBack(callback, user); });
}

TARVEX_API CamStatus KZ_UserDrawCallBack(int32_t index, UserDrawCallBack callback, void* user)
{
    return WithCamera(index, [&](IGigECamera* camera) { return camera->SetUserDrawCallBack(callback, user); });
}

TARVEX_API CamStatus KZ_SetNewHwnd(int32_t index, HWND window)
{
    return WithCamera(index, [&](IGigECamera* camera) { return camera->SetNewHwnd(window); });
}

TARVEX_API CamStatus KZ_SetVideoWindowPos(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height)
{
    return WithCamera(index, [&](IGigECamera* camera) { return camera->SetVideoWindowPos(x, y, width, height); });
}

TARVEX_API CamStatus KZ_MCResolutionShow(int32_t index, uint32_t on)
{
    return WithCamera(index, [&](IGigECamera* camera) { return camera->MCResolutionShow(on); });
}

TARVEX_API CamStatus KZ_IsMCResolutionShow(int32_t index, uint32_t* on)
{
    return WithCamera(index, [&](IGigECamera* camera) { return camera->IsMCResolutionShow(on); });
}

TARVEX_API CamStatus KZ_SetMCResolution(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height)
{
    return WithCamera(index, [&](IGigECamera* camera) { return camera->SetMCResolution(x, y, width, height); });
}

TARVEX_API CamStatus KZ_GetMCResolution(int32_t index, uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height)
{
    return WithCamera(index, [&](IGigECamera* camera) { return camera->GetMCResolution(x, y, width, height); });
}

TARVEX_API CamStatus KZ_GetFrame(int32_t index, uint8_t* buffer)
{
    return WithCamera(index, [&](IGigECamera* camera) { return camera->GetFrame(buffer); });
}

} // extern "C"
