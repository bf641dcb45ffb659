// The texts with which windows show and accept times: measures and beats, clock time, SMPTE
// timecode, and the document's start timecode.

#include "LoopModel.h"

#include "CStringBridge.h"
#include "DocumentRuntime.h"
#include "LoopModelDocument.h"
#include "TimeCode.h"

#include <Foundation/NotificationCenter.h>

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{

bool near(double rate, double value)
{
    return std::fabs(rate - value) < 0.01;
}

// Integer part toward zero, held within int: huge or non-finite values must not be undefined.
int saturatedInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(value);
}

// A signature read from a file, an archive or the preferences may hold anything: the beat texts
// count 4 beats a measure for a numerator of 0 or below, and one beat a model beat for a note
// value of 0 or below.
struct BeatGrid {
    std::int64_t beatsPerMeasure;
    double multiplier;
};

BeatGrid beatGridOf(const LoopModel& model)
{
    const loop::LoopTimeSignature signature = model.timeSignature();
    const double multiplier = model.beatsMultiplier();
    return { signature.numerator > 0 ? std::int64_t(signature.numerator) : 4,
        multiplier > 0.0 ? multiplier : 1.0 };
}

// The digit runs of a beats text: measure, beat and sub-beat. Each whole run saturates; the
// sub-beat is a decimal fraction, its digits read as one integer over a power of ten (summing
// tenths would read "3" as 0.30000000000000004).
struct BeatRuns {
    int count = 0;
    std::int64_t measure = 0;
    std::int64_t beat = 0;
    double fraction = 0.0;
};

BeatRuns scanBeatRuns(const QString& text)
{
    constexpr std::int64_t kLimit = std::numeric_limits<int>::max();
    // Fifteen digits and their power of ten are exact doubles, so their quotient is the nearest
    // double to the digits; later digits weigh less than 1e-15 of a beat and are dropped.
    constexpr int kFractionDigits = 15;
    BeatRuns runs;
    const qsizetype length = text.size();
    qsizetype at = 0;
    while (runs.count < 3) {
        while (at < length && !text.at(at).isDigit())
            ++at;
        if (at >= length)
            break;
        std::int64_t whole = 0;
        std::int64_t fractionDigits = 0;
        double fractionScale = 1.0;
        for (int digits = 0; at < length && text.at(at).isDigit(); ++at, ++digits) {
            const int digit = text.at(at).digitValue();
            whole = std::min(kLimit, whole * 10 + digit);
            if (digits < kFractionDigits) {
                fractionDigits = fractionDigits * 10 + digit;
                fractionScale *= 10.0;
            }
        }
        if (runs.count == 0)
            runs.measure = whole;
        else if (runs.count == 1)
            runs.beat = whole;
        else
            runs.fraction = double(fractionDigits) / fractionScale;
        ++runs.count;
    }
    return runs;
}

} // namespace

int LoopModel::timecodeModeForFrameRate(double framesPerSecond, bool dropFrame)
{
    const double r = framesPerSecond;
    if (dropFrame) {
        if (near(r, 29.97))
            return 6;
        if (near(r, 59.94))
            return 11;
        qWarning("The model's video frame rate is %f, but ruler is set to drop frame. Returning a non-drop "
                 "frame timecode mode.",
            r);
    }
    // The drop-frame rates have returned above, so a drop-frame request never gets 5 or 10.
    struct RateMode {
        double rate;
        int mode;
    };
    static constexpr RateMode kModes[] = { { 23.98, 1 }, { 24.0, 2 }, { 25.0, 3 }, { 29.97, 5 }, { 30.0, 7 },
        { 50.0, 8 }, { 59.94, 10 }, { 60.0, 12 } };
    for (const RateMode& entry : kModes)
        if (near(r, entry.rate))
            return entry.mode;
    return 6;
}

int LoopModel::timecodeMode() const
{
    return timecodeModeForFrameRate(videoFrameRate(), videoIsDropFrame());
}

