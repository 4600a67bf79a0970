// Minimal network-namespace scaffolding for discovery tests: named
// namespaces made with ip(8), removed again when the owner goes, and a
// scope that moves the calling thread into one for a while. Threads started
// inside the scope (and sockets opened there) stay in that namespace.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tarvex::test {

inline bool RunCommand(const std::string& cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

class TestNetns {
public:
    explicit TestNetns(std::string name) : m_name(std::move(name))
    {
        RunCommand("ip netns del " + m_name);
        if (!RunCommand("ip netns add " + m_name))
            throw std::runtime_error("cannot create network namespace " + m_name);
    }
    ~TestNetns() { RunCommand("ip netns del " + m_name); }
    TestNetns(const TestNetns&) = delete;
    TestNetns& operator=(const TestNetns&) = delete;

    const std::string& name() const { return m_name; }
    // Runs "ip <args>" inside the namespace; throws when it fails.
    void Ip(const std::string& args) const
    {
        if (!RunCommand("ip -n " + m_name + " " + args))
            throw std::runtime_error("ip -n " + m_name + " " + args);
    }

private:
    std::string m_name;
};

// Moves the calling thread into a namespace and back at scope end.
class NetnsScope {
public:
    explicit NetnsScope(const TestNetns& ns)
        : m_home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        int fd = ::open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
        bool ok = fd >= 0 && m_home >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!ok)
            throw std::runtime_error("cannot enter network namespace " + ns.name());
    }
    ~NetnsScope()
    {
        if (::setns(m_home, CLONE_NEWNET) != 0)
            std::abort(); // a test thread left in the wrong namespace would be worse
        ::close(m_home);
    }
    NetnsScope(const NetnsScope&) = delete;
    NetnsScope& operator=(const NetnsScope&) = delete;

private:
    int m_home;
};

} // namespace tarvex::test
