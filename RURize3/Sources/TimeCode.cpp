/*
 * Wraps a CTimeCode so that a rounded NTSC rate is replaced by the exact fraction as soon as it
 * comes in. Each constructor and each setter defined here first lets the inner time code do its
 * work and then calls snapRate, which may rebuild it at the corrected rate with the same frame
 * number. newDEZedTimecode goes the other way and exports the current value.
 */
#include "TimeCode.h"

#include <cmath>

TimeCode::TimeCode(double rate, bool dropFrame)
    : m_timeCode(rate, dropFrame)
{
    snapRate();
}

TimeCode::TimeCode(const CTimeCode& timeCode)
    : m_timeCode(timeCode)
{
    snapRate();
}

TimeCode::TimeCode(double rate, std::int32_t hours, std::int32_t minutes, std::int32_t seconds,
    std::int64_t frames, bool dropFrame)
    : m_timeCode(rate, hours, minutes, seconds, frames, dropFrame)
{
    snapRate();
}

TimeCode::TimeCode(const rurize::CStringRef& text, double rate)
    : m_timeCode(text, rate)
{
    snapRate();
}

TimeCode::TimeCode(const DEZedTimecode& timecode)
{
    // This mode bypasses setFromDEZedTimecode: the clock fields are taken over as they are at
    // exactly 60 fps.
    if (timecode.timecodeMode() == DEZedTimecodeMode60) {
        int hours = 0, minutes = 0, seconds = 0, frames = 0;
        timecode.getSMPTEHours(&hours, &minutes, &seconds, &frames, nullptr, nullptr);
        m_timeCode = CTimeCode(60.0, hours, minutes, seconds, frames, false);
    } else {
        m_timeCode.setFromDEZedTimecode(timecode);
    }
    snapRate();
}

bool TimeCode::setFromString(const rurize::CStringRef& text, int mode)
{
    const bool parsed = m_timeCode.setFromString(text, mode);
    snapRate();
    return parsed;
}

void TimeCode::setFromArchivedString(const rurize::CStringRef& text)
{
    m_timeCode.setFromArchivedString(text);
    snapRate();
}

void TimeCode::setFrameNumber(std::int64_t frameNumber)
{
    m_timeCode.setFrameNumber(frameNumber);
    snapRate();
}

void TimeCode::setSeconds(double seconds, bool floorFrames)
{
    m_timeCode.setSeconds(seconds, floorFrames);
    snapRate();
}

void TimeCode::snapRate()
{
    const CRate rate = m_timeCode.m_rate;
    if (rate.isUnknown() || rate.isEqual(CRate::kFramesOnly) || rate.m_value == std::ceil(rate.m_value))
        return;
    // Rounding up finds the nominal rate: 29.97 gives 30, and 30 / 1.001 is about 29.97003. A rate
    // such as 12.5 gives 13 and keeps its value.
    const double ceiling = std::ceil(rate.m_value);
    double snapped = rate.m_value;
    if (ceiling == 24.0 || ceiling == 30.0 || ceiling == 60.0)
        snapped = ceiling / 1.001;
    // Read before the object is replaced, since the frame count is what must survive. The clock
    // fields are worked out anew from it.
    const std::int64_t frameNumber = m_timeCode.getFrameNumber();
    const bool drop = m_timeCode.m_isDropFrame;
    m_timeCode = CTimeCode(snapped, drop);
    m_timeCode.setFrameNumber(frameNumber);
}

DEZedTimecode TimeCode::newDEZedTimecode() const
{
    DEZedTimecode timecode;
    const double rate = m_timeCode.m_rate.m_value;
    if (rate >= CRate::kFramesOnly) {
        const auto whole = static_cast<std::int64_t>(rate);
        timecode.initWithTimecodeNumberValue(m_timeCode.getFrameNumber(), whole, DEZedTimecodeModeCustomVideo,
            static_cast<std::uint64_t>(whole));
        return timecode;
    }
    timecode.init();
    m_timeCode.toDEZedTimecode(timecode);
    // When the first export doesn't end in custom video mode, it is cleared and repeated. The time
    // rate must be set before the second export to have an effect on it.
    if (timecode.timecodeMode() != DEZedTimecodeModeCustomVideo) {
        timecode.clearTimecode();
        timecode.setTimeRate(DEZedTimecodeBestTimeRate);
        m_timeCode.toDEZedTimecode(timecode);
    }
    return timecode;
}
