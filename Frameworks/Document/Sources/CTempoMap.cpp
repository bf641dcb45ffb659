#include "CTempoMap.h"

#include <CAutoMutex.h>
#include <CRecursiveMutex.h>

#include <algorithm>
#include <cmath>

namespace loop
{

namespace
{

constexpr float kFallbackTempo = 120.0f;
constexpr double kSecondsPerBeatAtFallback = 0.5;

// Step order: by seconds, or by beats when either side's seconds is -1.0 (a by-beats key).
bool stepBefore(const CTempoMap::CTempoStep& a, const CTempoMap::CTempoStep& b) noexcept
{
    if (a.m_seconds == -1.0 || b.m_seconds == -1.0)
        return a.m_beats < b.m_beats;
    return a.m_seconds < b.m_seconds;
}

double secondsPerBeat(float tempo) noexcept
{
    return 60.0 / double(tempo);
}

// Adds the step unless a step with the same seconds is there. A non-finite tempo becomes 120; a
// step whose time overflowed is dropped, so that the table stays ordered and every answer finite.
bool insertStep(std::vector<CTempoMap::CTempoStep>& steps, double beats, float tempo, double seconds)
{
    if (!std::isfinite(tempo))
        tempo = kFallbackTempo;
    if (!std::isfinite(beats) || !std::isfinite(seconds))
        return false;
    const CTempoMap::CTempoStep step { beats, tempo, seconds };
    // Steps are laid in ascending order almost always: try the end first.
    if (steps.empty() || stepBefore(steps.back(), step)) {
        steps.push_back(step);
        return true;
    }
    const auto at = std::lower_bound(steps.begin(), steps.end(), step, stepBefore);
    if (at != steps.end() && !stepBefore(step, *at))
        return false;
    steps.insert(at, step);
    return true;
}

} // namespace

CTempoMap::CTempoMap()
    : CEnvelope(60.0f, 240.0f)
    , m_suspendUpdating(false)
    , m_reportTempoOnce(true)
    , m_mutex(new rurize::CRecursiveMutex())
{
    // Tempo points keep their beats when the tempo changes.
    setTimeBase(kTimeBaseBeats);
}

CTempoMap::~CTempoMap() noexcept(false) = default;

void CTempoMap::insertObject(const CSequencedObjectRef& object, std::uint32_t index)
{
    CEnvelope::insertObject(object, index);
    rebuildSteps();
}

std::uint32_t CTempoMap::moveObject(const CSequencedObjectRef& object, double positionInBeats)
{
    return CEnvelope::moveObject(object, positionInBeats);
}

CSequencedObjectRef CTempoMap::removeObjectAtIndex(std::uint32_t index)
{
    CSequencedObjectRef removed = CEnvelope::removeObjectAtIndex(index);
    rebuildSteps();
    return removed;
}

CSequencedObjectRef CTempoMap::replaceObjectAtIndex(std::uint32_t index, const CSequencedObjectRef& object)
{
    CSequencedObjectRef old = CEnvelope::replaceObjectAtIndex(index, object);
    rebuildSteps();
    return old;
}

void CTempoMap::removeAllObjects()
{
    CEnvelope::removeAllObjects();
    Steps old;
    {
        rurize::CAutoMutex hold(m_mutex);
        old.swap(m_steps);
    }
}

CTempoMap::Steps CTempoMap::buildSteps()
{
    // A tempo at or below zero would give infinite or negative seconds: it counts as the
    // envelope's minimum, or 120 when that is no tempo either. One that is not finite is 120.
    const float minimum = minimumValue();
    const float floorTempo = (minimum > 0.0f && std::isfinite(minimum)) ? minimum : kFallbackTempo;
    const auto sane = [floorTempo](float tempo) {
        if (!std::isfinite(tempo))
            return kFallbackTempo;
        return tempo <= 0.0f ? floorTempo : tempo;
    };

    Steps steps;
    std::uint32_t first = 0;
    // A point whose position is not finite has no place in the order: it is passed over.
    while (first < count() && !std::isfinite(pointAtIndex(first)->position()))
        ++first;
    if (first == count())
        return steps;

    const float firstTempo = sane(pointAtIndex(first)->value());
    // The first point stands at beat 0 whatever its position.
    insertStep(steps, 0.0, firstTempo, 0.0);
    double lastBeats = 0.0;
    double lastSeconds = 0.0;
    float lastTempo = firstTempo;
    double previousPosition = 0.0;
    float previousValue = firstTempo;

    for (std::uint32_t i = first + 1; i < count(); ++i) {
        CEnvelopePoint* point = pointAtIndex(i);
        const double position = point->position();
        if (!std::isfinite(position))
            continue;
        const float value = sane(point->value());
        if (value == lastTempo) {
            // Flat: a step at the point's whole beat.
            const double f = std::floor(position);
            const double s = (f - lastBeats) * secondsPerBeat(lastTempo) + lastSeconds;
            insertStep(steps, f, lastTempo, s);
            lastBeats = f;
            lastSeconds = s;
        } else if (position == previousPosition) {
            // Jump: two points at one whole beat replace the step there.
            if (position == std::floor(position)) {
                const CTempoStep key { lastBeats, 0.0f, -1.0 };
                const auto at = std::lower_bound(steps.begin(), steps.end(), key, stepBefore);
                if (at != steps.end() && at->m_beats == lastBeats)
                    steps.erase(at);
                insertStep(steps, lastBeats, value, lastSeconds);
                lastTempo = value;
            }
        } else if (steps.size() >= kMaximumNumberOfSteps) {
            // Past the cap a ramp is one step at its end tempo.
            const double k = std::floor(position);
            if (k > lastBeats) {
                const double s = (k - lastBeats) * secondsPerBeat(lastTempo) + lastSeconds;
                if (insertStep(steps, k, value, s)) {
                    lastTempo = value;
                    lastSeconds = s;
                    lastBeats = k;
                }
            }
        } else {
            // Ramp: one step per whole beat up to the point, each at the interpolated tempo.
            const float slope = float(double(value - previousValue) / (position - previousPosition));
            double rampPosition = previousPosition;
            float rampValue = previousValue;
            for (double k = lastBeats + 1.0; k <= position; k += 1.0) {
                if (steps.size() >= kMaximumNumberOfSteps) {
                    const double end = std::floor(position);
                    const double s = (end - lastBeats) * secondsPerBeat(lastTempo) + lastSeconds;
                    if (end > lastBeats && insertStep(steps, end, value, s)) {
                        lastTempo = value;
                        lastSeconds = s;
                        lastBeats = end;
                    }
                    break;
                }
                const float t = sane(float((k - rampPosition) * double(slope) + double(rampValue)));
                const double s = lastSeconds + secondsPerBeat(lastTempo);
                if (!insertStep(steps, k, t, s))
                    break;
                lastTempo = t;
                lastSeconds = s;
                lastBeats = k;
                rampPosition = k;
                rampValue = t;
            }
        }
        previousPosition = position;
        previousValue = value;
    }

    const double c = std::ceil(previousPosition);
    if (c != previousPosition)
        insertStep(steps, c, previousValue, (c - lastBeats) * secondsPerBeat(lastTempo) + lastSeconds);
    return steps;
}

void CTempoMap::rebuildSteps()
{
    if (m_suspendUpdating)
        return;
    // Built aside, then swapped in: readers wait only for the swap, and the old table is freed
    // after the lock is let go.
    Steps steps = buildSteps();
    {
        rurize::CAutoMutex hold(m_mutex);
        m_steps.swap(steps);
        m_reportTempoOnce = true;
    }
}

const CTempoMap::CTempoStep* CTempoMap::stepInForceAtBeats(double beats) const noexcept
{
    const CTempoStep key { beats, 0.0f, -1.0 };
    const auto after = std::upper_bound(m_steps.begin(), m_steps.end(), key, stepBefore);
    return after == m_steps.begin() ? nullptr : &*(after - 1);
}

const CTempoMap::CTempoStep* CTempoMap::stepInForceAtSeconds(double seconds) const noexcept
{
    const CTempoStep key { -1.0, 0.0f, seconds };
    const auto after = std::upper_bound(m_steps.begin(), m_steps.end(), key, stepBefore);
    return after == m_steps.begin() ? nullptr : &*(after - 1);
}

double CTempoMap::beatsToSeconds(double beats) const
{
    rurize::CAutoMutex hold(m_mutex);
    if (m_steps.empty())
        return beats * kSecondsPerBeatAtFallback;
    const CTempoStep* step = stepInForceAtBeats(beats);
    if (!step)
        return 0.0;
    return (beats - step->m_beats) * secondsPerBeat(step->m_tempo) + step->m_seconds;
}

double CTempoMap::secondsToBeats(double seconds) const
{
    rurize::CAutoMutex hold(m_mutex);
    if (m_steps.empty())
        return seconds + seconds;
    const CTempoStep* step = stepInForceAtSeconds(seconds);
    if (!step)
        return 0.0;
    return (seconds - step->m_seconds) * (double(step->m_tempo) / 60.0) + step->m_beats;
}

double CTempoMap::beatsToSeconds(double durationInBeats, double positionInBeats) const
{
    rurize::CAutoMutex hold(m_mutex);
    return beatsToSeconds(positionInBeats + durationInBeats) - beatsToSeconds(positionInBeats);
}

double CTempoMap::secondsToBeats(double durationInSeconds, double positionInBeats) const
{
    rurize::CAutoMutex hold(m_mutex);
    return secondsToBeats(beatsToSeconds(positionInBeats) + durationInSeconds) - positionInBeats;
}

float CTempoMap::tempoAtBeat(double beats) const
{
    rurize::CAutoMutex hold(m_mutex);
    const CTempoStep* step = stepInForceAtBeats(beats);
    return step ? step->m_tempo : 0.0f;
}

float CTempoMap::tempoEventAtBeat(double beats)
{
    rurize::CAutoMutex hold(m_mutex);
    const CTempoStep key { beats, 0.0f, -1.0 };
    const auto at = std::lower_bound(m_steps.begin(), m_steps.end(), key, stepBefore);
    if (at != m_steps.end() && at->m_beats == beats)
        return at->m_tempo;
    if (!m_reportTempoOnce)
        return 0.0f;
    m_reportTempoOnce = false;
    const CTempoStep* step = stepInForceAtBeats(beats);
    return step ? step->m_tempo : 0.0f;
}

std::size_t CTempoMap::numberOfSteps() const
{
    rurize::CAutoMutex hold(m_mutex);
    return m_steps.size();
}

std::vector<CTempoMap::CTempoStep> CTempoMap::steps() const
{
    rurize::CAutoMutex hold(m_mutex);
    return m_steps;
}

void CTempoMap::dump(const char* title, std::FILE* out) const
{
    std::fprintf(out, "---- %s ---\n", title ? title : "");
    int index = 0;
    for (const CTempoStep& step : m_steps)
        std::fprintf(out, "%d. beats = %.4f, tempo = %.8f, seconds = %.8f\n", index++, step.m_beats,
            double(step.m_tempo), step.m_seconds);
    std::fprintf(out, "\n");
}

} // namespace loop
