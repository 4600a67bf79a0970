// Network adapters that are up, from getifaddrs.
#include "platform/Adapters.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace tarvex::platform {

namespace {

bool IsUpAdapter(unsigned int flags)
{
    return (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
}

} // namespace

std::vector<AdapterInfo> ListUpAdapters()
{
    std::vector<AdapterInfo> adapters;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return adapters;

    // getifaddrs gives one entry per address, interfaces in the kernel's
    // order and each interface's addresses in the order they were added.
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_name || !it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        if (!IsUpAdapter(it->ifa_flags))
            continue;
        const std::string name = it->ifa_name;
        const bool seen = std::any_of(adapters.begin(), adapters.end(),
                                      [&](const AdapterInfo& a) { return a.name == name; });
        if (seen)
            continue;

        AdapterInfo info;
        info.name = name;
        sockaddr_in addr;
        std::memcpy(&addr, it->ifa_addr, sizeof addr);
        info.address = addr.sin_addr.s_addr;
        if (it->ifa_netmask && it->ifa_netmask->sa_family == AF_INET) {
            sockaddr_in mask;
            std::memcpy(&mask, it->ifa_netmask, sizeof mask);
            info.netmask = mask.sin_addr.s_addr;
        }
        adapters.push_back(std::move(info));
    }
    ::freeifaddrs(list);
    return adapters;
}

} // namespace tarvex::platform
