/*
 * Keeps a timecode as hours, minutes, seconds and frames at a rate, and converts it to and from
 * frame numbers, seconds, display text, an archive line and DEZedTimecode. The frame number links
 * most of these: setSeconds and the archive reader go through setFrameNumber, while getSeconds,
 * the archive writer and operator< go through getFrameNumber. Drop-frame timecodes pass through
 * the DEZed helpers, which translate between displayed labels and real frame counts. Display text
 * is parsed field by field instead and can leave fields it does not mention as they were.
 */
#include "CTimeCode.h"

#include "CException.h"
#include "CString.h"

#include <DEZedTimecode.h>

#include <cmath>
#include <cstdio>
#include <cstring>

using rurize::CParamException;
using rurize::CStringRef;

namespace
{

[[noreturn]] void throwUnknownRate()
{
    CParamException("Can't do frame number calculations with unknown rate timecodes").raise();
}

[[noreturn]] void throwBadlyFormed(const char* text)
{
    CParamException("badly formed string: %s", text).raise();
}

// Whole frames in a labelled second: the rate rounded, halves to even.
std::int64_t nominalFrames(double rate)
{
    // 29.97 gives 30 and 23.976 gives 24; 12.5 gives 12.
    return static_cast<std::int64_t>(std::nearbyint(rate));
}

CStringRef makeString(const char* text)
{
    return CStringRef(new rurize::CString(text, kCFStringEncodingUTF8));
}

const char* utf8(const CStringRef& text)
{
    // The pointer is borrowed from the string and is good only while that string lives unchanged.
    // A null reference becomes nullptr, which the char overloads handle.
    return text.isNull() ? nullptr : text->getUTF8String();
}

// Archive rates a timecode can hold without overflowing its arithmetic.
constexpr double kLargestRate = 10000000.0;
// Up to 2^53 a double holds every whole number exactly, and getFrameNumber does part of its
// arithmetic in double.
constexpr std::int64_t kLargestFrameNumber = std::int64_t(1) << 53;

} // namespace

CTimeCode::CTimeCode(double rate, bool dropFrame)
    : m_rate(rate)
    , m_isDropFrame(false)
    , m_hours(0)
    , m_minutes(0)
    , m_seconds(0)
    , m_frames(0)
    , m_fields(0)
{
    // The drop flag is kept only at a rate that supports it. The constructor below stores flag and
    // fields as given, without this test and without carrying excess frames or seconds.
    m_isDropFrame = dropFrame && m_rate.isDropCapable();
}

CTimeCode::CTimeCode(double rate, std::int32_t hours, std::int32_t minutes, std::int32_t seconds,
    std::int64_t frames, bool dropFrame)
    : m_rate(rate)
    , m_isDropFrame(dropFrame)
    , m_hours(hours)
    , m_minutes(minutes)
    , m_seconds(seconds)
    , m_frames(frames)
    , m_fields(0)
{
}

CTimeCode::CTimeCode(const CStringRef& text, double rate)
    : CTimeCode(rate, false)
{
    // Text that cannot be parsed leaves the timecode at zero, since the parser stores nothing when
    // it fails.
    setFromString(text, 0);
    m_fields = 0;
}

bool CTimeCode::isFramesOnly() const
{
    return m_rate.m_value >= CRate::kFramesOnly || m_rate.isNonStandard();
}

std::int64_t CTimeCode::getFrameNumber() const
{
    const std::int64_t s = 3600LL * m_hours + 60LL * m_minutes + m_seconds;
    // Non-drop labels count the rounded rate: 01:00:00:00 at 29.97 is 30 * 3600 = 108000 frames.
    if (!m_isDropFrame)
        return static_cast<std::int64_t>(std::nearbyint(m_rate.m_value) * double(s) + double(m_frames));
    // The flag can be set at a rate without drop counting, through the field-wise constructor or
    // text with a ';'. Such a value is counted with the unrounded rate and the fraction is cut
    // off.
    if (!m_rate.isDropCapable())
        return static_cast<std::int32_t>(
            static_cast<std::int64_t>(m_rate.m_value * double(s) + double(m_frames)));

    const bool thirty = m_rate.isEqual(CRate::kNTSC30) || m_rate.isEqual(CRate::kNTSC30Rounded);
    const std::int64_t n = thirty ? 30 : 60;
    const std::int64_t d = thirty ? 2 : 4;
    // The third argument is the label's number as if no label were skipped. At 29.97, 00:01:00;02
    // is label 1802 and, with two labels dropped in that minute, frame 1800.
    return DEZedTimecodeDropLabelToFrame(n, d, n * s + m_frames);
}

