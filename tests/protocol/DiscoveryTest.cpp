#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "UdpResponder.h"
#include "protocol/GvcpClient.h"

using namespace tarvex::protocol;
using namespace tarvex::test;

namespace {

// Ip gives the address in network byte order, the form that sin_addr.s_addr holds.
const uint32_t kAdapterA = Ip("10.1.0.1");
const uint32_t kAdapterB = Ip("10.2.0.1");

// Delivers an answer as if it had arrived from source on the given adapter.
void Feed(CGvcpClient& c, const Bytes& answer, const char* source, uint32_t adapter = kAdapterA)
{
    c.HandleDiscoveryAnswer(answer.data(), answer.size(), Ip(source), adapter);
}

TEST(DiscoveryAnswer, ModelNamesGiveTypes)
{
    struct Case {
        std::string name;
        std::optional<uint32_t> type; // nothing: ignored
    };
    // A name is matched by its beginning and with case. PDXLU has to be told from the shorter
    // PDXL, which also takes in PDXLA, while MWYEX gets no type although MWYEE does.
    const Case cases[] = {
        {"PDRN-100", DISC_TYPE_PDRN}, {"PDXLU", DISC_TYPE_PDXLU}, {"PDXLU2", DISC_TYPE_PDXLU},
        {"PDXLA", DISC_TYPE_PDXL},    {"PDXL", DISC_TYPE_PDXL},   {"MWQ", DISC_TYPE_MWQ},
        {"MWQZZ", DISC_TYPE_MWQ},     {"MWYEE7", DISC_TYPE_MWYEE}, {"MWYEX", std::nullopt},
        {"MWYG", DISC_TYPE_MWYG},     {"SNB47", DISC_TYPE_SNB47}, {"SNB4", std::nullopt},
        {"pdrn", std::nullopt},       {"XPDRN", std::nullopt},    {"", std::nullopt},
        {"GFA", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case, since rows from earlier answers would add up.
        CGvcpClient client;
        Feed(client, DiscoveryAnswer(c.name), "10.1.0.10");
        if (!c.type) {
            EXPECT_EQ(client.ResultCount(), 0);
            EXPECT_TRUE(client.AdapterMap().empty());
            continue;
        }
        ASSERT_EQ(client.ResultCount(), 1);
        EXPECT_EQ(client.ResultIP(0), Ip("10.1.0.10"));
        EXPECT_EQ(client.ResultType(0), *c.type);
        EXPECT_EQ(client.ResultChannel(0), 0u);
        EXPECT_EQ(client.AdapterOfCamera(Ip("10.1.0.10")), kAdapterA);
    }
}

TEST(DiscoveryAnswer, ShortDatagramsReadOnlyWhatArrived)
{
    struct Case {
        const char* what;
        Bytes answer;
        std::optional<uint32_t> type;
    };
    // The name starts at byte 112, so a length of 114 leaves only "PD" and a length of 115 cuts
    // "GFAU" to "GFA". At 116 "MWYE" is complete, but its types need a fifth letter.
    const Case cases[] = {
        {"empty", Bytes{}, std::nullopt},
        {"header only", Bytes(8, 0x42), std::nullopt},
        {"ends before the name", DiscoveryAnswer("", 112), std::nullopt},
        {"name cut inside a prefix", DiscoveryAnswer("PDRN", 114), std::nullopt},
        // PDXLU would need byte 116, which did not arrive: only PDXL can match.
        {"PDXL ends the datagram", DiscoveryAnswer("PDXL", 116), DISC_TYPE_PDXL},
        {"PDXLU ends the datagram", DiscoveryAnswer("PDXLU", 117), DISC_TYPE_PDXLU},
        {"MWYE ends the datagram", DiscoveryAnswer("MWYE", 116), std::nullopt},
        {"box name cut", DiscoveryAnswer("GFAU", 115), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CGvcpClient client;
        // Leftover bytes past the datagram's end must not be read.
        Bytes buffer = DiscoveryAnswer("PDXLU-GFAU", 1024);
        // The answer overwrites only the front of a longer valid one. After "PDXL" with length
        // 116, the next byte in the buffer is the old 'U', so reading one byte too far would give
        // PDXLU instead of PDXL.
        std::copy(c.answer.begin(), c.answer.end(), buffer.begin());
        client.HandleDiscoveryAnswer(buffer.data(), c.answer.size(), Ip("10.1.0.20"), kAdapterA);
        EXPECT_EQ(client.ResultCount(), c.type ? 1 : 0);
        if (c.type) {
            EXPECT_EQ(client.ResultType(0), *c.type);
        }
    }
}

TEST(DiscoveryAnswer, BoxOfThreeSubCameras)
{
    CGvcpClient client;
    // Takes row 0, so the box has to append its rows from 1 on instead of starting the table over.
    Feed(client, DiscoveryAnswer("PDRN"), "10.1.0.5");
    Feed(client, BoxAnswer(3, {1, 2, 3}, {3, 3, 4}), "10.1.0.9");
    ASSERT_EQ(client.ResultCount(), 4);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(client.ResultIP(1 + k), Ip("10.1.0.9"));
        EXPECT_EQ(client.ResultChannel(1 + k), uint32_t(k + 1));
    }
    EXPECT_EQ(client.ResultType(1), 3u);
    EXPECT_EQ(client.ResultType(2), 3u);
    EXPECT_EQ(client.ResultType(3), 4u);
    // Four rows but two addresses, and the map is keyed by address.
    EXPECT_EQ(client.AdapterMap().size(), 2u);
    EXPECT_EQ(client.AdapterOfCamera(Ip("10.1.0.9")), kAdapterA);
}

TEST(DiscoveryAnswer, BoxOfTwelveFillsTheTable)
{
    CGvcpClient client;
    // Nine channels for twelve sub-cameras, as an answer has channel fields for the first nine
    // only; the tenth row therefore reads 0. The last value has four different bytes, so a wrong
    // byte order would show.
    std::vector<uint32_t> channels = {10, 11, 12, 13, 14, 15, 16, 17, 0x01020304};
    // Types such as 200 are passed on as they are, without a check against the known ones.
    std::vector<uint8_t> types = {3, 4, 3, 4, 3, 4, 3, 4, 200, 9, 9, 9};
    Feed(client, BoxAnswer(12, channels, types), "10.1.0.9");
    Feed(client, DiscoveryAnswer("PDRN"), "10.1.0.5");
    Feed(client, BoxAnswer(2, {1, 2}, {3, 3}), "10.1.0.6");

    ASSERT_EQ(client.ResultCount(), 10);
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(client.ResultIP(k), Ip("10.1.0.9"));
        EXPECT_EQ(client.ResultType(k), types[k]);
        EXPECT_EQ(client.ResultChannel(k), k < 9 ? channels[k] : 0u);
    }
    EXPECT_EQ(client.AdapterMap().size(), 1u) << "answers that find the table full leave no trace";

    // A box that only partly fits still gets its map entry.
    CGvcpClient partly;
    // Eight rows leave room for two of the three sub-cameras, so row 9 holds channel 2 and channel
    // 3 is dropped.
    for (int i = 0; i < 8; ++i)
        Feed(partly, DiscoveryAnswer("MWQ"), "10.1.0.5");
    Feed(partly, BoxAnswer(3, {1, 2, 3}, {3, 3, 4}), "10.1.0.9", kAdapterB);
    EXPECT_EQ(partly.ResultCount(), 10);
    EXPECT_EQ(partly.ResultChannel(9), 2u);
    EXPECT_EQ(partly.AdapterOfCamera(Ip("10.1.0.9")), kAdapterB);
}

// An answer whose source is the searching adapter's own address is dropped. A camera heard through
// two adapters gets a row for each, but its map entry is not overwritten.
TEST(DiscoveryAnswer, OwnBroadcastAndRepeatedCameras)
{
    CGvcpClient client;
    Feed(client, DiscoveryAnswer("PDRN"), "10.1.0.1", kAdapterA); // our own request
    EXPECT_EQ(client.ResultCount(), 0);

    Feed(client, DiscoveryAnswer("PDRN"), "10.9.0.7", kAdapterA);
    Feed(client, DiscoveryAnswer("PDRN"), "10.9.0.7", kAdapterB);
    EXPECT_EQ(client.ResultCount(), 2);
    EXPECT_EQ(client.AdapterOfCamera(Ip("10.9.0.7")), kAdapterA) << "the first adapter stays";
    EXPECT_EQ(client.AdapterOfCamera(Ip("10.9.0.8")), 0u);
}

TEST(DiscoveryResults, Readers)
{
    CGvcpClient client;
    uint32_t count = 99;
    uint32_t ips[10] = {};
    EXPECT_EQ(client.GetSearchResult(&count, ips), CAM_OK);
    EXPECT_EQ(count, 0u);

    Feed(client, DiscoveryAnswer("MWYG"), "10.1.0.10");
    Feed(client, DiscoveryAnswer("SNB47"), "10.1.0.11");
    uint32_t more[10];
    std::fill(std::begin(more), std::end(more), 0xCCCCCCCC);
    EXPECT_EQ(client.GetSearchResult(&count, more), CAM_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(more[0], Ip("10.1.0.10"));
    EXPECT_EQ(more[1], Ip("10.1.0.11"));
    EXPECT_EQ(more[2], 0xCCCCCCCCu) << "only count entries are copied";
    count = 99;
    EXPECT_EQ(client.GetSearchResult(&count, nullptr), CAM_ERR_NULL_POINTER);
    EXPECT_EQ(count, 99u) << "nothing is written when one output is missing";
    EXPECT_EQ(client.GetSearchResultType(1, nullptr), CAM_ERR_NULL_POINTER);

    uint32_t type = 77;
    EXPECT_EQ(client.GetSearchResultType(1, &type), CAM_OK);
    EXPECT_EQ(type, uint32_t(DISC_TYPE_SNB47));
    EXPECT_EQ(client.GetSearchResultType(5, &type), CAM_OK);
    EXPECT_EQ(type, 0u);
    for (int bad : {10, -1}) {
        type = 77;
        EXPECT_EQ(client.GetSearchResultType(bad, &type), CAM_ERR_FAILED);
        EXPECT_EQ(type, 77u);
    }
}

// Answers recorded on one thread while another reads the tables, as a
// search and the connect exports may on two host threads: every entry read
// is whole (a race-detecting build reports any unguarded access).
TEST(DiscoveryResults, ReadersOnAnotherThreadSeeWholeEntries)
{
    CGvcpClient client;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            uint32_t count = 0, ips[MAX_SEARCH_RESULTS] = {};
            ASSERT_EQ(client.GetSearchResult(&count, ips), CAM_OK);
            ASSERT_LE(count, uint32_t(MAX_SEARCH_RESULTS));
            for (uint32_t i = 0; i < count; ++i) {
                ASSERT_EQ(ips[i], Ip("10.1.0.10"));
                ASSERT_EQ(client.ResultType(int(i)), uint32_t(DISC_TYPE_MWYG));
            }
            ASSERT_TRUE(client.AdapterOfCamera(Ip("10.1.0.10")) == 0 ||
                        client.AdapterOfCamera(Ip("10.1.0.10")) == kAdapterA);
        }
    });
    for (int i = 0; i < MAX_SEARCH_RESULTS; ++i)
        Feed(client, DiscoveryAnswer("MWYG"), "10.1.0.10");
    done = true;
    reader.join();
    EXPECT_EQ(client.ResultCount(), MAX_SEARCH_RESULTS);
}

