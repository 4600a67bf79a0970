// Millisecond tick and sleeping.
#pragma once

#include <cstdint>

namespace tarvex::platform {

// Milliseconds from the steady clock, truncated to 32 bits: wraps every
// ~49.7 days. Compare ticks by unsigned difference, never by order.
uint32_t TickCountMs();

// Sleeps for ms milliseconds; 0 yields the processor.
void SleepMs(uint32_t ms);

} // namespace tarvex::platform