void CTimeCode::setFrameNumber(std::int64_t n)
{
    if (m_rate.isUnknown())
        throwUnknownRate();
    // A non-standard rate has no labels, so the whole count goes into m_frames and the other
    // fields are zero.
    if (m_rate.isNonStandard()) {
        m_hours = m_minutes = m_seconds = 0;
        m_frames = n;
        m_fields = 0;
        return;
    }
    const std::int64_t nominal = nominalFrames(m_rate.m_value);
    // Keeps the divisions below from dividing by zero.
    if (nominal < 1)
        throwUnknownRate();
    const std::int64_t f = 60 * nominal;
    if (m_isDropFrame && m_rate.isDropCapable()) {
        const std::int64_t d = nominal == 60 ? 4 : 2;
        // Turns the real frame count into a label number, so the plain division below gives the
        // right fields: 1800 at 29.97 becomes 1802, which splits into 1 minute and 2 frames.
        n = DEZedTimecodeDropFrameToLabel(nominal, d, n);
    }
    // At 25 frames, 90061 gives 1 hour with 61 left, then 0 minutes, 2 seconds and 11 frames.
    const std::int64_t hours = n / (3600 * nominal);
    n -= hours * 3600 * nominal;
    const std::int64_t minutes = n / f;
    n -= minutes * f;
    const std::int64_t seconds = n / nominal;
    m_frames = n - seconds * nominal;
    m_seconds = static_cast<std::int32_t>(seconds);
    m_minutes = static_cast<std::int32_t>(minutes);
    // Hours wrap at a day, so 25 hours are stored as 1 and the original count cannot be recovered.
    m_hours = static_cast<std::int32_t>(hours % 24);
    m_fields = 0;
}

double CTimeCode::getSeconds() const
{
    // Divides by the true rate, not the rounded one: 108000 frames at 29.97 last about 3603.6
    // seconds.
    return double(getFrameNumber()) / m_rate.m_value;
}

void CTimeCode::setSeconds(double seconds, bool floorFrames)
{
    const double frames = seconds * m_rate.m_value;
    // The small addition catches products that land just under a whole frame: 2.9999999 counts as
    // 3 rather than 2.
    setFrameNumber(floorFrames ? static_cast<std::int64_t>(std::floor(frames + 0.000001))
                               : static_cast<std::int64_t>(std::llround(frames)));
}

bool CTimeCode::setFromString(const CStringRef& text, int mode)
{
    return setFromString(utf8(text), mode);
}

