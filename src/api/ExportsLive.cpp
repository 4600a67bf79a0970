// Live-view exports: start, stop and reconnect the stream, the measured
// frame rate, the no-frame warning and the stream settings.
//
// Each looks the camera up by index and answers CAM_ERR_NO_CAMERA (21) when
// there is none. No exception leaves an export.
#include "api/CameraExport.h"

using namespace tarvex::api;

extern "C" TARVEX_API CamStatus KZ_LiveStart(int32_t index)
{
    return WithCamera(index, [](IGigECamera* camera) {
        StreamControl stream(camera);
        return camera->LiveStart();
    });
}

extern "C" TARVEX_API CamStatus KZ_LiveStop(int32_t index)
{
    return WithCamera(index, [](IGigECamera* camera) {
        StreamControl stream(camera);
        return camera->LiveStop();
    });
}

extern "C" TARVEX_API CamStatus KZ_ReConnect(int32_t index)
{
    return WithCamera(index, [](IGigECamera* camera) {
        StreamControl stream(camera);
        camera->ReConnect();
        return CamStatus(CAM_OK);
    });
}

extern "C" TARVEX_API CamStatus KZ_GetCameraFrameRate(int32_t index, float* fps)
{
    return WithCamera(index, [fps](IGigECamera* camera) { return camera->GetCameraFrameRate(fps); });
}

extern "C" TARVEX_API CamStatus KZ_SetWarningCallBack(int32_t index, WarningCallBack callback, void* userData)
{
    return WithCamera(index, [callback, userData](IGigECamera* camera) {
        camera->SetWarningCallBack(callback, userData);
        return CamStatus(CAM_OK);
    });
}

extern "C" TARVEX_API CamStatus KZ_SetFrameRate(int32_t index, uint32_t fps)
{
    return WithCamera(index, [fps](IGigECamera* camera) { return camera->SetFrameRate(fps); });
}

extern "C" TARVEX_API CamStatus KZ_SetBitRate(int32_t index, uint32_t rate)
{
    return WithCamera(index, [rate](IGigECamera* camera) { return camera->SetBitRate(rate); });
}
