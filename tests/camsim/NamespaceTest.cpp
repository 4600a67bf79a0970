// Simulated cameras on hosts of their own, found by broadcast from the
// library's namespace, by a third-party GigE Vision client and by raw
// sockets; and the lab cleans up after itself.
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "ClientSockets.h"
#include "NetworkLabTest.h"

using namespace camsim_test;
using tarvex::camsim::CameraConfig;
using tarvex::testsupport::NetworkLab;
using tarvex::testsupport::NetworkLabTest;
using tarvex::testsupport::RunIp;

namespace {

class TwoSubnets : public NetworkLabTest {
protected:
    int LabSubnets() const override { return 2; }
};

// Broadcasts one discovery request from the adapter and gathers answers:
// the number expected, waited for up to a generous deadline, then whatever
// else comes at once (an answer too many shows up beside the others).
std::vector<Datagram> Discover(const std::string& adapterIp, const std::string& broadcast, size_t expected)
{
    std::vector<Datagram> out;
    UniqueFd fd = Udp(adapterIp, 0, true);
    if (!fd.valid())
        return out;
    SendTo(fd.get(), GvcpCommand(0x0002, 0, 0x77, {0x0B, 0, 0, 0}), broadcast, 3956);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out.size() < expected) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return out;
        if (auto d = RecvFrom(fd.get(), int(left.count())))
            out.push_back(*d);
    }
    while (auto d = RecvFrom(fd.get(), 300))
        out.push_back(*d);
    return out;
}

std::string ModelOf(const Datagram& d)
{
    return d.bytes.size() >= 144 ? std::string(reinterpret_cast<const char*>(d.bytes.data() + 112),
                                               strnlen(reinterpret_cast<const char*>(d.bytes.data() + 112), 32))
                                 : std::string();
}

TEST_F(TwoSubnets, BroadcastReachesOnlyTheCamerasOfItsSubnet)
{
    CameraConfig a, b, box;
    a.modelName = "PDRN-A";
    b.modelName = "MWQ-B";
    box.modelName = "GFAU-BOX";
    box.subCameras = {{1, 3}, {2, 4}};
    auto* camA = lab.AddCamera(0, a);
    ASSERT_TRUE(camA) << lab.error();
    ASSERT_TRUE(lab.AddCamera(0, box)) << lab.error();
    auto* camB = lab.AddCamera(1, b);
    ASSERT_TRUE(camB) << lab.error();

    std::vector<Datagram> first, second;
    ASSERT_TRUE(lab.RunInLibrary([&] {
        first = Discover(lab.libraryAddress(0), lab.subnetBroadcast(0), 2);
        second = Discover(lab.libraryAddress(1), "255.255.255.255", 1);
    }));
    std::vector<std::string> models0, models1;
    for (const auto& d : first)
        models0.push_back(ModelOf(d) + "@" + d.fromIp);
    for (const auto& d : second)
        models1.push_back(ModelOf(d) + "@" + d.fromIp);
    std::sort(models0.begin(), models0.end());
    EXPECT_EQ(models0, (std::vector<std::string>{"GFAU-BOX@10.77.1.3", "PDRN-A@10.77.1.2"}));
    EXPECT_EQ(models1, (std::vector<std::string>{"MWQ-B@10.77.2.2"}));
    for (const auto& d : first) {
        if (ModelOf(d) == "GFAU-BOX") {
            EXPECT_EQ(d.bytes[16], 2) << "box answer counts its sub-cameras";
        }
    }

    // The camera saw the request from the library's adapter.
    const auto log = camA->GvcpLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].fromIp, lab.libraryAddress(0));
    EXPECT_EQ(log[0].requestId(), 0x77);
}

TEST_F(NetworkLabTest, ThirdPartyGigEClientListsTheCamera)
{
    CameraConfig c;
    c.modelName = "MWYEE-Lab";
    c.serial = "LAB42";
    ASSERT_TRUE(lab.AddCamera(0, c)) << lab.error();
    if (::access("/usr/bin/arv-tool-0.8", X_OK) != 0)
        GTEST_SKIP() << "arv-tool-0.8 (aravis-tools-cli) is not installed";
    std::string out;
    ASSERT_TRUE(RunIp({"netns", "exec", lab.libraryNamespace(), "timeout", "20", "arv-tool-0.8"}, &out)) << out;
    EXPECT_NE(out.find("MWYEE-Lab"), std::string::npos) << out;
    EXPECT_NE(out.find("10.77.1.2"), std::string::npos) << out;
}

TEST_F(NetworkLabTest, UnicastChannelsWorkAcrossTheBridge)
{
    auto* cam = lab.AddCamera(0, {});
    ASSERT_TRUE(cam) << lab.error();
    std::string describe;
    ASSERT_TRUE(lab.RunInLibrary([&] {
        UniqueFd fd = TcpConnect("10.77.1.2", 8554);
        if (!fd.valid())
            return;
        SendText(fd.get(), "DESCRIBE rtsp://10.77.1.2:8554/webcam RTSP/1.0\r\nCSeq: 5\r\n\r\n");
        describe = RecvAnswer(fd.get());
    }));
    EXPECT_EQ(describe.rfind("RTSP/1.0 200 OK\r\nCSeq: 5\r\n", 0), 0u) << describe;
    // The lab's addresses exist only inside its namespaces: the test's own
    // namespace has none of them (looked up locally, nothing is sent).
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
            const uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
            EXPECT_NE(a >> 16, (10u << 8) | 77u) << i->ifa_name;
        }
    }
    ::freeifaddrs(list);
}

TEST(NetworkLabLifecycle, RemovesItsNamespacesAndStaleOnes)
{
    std::string why;
    if (!tarvex::testsupport::CanUseNamespaces(&why))
        GTEST_SKIP() << why;
    auto list = [] {
        std::string out;
        RunIp({"netns", "list"}, &out);
        return out;
    };
    // A lab of a process that no longer exists (pid above any pid_max).
    const std::string stale = "tvxlab2147483600_0_br";
    ASSERT_TRUE(RunIp({"netns", "add", stale}));
    std::string libNs;
    {
        NetworkLab lab;
        ASSERT_TRUE(lab.Create(1)) << lab.error();
        ASSERT_TRUE(lab.AddCamera(0, {})) << lab.error();
        libNs = lab.libraryNamespace();
        const std::string during = list();
        EXPECT_EQ(during.find(stale), std::string::npos) << "stale namespace removed at start";
        EXPECT_NE(during.find(libNs), std::string::npos);
    }
    const std::string after = list();
    EXPECT_EQ(after.find("tvxlab" + std::to_string(::getpid()) + "_"), std::string::npos) << after;
}

} // namespace
