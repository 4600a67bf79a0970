/*
 * Builds a small network out of namespaces, bridges and veth pairs by running the ip tool, and
 * runs code inside it on threads that switch namespace. Create sets up the bridge and library
 * sides; AddHost and AddCamera then hang further namespaces on a bridge. Each namespace is listed
 * in m_namespaces as soon as it exists, so Destroy can undo a build that stopped halfway. Steps of
 * the lab that fail leave their reason in m_error, which callers read after a false, null or empty
 * result.
 */
#include "NetworkLab.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace tarvex::testsupport {
namespace {

constexpr const char* kPrefix = "tvxlab";
constexpr const char* kNetnsDir = "/run/netns/";

// Tries fixed paths and does not consult PATH; the first executable one wins, and an empty result
// means none was found.
std::string FindIp()
{
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

} // namespace

bool CanUseNamespaces(std::string* why)
{
    auto fail = [&](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    if (::geteuid() != 0)
        return fail("network namespace tests need root (they create namespaces, veth pairs and bridges)");
    if (FindIp().empty())
        return fail("network namespace tests need the `ip` tool (iproute2)");
    return true;
}

// Starts ip without a shell, so arguments reach it as they are and need no quoting. Output and
// errors are collected together, and the call blocks until the tool has ended.
bool RunIp(const std::vector<std::string>& args, std::string* output)
{
    const std::string ip = FindIp();
    if (ip.empty()) {
        if (output)
            *output = "ip not found";
        return false;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry close-on-exec, so the child keeps descriptors 1 and 2
    // while both original pipe ends close when ip starts.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ip.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns its error number; when rc is not 0 there is no child, so the wait below
    // is skipped.
    const int rc = posix_spawn(&pid, ip.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    // End of file comes only once no write end is open, which is why the parent closed its own
    // first. Reading before waitpid also keeps a child that prints more than the pipe holds from
    // blocking forever.
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (rc == 0)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    if (output)
        *output = out;
    // A tool ended by a signal counts as a failure, just like a non-zero exit code.
    return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunInNamespace(const std::string& nsName, const std::function<void()>& fn)
{
    // setns changes the calling thread alone, so a temporary thread does the switch and the
    // caller's namespace stays as it was. The join below is what lets the lambda use the caller's
    // variables by reference.
    std::atomic<bool> entered{false};
    std::thread t([&] {
        const int fd = ::open((kNetnsDir + nsName).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        if (!ok)
            return;
        entered = true;
        fn();
    });
    t.join();
    return entered;
}

bool RunInEmptyNamespace(const std::function<void()>& fn, std::string* why)
{
    bool entered = false;
    std::thread t([&] {
        // unshare likewise moves just this thread; the new namespace goes away once no thread or
        // socket uses it.
        if (::unshare(CLONE_NEWNET) != 0) {
            if (why)
                *why = std::string("cannot make a network namespace: ") + std::strerror(errno);
            return;
        }
        entered = true;
        fn();
    });
    t.join();
    return entered;
}

NamespaceScope::NamespaceScope(const std::string& nsName)
{
    // thread-self matters here: /proc/self would name the main thread's namespace, which can
    // differ from the caller's. Without a saved descriptor the switch is not tried, as there would
    // be no way back.
    m_saved = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd = ::open((kNetnsDir + nsName).c_str(), O_RDONLY | O_CLOEXEC);
    if (m_saved >= 0 && fd >= 0)
        m_entered = ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        ::close(fd);
}

NamespaceScope::~NamespaceScope()
{
    // This acts on the thread that runs the destructor, so the scope must end on the thread that
    // created it.
    if (m_entered)
        (void)::setns(m_saved, CLONE_NEWNET);
    if (m_saved >= 0)
        ::close(m_saved);
}

NetworkLab::NetworkLab()
{
    static std::atomic<int> counter{0};
    // The counter keeps several labs in one process apart: process 1234 gets tvxlab1234_0, then
    // tvxlab1234_1.
    m_prefix = std::string(kPrefix) + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

NetworkLab::~NetworkLab() { Destroy(); }

bool NetworkLab::Ip(const std::vector<std::string>& args)
{
    std::string out;
    if (RunIp(args, &out))
        return true;
    std::ostringstream cmd;
    cmd << "ip";
    for (const auto& a : args)
        cmd << ' ' << a;
    // The whole command line goes in front of the tool's output, so a failed step can be repeated
    // by hand.
    m_error = cmd.str() + ": " + out;
    return false;
}

void NetworkLab::RemoveStale()
{
    std::string list;
    if (!RunIp({"netns", "list"}, &list))
        return;
    std::istringstream lines(list);
    std::string line;
    const std::string prefix = kPrefix;
    while (std::getline(lines, line)) {
        // ip may print an id after the name, so the line is cut at the first space; without a
        // space the whole line is the name.
        const std::string name = line.substr(0, line.find(' '));
        if (name.rfind(prefix, 0) != 0)
            continue;
        // strtol stops at the underscore, so tvxlab1234_0_br yields 1234.
        const pid_t pid = pid_t(std::strtol(name.c_str() + prefix.size(), nullptr, 10));
        // Only ESRCH proves that the process is gone; EPERM means it exists under another user.
        // The test for pid > 0 matters because kill with 0 addresses the caller's own process
        // group.
        const bool gone = pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
        if (gone)
            RunIp({"netns", "delete", name});
    }
}

bool NetworkLab::Create(int subnets)
{
    // Destroy empties this list, so the same lab can be created again afterwards.
    if (!m_namespaces.empty()) {
        m_error = "lab already created";
        return false;
    }
    if (!CanUseNamespaces(&m_error))
        return false;
    if (subnets < 1 || subnets > 8) {
        m_error = "1 to 8 subnets";
        return false;
    }
    RemoveStale();
    m_subnets = subnets;
    // Host numbers start at 2 because .1 on every subnet belongs to the library adapter.
    m_nextHost.assign(size_t(subnets), 2);
    m_brNs = m_prefix + "_br";
    m_libNs = m_prefix + "_lib";
    for (const std::string& ns : {m_brNs, m_libNs}) {
        // Destroy calls RunIp directly and not Ip, so the reason stored in m_error survives the
        // cleanup.
        if (!Ip({"netns", "add", ns}))
            return Destroy(), false;
        m_namespaces.push_back(ns);
        if (!Ip({"-n", ns, "link", "set", "lo", "up"}))
            return Destroy(), false;
    }
    for (int s = 0; s < subnets; ++s) {
        const std::string br = "br" + std::to_string(s);
        const std::string port = "lib" + std::to_string(s);
        const std::string eth = libraryAdapter(s);
        // The veth pair joins the two namespaces: one end becomes a port of the bridge, the other
        // is created straight inside the library namespace. The chain stops at the first failing
        // command, so m_error names that one.
        if (!Ip({"-n", m_brNs, "link", "add", br, "type", "bridge"}) ||
            !Ip({"-n", m_brNs, "link", "set", br, "up"}) ||
            !Ip({"-n", m_brNs, "link", "add", port, "type", "veth", "peer", "name", eth, "netns", m_libNs}) ||
            !Ip({"-n", m_brNs, "link", "set", port, "master", br}) ||
            !Ip({"-n", m_brNs, "link", "set", port, "up"}) ||
            !Ip({"-n", m_libNs, "addr", "add", libraryAddress(s) + "/24", "dev", eth}) ||
            !Ip({"-n", m_libNs, "link", "set", eth, "up"}))
            return Destroy(), false;
    }
    return true;
}

void NetworkLab::Destroy()
{
    for (Host& h : m_hosts)
        if (h.camera)
            h.camera->Stop();
    m_hosts.clear();
    // Deleting a namespace removes its veth ends, and with them their peers.
    for (auto it = m_namespaces.rbegin(); it != m_namespaces.rend(); ++it)
        RunIp({"netns", "delete", *it});
    m_namespaces.clear();
    m_subnets = 0;
}

std::string NetworkLab::libraryAddress(int subnet) const { return "10.77." + std::to_string(subnet + 1) + ".1"; }
std::string NetworkLab::subnetBroadcast(int subnet) const { return "10.77." + std::to_string(subnet + 1) + ".255"; }

std::string NetworkLab::AddHost(int subnet)
{
    if (subnet < 0 || subnet >= m_subnets) {
        m_error = "no such subnet";
        return {};
    }
    const int k = m_nextHost[size_t(subnet)];
    // Numbers 2 to 250 are handed out, which allows 249 hosts on a subnet.
    if (k > 250) {
        m_error = "subnet full";
        return {};
    }
    const std::string ns = m_prefix + "_h" + std::to_string(subnet) + "_" + std::to_string(k);
    const std::string port = "h" + std::to_string(subnet) + "_" + std::to_string(k);
    const std::string address = "10.77." + std::to_string(subnet + 1) + "." + std::to_string(k);
    if (!Ip({"netns", "add", ns}))
        return {};
    // Listed before the links are made, so Destroy also removes the namespace of a host whose
    // setup fails further down.
    m_namespaces.push_back(ns);
    if (!Ip({"-n", ns, "link", "set", "lo", "up"}) ||
        !Ip({"-n", m_brNs, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", ns}) ||
        !Ip({"-n", m_brNs, "link", "set", port, "master", "br" + std::to_string(subnet)}) ||
        !Ip({"-n", m_brNs, "link", "set", port, "up"}) ||
        !Ip({"-n", ns, "addr", "add", address + "/24", "dev", "eth0"}) ||
        !Ip({"-n", ns, "link", "set", "eth0", "up"}))
        return {};
    m_nextHost[size_t(subnet)] = k + 1;
    m_hosts.push_back({ns, address, nullptr});
    return address;
}

std::string NetworkLab::HostNamespace(const std::string& address) const
{
    for (const Host& h : m_hosts)
        if (h.address == address)
            return h.ns;
    return {};
}

camsim::SimCamera* NetworkLab::AddCamera(int subnet, camsim::CameraConfig config)
{
    const std::string address = AddHost(subnet);
    if (address.empty())
        return nullptr;
    // AddHost has just appended this entry, so the last one is the new host.
    Host& host = m_hosts.back();
    config.address = address;
    config.gvcpBindAny = true;
    config.mask = "255.255.255.0";
    auto camera = std::make_unique<camsim::SimCamera>(std::move(config));
    bool started = false;
    // Start runs inside the host's namespace because a socket or thread belongs to the namespace
    // it was created in, and keeps it after this helper thread ends. Failing to enter and failing
    // to start are told apart by the return value and the flag.
    if (!RunInNamespace(host.ns, [&] { started = camera->Start(); })) {
        m_error = "cannot enter " + host.ns;
        return nullptr;
    }
    if (!started) {
        m_error = camera->error();
        return nullptr;
    }
    // The host takes the camera only once it runs; after a failed start the camera is destroyed
    // here, while the host stays in the lab without one.
    host.camera = std::move(camera);
    return host.camera.get();
}

bool NetworkLab::RunInLibrary(const std::function<void()>& fn) { return RunInNamespace(m_libNs, fn); }

bool NetworkLab::SetAdapterUp(int subnet, bool up)
{
    return Ip({"-n", m_libNs, "link", "set", libraryAdapter(subnet), up ? "up" : "down"});
}

} // namespace tarvex::testsupport
