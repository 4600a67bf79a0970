// KZ_InitRes and KZ_UnInitRes: building the cameras with their event loops,
// and tearing them down.
//
// The library has no entry-point work of its own: loading it constructs the
// library-wide objects (LibraryObjects.cpp) and nothing else.
#include "api/Lifecycle.h"

#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "api/CameraExport.h"
#include "api/LibraryObjects.h"
#include "wireless/CameraTaskScheduler.h"
#include "wireless/CameraUsageEnvironment.h"
#include "wireless/Kova310W.h"

using namespace tarvex::api;

TaskScheduler* g_pScheduler[MAX_CAMERAS] = {};
UsageEnvironment* g_pEnv[MAX_CAMERAS] = {};

namespace tarvex::api {
namespace {

// No bound on a step's wait: a loop sleeps until a socket, a delayed task, a
// trigger or the stop flag needs it (setting the flag wakes every loop), so
// an idle camera costs nothing, and a loop still sees the flag within one
// step.
constexpr unsigned kSchedulerGranularityUs = 0;
constexpr auto kTearDownPause = std::chrono::milliseconds(100);

// Waits for position i's loop to return, then deletes its scheduler and
// reclaims its environment.
void TearDownLoop(int i)
{
    tarvex::wireless::JoinEventLoop(i);
    if (g_pScheduler[i]) {
        delete g_pScheduler[i];
        g_pScheduler[i] = nullptr;
    }
    if (g_pEnv[i]) {
        g_pEnv[i]->reclaim();
        g_pEnv[i] = nullptr;
    }
}

bool TablesEmpty()
{
    for (int i = 0; i < MAX_CAMERAS; ++i) {
        if (g_pScheduler[i] || g_pEnv[i] || tarvex::wireless::EventLoopThreadHeld(i))
            return false;
    }
    return true;
}

CamStatus BuildCamera(int i)
{
    DiscoveryRecord record{};
    std::unique_ptr<CKOVA_310W> owned(new (std::nothrow) CKOVA_310W(nullptr, &record));
    if (!owned)
        return CAM_ERR_NO_MEMORY;
    CKOVA_310W* camera = owned.get();
    try {
        g_CameraManager.AddCamera(camera);
    } catch (...) {
        // Once registered under its index, the registry deletes it;
        // otherwise it goes here.
        if (g_CameraManager.GetCamera(camera->m_nIndex) == camera)
            owned.release();
        throw;
    }
    owned.release();
    camera->SetResolutionMode(RES_MODE_3840X2160);

    g_pScheduler[i] = CameraTaskScheduler::createNew(kSchedulerGranularityUs);
    if (g_pScheduler[i])
        g_pEnv[i] = CameraUsageEnvironment::createNew(*g_pScheduler[i]);
    tarvex::wireless::StartEventLoop(i, g_pEnv[i]); // without a loop, this camera's live view never gets an answer
    camera->m_pEnv = g_pEnv[i];
    return camera->Init(nullptr);
}

// The two steps below run under the registry's exclusive hold.
CamStatus BuildCameras(int32_t count)
{
    g_bStopEventLoop = 0;
    if (count < 1)
        return CAM_OK;
    // The tables hold MAX_CAMERAS entries by position in this call, so a
    // larger count, or a second call before KZ_UnInitRes, is refused.
    if (count > MAX_CAMERAS)
        return CAM_ERR_INVALID_ARG;
    if (g_CameraManager.GetCameraCount() != 0 || !TablesEmpty())
        return CAM_ERR_BUSY;
    g_nNextCameraIndex = 0;

    CamStatus result = CAM_OK;
    try {
        for (int i = 0; i < count; ++i) {
            const CamStatus r = BuildCamera(i);
            result |= r;
            if (r == CAM_ERR_NO_MEMORY && !g_CameraManager.GetCamera(i))
                break; // the camera object itself could not be made
        }
    } catch (...) {
        result |= CAM_ERR_NO_MEMORY;
    }
    return result;
}

void TearDownCameras()
{
    const int n = g_CameraManager.GetCameraCount();
    for (int i = 0; i < n; ++i) {
        IGigECamera* camera = g_CameraManager.GetCamera(i);
        try {
            if (camera)
                camera->UnInit();
        } catch (...) {
            // A step of closing this camera could not get its memory:
            // its loop, its scheduler and the camera object still go.
        }
        // One flag ends every camera's loop, not only this one's.
        g_bStopEventLoop = 1;
        std::this_thread::sleep_for(kTearDownPause);
        if (i < MAX_CAMERAS) {
            TearDownLoop(i);
            if (auto* kova = dynamic_cast<CKOVA_310W*>(camera))
                kova->m_pEnv = nullptr;
        }
    }
    // Positions whose camera was never registered still have their loop.
    for (int i = n; i < MAX_CAMERAS; ++i) {
        if (tarvex::wireless::EventLoopThreadHeld(i) || g_pScheduler[i] || g_pEnv[i]) {
            g_bStopEventLoop = 1;
            TearDownLoop(i);
        }
    }
    g_CameraManager.RemoveAll();
}

} // namespace
} // namespace tarvex::api

extern "C" TARVEX_API CamStatus KZ_InitRes(int32_t count)
{
    return Guarded([count] {
        RegistryChange change;
        return change ? BuildCameras(count) : CamStatus(CAM_ERR_BUSY);
    });
}

extern "C" TARVEX_API CamStatus KZ_UnInitRes(void)
{
    try {
        RegistryChange change;
        if (!change)
            return CAM_ERR_BUSY;
        TearDownCameras();
    } catch (...) {
    }
    return CAM_OK;
}
