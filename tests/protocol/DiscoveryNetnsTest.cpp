// Discovery across real adapters: the library sits in a namespace of its own
// with one veth adapter per subnet, and simulated cameras answer from
// namespaces behind them.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>
#include <set>
#include <tuple>

#include "NetworkLabTest.h"
#include "UdpResponder.h"
#include "protocol/GvcpClient.h"

using namespace tarvex::protocol;
using tarvex::camsim::CameraConfig;
using tarvex::camsim::SubCamera;
using tarvex::test::Ip;
using tarvex::testsupport::NamespaceScope;

namespace {

// Describes a simulated camera by its model name, from which the client derives the listed type.
// RTSP and file service are off because these tests use discovery alone.
CameraConfig Model(const char* name, std::vector<SubCamera> subCameras = {})
{
    CameraConfig c;
    c.modelName = name;
    c.subCameras = std::move(subCameras);
    c.enableRtsp = false;
    c.enableFiles = false;
    return c;
}

// Common ground for the searches: it places cameras behind the adapters and runs the client inside
// the library's namespace. Addresses are handed out in the same form the client's results use, so
// tests compare them directly. The derived fixtures set the number of subnets.
class DiscoveryNetns : public tarvex::testsupport::NetworkLabTest {
protected:
    uint32_t Camera(int subnet, CameraConfig config)
    {
        auto* cam = lab.AddCamera(subnet, std::move(config));
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // only recorded here and the tests stop at their own HasFailure check.
        EXPECT_NE(cam, nullptr) << lab.error();
        return cam ? Ip(cam->config().address.c_str()) : 0;
    }
    uint32_t Adapter(int subnet) const { return Ip(lab.libraryAddress(subnet).c_str()); }

    // Takes the adapter's GVCP port in the library namespace, so that a
    // search of that adapter cannot bind.
    std::unique_ptr<tarvex::test::UdpResponder> TakePort(int subnet)
    {
        // A socket stays in the network namespace it was created in, so the port remains taken
        // after this scope ends, for as long as the caller keeps the returned object.
        NamespaceScope in(lab.libraryNamespace());
        EXPECT_TRUE(in.entered());
        return std::make_unique<tarvex::test::UdpResponder>(Adapter(subnet), GVCP_PORT);
    }

