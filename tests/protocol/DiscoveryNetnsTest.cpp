// Discovery across real adapters: the library sits in a namespace of its own
// with two veth adapters on two subnets (plus one adapter that is down), and
// each subnet's cameras answer from a namespace behind the veth's far end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "TestNetns.h"
#include "UdpResponder.h"
#include "platform/Adapters.h"
#include "protocol/GvcpClient.h"

using namespace tarvex::protocol;
using namespace tarvex::test;

namespace {

struct CameraAnswer {
    const char* ip;
    Bytes answer;
};

class DiscoveryNetns : public testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to make network namespaces";
        if (!RunCommand("ip -V"))
            GTEST_SKIP() << "needs ip(8) from iproute2";
        std::string tag = std::to_string(::getpid());
        m_lib = std::make_unique<TestNetns>("tvx5lib" + tag);
        m_netA = std::make_unique<TestNetns>("tvx5a" + tag);
        m_netB = std::make_unique<TestNetns>("tvx5b" + tag);

        m_lib->Ip("link add la type veth peer name ca netns " + m_netA->name());
        m_lib->Ip("link add lb type veth peer name cb netns " + m_netB->name());
        m_lib->Ip("link add ld type veth peer name le"); // both ends stay down
        m_lib->Ip("addr add 10.77.1.1/24 brd + dev la");
        m_lib->Ip("addr add 10.77.2.1/24 brd + dev lb");
        m_lib->Ip("addr add 10.77.3.1/24 brd + dev ld");
        for (const char* ip : {"10.77.1.10", "10.77.1.11", "10.77.1.12", "10.77.1.13"})
            m_netA->Ip(std::string("addr add ") + ip + "/24 dev ca");
        for (const char* ip : {"10.77.2.10", "10.77.2.11"})
            m_netB->Ip(std::string("addr add ") + ip + "/24 dev cb");
        m_netA->Ip("link set ca up");
        m_netB->Ip("link set cb up");
        m_lib->Ip("link set la up");
        m_lib->Ip("link set lb up");

        // Wait for both veths to report carrier.
        NetnsScope in(*m_lib);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (tarvex::platform::ListUpAdapters().size() < 2 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(tarvex::platform::ListUpAdapters().size(), 2u);
    }

    // A camera namespace's GVCP port: every discovery request is answered
    // by each of the given cameras, in order, from its own address.
    std::unique_ptr<UdpResponder> Cameras(const TestNetns& net, std::vector<CameraAnswer> cameras)
    {
        NetnsScope in(net);
        return std::make_unique<UdpResponder>(
            INADDR_ANY, GVCP_PORT, [cameras = std::move(cameras)](const Received& r, int) -> std::optional<Bytes> {
                if (r.data.size() >= 4 && r.data[3] == 0x02)
                    for (const CameraAnswer& c : cameras)
                        SendFrom(Ip(c.ip), r.from, c.answer);
                return std::nullopt;
            });
    }

    CamStatus SearchInLibrary(CGvcpClient& client)
    {
        NetnsScope in(*m_lib);
        return client.Search();
    }

    std::unique_ptr<TestNetns> m_lib, m_netA, m_netB;
};

