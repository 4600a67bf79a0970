// Allocation of the cameras' frame buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Allocates and zeroes bytes; null when it cannot. Large blocks come straight
// from the system's zero pages, so a buffer costs memory only once written.
inline uint8_t* AllocZeroedBuffer(size_t bytes)
{
    return static_cast<uint8_t*>(std::calloc(bytes, 1));
}

// Frees a buffer from AllocZeroedBuffer and clears the pointer.
inline void FreeBuffer(uint8_t*& buffer)
{
    std::free(buffer);
    buffer = nullptr;
}