    CamStatus Search(CGvcpClient& client)
    {
        // If the call never runs, this start value comes back instead of a status from Search.
        CamStatus status = 0x12345678;
        EXPECT_TRUE(lab.RunInLibrary([&] { status = client.Search(); }));
        return status;
    }
};

using Entry = std::tuple<uint32_t, uint32_t, uint32_t>; // ip, type, channel

class DiscoveryDownAdapter : public DiscoveryNetns {
protected:
    int LabSubnets() const override { return 3; }
};

// One search over three adapters checks the table rows, the types, the channels, the
// camera-to-adapter map and the skipping of an adapter that is down.
TEST_F(DiscoveryDownAdapter, TablesTypesChannelsAndAdapters)
{
    const uint32_t pdxlu = Camera(0, Model("PDXLU-20"));
    const uint32_t pdxl = Camera(0, Model("PDXL-9"));
    // Each pair is channel, then type: {3, 4} has to come back as channel 3 with type 4.
    const uint32_t box = Camera(0, Model("GFAU-3", {{1, 3}, {2, 3}, {3, 4}}));
    // This name matches no known type, so the camera answers but gets neither a row nor a map
    // entry.
    const uint32_t mwyex = Camera(0, Model("MWYEX-2"));
    const uint32_t mwq = Camera(1, Model("MWQ-1"));
    const uint32_t pdrn = Camera(1, Model("PDRN5"));
    const uint32_t hidden = Camera(2, Model("SNB47"));
    ASSERT_FALSE(HasFailure());

    // The third adapter goes down; a search of it would fail on its taken port.
    ASSERT_TRUE(lab.SetAdapterUp(2, false));
    auto taken = TakePort(2);

    CGvcpClient client;
    // An answer recorded before the search, which Search has to clear; otherwise there would be an
    // eighth row and a further map entry.
    tarvex::test::Bytes stale = tarvex::test::DiscoveryAnswer("PDRN");
    client.HandleDiscoveryAnswer(stale.data(), stale.size(), Ip("10.9.9.9"), Ip("10.9.9.1"));
    ASSERT_EQ(Search(client), CAM_OK);

    // Two single cameras and three box rows on the first subnet, then two cameras on the second.
    ASSERT_EQ(client.ResultCount(), 7);
    // Adapters are searched in order; within a subnet the cameras answer
    // in any order, but a box's sub-cameras stay together and in order.
    std::multiset<Entry> first, second;
    for (int i = 0; i < 5; ++i)
        first.insert({client.ResultIP(i), client.ResultType(i), client.ResultChannel(i)});
    for (int i = 5; i < 7; ++i)
        second.insert({client.ResultIP(i), client.ResultType(i), client.ResultChannel(i)});
    EXPECT_EQ(first, (std::multiset<Entry>{{pdxlu, 7, 0}, {pdxl, 8, 0}, {box, 3, 1}, {box, 3, 2}, {box, 4, 3}}));
    EXPECT_EQ(second, (std::multiset<Entry>{{mwq, 1, 0}, {pdrn, 0, 0}}));
    int boxAt = -1;
    for (int i = 0; i < 5 && boxAt < 0; ++i)
        if (client.ResultIP(i) == box)
            boxAt = i;
    ASSERT_GE(boxAt, 0);
    // At most two other rows can come before the box, and a start at row 2 still leaves its three
    // rows inside the first five.
    ASSERT_LE(boxAt, 2);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(client.ResultChannel(boxAt + k), uint32_t(k + 1));

    // The box has three rows but one address, hence a single map entry.
    const std::map<uint32_t, uint32_t> adapters = {
        {pdxlu, Adapter(0)}, {pdxl, Adapter(0)}, {box, Adapter(0)}, {mwq, Adapter(1)}, {pdrn, Adapter(1)},
    };
    EXPECT_EQ(client.AdapterMap(), adapters);
    EXPECT_EQ(client.AdapterOfCamera(mwyex), 0u);
    EXPECT_EQ(client.AdapterOfCamera(hidden), 0u);
    // Row 7 is the first one past the results and reads as 0.
    EXPECT_EQ(client.ResultIP(7), 0u);
}

class DiscoveryTwoSubnets : public DiscoveryNetns {
protected:
    int LabSubnets() const override { return 2; }
};

TEST_F(DiscoveryTwoSubnets, BoxOfTwelveFillsTheTable)
{
    std::vector<SubCamera> subs;
    // Channels run from 1 to 12 and types alternate 3, 4, 3, so a row that came from the wrong
    // sub-camera would show.
    for (uint32_t k = 0; k < 12; ++k)
        subs.push_back({k + 1, uint8_t(k % 2 ? 4 : 3)});
    const uint32_t box = Camera(0, Model("GFAU-12", subs));
    // This camera's adapter is searched second, when the box has already filled the table, so it
    // leaves no row and no map entry.
    Camera(1, Model("PDRN"));
    ASSERT_FALSE(HasFailure());

    CGvcpClient client;
    ASSERT_EQ(Search(client), CAM_OK);
    // The table holds ten rows; the last two of the twelve sub-cameras are dropped and the search
    // still succeeds.
    ASSERT_EQ(client.ResultCount(), 10);
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(client.ResultIP(k), box);
        EXPECT_EQ(client.ResultType(k), k % 2 ? 4u : 3u);
        // Only sub-cameras 0-8 have a channel field.
        EXPECT_EQ(client.ResultChannel(k), k < 9 ? uint32_t(k + 1) : 0u);
    }
    EXPECT_EQ(client.AdapterMap(), (std::map<uint32_t, uint32_t>{{box, Adapter(0)}}));
}

TEST_F(DiscoveryTwoSubnets, FailedAdapterDoesNotStopTheOthers)
{
    Camera(0, Model("PDRN"));
    const uint32_t snb = Camera(1, Model("SNB47-X"));
    ASSERT_FALSE(HasFailure());
    // With its port taken, the first adapter's search cannot bind. The variable has to live until
    // Search returns, or the port would be free again.
    auto taken = TakePort(0);

    CGvcpClient client;
    // One failed adapter makes the whole search report failure, yet the camera found through the
    // other adapter stays in the results.
    EXPECT_EQ(Search(client), CAM_ERR_FAILED);
    ASSERT_EQ(client.ResultCount(), 1);
    EXPECT_EQ(client.ResultIP(0), snb);
    EXPECT_EQ(client.ResultType(0), uint32_t(DISC_TYPE_SNB47));
    EXPECT_EQ(client.AdapterOfCamera(snb), Adapter(1));
}

TEST_F(DiscoveryTwoSubnets, NoAdapterUpFindsNothing)
{
    Camera(0, Model("PDRN"));
    ASSERT_TRUE(lab.SetAdapterUp(0, false));
    ASSERT_TRUE(lab.SetAdapterUp(1, false));

    CGvcpClient client;
    // With no adapter to search, clearing this earlier entry is the only visible effect Search can
    // have.
    tarvex::test::Bytes stale = tarvex::test::DiscoveryAnswer("PDRN");
    client.HandleDiscoveryAnswer(stale.data(), stale.size(), Ip("10.9.9.9"), Ip("10.9.9.1"));
    // Having no adapter that is up counts as an empty result, not as an error.
    EXPECT_EQ(Search(client), CAM_OK);
    EXPECT_EQ(client.ResultCount(), 0);
    EXPECT_EQ(client.ResultIP(0), 0u);
    EXPECT_TRUE(client.AdapterMap().empty());
}

} // namespace
