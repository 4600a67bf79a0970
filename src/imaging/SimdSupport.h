// Run-time choice of the vector paths of the raw kernels. Every path gives
// the same bytes as the scalar one; the vector paths are only faster.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TARVEX_HAVE_X86_SIMD 1
#define TARVEX_TARGET_SSSE3 __attribute__((target("ssse3")))
#define TARVEX_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define TARVEX_HAVE_X86_SIMD 0
#endif

namespace tarvex::imaging {

enum class SimdLevel { Scalar = 0, Ssse3 = 1, Avx2 = 2 };

// The widest level that this processor runs, capped by SetSimdLevel.
SimdLevel ActiveSimdLevel();
inline bool UseSsse3() { return ActiveSimdLevel() >= SimdLevel::Ssse3; }
inline bool UseAvx2() { return ActiveSimdLevel() >= SimdLevel::Avx2; }

// Caps the level (tests and benchmarks check and time each path); the
// processor's own limit still applies. Returns the level now in force.
SimdLevel SetSimdLevel(SimdLevel cap);

} // namespace tarvex::imaging