DEZedTimecode LoopModel::secondsToDEZedTimecode(double seconds) const
{
    DEZedTimecode timecode;
    const float rate = sampleRate();
    timecode.initWithTimecodeNumberValue(
        0, DEZedTimecodeBestTimeRate, timecodeMode(), rate > 0.0f ? std::uint64_t(rate) : 0);
    timecode.setSeconds(seconds);
    return timecode;
}

DEZedTimecode LoopModel::beatsToDEZedTimecode(double beats) const
{
    return secondsToDEZedTimecode(beatsToSeconds(beats));
}

QString LoopModel::secondsToString(double seconds) const
{
    return secondsToString(seconds, videoFrameRate(), videoIsDropFrame());
}

QString LoopModel::secondsToString(double seconds, double framesPerSecond, bool dropFrame)
{
    DEZedTimecode timecode;
    timecode.initWithTimecodeNumberValue(
        0, DEZedTimecodeBestTimeRate, timecodeModeForFrameRate(framesPerSecond, dropFrame));
    timecode.setSeconds(std::isfinite(seconds) ? seconds : 0.0);
    // 100.0 stands for "no video frame rate": a clock in hundredths.
    if (framesPerSecond == 100.0) {
        int hours = 0, minutes = 0;
        float wholeSeconds = 0.0f;
        timecode.getHMSHours(&hours, &minutes, &wholeSeconds);
        // Rounded to the hundredths shown, with the carry: 59.996 seconds is a minute, not 60.00.
        long long hundredths = std::llround(double(wholeSeconds) * 100.0);
        if (hundredths >= 6000) {
            hundredths -= 6000;
            if (++minutes >= 60) {
                minutes -= 60;
                ++hours;
            }
        }
        return QString::asprintf("%02d:%02d:%05.2f", hours, minutes, double(hundredths) / 100.0);
    }
    int hours = 0, minutes = 0, secondsField = 0, frames = 0;
    timecode.getSMPTEHours(&hours, &minutes, &secondsField, &frames, nullptr, nullptr);
    return QString::asprintf(
        "%02d:%02d:%02d%c%02d", hours % 24, minutes, secondsField, dropFrame ? ';' : ':', frames);
}

QString LoopModel::beatsToString(double beats, int subBeatPrecision, bool isDuration) const
{
    const BeatGrid grid = beatGridOf(*this);
    // An int holds nine sub-beat digits at most.
    const int precision = std::clamp(subBeatPrecision, 0, 9);
    double scale = 1.0;
    for (int digit = 0; digit < precision; ++digit)
        scale *= 10.0;
    const double b = std::isfinite(beats) ? beats : 0.0;
    const double x = grid.multiplier * b;
    // The sub-beat is rounded to its digits, not cut: 1.2 beats is 1.19999999999999996 and must
    // show sub-beat 2. A sub-beat that rounds up to a whole beat carries into the beat, and on
    // into the measure.
    double wholeBeats = std::floor(x);
    double subBeat = std::round((x - wholeBeats) * scale);
    if (subBeat >= scale) {
        subBeat = 0.0;
        wholeBeats += 1.0;
    }
    int beat = saturatedInt(std::fmod(wholeBeats, double(grid.beatsPerMeasure)));
    int measure = saturatedInt(std::floor(wholeBeats / double(grid.beatsPerMeasure)));
    if (!isDuration) {
        measure = measure == std::numeric_limits<int>::max() ? measure : measure + 1;
        beat += 1;
    }
    if (precision == 0)
        return QString::asprintf("%d.%d.%d", measure, beat, saturatedInt(subBeat));
    return QString::asprintf("%d.%d.%0*d", measure, beat, precision, saturatedInt(subBeat));
}

