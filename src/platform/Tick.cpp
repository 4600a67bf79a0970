// Millisecond tick from the steady clock.
#include "platform/Tick.h"

#include <chrono>
#include <thread>

namespace tarvex::platform {

uint32_t TickFromMilliseconds(uint64_t ms)
{
    // Conversion to unsigned keeps the value modulo 2^32, so 4294967301 ms gives tick 5.
    return static_cast<uint32_t>(ms);
}

uint32_t TickCountMs()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return TickFromMilliseconds(static_cast<uint64_t>(ms));
}

void SleepMs(uint32_t ms)
{
    // A zero-length sleep_for may return without giving up the processor, so 0 yields explicitly.
    if (ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace tarvex::platform
