#pragma once
// loop::CTimelineMarker: the core side of a timeline marker, the data the document model's core
// orders and stores. Its front object is a TimelineMarker.

#include "CObjectiveCWrappedObject.h"
#include "CSharedObjectRef.h"
#include "CString.h"

#include <CoreFoundation/CFURL.h>

#include <cstdint>

namespace loop
{

// The unit of a marker's position and duration; 0 (no unit) until one is set.
enum : std::uint8_t {
    kSecondsMarkerUnit = 1,
    kBeatsMarkerUnit = 2,
    // Seconds, plus an exact position in sample frames.
    kSampleMarkerUnit = 3,
};

class CTimelineMarker : public CObjectiveCWrappedObject
{
public:
    CTimelineMarker() noexcept;
    CTimelineMarker(const CTimelineMarker&) = delete;
    CTimelineMarker& operator=(const CTimelineMarker&) = delete;
    ~CTimelineMarker() noexcept(false) override;

    std::uint8_t markerType() const noexcept { return m_markerType; }
    void setMarkerType(std::uint8_t type) noexcept { m_markerType = type; }
    std::uint8_t markerUnit() const noexcept { return m_markerUnit; }
    void setMarkerUnit(std::uint8_t unit) noexcept { m_markerUnit = unit; }
    // Which picture the timeline's marker row draws.
    std::int32_t basicMarkerDisplayType() const noexcept { return m_basicMarkerDisplayType; }
    void setBasicMarkerDisplayType(std::int32_t type) noexcept { m_basicMarkerDisplayType = type; }

    // In the marker's unit: seconds for units 1 and 3, beats for unit 2.
    double position() const noexcept { return m_position; }
    void setPosition(double position) noexcept { m_position = position; }
    // Authoritative for unit 3, a cached conversion otherwise.
    std::int64_t positionInFrames() const noexcept { return m_positionInFrames; }
    void setPositionInFrames(std::int64_t frames) noexcept { m_positionInFrames = frames; }
    double duration() const noexcept { return m_duration; }
    void setDuration(double duration) noexcept { m_duration = duration; }

    // Empty references when unset.
    const rurize::CStringRef& title() const noexcept { return m_title; }
    void setTitle(const rurize::CStringRef& title) { m_title = title; }
    const rurize::CStringRef& comment() const noexcept { return m_comment; }
    void setComment(const rurize::CStringRef& comment) { m_comment = comment; }

    // The ID the audio file gave the marker it was read from (chunks such as an AIFF instrument
    // loop refer to markers by it); 0 for a marker made here.
    std::uint32_t fileMarkerID() const noexcept { return m_fileMarkerID; }
    void setFileMarkerID(std::uint32_t markerID) noexcept { m_fileMarkerID = markerID; }

    // The movie a scoring marker was read from; null for other markers. Borrowed; the setter
    // retains the new URL and releases the old one.
    CFURLRef URL() const noexcept { return m_URL; }
    void setURL(CFURLRef url) noexcept;

private:
    std::uint8_t m_markerType;
    std::uint8_t m_markerUnit;
    std::int32_t m_basicMarkerDisplayType;
    double m_position;
    std::int64_t m_positionInFrames;
    double m_duration;
    rurize::CStringRef m_title;
    rurize::CStringRef m_comment;
    CFURLRef m_URL;
    std::uint32_t m_fileMarkerID = 0;
};

using CTimelineMarkerRef = rurize::CSharedObjectRef<CTimelineMarker>;

} // namespace loop