bool CTimeCode::setFromString(const char* text, int mode)
{
    if (text == nullptr)
        return false;
    // Fields in reading order: frames, seconds, minutes, hours.
    std::int64_t fields[4] = { m_frames, m_seconds, m_minutes, m_hours };
    bool drop = m_isDropFrame;
    int field = 0;
    int digits = 0;
    bool afterSeparator = false;
    const std::size_t length = std::strlen(text);
    // Read from the right, so the last group is the frames however many groups there are. "05:10"
    // sets seconds and frames and keeps the current minutes and hours.
    for (std::size_t i = length; i-- > 0;) {
        const char c = text[i];
        if (isDigit(c)) {
            // Two digits fill a field, so "01020304" needs no separators. Digits left over after
            // four full fields are ignored.
            if (digits == 2) {
                ++field;
                digits = 0;
                if (field == 4)
                    break;
            }
            const int value = c - '0';
            // The first digit read replaces the field's current value and the second adds the
            // tens: "25" gives 5, then 5 + 20.
            fields[field] = digits == 0 ? value : fields[field] + 10 * value;
            ++digits;
            afterSeparator = false;
        } else if (isSeparator(c)) {
            // Refuses a separator at the end of the text and two in a row.
            if ((field == 0 && digits == 0) || afterSeparator)
                return false;
            // Only the separator just before the frames decides: in mode 0, "01:00:00;02" turns
            // drop-frame on and "01:00:00:02" turns it off. Without any separator the flag stays
            // as it was.
            if (mode == 0 && field == 0)
                drop = c == ';';
            ++field;
            digits = 0;
            afterSeparator = true;
            if (field == 4)
                break;
        } else {
            return false;
        }
    }

    if (mode == 1 && isFramesOnly()) {
        // A single digit after the point means tenths, so the 5 in "12.5" becomes 50 hundredths.
        if (length >= 2 && text[length - 2] == '.')
            fields[0] *= 10;
        // A number without separators is taken as seconds: "45" means 45 seconds and no frames.
        if (std::strpbrk(text, ":;.") == nullptr) {
            fields[1] = fields[0];
            fields[0] = 0;
        }
    }

    const std::int64_t rounded = std::lround(static_cast<float>(m_rate.m_value));
    if (rounded < 1)
        return false; // no whole frame in a second: outside what text can describe
    // Excess is carried upwards from here, lowest field first, so each carry reaches the next
    // test. At 25, 60 frames become 2 seconds and 10 frames.
    if (fields[0] >= rounded) {
        fields[1] += static_cast<std::int64_t>((fields[0] - fields[0] % rounded) / m_rate.m_value);
        fields[0] %= rounded;
    }
    if (fields[1] > 59) {
        fields[2] += fields[1] / 60;
        fields[1] %= 60;
    }
    if (fields[2] > 59) {
        fields[3] += fields[2] / 60;
        fields[2] %= 60;
    }
    // Hours stop at 23 here, whereas setFrameNumber wraps them.
    if (fields[3] > 23)
        fields[3] = 23;

    // Members change only from this point, so a false result leaves the timecode as it was.
    m_isDropFrame = drop;
    m_frames = fields[0];
    m_seconds = static_cast<std::int32_t>(fields[1]);
    m_minutes = static_cast<std::int32_t>(fields[2]);
    m_hours = static_cast<std::int32_t>(fields[3]);
    return true;
}

CStringRef CTimeCode::getString() const
{
    char text[96];
    if (isFramesOnly()) {
        // These rates have no frame labels to print, so the time is recounted in a scratch
        // timecode at kFramesOnly, whose frames follow the point.
        CTimeCode hundredths(CRate::kFramesOnly, false);
        hundredths.setSeconds(getSeconds(), false);
        std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02lld", hundredths.m_hours, hundredths.m_minutes,
            hundredths.m_seconds, '.', static_cast<long long>(hundredths.m_frames));
    } else {
        // The ';' before the frames marks drop-frame, and setFromString in mode 0 reads it back.
        std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02lld", m_hours, m_minutes, m_seconds,
            m_isDropFrame ? ';' : ':', static_cast<long long>(m_frames));
    }
    return makeString(text);
}

CStringRef CTimeCode::getArchivedString() const
{
    char text[96];
    // Writes the frame count, not the label, for example "25.000 90061 NDF". The rate comes back
    // rounded to thousandths.
    std::snprintf(text, sizeof text, "%6.3f %lld %s", m_rate.m_value,
        static_cast<long long>(getFrameNumber()), m_isDropFrame ? "DF" : "NDF");
    return makeString(text);
}

void CTimeCode::setFromArchivedString(const CStringRef& text)
{
    setFromArchivedString(utf8(text));
}

void CTimeCode::setFromArchivedString(const char* text)
{
    if (text == nullptr)
        throwBadlyFormed("(null)");
    double rate = 0;
    long long frameNumber = 0;
    char word[8] = {};
    // The word is read bounded; only its first letters matter.
    if (std::sscanf(text, "%lf %lld %7s", &rate, &frameNumber, word) < 3)
        throwBadlyFormed(text);
    bool drop;
    if (std::strncmp(word, "DF", 2) == 0)
        drop = true;
    else if (std::strncmp(word, "NDF", 3) == 0)
        drop = false;
    else
        throwBadlyFormed(text);

    // Accepted ahead of the range check. The frame number is discarded, because setFrameNumber
    // throws at an unknown rate.
    if (rate == CRate::kUnknown) {
        *this = CTimeCode(CRate::kUnknown, false);
        return;
    }
    // The finite test is needed for NaN, which would pass both rate comparisons.
    if (!std::isfinite(rate) || rate < 0.5 || rate > kLargestRate || frameNumber > kLargestFrameNumber
        || frameNumber < -kLargestFrameNumber)
        throwBadlyFormed(text);
    // Built aside and assigned at the end, so a throw from setFrameNumber leaves this object
    // unchanged.
    CTimeCode value(rate, 0, 0, 0, 0, drop);
    value.m_fields = m_fields;
    value.setFrameNumber(frameNumber);
    *this = value;
}

