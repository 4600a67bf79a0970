// The frame of every export: no exception leaves it. An allocation that
// fails answers CAM_ERR_NO_MEMORY (32), anything else CAM_ERR_FAILED (-1).
#pragma once

#include <new>

#include "api/LibraryObjects.h"
#include "camera/GigECamera.h"
#include "tarvex.h"

template <typename Op>
CamStatus Guarded(Op op)
{
    try {
        return op();
    } catch (const std::bad_alloc&) {
        return CAM_ERR_NO_MEMORY;
    } catch (...) {
        return CAM_ERR_FAILED;
    }
}

// The frame of every export that acts on one camera: the camera is looked up
// by index, and CAM_ERR_NO_CAMERA (21) answers a missing one.
template <typename Op>
CamStatus WithCamera(int32_t index, Op op)
{
    return Guarded([&]() -> CamStatus {
        IGigECamera* camera = g_CameraManager.GetCamera(index);
        if (camera == nullptr)
            return CAM_ERR_NO_CAMERA;
        return op(camera);
    });
}
