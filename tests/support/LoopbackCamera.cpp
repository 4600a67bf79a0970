/*
 * Gives a simulated camera a loopback address by holding an exclusive flock on a file named after
 * that address, then starts the camera there. The lease is the open descriptor itself: moving it
 * hands the lock on, and Release or the destructor closes it. LoopbackCamera leases and starts up
 * to eight times; Acquire drops the previous lease and a shared counter moves on, so a retry
 * probes later addresses.
 */
#include "LoopbackCamera.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <utility>

namespace tarvex::testsupport {
namespace {

constexpr const char* kLockDir = "/tmp/tarvex-test-loopback";
constexpr int kAddresses = 250 * 250;

std::string AddressOf(int index)
{
    return "127.77." + std::to_string(index / 250) + "." + std::to_string(2 + index % 250);
}

} // namespace

LoopbackLease::~LoopbackLease() { Release(); }

// The exchange leaves other at -1, so its destructor cannot close the moved descriptor and drop
// the lock.
LoopbackLease::LoopbackLease(LoopbackLease&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_address(std::move(other.m_address))
{
}

LoopbackLease& LoopbackLease::operator=(LoopbackLease&& other) noexcept
{
    if (this != &other) {
        Release();
        m_fd = std::exchange(other.m_fd, -1);
        m_address = std::move(other.m_address);
    }
    return *this;
}

bool LoopbackLease::Acquire()
{
    Release();
    ::mkdir(kLockDir, 01777);
    // Start at a place that depends on the process so that parallel
    // processes rarely probe the same addresses.
    static std::atomic<int> next{int((unsigned(::getpid()) * 97u) % kAddresses)};
    for (int tries = 0; tries < kAddresses; ++tries) {
        const int index = next++ % kAddresses;
        const std::string address = AddressOf(index);
        const std::string path = std::string(kLockDir) + "/" + address + ".lock";
        // Without O_CLOEXEC a program started by the test would inherit the descriptor and could
        // hold the lock after this process ends.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        // LOCK_NB makes a taken address fail at once, so the loop goes on to the next one.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            m_address = address;
            return true;
        }
        ::close(fd);
    }
    return false;
}

void LoopbackLease::Release()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
    m_address.clear();
}

LoopbackCamera::LoopbackCamera(camsim::CameraConfig config)
{
    // An address may still be bound by something that takes no lease: try a
    // few before giving up.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (!m_lease.Acquire()) {
            m_error = "no free loopback address";
            return;
        }
        config.address = m_lease.address();
        config.gvcpBindAny = false;
        m_camera = std::make_unique<camsim::SimCamera>(config);
        if (m_camera->Start()) {
            m_error.clear();
            return;
        }
        // The text is copied before reset destroys the camera that holds it.
        m_error = m_camera->error();
        m_camera.reset();
    }
}

LoopbackCamera::~LoopbackCamera()
{
    if (m_camera)
        m_camera->Stop();
}

} // namespace tarvex::testsupport
