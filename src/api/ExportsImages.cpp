// Exports for snapshot image files: a camera's newest picture saved to a
// file, and a picture from the host's own memory. No exception leaves them.
#include "api/CameraExport.h"
#include "camera/ImageFiles.h"

using namespace tarvex::api;

extern "C" {

TARVEX_API CamStatus KZ_GetFrameToImage(int32_t index, const wchar_t* path, uint32_t type, uintptr_t reserved1,
                                        uint32_t reserved2)
{
    return WithCamera(index,
                      [&](IGigECamera* camera) { return camera->GetFrameToImage(path, type, reserved1, reserved2); });
}

// Takes no camera index and works without KZ_InitRes.
TARVEX_API CamStatus KZ_FrameToImage(const wchar_t* path, uint8_t* pixels, uint32_t width, uint32_t height,
                                     uint32_t bitsPerPixel, uint32_t format)
{
    return Guarded([&] { return tarvex::camera::SaveImage(path, pixels, width, height, bitsPerPixel, format); });
}

} // extern "C"
