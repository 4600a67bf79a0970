// Shared helpers of the kernel tests: random frames and byte comparison.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/SimdSupport.h"

namespace kt {

using Bytes = std::vector<uint8_t>;

inline Bytes RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = uint8_t(rng());
    return b;
}

// Random frames with long runs of extreme values too, so that clamps and
// the halving of greens are exercised at 0 and 255.
inline Bytes RandomFrame(size_t n, uint32_t seed)
{
    Bytes b = RandomBytes(n, seed);
    std::mt19937 rng(seed ^ 0x9e3779b9u);
    for (size_t i = 0; i < n; i += 1 + rng() % 64)
        b[i] = (rng() & 1) ? 255 : 0;
    return b;
}

// "" when equal; else where the first difference lies.
inline std::string FirstDifference(const Bytes& want, const Bytes& got, size_t rowBytes)
{
    if (want.size() != got.size())
        return "sizes differ: " + std::to_string(want.size()) + " vs " + std::to_string(got.size());
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i])
            return "first difference at memory row " + std::to_string(i / rowBytes) + ", byte " +
                   std::to_string(i % rowBytes) + ": want " + std::to_string(want[i]) + ", got " +
                   std::to_string(got[i]);
    return "";
}

// Runs a check once with the vector paths and once with the scalar ones.
template <typename Fn>
void ForBothPaths(Fn fn)
{
    for (bool simd : {true, false}) {
        SCOPED_TRACE(simd ? "vector path" : "scalar path");
        tarvex::imaging::SetSsse3Enabled(simd);
        fn();
    }
    tarvex::imaging::SetSsse3Enabled(true);
}

} // namespace kt
