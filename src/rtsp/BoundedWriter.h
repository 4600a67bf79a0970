// Big-endian output into a buffer of fixed size. Bytes past its end are
// counted but never written, so a message is written whole and then asked
// once whether it fitted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::rtsp {

class BoundedWriter {
public:
    BoundedWriter(uint8_t* out, size_t capacity) : fOut(out), fCapacity(capacity) {}

    void u8(unsigned v)
    {
        if (fPos < fCapacity)
            fOut[fPos] = static_cast<uint8_t>(v);
        ++fPos;
    }
    void u16(unsigned v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32_t v)
    {
        u16(v >> 16);
        u16(v & 0xffff);
    }
    void bytes(const uint8_t* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            u8(p[i]);
    }
    // Overwrites the 16-bit value written at offset at.
    void patch16(size_t at, unsigned v)
    {
        if (at + 1 < fCapacity) {
            fOut[at] = static_cast<uint8_t>(v >> 8);
            fOut[at + 1] = static_cast<uint8_t>(v);
        }
    }

    // Bytes written so far, counting those that did not fit.
    size_t size() const { return fPos; }
    bool fits() const { return fPos <= fCapacity; }

private:
    uint8_t* fOut;
    size_t fCapacity;
    size_t fPos = 0;
};

} // namespace tarvex::rtsp
