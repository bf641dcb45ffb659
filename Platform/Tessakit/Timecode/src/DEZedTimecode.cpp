/*
 * Keeps a time as an integer count of units and works out SMPTE labels from it on demand. Reading
 * turns units into a frame number, wraps it to one day and splits it into fields; writing rebuilds
 * the frame number from the fields and turns it back into units. Both directions take their ratio
 * from rate(), so the mode and rates must be set before a label is written.
 */
#include "DEZedTimecode.h"

#include <algorithm>
#include <cmath>

const int DEZedTimecodeUseSeconds = DEZedTimecodeModeSeconds;
// 705600000 = lcm of the frame durations of 24000/1001, 30000/1001, 60000/1001, 25, 50 and
// the audio rates 44100 and 48000.
const std::int64_t DEZedTimecodeBestTimeRate = 705600000;

namespace
{

// C++ division truncates towards zero, so an inexact negative quotient is stepped down by one: -1
// / 25 gives -1, not 0. Times before zero thus fall in the frame that contains them.
std::int64_t floorDiv(__int128 a, __int128 b)
{
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return static_cast<std::int64_t>(q);
}

std::int64_t ceilDiv(__int128 a, __int128 b)
{
    return -floorDiv(-a, b);
}

} // namespace

// Takes off the labels skipped before this one. Expects totalLabels >= 0, since the divisions
// truncate. With nominal 30 and drop 2, label 1802 has two skipped before it and gives frame 1800.
std::int64_t DEZedTimecodeDropLabelToFrame(std::int64_t nominal, std::int64_t drop, std::int64_t totalLabels)
{
    const std::int64_t labelsPerMinute = 60 * nominal;
    const std::int64_t labelsPer10 = 10 * labelsPerMinute;
    const std::int64_t tens = totalLabels / labelsPer10;
    const std::int64_t rest = totalLabels % labelsPer10;
    const std::int64_t minute = rest / labelsPerMinute;
    const std::int64_t within = rest % labelsPerMinute;
    std::int64_t skipped = drop * minute;
    // Inside the gap only the missing labels already passed count: 1800 and 1801 take off 0 and 1,
    // so both also give frame 1800.
    if (minute != 0 && within < drop)
        skipped -= drop - within;
    return totalLabels - skipped - 9 * drop * tens;
}

std::int64_t DEZedTimecodeDropFrameToLabel(std::int64_t nominal, std::int64_t drop, std::int64_t frame)
{
    const std::int64_t framesPerMinute = 60 * nominal - drop;
    const std::int64_t framesPer10 = 10 * 60 * nominal - 9 * drop;
    const std::int64_t tens = frame / framesPer10;
    const std::int64_t rest = frame % framesPer10;
    // The first minute of each ten keeps all its labels.
    std::int64_t skipped = 9 * drop * tens;
    // The first minute is longer than the rest, so it is taken off before dividing. With nominal
    // 30 and drop 2, frame 3597 gives 1797 / 1798 + 1 = 1 skip and label 3599; frame 3598 gives 2
    // skips and label 3602.
    if (rest >= 60 * nominal)
        skipped += drop * ((rest - 60 * nominal) / framesPerMinute + 1);
    return frame + skipped;
}

DEZedTimecode::DEZedTimecode()
    : m_timeRate(DEZedTimecodeBestTimeRate)
{
}

DEZedTimecode& DEZedTimecode::init()
{
    *this = DEZedTimecode();
    return *this;
}

DEZedTimecode& DEZedTimecode::initWithTimecodeNumberValue(
    std::int64_t numberValue, std::int64_t timeRate, int timecodeMode, std::uint64_t audioFrameRate)
{
    // Clears what an earlier use left, including the custom frame rate, so that rate has to be set
    // after this call.
    init();
    m_value = numberValue;
    m_timeRate = timeRate > 0 ? timeRate : DEZedTimecodeBestTimeRate;
    m_mode = timecodeMode;
    m_audioFrameRate = audioFrameRate;
    return *this;
}

DEZedTimecode& DEZedTimecode::initWithTimecodeNumberValue(
    std::int64_t numberValue, std::int64_t timeRate, int timecodeMode)
{
    return initWithTimecodeNumberValue(numberValue, timeRate, timecodeMode, 0);
}

