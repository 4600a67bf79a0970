// Red/blue exchange of 24-bit pictures, in place.
#pragma once

#include <cstdint>

// Exchanges bytes 0 and 2 of every pixel of height packed rows of width × 3
// bytes. A zero size or a null buffer leaves everything unchanged.
void SwapRedBlue(uint32_t width, uint32_t height, uint8_t* pixels);
