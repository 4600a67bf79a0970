// The frame of every export: no exception leaves it. An allocation that
// fails answers CAM_ERR_NO_MEMORY (32), anything else CAM_ERR_FAILED (-1).
//
// The registry gate: every export that acts on a camera is inside it for
// its whole call, and KZ_InitRes and KZ_UnInitRes close it and wait until no
// export is inside, so no export ever holds a camera that is being built or
// deleted. An export that comes while either of the two runs answers
// CAM_ERR_NO_CAMERA (21) at once; no export ever waits at the gate, so a
// host callback on a library thread, which KZ_UnInitRes may be waiting
// for, cannot hold it up.
#pragma once

#include <mutex>
#include <new>

#include "api/LibraryObjects.h"
#include "camera/GigECamera.h"
#include "tarvex.h"

namespace tarvex::api {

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

struct RegistryReaderSlot;

// One export's way through the registry gate; not held while KZ_InitRes or
// KZ_UnInitRes runs.
class RegistryUse {
public:
    RegistryUse();
    ~RegistryUse();
    RegistryUse(const RegistryUse&) = delete;
    RegistryUse& operator=(const RegistryUse&) = delete;
    explicit operator bool() const { return m_held; }

private:
    RegistryReaderSlot* m_pSlot;  // the calling thread's place at the gate
    bool m_held = false;
};

// KZ_InitRes's and KZ_UnInitRes's hold: the gate closed and no export
// inside. Refused (not held) on a library thread, since a callback must not
// build or tear down the cameras whose threads it runs on, and on a thread
// that is inside an export itself.
class RegistryChange {
public:
    RegistryChange();
    ~RegistryChange();
    RegistryChange(const RegistryChange&) = delete;
    RegistryChange& operator=(const RegistryChange&) = delete;
    explicit operator bool() const { return m_held; }

private:
    std::unique_lock<std::mutex> m_lock;
    bool m_held = false;
};

// An export's hold on the camera's stream control (start, stop, reconnect,
// a new address): two host threads never open or close one camera's
// session at once. Not taken on a library thread, which must not wait for a
// host thread that may be waiting for it.
class StreamControl {
public:
    explicit StreamControl(IGigECamera* camera);

private:
    std::unique_lock<std::mutex> m_lock;
};

// The frame of every export that acts on one camera: the camera is looked up
// by index, and CAM_ERR_NO_CAMERA (21) answers a missing one.
template <typename Op>
CamStatus WithCamera(int32_t index, Op op)
{
    return Guarded([&]() -> CamStatus {
        RegistryUse registry;
        if (!registry)
            return CAM_ERR_NO_CAMERA;
        IGigECamera* camera = g_CameraManager.GetCamera(index);
        if (camera == nullptr)
            return CAM_ERR_NO_CAMERA;
        return op(camera);
    });
}

} // namespace tarvex::api
