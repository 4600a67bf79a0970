// Snapshot and file exports: snapshots taken by the camera, into a file or
// the host's buffer, and the reception of the files a camera announces.
//
// Each looks the camera up by index and answers CAM_ERR_NO_CAMERA (21) when
// there is none. No exception leaves an export.
#include "api/CameraExport.h"

using namespace tarvex::api;

extern "C" TARVEX_API CamStatus KZ_GetFrameFromCamera(int32_t index, const wchar_t* path)
{
    return WithCamera(index, [path](IGigECamera* camera) { return camera->GetFrameFromCamera(path); });
}

extern "C" TARVEX_API CamStatus KZ_GetFrameFromCameraBmp(int32_t index, const wchar_t* path)
{
    return WithCamera(index, [path](IGigECamera* camera) { return camera->GetFrameFromCameraBmp(path); });
}

extern "C" TARVEX_API CamStatus KZ_GetFrameFromCamerabyBuffer(int32_t index, uint8_t* buffer, uint32_t* length)
{
    return WithCamera(index,
                      [buffer, length](IGigECamera* camera) { return camera->GetFrameFromCamerabyBuffer(buffer, length); });
}

extern "C" TARVEX_API CamStatus KZ_ReceiveFile(int32_t index, uint32_t enable, const wchar_t* directory)
{
    return WithCamera(index, [enable, directory](IGigECamera* camera) {
        return camera->ReceiveFile(int(enable), directory);
    });
}
