#pragma once
// TimeCode: a CTimeCode that, after every change, snaps a rate rounded somewhere (29.97,
// 23.976, 59.94) back to the exact NTSC rate, so values read from text and archives keep exact
// arithmetic.

#include "CTimeCode.h"

#include <DEZedTimecode.h>

class TimeCode
{
public:
    explicit TimeCode(double rate = CRate::kUnknown, bool dropFrame = false);
    explicit TimeCode(const CTimeCode& timeCode);
    TimeCode(double rate, std::int32_t hours, std::int32_t minutes, std::int32_t seconds, std::int64_t frames,
        bool dropFrame);
    TimeCode(const rurize::CStringRef& text, double rate);
    // Mode 12 is read as 60 fps without drop; every other mode as CTimeCode reads it.
    explicit TimeCode(const DEZedTimecode& timecode);

    bool setFromString(const rurize::CStringRef& text, int mode);
    void setFromArchivedString(const rurize::CStringRef& text);
    void setFrameNumber(std::int64_t frameNumber);
    void setSeconds(double seconds, bool floorFrames);

    std::int64_t getFrameNumber() const { return m_timeCode.getFrameNumber(); }
    double getSeconds() const { return m_timeCode.getSeconds(); }
    rurize::CStringRef getString() const { return m_timeCode.getString(); }
    rurize::CStringRef getArchivedString() const { return m_timeCode.getArchivedString(); }
    double getRate() const { return m_timeCode.m_rate.m_value; }
    bool isDropFrame() const { return m_timeCode.m_isDropFrame; }
    bool hasKnownRate() const { return !m_timeCode.m_rate.isUnknown(); }

    // Single fields; these setters do not snap.
    std::int32_t getHours() const { return m_timeCode.m_hours; }
    std::int32_t getMinutes() const { return m_timeCode.m_minutes; }
    std::int32_t getSecondsField() const { return m_timeCode.m_seconds; }
    std::int64_t getFrames() const { return m_timeCode.m_frames; }
    void setHours(std::int32_t hours) { m_timeCode.m_hours = hours; }
    void setMinutes(std::int32_t minutes) { m_timeCode.m_minutes = minutes; }
    void setSecondsField(std::int32_t seconds) { m_timeCode.m_seconds = seconds; }
    void setFrames(std::int32_t frames) { m_timeCode.m_frames = frames; }

    const CTimeCode& getCTimeCode() const { return m_timeCode; }
    DEZedTimecode newDEZedTimecode() const;

private:
    void snapRate();

    CTimeCode m_timeCode;
};
