// Exports that ask a camera about itself: its model code, and the camera
// information hand-over. Each finds the camera by index and answers
// CAM_ERR_NO_CAMERA (21) when there is none. No exception leaves an export.
#include "api/CameraExport.h"

using namespace tarvex::api;

extern "C" {

// The camera's model code; CAM_ERR_NO_TYPE (19) when it has none.
TARVEX_API CamStatus KZ_GetCameraType(int32_t index, uint32_t* type)
{
    return WithCamera(index, [&](IGigECamera* camera) { return camera->GetCameraType(type); });
}

// The wireless camera takes the information and changes nothing (0); a
// camera without the operation answers CAM_ERR_NOT_SUPPORTED (17).
TARVEX_API CamStatus KZ_ReceiveCameraInfo(int32_t index, uint32_t value, void* first, void* second)
{
    return WithCamera(index,
                      [&](IGigECamera* camera) { return camera->ReceiveCameraInfo(value, first, second); });
}

} // extern "C"
