// libFuzzer target: whatever the bytes, DecodeToBgr returns a status and
// touches nothing outside its input and output.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/InterJpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0xFFFFFFFFu)
        return 0;
    // The first byte picks the output capacity: 0 to 255 kB, so that both
    // refused and accepted pictures are reached.
    const std::size_t capacity = std::size_t(data[0]) * 1024;
    std::vector<uint8_t> input(data + 1, data + size); // exact size: over-reads are caught
    std::vector<uint8_t> out(capacity);
    static CInterJpeg codec;
    uint32_t width = 0, height = 0;
    codec.DecodeToBgr(input.empty() ? data : input.data(), out.empty() ? nullptr : out.data(),
                      uint32_t(input.size()), &width, &height, out.size());
    return 0;
}
