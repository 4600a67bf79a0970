/*
 * Keeps one process-wide SIMD level in an atomic: it starts at what the processor supports, probed
 * on first use, and SetSimdLevel replaces it with the lower of the cap and that limit.
 */
#include "imaging/SimdSupport.h"

#include <algorithm>
#include <atomic>

namespace tarvex::imaging {

namespace {

SimdLevel CpuLevel()
{
#if TARVEX_HAVE_X86_SIMD
    if (__builtin_cpu_supports("avx2"))
        return SimdLevel::Avx2;
    if (__builtin_cpu_supports("ssse3"))
        return SimdLevel::Ssse3;
#endif
    return SimdLevel::Scalar;
}

std::atomic<SimdLevel>& Level()
{
    static std::atomic<SimdLevel> level{CpuLevel()};
    return level;
}

} // namespace

SimdLevel ActiveSimdLevel()
{
    return Level().load(std::memory_order_relaxed);
}

SimdLevel SetSimdLevel(SimdLevel cap)
{
    // Compared with the processor's limit, not the present level, so a later, higher cap can raise
    // the level again.
    const SimdLevel level = std::min(cap, CpuLevel());
    Level().store(level, std::memory_order_relaxed);
    return level;
}

} // namespace tarvex::imaging
