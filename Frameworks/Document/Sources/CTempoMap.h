#pragma once
// loop::CTempoMap: the core of a tempo envelope. Its points carry tempos in beats per minute; a
// table of tempo steps rebuilt from them converts beats to seconds and back. Each step holds one
// tempo until the next; a ramp between two points is laid as one-beat stairs. An empty map
// converts at 120 beats per minute.
//
// Threads: the conversions and tempo queries may run on any control thread while the main thread
// edits the points (with the model's lock); the steps have their own mutex, so a reader sees the
// old or the new steps, never a half-built table. Point editing itself is main thread only.

#include "CEnvelope.h"

#include <CMutex.h>

#include <cstddef>
#include <cstdio>
#include <vector>

namespace loop
{

class CTempoMap : public CEnvelope
{
public:
    // One step: the tempo from m_beats (and m_seconds) until the next step. In a search key,
    // m_seconds -1.0 searches by beats and m_beats -1.0 by seconds.
    struct CTempoStep {
        double m_beats;
        float m_tempo;
        double m_seconds;
    };

    // The most steps a rebuild lays; past it a ramp becomes one step at its end tempo, so a
    // far point (a typing slip, a hostile document) cannot exhaust memory. No real document
    // comes near it.
    static constexpr std::size_t kMaximumNumberOfSteps = 1000000;

    CTempoMap();
    ~CTempoMap() noexcept(false) override;

    void insertObject(const CSequencedObjectRef& object, std::uint32_t index) override;
    // Moving a point does not rebuild: the caller asks for it (updateTempoMap).
    std::uint32_t moveObject(const CSequencedObjectRef& object, double positionInBeats) override;
    CSequencedObjectRef removeObjectAtIndex(std::uint32_t index) override;
    CSequencedObjectRef replaceObjectAtIndex(std::uint32_t index, const CSequencedObjectRef& object) override;
    void removeAllObjects() override;

    // Main thread. Nothing while updating is suspended; the old steps then stay.
    void rebuildSteps();
    // Clearing it does not rebuild by itself.
    void setSuspendUpdating(bool suspend) noexcept { m_suspendUpdating = suspend; }
    bool isSuspendUpdating() const noexcept { return m_suspendUpdating; }

    // Any thread. Positions in beats, times in seconds; before the first step 0.0.
    double beatsToSeconds(double beats) const;
    double secondsToBeats(double seconds) const;
    // The seconds of durationInBeats starting at positionInBeats, and the beats of
    // durationInSeconds starting there.
    double beatsToSeconds(double durationInBeats, double positionInBeats) const;
    double secondsToBeats(double durationInSeconds, double positionInBeats) const;
    // The tempo in force at the beat; 0.0 when none (also for an empty map).
    float tempoAtBeat(double beats) const;
    // The tempo of the step starting exactly at the beat; else 0.0, except that the first call
    // after each rebuild that finds no step there answers the tempo in force.
    float tempoEventAtBeat(double beats);

    std::size_t numberOfSteps() const;
    // A copy of the steps, in order (diagnostics and tests).
    std::vector<CTempoStep> steps() const;
    // Prints the steps to out; takes no lock (a diagnostic).
    void dump(const char* title, std::FILE* out = stdout) const;

private:
    using Steps = std::vector<CTempoStep>;
    // The step in force at beats (or seconds); null when none.
    const CTempoStep* stepInForceAtBeats(double beats) const noexcept;
    const CTempoStep* stepInForceAtSeconds(double seconds) const noexcept;
    Steps buildSteps();

    Steps m_steps; // ascending by seconds (and beats), unique seconds; guarded by m_mutex
    bool m_suspendUpdating;
    bool m_reportTempoOnce; // guarded by m_mutex
    mutable rurize::CMutexRef m_mutex;
};

using CTempoMapRef = rurize::CSharedObjectRef<CTempoMap, CSequence>;

} // namespace loop