// SearchOnAdapter over loopback, on 127.78.0.0/16, which the leased test
// addresses never use. 127.78.2.255 is an ordinary local address there, so
// a hub bound to it hears the request, and "cameras" on other loopback
// addresses answer it. Nothing leaves the machine.
TEST(SearchOnAdapter, CollectsAnswersAndSkipsJunk)
{
    const uint32_t adapter = Ip("127.78.2.1");
    // The hub sends the answers itself, each from a different source address, and returns nothing
    // so that no further reply goes out from its own address.
    UdpResponder hub(Ip("127.78.2.255"), GVCP_PORT, [](const Received& r, int) -> std::optional<Bytes> {
        SendFrom(Ip("127.78.2.10"), r.from, DiscoveryAnswer("PDXLU"));
        SendFrom(Ip("127.78.2.11"), r.from, Bytes(50, 0x55));
        SendFrom(Ip("127.78.2.12"), r.from, Bytes{});
        SendFrom(Ip("127.78.2.13"), r.from, BoxAnswer(3, {1, 2, 3}, {3, 3, 4}));
        return std::nullopt;
    });
    CGvcpClient client;
    // Each write uses up one request id, 0 to 4, so the search request below has to carry id 5.
    for (int i = 0; i < 5; ++i)
        (void)client.WriteReg(Ip("127.78.2.99"), 0, 0, 0);

    EXPECT_EQ(client.SearchOnAdapter(adapter, Ip("255.255.255.0")), CAM_OK);

    auto requests = hub.Packets();
    ASSERT_EQ(requests.size(), 1u);
    // Command 0x0002 with length 0, and the request id 5 in bytes 6 and 7.
    EXPECT_EQ(requests[0].data, (Bytes{0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x0B, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(requests[0].from.sin_addr.s_addr, adapter);
    // The request leaves from the GVCP port itself, which is why a search needs that port free on
    // its adapter.
    EXPECT_EQ(ntohs(requests[0].from.sin_port), GVCP_PORT);

    // One row for the single camera and three for the box; the 50-byte and the empty datagram add
    // none and do not end the search.
    ASSERT_EQ(client.ResultCount(), 4);
    EXPECT_EQ(client.ResultIP(0), Ip("127.78.2.10"));
    EXPECT_EQ(client.ResultType(0), uint32_t(DISC_TYPE_PDXLU));
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(client.ResultIP(k), Ip("127.78.2.13"));
        EXPECT_EQ(client.ResultChannel(k), uint32_t(k));
    }
    EXPECT_EQ(client.AdapterMap().size(), 2u);
    EXPECT_EQ(client.AdapterOfCamera(Ip("127.78.2.13")), adapter);
}

TEST(SearchOnAdapter, EveryDatagramUsesUpAWait)
{
    const uint32_t adapter = Ip("127.78.3.1");
    // Five empty datagrams and four with an unknown name use up nine of the ten waits, so junk can
    // crowd out a camera that answers late.
    UdpResponder hub(Ip("127.78.3.255"), GVCP_PORT, [](const Received& r, int) -> std::optional<Bytes> {
        for (int i = 0; i < 5; ++i)
            SendFrom(Ip("127.78.3.10"), r.from, Bytes{});
        for (int i = 0; i < 4; ++i)
            SendFrom(Ip("127.78.3.11"), r.from, DiscoveryAnswer("NOPE"));
        SendFrom(Ip("127.78.3.12"), r.from, DiscoveryAnswer("MWQ")); // the tenth: recorded
        SendFrom(Ip("127.78.3.13"), r.from, DiscoveryAnswer("PDRN")); // no wait left
        return std::nullopt;
    });
    CGvcpClient client;
    EXPECT_EQ(client.SearchOnAdapter(adapter, Ip("255.255.255.0")), CAM_OK);
    // PDRN is a known name, so its absence shows that the eleventh datagram was not handled.
    ASSERT_EQ(client.ResultCount(), 1);
    EXPECT_EQ(client.ResultIP(0), Ip("127.78.3.12"));
}

TEST(SearchOnAdapter, OwnRequestComingBackIsNotRecorded)
{
    // With a /32 mask the "broadcast" address is the adapter itself, so the
    // request comes straight back to the bound socket.
    CGvcpClient client;
    EXPECT_EQ(client.SearchOnAdapter(Ip("127.78.4.1"), Ip("255.255.255.255")), CAM_OK);
    // The request arrives with the adapter's own address as its source, and that is what keeps it
    // out of the table.
    EXPECT_EQ(client.ResultCount(), 0);
    EXPECT_TRUE(client.AdapterMap().empty());
}

TEST(SearchOnAdapter, BindFailureFails)
{
    // Holds the address and port that the search has to bind, until the end of the test.
    UdpResponder taken(Ip("127.78.4.2"), GVCP_PORT);
    CGvcpClient client;
    EXPECT_EQ(client.SearchOnAdapter(Ip("127.78.4.2"), Ip("255.255.255.0")), CAM_ERR_FAILED);
}

} // namespace