double LoopModel::stringToBeats(const QString& text, bool isDuration) const
{
    const BeatGrid grid = beatGridOf(*this);
    const std::int64_t one = isDuration ? 0 : 1;
    const BeatRuns runs = scanBeatRuns(text);
    std::int64_t measure = runs.count >= 1 ? runs.measure : one;
    std::int64_t beat = runs.count >= 2 ? runs.beat : one;
    const double fraction = runs.count >= 3 ? runs.fraction : 0.0;
    if (!isDuration && measure == 0)
        measure = 1;
    if (beat > grid.beatsPerMeasure) {
        const std::int64_t k = (beat - grid.beatsPerMeasure) / grid.beatsPerMeasure + 1;
        measure += k;
        beat -= k * grid.beatsPerMeasure;
    }
    if (!isDuration && beat == 0)
        beat = 1;
    return (double(measure - one) * double(grid.beatsPerMeasure) + double(beat - one) + fraction)
        / grid.multiplier;
}

bool LoopModel::isValidBeatsString(const QString& text) const
{
    const BeatRuns runs = scanBeatRuns(text);
    return runs.count >= 1 && runs.measure != 0;
}

bool LoopModel::isValidSecondsString(const QString& text) const
{
    return CallCore([&] {
        TimeCode timecode(videoFrameRate(), videoIsDropFrame());
        return timecode.setFromString(DocumentCoreString(text), 0);
    });
}

double LoopModel::stringToSeconds(const QString& text, bool dropFrame) const
{
    return CallCore([&] {
        TimeCode timecode(videoFrameRate(), dropFrame);
        timecode.setFromString(DocumentCoreString(text), 0);
        return timecode.getSeconds();
    });
}

int LoopModel::possibleTimeRepresentationUnits() const
{
    const double rate = videoFrameRate();
    int units = (1 << 1) | (1 << 4);
    if (rate != 100.0)
        units |= (1 << 5) | (1 << 7);
    if (float(rate) != std::nearbyint(float(rate)))
        units |= 1 << 6;
    units |= isAudioFileDocument() ? 1 << 2 : 1 << 3;
    return units;
}

void LoopModel::setStartTimecodeFromArchivedString(const QString& text)
{
    if (!text.isNull()) {
        bool stored = false;
        CallCore([&] {
            const TimeCode parsed = loop::timecodeFromArchivedString(DocumentCoreString(text));
            // The clock fields of the text, at the document's own rate.
            const TimeCode atDocumentRate(videoFrameRate(), parsed.getHours(), parsed.getMinutes(),
                parsed.getSecondsField(), parsed.getFrames(), videoIsDropFrame());
            core().setStartTimecode(atDocumentRate);
            stored = true;
        });
        if (!stored)
            return;
    }
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        kLoopDidChangeStartTimecodeNotification, this);
}

void LoopModel::setStartTimecodeFromDEZedTimecode(const DEZedTimecode& timecode)
{
    const QString text = CallCore([&] {
        const TimeCode converted(timecode);
        return NSStringFromCStringRef(converted.getArchivedString());
    });
    if (!text.isEmpty())
        setStartTimecodeFromArchivedString(text);
}

QString LoopModel::startTimecodeAsArchivedString() const
{
    return CallCore([&] {
        const TimeCode* start = core().startTimecode();
        return start ? NSStringFromCStringRef(start->getArchivedString()) : QString();
    });
}

std::optional<DEZedTimecode> LoopModel::startTimecodeAsDEZedTimecode() const
{
    return CallCore([&]() -> std::optional<DEZedTimecode> {
        const TimeCode* start = core().startTimecode();
        if (!start)
            return std::nullopt;
        return start->newDEZedTimecode();
    });
}

double LoopModel::startTimecode() const
{
    return CallCore([&] {
        const TimeCode* start = core().startTimecode();
        return start && start->getRate() > 0.0 ? double(start->getFrameNumber()) / start->getRate() : 0.0;
    });
}

void LoopModel::invalidateTimeCode()
{
    CallCore([&] { core().invalidateTimeCode(); });
}

void LoopModel::setTimeCodeAndReelNameFromMovie(Movie movie)
{
    CallCore([&] { core().setTimeCodeAndReelNameFromMovie(movie); });
}
