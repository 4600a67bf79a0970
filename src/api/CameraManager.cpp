// CCameraManager: cameras by index and by port.
#include "api/CameraManager.h"

#include <algorithm>

#include "camera/GigECamera.h"

// Three containers describe the same cameras: one map by index, one by port, and the list of ports
// GetNewPort counts from. AddCamera and ChangePort keep them in step, and RemoveAll deletes the
// cameras and empties all three.
CCameraManager::~CCameraManager()
{
    // The cameras are not deleted here: KZ_UnInitRes has done that.
    m_PortsInUse.clear();
    m_CameraByPort.clear();
    m_CameraByIndex.clear();
}

int CCameraManager::AddCamera(IGigECamera* camera)
{
    if (!camera)
        return CAM_ERR_NULL_CAMERA;
    m_CameraByIndex.emplace(camera->m_nIndex, camera);
    camera->m_pPortRegistry = this;
    const uint16_t port = GetNewPort();
    camera->SetPort(port);
    m_CameraByPort.emplace(port, camera);
    m_PortsInUse.push_back(port);
    return CAM_OK;
}

IGigECamera* CCameraManager::GetCamera(int index) const
{
    auto it = m_CameraByIndex.find(index);
    return it == m_CameraByIndex.end() ? nullptr : it->second;
}

IGigECamera* CCameraManager::GetCameraByPort(uint16_t port) const
{
    auto it = m_CameraByPort.find(port);
    return it == m_CameraByPort.end() ? nullptr : it->second;
}

int CCameraManager::GetCameraCount() const
{
    return static_cast<int>(m_CameraByIndex.size());
}

uint16_t CCameraManager::GetNewPort() const
{
    if (m_PortsInUse.empty())
        return FIRST_CAMERA_PORT;
    // Starting at 55005 keeps lower ports set through ChangePort from pulling the result down:
    // 40000 and 55005 in use give 55006. Gaps are not refilled.
    uint16_t largest = FIRST_CAMERA_PORT;
    for (uint16_t port : m_PortsInUse)
        largest = std::max(largest, port);
    return static_cast<uint16_t>(largest + 1);
}

int CCameraManager::RemoveAll()
{
    g_nNextCameraIndex = 0;
    // A camera whose key was already taken stands in one map only, so the larger map is walked.
    // Walking both would delete cameras twice.
    if (m_CameraByIndex.size() > m_CameraByPort.size()) {
        for (auto& [index, camera] : m_CameraByIndex)
            delete camera;
    } else {
        for (auto& [port, camera] : m_CameraByPort)
            delete camera;
    }
    m_CameraByIndex.clear();
    m_CameraByPort.clear();
    m_PortsInUse.clear();
    return CAM_OK;
}

int CCameraManager::ChangePort(uint16_t oldPort, uint16_t newPort)
{
    // Equal ports succeed even when neither is registered.
    if (oldPort == newPort)
        return CAM_OK;
    if (m_PortsInUse.empty())
        return CAM_ERR_NO_PORTS;
    if (std::find(m_PortsInUse.begin(), m_PortsInUse.end(), newPort) != m_PortsInUse.end())
        return CAM_ERR_PORT_IN_USE;
    auto it = m_CameraByPort.find(oldPort);
    if (it == m_CameraByPort.end())
        return CAM_ERR_PORT_NOT_FOUND;

    // The pointer is copied out first because erase invalidates the iterator. All refusals come
    // earlier, so a failed change leaves the registry untouched.
    IGigECamera* camera = it->second;
    m_CameraByPort.erase(it);
    m_CameraByPort.emplace(newPort, camera);
    auto used = std::find(m_PortsInUse.begin(), m_PortsInUse.end(), oldPort);
    if (used != m_PortsInUse.end())
        m_PortsInUse.erase(used);
    m_PortsInUse.push_back(newPort);
    return CAM_OK;
}

namespace tarvex::api {

CamStatus RouteDriverPacketToCamera(uint16_t port, const uint8_t* packet, size_t size)
{
    IGigECamera* camera = g_CameraManager.GetCameraByPort(port);
    if (!camera)
        return CAM_ERR_PORT_NOT_FOUND;
    return camera->OnDriverFrame(packet, size);
}

} // namespace tarvex::api
