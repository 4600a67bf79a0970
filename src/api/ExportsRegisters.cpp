// Raw register exports: a register write and read through the camera's
// driver channel. A camera without one (every camera this library builds)
// answers CAM_ERR_NO_CHANNEL (35).
#include "api/CameraExport.h"

using namespace tarvex::api;

extern "C" TARVEX_API CamStatus KZ_WriterRegister(int32_t index, uint32_t address, uint32_t value)
{
    return WithCamera(index, [=](IGigECamera* camera) { return camera->WriteRegister(address, value); });
}

extern "C" TARVEX_API CamStatus KZ_ReadRegister(int32_t index, uint32_t address, uint32_t* value)
{
    return WithCamera(index, [=](IGigECamera* camera) { return camera->ReadRegister(address, value); });
}
