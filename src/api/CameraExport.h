// The frame of every export that acts on one camera: the camera is looked up
// by index, CAM_ERR_NO_CAMERA (21) answers a missing one, and no exception
// leaves the export.
#pragma once

#include <new>

#include "api/LibraryObjects.h"
#include "camera/GigECamera.h"
#include "tarvex.h"

template <typename Op>
CamStatus WithCamera(int32_t index, Op op)
{
    try {
        IGigECamera* camera = g_CameraManager.GetCamera(index);
        if (camera == nullptr)
            return CAM_ERR_NO_CAMERA;
        return op(camera);
    } catch (const std::bad_alloc&) {
        return CAM_ERR_NO_MEMORY;
    } catch (...) {
        return CAM_ERR_FAILED;
    }
}
