// The 256-byte copy of a GVCP discovery acknowledge that a camera is built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The 8-byte acknowledge header followed by the 248-byte payload, exactly as
// the camera sent it: multi-byte fields are big-endian. Only the offsets below
// are read; every other byte is carried unread.
struct DiscoveryRecord {
    static constexpr size_t kSize = 256;
    static constexpr size_t kMacOffset = 18;     // 18-19 high bytes, 20-23 low bytes
    static constexpr size_t kMacLength = 6;
    static constexpr size_t kIpOffset = 44;      // current IP address
    static constexpr size_t kMaskOffset = 60;    // current subnet mask
    static constexpr size_t kGatewayOffset = 76; // default gateway
    static constexpr size_t kModelOffset = 112;  // model name, 32 bytes
    static constexpr size_t kModelLength = 32;

    uint8_t bytes[kSize];

    // The four bytes at offset as one word in memory order: for an address
    // field this is the address in network byte order.
    uint32_t Word(size_t offset) const
    {
        uint32_t w;
        std::memcpy(&w, bytes + offset, sizeof w);
        return w;
    }
    void SetWord(size_t offset, uint32_t w) { std::memcpy(bytes + offset, &w, sizeof w); }
};

static_assert(sizeof(DiscoveryRecord) == DiscoveryRecord::kSize);
