// Adapter listing, inside a network namespace of the test's own: the
// machine's own adapters are never touched.
#include "platform/Adapters.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using namespace tarvex::platform;

namespace {

uint32_t Ip(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

const AdapterInfo* Find(const std::vector<AdapterInfo>& list, const std::string& name)
{
    const auto it = std::find_if(list.begin(), list.end(), [&](const AdapterInfo& a) { return a.name == name; });
    return it == list.end() ? nullptr : &*it;
}

// Runs body on a thread of its own that first moves into a fresh network
// namespace; commands it runs with std::system act inside that namespace.
// Returns an empty string, or why the namespace could not be made.
template <typename Body>
std::string InFreshNetworkNamespace(Body body)
{
    std::string failure;
    std::thread worker([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            failure = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
            return;
        }
        body();
    });
    worker.join();
    return failure;
}

bool RunCommand(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(AdaptersTest, ListsUpAdaptersWithAddressAndMaskInKernelOrder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a network namespace";
    if (!RunCommand("ip -V"))
        GTEST_SKIP() << "needs the ip command (iproute2)";

    const std::string failure = InFreshNetworkNamespace([] {
        const char* setup[] = {
            "ip link set lo up",
            // Down adapter with an address: skipped.
            "ip link add tvdown type veth peer name tvdown2",
            "ip addr add 192.0.2.9/24 dev tvdown",
            // Up and running adapter without IPv4: skipped.
            "ip link add tvbridge type bridge",
            "ip link set tvbridge up",
            // A veth pair, both ends up: listed, each with its first address.
            "ip link add tva type veth peer name tvb",
            "ip addr add 198.51.100.1/24 dev tva",
            "ip addr add 198.51.100.2/24 dev tva",
            "ip addr add 203.0.113.1/25 dev tvb",
            "ip link set tva up",
            "ip link set tvb up",
        };
        for (const char* command : setup)
            ASSERT_TRUE(RunCommand(command)) << command;
        // Up without a carrier (not running), with an address: skipped. Needs
        // /dev/net/tun, so only where the machine has it.
        if (RunCommand("ip tuntap add tvtap mode tap")) {
            ASSERT_TRUE(RunCommand("ip addr add 192.0.2.77/24 dev tvtap"));
            ASSERT_TRUE(RunCommand("ip link set tvtap up"));
        }

        std::vector<AdapterInfo> list;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            list = ListUpAdapters();
            if (Find(list, "tva") && Find(list, "tvb"))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);

        ASSERT_EQ(list.size(), 2u) << "only the two veth ends are up, running and addressed";
        const AdapterInfo* a = Find(list, "tva");
        const AdapterInfo* b = Find(list, "tvb");
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->address, Ip("198.51.100.1"));
        EXPECT_EQ(a->netmask, Ip("255.255.255.0"));
        EXPECT_EQ(b->address, Ip("203.0.113.1"));
        EXPECT_EQ(b->netmask, Ip("255.255.255.128"));
        EXPECT_LT(if_nametoindex(list[0].name.c_str()), if_nametoindex(list[1].name.c_str())) << "kernel order";

        // Taking an adapter down removes it.
        ASSERT_TRUE(RunCommand("ip link set tva down"));
        list = ListUpAdapters();
        ASSERT_EQ(list.size(), 0u) << "tvb loses its carrier with its peer down";
    });
    if (!failure.empty())
        GTEST_SKIP() << failure;
}

} // namespace
