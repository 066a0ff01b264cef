// The millisecond clock every wait measures time with.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of a monotonic clock, truncated to 32 bits: it wraps after
// about 49.7 days, so compare tick counts by difference, never by order.
std::uint32_t GetTickCount();

// Gives up the rest of the time slice (0) or sleeps the given milliseconds.
void Sleep(std::uint32_t milliseconds);

} // namespace platform
