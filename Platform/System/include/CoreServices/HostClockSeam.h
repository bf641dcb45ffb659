#pragma once
// Lets a test replace the one host clock (mach_absolute_time, UpTime and everything built on
// them) with its own, so that it can move time on without waiting.

#include <cstdint>

namespace hostclock
{

using Source = std::uint64_t (*)();
// Host ticks (nanoseconds) from source from now on; null gives the system's monotonic clock back.
void replaceForTesting(Source source) noexcept;

} // namespace hostclock