TEST_F(DiscoveryNetns, TwoSubnetsAndABox)
{
    auto camsA = Cameras(*m_netA, {{"10.77.1.10", DiscoveryAnswer("PDXLU-20")},
                                   {"10.77.1.11", DiscoveryAnswer("PDXL-9")},
                                   {"10.77.1.12", BoxAnswer(3, {1, 2, 3}, {3, 3, 4})},
                                   {"10.77.1.13", DiscoveryAnswer("MWYEF")}});
    auto camsB = Cameras(*m_netB, {{"10.77.2.10", DiscoveryAnswer("MWQ-1")},
                                   {"10.77.2.11", DiscoveryAnswer("PDRN5")}});

    // The down adapter's GVCP port is taken: searching it would fail the bind.
    std::unique_ptr<UdpResponder> downPort;
    {
        NetnsScope in(*m_lib);
        downPort = std::make_unique<UdpResponder>(Ip("10.77.3.1"), GVCP_PORT);
    }

    CGvcpClient client;
    Bytes stale = DiscoveryAnswer("PDRN");
    client.HandleDiscoveryAnswer(stale.data(), stale.size(), Ip("10.9.9.9"), Ip("10.9.9.1"));
    ASSERT_EQ(SearchInLibrary(client), CAM_OK);

    struct Entry {
        const char* ip;
        uint32_t type, channel;
    };
    const Entry expected[] = {
        {"10.77.1.10", 7, 0}, {"10.77.1.11", 8, 0}, {"10.77.1.12", 3, 1}, {"10.77.1.12", 3, 2},
        {"10.77.1.12", 4, 3}, {"10.77.2.10", 1, 0}, {"10.77.2.11", 0, 0},
    };
    ASSERT_EQ(client.ResultCount(), 7);
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(client.ResultIP(i), Ip(expected[i].ip));
        EXPECT_EQ(client.ResultType(i), expected[i].type);
        EXPECT_EQ(client.ResultChannel(i), expected[i].channel);
    }
    EXPECT_EQ(client.ResultIP(7), 0u);

    const std::map<uint32_t, uint32_t> adapters = {
        {Ip("10.77.1.10"), Ip("10.77.1.1")}, {Ip("10.77.1.11"), Ip("10.77.1.1")},
        {Ip("10.77.1.12"), Ip("10.77.1.1")}, {Ip("10.77.2.10"), Ip("10.77.2.1")},
        {Ip("10.77.2.11"), Ip("10.77.2.1")},
    };
    EXPECT_EQ(client.AdapterMap(), adapters) << "stale results are cleared; the own broadcasts are not recorded";

    // Each camera namespace heard exactly one request, sent from the adapter's port 3956.
    auto heardA = camsA->Packets();
    ASSERT_EQ(heardA.size(), 1u);
    EXPECT_EQ(heardA[0].from.sin_addr.s_addr, Ip("10.77.1.1"));
    EXPECT_EQ(ntohs(heardA[0].from.sin_port), GVCP_PORT);
    EXPECT_EQ(camsB->Count(), 1u);
}

TEST_F(DiscoveryNetns, BoxOfTwelveFillsTheTable)
{
    auto camsA = Cameras(*m_netA, {{"10.77.1.12", BoxAnswer(12, {1, 2, 3, 4, 5, 6, 7, 8, 9}, std::vector<uint8_t>(12, 3))},
                                   {"10.77.1.10", DiscoveryAnswer("PDRN")}});
    auto camsB = Cameras(*m_netB, {{"10.77.2.10", DiscoveryAnswer("MWQ")}});

    CGvcpClient client;
    ASSERT_EQ(SearchInLibrary(client), CAM_OK);
    ASSERT_EQ(client.ResultCount(), 10);
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(client.ResultIP(k), Ip("10.77.1.12"));
        EXPECT_EQ(client.ResultChannel(k), k < 9 ? uint32_t(k + 1) : 0u);
    }
    EXPECT_EQ(client.AdapterMap().size(), 1u);
    uint32_t count = 0, ips[10];
    client.GetSearchResult(&count, ips);
    EXPECT_EQ(count, 10u);
}

TEST_F(DiscoveryNetns, FailedAdapterDoesNotStopTheOthers)
{
    auto camsB = Cameras(*m_netB, {{"10.77.2.10", DiscoveryAnswer("SNB47")}});
    std::unique_ptr<UdpResponder> taken;
    {
        NetnsScope in(*m_lib);
        taken = std::make_unique<UdpResponder>(Ip("10.77.1.1"), GVCP_PORT);
    }
    CGvcpClient client;
    EXPECT_EQ(SearchInLibrary(client), CAM_ERR_FAILED);
    ASSERT_EQ(client.ResultCount(), 1);
    EXPECT_EQ(client.ResultType(0), uint32_t(DISC_TYPE_SNB47));
    EXPECT_EQ(client.AdapterOfCamera(Ip("10.77.2.10")), Ip("10.77.2.1"));
}

} // namespace
