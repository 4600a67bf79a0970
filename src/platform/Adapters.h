// Network adapters that are up, as the discovery broadcast needs them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::platform {

struct AdapterInfo {
    std::string name;     // interface name, e.g. "eth0"
    uint32_t address = 0; // first IPv4 address, network byte order
    uint32_t netmask = 0; // that address's mask, network byte order
};

// Adapters with IFF_UP and IFF_RUNNING set that have an IPv4 address, in the
// kernel's order. Loopback is never listed.
std::vector<AdapterInfo> ListUpAdapters();

} // namespace tarvex::platform
