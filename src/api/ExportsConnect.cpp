// Discovery and connection exports: run and read the discovery of
// g_CameraSearch, and tie a camera object to a found camera (channel,
// discovery type, RTSP port, address, local adapter, receive thread).
//
// Everything runs on the host's calling thread. The search tables have a
// lock of their own, so a search on one host thread and a connect or a
// result read on another never see half an entry.

#include "api/CameraExport.h"
#include "api/LibraryObjects.h"
#include "camera/GigECamera.h"
#include "tarvex.h"

using namespace tarvex::api;

namespace tarvex::api {
namespace {

bool HasSearchEntry(int32_t resultIndex) { return resultIndex >= 0 && resultIndex < MAX_SEARCH_RESULTS; }

// The connect sequence shared by KZ_InitCamera and KZ_InitCameraSingle.
CamStatus ConnectCamera(IGigECamera* camera, int32_t resultIndex, uint32_t ip, uint16_t port)
{
    const bool hasEntry = HasSearchEntry(resultIndex);
    if (hasEntry) {
        const uint32_t channel = g_CameraSearch.ResultChannel(resultIndex);
        camera->SetChannel(int(channel));
        const uint32_t type = g_CameraSearch.ResultType(resultIndex);
        // A box's sub-camera serves its stream on 8554 plus its channel,
        // whatever port the host gave.
        if (type == DISC_TYPE_BOX3 || type == DISC_TYPE_BOX4)
            port = uint16_t(RTSP_DEFAULT_PORT + channel);
    }
    // 0 for an address the last search did not find.
    const uint32_t adapter = g_CameraSearch.AdapterOfCamera(ip);
    // A result index with no table entry has no type to give: the camera
    // keeps the type it has, as it keeps its channel.
    if (hasEntry)
        camera->SetDiscoveryType(g_CameraSearch.ResultType(resultIndex));
    // Refused while live: the camera then keeps its old port.
    camera->SetPort(port);
    StreamControl stream(camera);
    // Stops a live stream, re-points the RTSP URL and starts it again.
    camera->SetIP(ip);
    camera->SetLocalAddress(adapter);
    // Does nothing when the thread already runs.
    camera->StartReceiveThread();
    return CAM_OK;
}

} // namespace
} // namespace tarvex::api

extern "C" {

TARVEX_API CamStatus KZ_BroadcastCamera(void)
{
    return Guarded([] { return g_CameraSearch.Search(); });
}

TARVEX_API CamStatus KZ_BroadcastResult(uint32_t* count, uint32_t* addresses)
{
    return g_CameraSearch.GetSearchResult(count, addresses);
}

TARVEX_API CamStatus KZ_BroadcastResultType(int32_t resultIndex, uint32_t* type)
{
    return g_CameraSearch.GetSearchResultType(resultIndex, type);
}

TARVEX_API CamStatus KZ_InitCamera(int32_t index, uint32_t ip, uint16_t port)
{
    // Camera object i takes search result i.
    return WithCamera(index, [&](IGigECamera* camera) { return ConnectCamera(camera, index, ip, port); });
}

TARVEX_API CamStatus KZ_InitCameraSingle(int32_t index, int32_t resultIndex, uint32_t ip, uint16_t port)
{
    return WithCamera(index, [&](IGigECamera* camera) { return ConnectCamera(camera, resultIndex, ip, port); });
}

TARVEX_API CamStatus KZ_ChangeIP(int32_t index, uint32_t ip)
{
    return WithCamera(index, [ip](IGigECamera* camera) {
        // Only the library's side changes: nothing is sent to the camera.
        StreamControl stream(camera);
        camera->SetIP(ip);
        return CAM_OK;
    });
}

// No operation of the library depends on the type code.
TARVEX_API CamStatus KZ_SetCameraType(uint32_t) { return CAM_OK; }

} // extern "C"
