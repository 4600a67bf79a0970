// Simulated cameras on loopback addresses of their own.
//
// The camera's ports are fixed, so every camera needs an address no other
// test process uses at the same time. A LoopbackLease takes one address of
// 127.77.0.0/16 with a lock file that the kernel releases when the process
// ends, so parallel test processes never share an address.
#pragma once

#include <memory>
#include <string>

#include "camsim/SimCamera.h"

namespace tarvex::testsupport {

class LoopbackLease {
public:
    LoopbackLease() = default;
    ~LoopbackLease();
    LoopbackLease(LoopbackLease&& other) noexcept;
    LoopbackLease& operator=(LoopbackLease&& other) noexcept;
    LoopbackLease(const LoopbackLease&) = delete;
    LoopbackLease& operator=(const LoopbackLease&) = delete;

    // Takes the next free address; false when none is free.
    bool Acquire();
    void Release();
    bool held() const { return m_fd >= 0; }
    const std::string& address() const { return m_address; }

private:
    int m_fd = -1;
    std::string m_address;
};

// A simulated camera started on a leased loopback address.
class LoopbackCamera {
public:
    // Starts a camera with the config (its address is replaced by a leased
    // one). Check ok() / error().
    explicit LoopbackCamera(camsim::CameraConfig config = {});
    ~LoopbackCamera();

    bool ok() const { return m_camera && m_camera->running(); }
    const std::string& error() const { return m_error; }
    const std::string& address() const { return m_lease.address(); }
    camsim::SimCamera& camera() { return *m_camera; }
    camsim::SimCamera* operator->() { return m_camera.get(); }

private:
    LoopbackLease m_lease;
    std::unique_ptr<camsim::SimCamera> m_camera;
    std::string m_error;
};

} // namespace tarvex::testsupport
