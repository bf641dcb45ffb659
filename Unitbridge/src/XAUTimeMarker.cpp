/*
 * Measures elapsed seconds: setMarker stores a Mach clock reading, and secondsSinceMarker scales
 * the ticks since then to nanoseconds.
 */
#include "XAUTimeMarker.h"

#include <mach/mach_time.h>

void XAUTimeMarker::setMarker()
{
    m_hostTime = mach_absolute_time();
}

float XAUTimeMarker::secondsSinceMarker() const
{
    mach_timebase_info_data_t base {};
    mach_timebase_info(&base);
    const std::uint64_t ticks = mach_absolute_time() - m_hostTime;
    return float(double(ticks) * base.numer / base.denom * 1e-9);
}