bool CTimeCode::isComparableTo(const CTimeCode& other) const
{
    return m_isDropFrame == other.m_isDropFrame && m_rate.isEqual(other.m_rate.m_value);
}

bool CTimeCode::operator<(const CTimeCode& other) const
{
    // Frame numbers at different rates or drop modes do not stand for the same time, so they are
    // refused rather than ordered. A container sorted with this operator must hold one kind.
    if (!isComparableTo(other))
        CParamException("CAN'T COMPARE THESE TWO TIMECODES").raise();
    return getFrameNumber() < other.getFrameNumber();
}

void CTimeCode::setFromDEZedTimecode(const DEZedTimecode& timecode)
{
    double rate;
    bool drop = false;
    switch (timecode.timecodeMode()) {
    case 1:
        rate = CRate::kNTSC24;
        break;
    case 2:
        rate = 24.0;
        break;
    case 3:
        rate = 25.0;
        break;
    case 5:
        rate = CRate::kNTSC30;
        break;
    case 6:
        rate = CRate::kNTSC30;
        drop = true;
        break;
    case 7:
        rate = 30.0;
        break;
    case 8:
        rate = 50.0;
        break;
    case 10:
        rate = CRate::kNTSC60;
        break;
    case 11:
        rate = CRate::kNTSC60;
        drop = true;
        break;
    case 13:
        rate = timecode.videoFrameRate();
        break;
    default:
        // Modes not listed above are treated as counts at the audio rate.
        rate = double(timecode.audioFrameRate());
        break;
    }
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
    // The label fields are taken as they stand, with no conversion through a frame number.
    timecode.getSMPTEHours(&hours, &minutes, &seconds, &frames, nullptr, nullptr);
    m_rate = CRate(rate);
    m_isDropFrame = drop;
    m_hours = hours;
    m_minutes = minutes;
    m_seconds = seconds;
    m_frames = frames;
    m_fields = 0;
}

void CTimeCode::toDEZedTimecode(DEZedTimecode& timecode) const
{
    int mode;
    // Only the NTSC 30 and 60 families have a drop variant to choose; at other rates the drop flag
    // is not passed on.
    if (m_rate.isEqual(CRate::kNTSC30) || m_rate.isEqual(CRate::kNTSC30Rounded))
        mode = m_isDropFrame ? 6 : 5;
    else if (m_rate.isEqual(25.0))
        mode = 3;
    else if (m_rate.isEqual(24.0))
        mode = 2;
    else if (m_rate.isEqual(CRate::kNTSC24) || m_rate.isEqual(CRate::kNTSC24Rounded))
        mode = 1;
    else if (m_rate.isEqual(CRate::kNTSC60) || m_rate.isEqual(CRate::kNTSC60Rounded))
        mode = m_isDropFrame ? 11 : 10;
    else if (m_rate.isEqual(50.0))
        mode = 8;
    else if (m_rate.isEqual(30.0))
        mode = 7;
    else if (m_rate.m_value < CRate::kFramesOnly)
        mode = 13;
    else
        mode = DEZedTimecodeUseSeconds;

    if (mode == 13) {
        timecode.setTimecodeMode(13);
        timecode.setCustomVideoFrameRate(m_rate.m_value);
        // These two modes pass the position as seconds, since an arbitrary rate has no fixed label
        // mode; the modes in the last branch pass the label fields unchanged.
        timecode.setSeconds(getSeconds());
    } else if (mode == DEZedTimecodeUseSeconds) {
        timecode.setTimecodeMode(DEZedTimecodeUseSeconds);
        timecode.setAudioFrameRate(static_cast<std::uint64_t>(m_rate.m_value));
        timecode.setSeconds(getSeconds());
    } else {
        timecode.setTimecodeMode(mode);
        timecode.setSMPTEHours(m_hours);
        timecode.setSMPTEMinutes(m_minutes);
        timecode.setSMPTESeconds(m_seconds);
        timecode.setSMPTEFrames(static_cast<int>(m_frames));
    }
}
