// The frames of the live-view benchmark: the simulated cameras send these,
// in turn, and the reference decodes the very same bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "camsim/SimCamera.h"

namespace tarvex::bench {

inline constexpr uint32_t kBenchFrameCount = 16;

// kBenchFrameCount pattern pictures of width x height, JPEG-coded once.
inline std::vector<std::vector<uint8_t>> BenchFrames(int width, int height)
{
    tarvex::camsim::CameraConfig c;
    c.width = width;
    c.height = height;
    tarvex::camsim::SimCamera source(c); // not started: only its frames
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t n = 0; n < kBenchFrameCount; ++n)
        frames.push_back(source.FrameJpeg(n * 37));
    return frames;
}

} // namespace tarvex::bench
