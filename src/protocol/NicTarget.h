// The camera's addressing record for driver-channel requests: the first 20
// bytes of every request that the channel sends for this camera.
#pragma once

#include <cstdint>

struct NicTarget {
    uint16_t command;          // 0-1: written by the channel into each request
    uint8_t mac[6];            // 2-7: the camera's MAC address
    uint32_t requestWords[2];  // 8-15: written by the channel
    uint32_t ip;               // 16-19: the camera's IP address, network order
};

static_assert(sizeof(NicTarget) == 20);
