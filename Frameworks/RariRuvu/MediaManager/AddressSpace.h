#pragma once
// The address-space check: work that needs much more memory (waveform layout, engine building)
// stops early when the process's virtual size nears its address-space limit (RLIMIT_AS).
// A 64-bit process maps far more than it uses (threads, drivers, sanitizer shadow), so only a
// set limit counts: the check raises at 90% of the soft limit and never while it is unlimited.

#include <cstdint>

namespace loop
{

struct AddressSpaceFacts {
    bool sizeKnown = false;
    std::uint64_t virtualBytes = 0;
    bool limited = false;
    std::uint64_t limitBytes = 0;
};

// The process's own: virtual size from /proc/self/statm, limit from getrlimit(RLIMIT_AS).
AddressSpaceFacts currentAddressSpace();
// Replaces where the facts come from (tests); null restores the process's own.
void setAddressSpaceProbe(AddressSpaceFacts (*probe)());
// With a limit: low at 90% of it, or when the size cannot be read. Without one: never low.
bool addressSpaceIsLow(const AddressSpaceFacts& facts);

} // namespace loop

// Raises Foundation::Exception "Out of Memory" (no reason, no user information) when low.
void raiseIfAddressSpaceLow();
bool hasAddressSpaceLeft();
