// FrameRing: three frame slots in a circle, carrying received JPEG frames
// from a camera's event-loop thread to its receive thread.
//
// read == write means empty. The slot under write is never visible to the
// reader, so at most two frames wait. The write position advances only when
// the slot after it is not the read slot; a frame that arrives while two
// wait is written into the write slot and overwritten by the next one.
//
// The ring takes no lock of its own: every call is made with the camera's
// m_csRing held.
#pragma once

#include <sys/time.h>

#include <cstdint>

// One slot's buffer: the largest frame of the largest mode (3840 x 2160).
inline constexpr uint32_t FRAME_SLOT_BYTES = 8294400;

struct FrameSlot {
    uint32_t size = 0;                   // bytes of the frame in the slot; 0 for an empty slot
    struct timeval presentationTime {};  // as the RTP sink gave it
    FrameSlot* next = nullptr;
    uint8_t* data = nullptr;             // the slot's buffer, FRAME_SLOT_BYTES bytes
};

struct FrameRing {
    static constexpr int kSlots = 3;

    uint8_t* buffers[kSlots] = {};       // owned by the camera (AllocBuffers / Close)
    FrameSlot* read = nullptr;           // the next slot for the receive thread
    FrameSlot* write = nullptr;          // the slot the next frame is written into
    FrameSlot slots[kSlots];

    // What Take found.
    enum class TakeResult {
        Empty,      // read == write: nothing waits
        EmptySlot,  // the slot under read held no frame; read moved on
        Frame,      // a frame was copied out; read moved on
    };

    // Links the slots 0 -> 1 -> 2 -> 0 over the buffers and empties the ring.
    void Link();
    // True once Link has run over three buffers.
    bool IsBuilt() const { return read != nullptr && buffers[0] && buffers[1] && buffers[2]; }
    // Forgets every frame: read and write go back to slot 0.
    void Reset();
    // Copies size bytes (at most FRAME_SLOT_BYTES; the caller bounds it) into
    // the write slot and advances write unless the ring is full.
    void Push(const uint8_t* data, uint32_t size, const struct timeval& presentationTime);
    // The reader's step. A frame larger than capacity is dropped (read moves
    // on and EmptySlot is answered), never copied past dst's end.
    TakeResult Take(uint8_t* dst, uint32_t capacity, uint32_t* size, struct timeval* presentationTime);
    // Index of a slot (0..2), for tests and diagnostics.
    int IndexOf(const FrameSlot* slot) const { return slot ? static_cast<int>(slot - slots) : -1; }
};
