#pragma once
// Seconds since a marker, on the monotonic host clock: a change of the system's time of day
// during a validation neither stretches nor cuts its time limits.

#include <cstdint>

class XAUTimeMarker
{
public:
    // Sets the marker.
    XAUTimeMarker() { setMarker(); }
    void setMarker();
    float secondsSinceMarker() const;

private:
    std::uint64_t m_hostTime = 0;
};
