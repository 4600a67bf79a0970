// Allocation of the cameras' frame buffers.
//
// Every buffer that Close frees (the frame, raw, work and plane buffers and
// the ring's slots) comes from AllocZeroedBuffer and goes back through
// FreeBuffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::camera {

// Allocates and zeroes bytes; null when it cannot. The pages come straight
// from the system, zero until written, and go back to it when freed, so a
// camera costs memory only for what its frames fill (a 4K camera reserves
// about 137 MB but may never touch most of it).
uint8_t* AllocZeroedBuffer(size_t bytes);

// Frees a buffer from AllocZeroedBuffer (null is allowed) and clears the
// pointer.
void FreeBuffer(uint8_t*& buffer);

// The bytes a buffer from AllocZeroedBuffer holds (at least those asked for).
size_t FrameBufferBytes(const uint8_t* buffer);

} // namespace tarvex::camera
