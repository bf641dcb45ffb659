/*
 * Keeps the start as a 64-bit tick count and converts only the difference to seconds, on request
 * or at destruction.
 */
#include "ElapsedTimeReporter.h"

#include <CoreServices/CoreServices.h>

#include <iostream>

namespace loop
{

namespace
{

std::uint64_t wideValue(UnsignedWide wide)
{
    // Widening hi before the shift keeps its bits: hi 1 and lo 5 give 4294967301.
    return (std::uint64_t(wide.hi) << 32) | wide.lo;
}

std::uint64_t upTimeTicks()
{
    return wideValue(UpTime());
}

} // namespace

ElapsedTimeReporter::ElapsedTimeReporter(const char* name, bool enabled, double thresholdSeconds)
    : m_start(upTimeTicks())
    , m_name(name)
    , m_enabled(enabled)
    , m_threshold(thresholdSeconds)
{
}

ElapsedTimeReporter::~ElapsedTimeReporter()
{
    if (!m_enabled)
        return;
    const double seconds = elapsedSeconds();
    // A time equal to the threshold prints nothing.
    if (seconds > m_threshold)
        std::cerr << (m_name ? m_name : "") << " - took " << seconds << " seconds" << std::endl;
}

void ElapsedTimeReporter::restart()
{
    m_start = upTimeTicks();
}

double ElapsedTimeReporter::elapsedSeconds() const
{
    const std::uint64_t ticks = upTimeTicks() - m_start;
    // The low word goes first, as AbsoluteTime is laid out on little-endian hosts.
    const AbsoluteTime difference { std::uint32_t(ticks), std::uint32_t(ticks >> 32) };
    return double(wideValue(AbsoluteToNanoseconds(difference))) / 1e9;
}

} // namespace loop
