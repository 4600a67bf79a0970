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

// Runs a check once on every kernel path this processor has: the widest
// vector path, the narrower ones, and the scalar one.
template <typename Fn>
void ForEveryPath(Fn fn)
{
    using tarvex::imaging::SimdLevel;
    for (SimdLevel level : {SimdLevel::Avx2, SimdLevel::Ssse3, SimdLevel::Scalar}) {
        if (tarvex::imaging::SetSimdLevel(level) != level)
            continue; // not on this processor
        SCOPED_TRACE(level == SimdLevel::Avx2 ? "AVX2 path" : level == SimdLevel::Ssse3 ? "SSSE3 path" : "scalar path");
        fn();
    }
    tarvex::imaging::SetSimdLevel(SimdLevel::Avx2);
}

} // namespace kt