DEZedTimecode::Rate DEZedTimecode::rate() const
{
    Rate r;
    auto exact = [&r](std::int64_t num, std::int64_t den, int nominal, int drop) {
        r.num = num;
        r.den = den;
        r.real = double(num) / double(den);
        r.nominal = nominal;
        r.dropPerMinute = drop;
    };
    switch (m_mode) {
    case DEZedTimecodeMode23_976:
        exact(24000, 1001, 24, 0);
        break;
    case DEZedTimecodeMode24:
        exact(24, 1, 24, 0);
        break;
    case DEZedTimecodeMode25:
        exact(25, 1, 25, 0);
        break;
    case DEZedTimecodeMode29_97:
        exact(30000, 1001, 30, 0);
        break;
    case DEZedTimecodeMode29_97Drop:
        exact(30000, 1001, 30, 2);
        break;
    case DEZedTimecodeMode30:
        exact(30, 1, 30, 0);
        break;
    case DEZedTimecodeMode50:
        exact(50, 1, 50, 0);
        break;
    case DEZedTimecodeMode59_94:
        exact(60000, 1001, 60, 0);
        break;
    case DEZedTimecodeMode59_94Drop:
        exact(60000, 1001, 60, 4);
        break;
    case DEZedTimecodeMode60:
        exact(60, 1, 60, 0);
        break;
    default: {
        const double fps = videoFrameRate();
        // A whole rate takes the integer path, 48000 becoming 48000 / 1. A rate such as 12.5 keeps
        // den at 0 and runs in floating point, with 12 labels a second. The upper bound keeps the
        // cast inside 64 bits.
        if (fps > 0 && fps == std::floor(fps) && fps < 9.2e18) {
            exact(static_cast<std::int64_t>(fps), 1, 0, 0);
        } else {
            r.real = fps > 0 ? fps : 0.0;
        }
        // Labels count whole frames per second: the rate rounded, halves to even.
        r.nominal = r.real > 0 ? static_cast<int>(std::nearbyint(r.real)) : 0;
        break;
    }
    }
    return r;
}

// rate() calls this for modes without a fixed ratio, so calling rate() from here would recurse.
double DEZedTimecode::videoFrameRate() const
{
    switch (m_mode) {
    case DEZedTimecodeMode23_976:
        return 24000.0 / 1001.0;
    case DEZedTimecodeMode24:
        return 24.0;
    case DEZedTimecodeMode25:
        return 25.0;
    case DEZedTimecodeMode29_97:
    case DEZedTimecodeMode29_97Drop:
        return 30000.0 / 1001.0;
    case DEZedTimecodeMode30:
        return 30.0;
    case DEZedTimecodeMode50:
        return 50.0;
    case DEZedTimecodeMode59_94:
    case DEZedTimecodeMode59_94Drop:
        return 60000.0 / 1001.0;
    case DEZedTimecodeMode60:
        return 60.0;
    case DEZedTimecodeModeCustomVideo:
        if (m_customVideoFrameRate > 0)
            return m_customVideoFrameRate;
        return double(m_audioFrameRate);
    default:
        return double(m_audioFrameRate);
    }
}

void DEZedTimecode::setSeconds(double seconds)
{
    m_value = std::llround(seconds * double(m_timeRate));
}

void DEZedTimecode::setTimeRate(std::int64_t unitsPerSecond)
{
    if (unitsPerSecond <= 0 || unitsPerSecond == m_timeRate)
        return;
    // A day at the default rate is about 6.1e13 units; multiplied by another large rate it would
    // overflow 64 bits.
    const __int128 scaled = __int128(m_value) * unitsPerSecond;
    // Nearest unit, halves away from zero.
    const __int128 half = m_timeRate / 2;
    m_value = static_cast<std::int64_t>(
        scaled >= 0 ? (scaled + half) / m_timeRate : (scaled - half) / m_timeRate);
    m_timeRate = unitsPerSecond;
}

std::int64_t DEZedTimecode::frameNumber(double* fraction) const
{
    const Rate r = rate();
    if (r.den > 0) {
        const __int128 numer = __int128(m_value) * r.num;
        const __int128 denom = __int128(m_timeRate) * r.den;
        const std::int64_t frame = floorDiv(numer, denom);
        if (fraction)
            *fraction = double(numer - __int128(frame) * denom) / double(denom);
        return frame;
    }
    if (r.real <= 0) {
        if (fraction)
            *fraction = 0;
        return 0;
    }
    const double exactFrames = double(m_value) / double(m_timeRate) * r.real;
    // A time set from a frame boundary may land a hair below it.
    const double frame = std::floor(exactFrames + 1e-6);
    // The nudge can lift frame just above exactFrames, and the clamp keeps the fraction from going
    // negative.
    if (fraction)
        *fraction = std::max(0.0, exactFrames - frame);
    return static_cast<std::int64_t>(frame);
}

// The exact path rounds up because frameNumber() rounds down. At 48000 units a second, 29.97 frame
// 1 starts at unit 1601.6: 1602 reads back as frame 1, but 1601 would read as 0. This holds while
// the time rate is at least the frame rate.
void DEZedTimecode::setFrameNumber(std::int64_t frame)
{
    const Rate r = rate();
    if (r.den > 0)
        m_value = ceilDiv(__int128(frame) * m_timeRate * r.den, r.num);
    else if (r.real > 0)
        m_value = std::llround(double(frame) * double(m_timeRate) / r.real);
}

