// Network namespaces for tests that must cross real adapters (broadcast
// discovery, several subnets).
//
// A NetworkLab builds, inside namespaces of its own only:
//   - a bridge namespace holding one bridge per subnet;
//   - the library namespace with one veth adapter per subnet
//     (ethN, address 10.77.<N+1>.1/24);
//   - one namespace per host (a simulated camera), each with a veth adapter
//     eth0 on one subnet (10.77.<N+1>.<k>/24, k from 2 up).
// Names carry the test process's id, so parallel tests never meet, and
// everything is removed by the destructor, also when a test fails. Namespaces
// left behind by a process that died are removed when the next lab starts.
// The host's own adapters are never touched. Needs root.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camsim/SimCamera.h"

namespace tarvex::testsupport {

// True when this process can make network namespaces (root and `ip`).
// why receives the reason when not.
bool CanUseNamespaces(std::string* why = nullptr);

// Runs fn on a fresh thread that has entered the named network namespace,
// and waits for it. Sockets fn opens belong to that namespace, as do threads
// it starts. False when the namespace cannot be entered (fn not run).
bool RunInNamespace(const std::string& nsName, const std::function<void()>& fn);

// Runs fn on a fresh thread in a new network namespace of its own, which has
// no adapter up (not even loopback), and waits for it: nothing fn or the
// threads it starts send can leave it. False, with the reason in why, when
// no namespace can be made (fn not run).
bool RunInEmptyNamespace(const std::function<void()>& fn, std::string* why = nullptr);

// Moves the calling thread into a network namespace until destroyed.
class NamespaceScope {
public:
    explicit NamespaceScope(const std::string& nsName);
    ~NamespaceScope();
    NamespaceScope(const NamespaceScope&) = delete;
    NamespaceScope& operator=(const NamespaceScope&) = delete;
    bool entered() const { return m_entered; }

private:
    int m_saved = -1;
    bool m_entered = false;
};

// Runs the `ip` tool with the arguments; false with the tool's output in
// output on failure.
bool RunIp(const std::vector<std::string>& args, std::string* output = nullptr);

class NetworkLab {
public:
    NetworkLab();
    ~NetworkLab();
    NetworkLab(const NetworkLab&) = delete;
    NetworkLab& operator=(const NetworkLab&) = delete;

    // Builds the bridge and library namespaces with `subnets` adapters.
    bool Create(int subnets = 1);
    // Removes everything this lab made (cameras stopped first). Idempotent.
    void Destroy();
    const std::string& error() const { return m_error; }

    int subnets() const { return m_subnets; }
    const std::string& libraryNamespace() const { return m_libNs; }
    std::string libraryAdapter(int subnet) const { return "eth" + std::to_string(subnet); }
    std::string libraryAddress(int subnet) const;
    std::string subnetBroadcast(int subnet) const;

    // Adds a host namespace on the subnet; returns its address ("" on failure).
    std::string AddHost(int subnet);
    // Namespace of a host added by AddHost.
    std::string HostNamespace(const std::string& address) const;

    // Adds a host on the subnet and starts a simulated camera in it, bound
    // to the host's address (GVCP on 0.0.0.0 so that it hears broadcasts).
    // Null on failure (see error()). The lab owns the camera.
    camsim::SimCamera* AddCamera(int subnet, camsim::CameraConfig config = {});

    // Runs fn on a thread inside the library namespace and waits for it.
    bool RunInLibrary(const std::function<void()>& fn);

    // Brings a library adapter down or up.
    bool SetAdapterUp(int subnet, bool up);

    // Removes namespaces of earlier test processes that no longer run.
    static void RemoveStale();

private:
    struct Host {
        std::string ns;
        std::string address;
        std::unique_ptr<camsim::SimCamera> camera;
    };
    bool Ip(const std::vector<std::string>& args);

    std::string m_prefix;
    std::string m_brNs, m_libNs;
    std::vector<std::string> m_namespaces;  // every namespace made, in order
    std::vector<Host> m_hosts;
    std::vector<int> m_nextHost;  // next host number per subnet
    int m_subnets = 0;
    std::string m_error;
};

} // namespace tarvex::testsupport
