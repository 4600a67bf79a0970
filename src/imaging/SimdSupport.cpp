#include "imaging/SimdSupport.h"

#include <atomic>

namespace tarvex::imaging {

namespace {

bool CpuHasSsse3()
{
#if TARVEX_HAVE_X86_SIMD
    return __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
}

std::atomic<bool>& Ssse3Flag()
{
    static std::atomic<bool> flag{CpuHasSsse3()};
    return flag;
}

} // namespace

bool UseSsse3()
{
    return Ssse3Flag().load(std::memory_order_relaxed);
}

void SetSsse3Enabled(bool enabled)
{
    Ssse3Flag().store(enabled && CpuHasSsse3(), std::memory_order_relaxed);
}

} // namespace tarvex::imaging
