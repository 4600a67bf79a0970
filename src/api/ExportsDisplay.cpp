// Exports for frame delivery, the host's window and the region of interest.
// Each finds the camera by index and answers CAM_ERR_NO_CAMERA (21) when
// there is none.
#include "api/CameraManager.h"
#include "camera/GigECamera.h"
#include "tarvex.h"

namespace {

// Returns a pointer the registry still owns, or null, so each export tests it before the call.
// After KZ_InitRes(2) the indexes are 0 and 1; index 2 gives null. Look it up afresh per call,
// since KZ_UnInitRes empties the registry.
IGigECamera* Find(int32_t index)
{
    return g_CameraManager.GetCamera(index);
}

} // namespace

extern "C" {

// The callback and its user pointer go over in one call, so the camera gets them as a pair; a null
// callback is passed on unchecked.
TARVEX_API CamStatus KZ_SetFrameCallBack(int32_t index, FrameCallBack callback, void* user)
{
    IGigECamera* camera = Find(index);
    return camera == nullptr ? CAM_ERR_NO_CAMERA : camera->SetFrameCallBack(callback, user);
}

TARVEX_API CamStatus KZ_UserDrawCallBack(int32_t index, UserDrawCallBack callback, void* user)
{
    IGigECamera* camera = Find(index);
    return camera == nullptr ? CAM_ERR_NO_CAMERA : camera->SetUserDrawCallBack(callback, user);
}

TARVEX_API CamStatus KZ_SetNewHwnd(int32_t index, HWND window)
{
    IGigECamera* camera = Find(index);
    return camera == nullptr ? CAM_ERR_NO_CAMERA : camera->SetNewHwnd(window);
}

TARVEX_API CamStatus KZ_SetVideoWindowPos(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height)
{
    IGigECamera* camera = Find(index);
    return camera == nullptr ? CAM_ERR_NO_CAMERA : camera->SetVideoWindowPos(x, y, width, height);
}

TARVEX_API CamStatus KZ_MCResolutionShow(int32_t index, uint32_t on)
{
    IGigECamera* camera = Find(index);
    return camera == nullptr ? CAM_ERR_NO_CAMERA : camera->MCResolutionShow(on);
}

// The return value is only the status. With no camera, *on is left unwritten, so the host must
// check the status before reading it.
TARVEX_API CamStatus KZ_IsMCResolutionShow(int32_t index, uint32_t* on)
{
    IGigECamera* camera = Find(index);
    return camera == nullptr ? CAM_ERR_NO_CAMERA : camera->IsMCResolutionShow(on);
}

// Signed values go on without a range check here: an x of -8 reaches the camera operation as -8.
TARVEX_API CamStatus KZ_SetMCResolution(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height)
{
    IGigECamera* camera = Find(index);
    return camera == nullptr ? CAM_ERR_NO_CAMERA : camera->SetMCResolution(x, y, width, height);
}

TARVEX_API CamStatus KZ_GetMCResolution(int32_t index, uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height)
{
    IGigECamera* camera = Find(index);
    return camera == nullptr ? CAM_ERR_NO_CAMERA : camera->GetMCResolution(x, y, width, height);
}

// No length is passed along, so the host must size the buffer for a whole frame beforehand.
TARVEX_API CamStatus KZ_GetFrame(int32_t index, uint8_t* buffer)
{
    IGigECamera* camera = Find(index);
    return camera == nullptr ? CAM_ERR_NO_CAMERA : camera->GetFrame(buffer);
}

} // extern "C"
