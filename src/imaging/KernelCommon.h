// Small helpers shared by the raw-Bayer kernels.
#pragma once

#include <cstdint>

#include "imaging/ImageAlgorithm.h"

namespace tarvex::imaging {

constexpr bool IsBayerPattern(uint32_t pattern) { return pattern >= BAYER_BGGR && pattern <= BAYER_GRBG; }

} // namespace tarvex::imaging
