// Frame buffers: anonymous mappings, so that large buffers never come from
// (and never linger in) the heap, where the allocator would have to zero
// them by hand and keep them resident after they are freed.
#include "camera/FrameBuffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#endif

namespace tarvex::camera {
namespace {

// The mapping's size sits in front of the buffer; 64 bytes keep the buffer
// aligned to a cache line.
constexpr size_t kHeaderBytes = 64;

} // namespace

#if defined(__SANITIZE_ADDRESS__)

// Under AddressSanitizer the buffers come from its allocator, so that every
// overrun of a frame buffer is caught.
uint8_t* AllocZeroedBuffer(size_t bytes)
{
    return static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
}

void FreeBuffer(uint8_t*& buffer)
{
    std::free(buffer);
    buffer = nullptr;
}

size_t FrameBufferBytes(const uint8_t* buffer)
{
    return buffer ? malloc_usable_size(const_cast<uint8_t*>(buffer)) : 0;
}

#else

uint8_t* AllocZeroedBuffer(size_t bytes)
{
    if (bytes > SIZE_MAX - kHeaderBytes)
        return nullptr;
    const size_t total = bytes + kHeaderBytes;
    void* mapping = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    std::memcpy(mapping, &total, sizeof total);
    return static_cast<uint8_t*>(mapping) + kHeaderBytes;
}

void FreeBuffer(uint8_t*& buffer)
{
    if (!buffer)
        return;
    uint8_t* mapping = buffer - kHeaderBytes;
    size_t total;
    std::memcpy(&total, mapping, sizeof total);
    ::munmap(mapping, total);
    buffer = nullptr;
}

size_t FrameBufferBytes(const uint8_t* buffer)
{
    if (!buffer)
        return 0;
    size_t total;
    std::memcpy(&total, buffer - kHeaderBytes, sizeof total);
    return total - kHeaderBytes;
}

#endif

} // namespace tarvex::camera
