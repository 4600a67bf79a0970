// Run-time choice of the SSSE3 paths of the raw kernels. The vector and the
// scalar paths give the same bytes; the vector paths are only faster.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TARVEX_HAVE_X86_SIMD 1
#define TARVEX_TARGET_SSSE3 __attribute__((target("ssse3")))
#else
#define TARVEX_HAVE_X86_SIMD 0
#endif

namespace tarvex::imaging {

// True when this processor runs the SSSE3 paths and they are not switched off.
bool UseSsse3();
// Tests and benchmarks switch the vector paths off to time or check the
// scalar ones.
void SetSsse3Enabled(bool enabled);

} // namespace tarvex::imaging
