// Millisecond tick and sleeping.
#pragma once

#include <cstdint>

namespace tarvex::platform {

// Milliseconds from the steady clock, truncated to 32 bits: wraps every
// ~49.7 days. Compare ticks by unsigned difference, never by order.
uint32_t TickCountMs();

// The tick for a steady-clock reading of ms milliseconds: its low 32 bits.
uint32_t TickFromMilliseconds(uint64_t ms);

// Milliseconds from tick `since` to tick `now`, right across a wrap.
inline uint32_t TickElapsed(uint32_t since, uint32_t now)
{
    return now - since;
}

// Sleeps for ms milliseconds; 0 yields the processor.
void SleepMs(uint32_t ms);

} // namespace tarvex::platform
