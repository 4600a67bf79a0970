// The library's start-up step: the one place that connects the camera,
// protocol and wireless code to the registry and the event loops.
#include "api/LibraryObjects.h"
#include "api/Lifecycle.h"
#include "camera/GigECamera.h"
#include "protocol/Nic.h"
#include "wireless/Kova310WRtsp.h"

namespace {

int MovePortInRegistry(uint16_t oldPort, uint16_t newPort)
{
    return g_CameraManager.ChangePort(oldPort, newPort);
}

// A driver packet goes to the camera registered under its port.
CamStatus RouteDriverPacket(uint16_t port, const uint8_t* packet, size_t size)
{
    IGigECamera* camera = g_CameraManager.GetCameraByPort(port);
    if (!camera)
        return CAM_ERR_PORT_NOT_FOUND;
    return camera->OnDriverFrame(packet, size);
}

// The event loops are over once the shared stop flag is set and no loop is
// still inside its loop: from then on a host thread may use a camera's RTSP
// objects itself.
bool EventLoopsEnded() { return g_bStopEventLoop.load() != 0 && RunningEventLoopCount() == 0; }

} // namespace

void InstallLibraryHooks()
{
    g_pfnRegistryChangePort = MovePortInRegistry;
    tarvex::protocol::SetDriverPacketRoute(RouteDriverPacket);
    SetEventLoopsEndedProbe(&EventLoopsEnded);
}
