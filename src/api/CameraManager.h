// CCameraManager: the library's one list of camera objects, by index and by
// UDP port. It owns the cameras it holds; only RemoveAll deletes them.
//
// The registry has no lock of its own: KZ_InitRes and KZ_UnInitRes change
// it under the exports' registry lock held exclusively, and the other exports
// look cameras up under it held shared (CameraExport.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "camera/GigECamera.h"

inline constexpr uint16_t FIRST_CAMERA_PORT = 55005;

class CCameraManager : public tarvex::camera::ICameraPortRegistry {
public:
    CCameraManager() = default;
    virtual ~CCameraManager();

    CCameraManager(const CCameraManager&) = delete;
    CCameraManager& operator=(const CCameraManager&) = delete;

    // 0, or CAM_ERR_NULL_CAMERA (7) for a null camera. Gives the camera the
    // next port (its SetPort result is not looked at) and this registry for
    // its own port moves.
    int AddCamera(IGigECamera* camera);
    // Null when no camera has that index / port key.
    IGigECamera* GetCamera(int index) const;
    IGigECamera* GetCameraByPort(uint16_t port) const;
    int GetCameraCount() const;
    // 55005 for an empty list, else one above the largest of 55005 and every
    // port handed out (wrapping in 16 bits).
    uint16_t GetNewPort() const;
    // Deletes every camera, empties the registry and sets the index counter
    // back to 0. Always 0.
    int RemoveAll();
    // Moves the camera under oldPort to newPort: 0, CAM_ERR_NO_PORTS (8),
    // CAM_ERR_PORT_IN_USE (9) or CAM_ERR_PORT_NOT_FOUND (16), checked in
    // that order after "old equals new" (0).
    int ChangePort(uint16_t oldPort, uint16_t newPort) override;

    std::map<int, IGigECamera*> m_CameraByIndex;
    std::map<uint16_t, IGigECamera*> m_CameraByPort;
    std::vector<uint16_t> m_PortsInUse; // in the order handed out
};

extern CCameraManager g_CameraManager;

namespace tarvex::api {

// The driver channel's packet route into the library's registry: the packet
// goes to the camera under port, CAM_ERR_PORT_NOT_FOUND when there is none.
CamStatus RouteDriverPacketToCamera(uint16_t port, const uint8_t* packet, size_t size);

} // namespace tarvex::api
