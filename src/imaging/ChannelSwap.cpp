/*
 * Swaps the outer bytes of each 3-byte pixel, so a second call restores the picture.
 */
#include "imaging/ChannelSwap.h"

#include <cstddef>
#include <utility>

void SwapRedBlue(uint32_t width, uint32_t height, uint8_t* pixels)
{
    if (!pixels)
        return;
    const std::size_t count = std::size_t(width) * height;
    for (std::size_t i = 0; i < count; ++i)
        std::swap(pixels[i * 3], pixels[i * 3 + 2]);
}