DEZedTimecode::Fields DEZedTimecode::fields() const
{
    const Rate r = rate();
    Fields f { 0, 0, 0, 0 };
    if (r.nominal <= 0) {
        // No frame rate: whole seconds only.
        std::int64_t s = floorDiv(m_value, m_timeRate);
        // The second remainder brings negative times into the day: -1 becomes 86399, or 23:59:59.
        s = ((s % 86400) + 86400) % 86400;
        f.hours = int(s / 3600);
        f.minutes = int(s / 60 % 60);
        f.seconds = int(s % 60);
        return f;
    }
    std::int64_t frame = frameNumber(nullptr);
    const std::int64_t n = r.nominal;
    std::int64_t labelsPerDay = 86400 * n;
    if (r.dropPerMinute > 0) {
        labelsPerDay -= 24 * 6 * 9 * r.dropPerMinute; // 144 ten-minute blocks, 9 short minutes each
        // The day is counted here in real frames, 2592000 - 2592 = 2589408 at 29.97, so the wrap
        // comes before the conversion to labels, which also needs a frame of 0 or more.
        frame = ((frame % labelsPerDay) + labelsPerDay) % labelsPerDay;
        frame = DEZedTimecodeDropFrameToLabel(n, r.dropPerMinute, frame);
    } else {
        frame = ((frame % labelsPerDay) + labelsPerDay) % labelsPerDay;
    }
    f.hours = int(frame / (3600 * n));
    f.minutes = int(frame / (60 * n) % 60);
    f.seconds = int(frame / n % 60);
    f.frames = int(frame % n);
    return f;
}

// Fields are summed without range checks, so 75 seconds carry into the next minute. The setters
// pass fields of a wrapped label, so a write also drops whole days and any part of a frame.
void DEZedTimecode::setFields(const Fields& f)
{
    const Rate r = rate();
    const std::int64_t s = 3600LL * f.hours + 60LL * f.minutes + f.seconds;
    if (r.nominal <= 0) {
        m_value = s * m_timeRate;
        return;
    }
    const std::int64_t labels = s * r.nominal + f.frames;
    setFrameNumber(
        r.dropPerMinute > 0 ? DEZedTimecodeDropLabelToFrame(r.nominal, r.dropPerMinute, labels) : labels);
}

void DEZedTimecode::getSMPTEHours(
    int* hours, int* minutes, int* seconds, int* frames, int* subframes, int* quarterFrames) const
{
    const Fields f = fields();
    double fraction = 0;
    // The fraction is cut, not rounded, below: 0.99 of a frame gives 79 subframes and 3 quarters.
    frameNumber(&fraction);
    if (hours)
        *hours = f.hours;
    if (minutes)
        *minutes = f.minutes;
    if (seconds)
        *seconds = f.seconds;
    if (frames)
        *frames = f.frames;
    if (subframes)
        *subframes = static_cast<int>(fraction * 80.0);
    if (quarterFrames)
        *quarterFrames = static_cast<int>(fraction * 4.0);
}

// Works from units alone, so it can differ from the label: 01:00:00:00 at non-drop 29.97 is 108000
// frames, or 3603.6 s, and reads here as 1 h 0 min 3.6 s.
void DEZedTimecode::getHMSHours(int* hours, int* minutes, float* seconds) const
{
    const std::int64_t perDay = 86400 * m_timeRate;
    const std::int64_t value = ((m_value % perDay) + perDay) % perDay;
    const std::int64_t wholeSeconds = value / m_timeRate;
    if (hours)
        *hours = int(wholeSeconds / 3600);
    if (minutes)
        *minutes = int(wholeSeconds / 60 % 60);
    if (seconds)
        *seconds = float(double(wholeSeconds % 60) + double(value % m_timeRate) / double(m_timeRate));
}

void DEZedTimecode::setSMPTEHours(int hours)
{
    Fields f = fields();
    f.hours = hours;
    setFields(f);
}

// In drop-frame modes this can change the frames too: at 29.97, going from zero to minute 1 gives
// 00:01:00;02, and going back to minute 0 leaves 00:00:00;02.
void DEZedTimecode::setSMPTEMinutes(int minutes)
{
    Fields f = fields();
    f.minutes = minutes;
    setFields(f);
}

void DEZedTimecode::setSMPTESeconds(int seconds)
{
    Fields f = fields();
    f.seconds = seconds;
    setFields(f);
}

// A count past the end of the second carries over: 30 at 25 frames a second lands on frame 5 of
// the next second.
void DEZedTimecode::setSMPTEFrames(int frames)
{
    Fields f = fields();
    f.frames = frames;
    setFields(f);
}
