// A loopback address that no other test process uses at the same time.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <stdexcept>

#include "LoopbackCamera.h"

namespace tarvex::test {

struct LeasedAddress {
    LeasedAddress()
    {
        if (!lease.Acquire())
            throw std::runtime_error("no free loopback address");
        ip = ::inet_addr(lease.address().c_str());
    }
    uint32_t hostOrder() const { return ntohl(ip); }

    testsupport::LoopbackLease lease;
    uint32_t ip = 0; // network order
};

} // namespace tarvex::test
