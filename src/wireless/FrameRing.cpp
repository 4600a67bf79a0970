// FrameRing: the three-slot frame ring.
#include "wireless/FrameRing.h"

#include <cstring>

void FrameRing::Link()
{
    for (int i = 0; i < kSlots; ++i) {
        slots[i].next = &slots[(i + 1) % kSlots];
        slots[i].data = buffers[i];
    }
    Reset();
}

void FrameRing::Reset()
{
    read = &slots[0];
    write = &slots[0];
}

void FrameRing::Push(const uint8_t* data, uint32_t size, const struct timeval& presentationTime)
{
    // The write slot is null until Link has run, and the frame is then dropped.
    if (!write || !write->data)
        return;
    if (size > FRAME_SLOT_BYTES)
        return;
    std::memcpy(write->data, data, size);
    write->size = size;
    write->presentationTime = presentationTime;
    // With read at slot 0 and write at slot 2, the next slot is 0, so write stays and the next
    // Push overwrites slot 2. Advancing would make read equal write, and the two waiting frames
    // would look like an empty ring.
    if (write->next != read)
        write = write->next;
}

FrameRing::TakeResult FrameRing::Take(uint8_t* dst, uint32_t capacity, uint32_t* size,
                                      struct timeval* presentationTime)
{
    if (read == write)
        return TakeResult::Empty;
    FrameSlot* slot = read;
    // Moves on before the checks, so a rejected frame cannot block the ones behind it.
    read = slot->next;
    if (slot->size == 0 || slot->size > capacity || !dst)
        return TakeResult::EmptySlot;
    std::memcpy(dst, slot->data, slot->size);
    if (size)
        *size = slot->size;
    if (presentationTime)
        *presentationTime = slot->presentationTime;
    return TakeResult::Frame;
}
