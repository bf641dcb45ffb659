// A tempo change on a model whose rows hold overlapping sections on time base seconds, so that
// every section moves in beats and every crossfade is worked out anew: 64 rows of 50 sections
// and one row of 500. The baseline is the same tempo change on the same model with overlapping
// clips not allowed (the tempo map is rebuilt, there is no fade to regenerate), timed in the
// same run, both through a function pointer the compiler cannot see through.
//
// Counters: ratio_to_no_overlaps (regenerating time / baseline time), milliseconds (one tempo
// change with crossfades) and baseline_milliseconds; dragging the tempo redraws once a display
// frame (16.7 ms at 60 Hz), so milliseconds should stay well below that.

#include "CAudioSection.h"
#include "CEnvelopePoint.h"
#include "CPattern.h"
#include "CRowInstance.h"
#include "Tests/SectionTestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace
{

// A model at 120 bpm with one pattern of rows; each section lasts 4 beats and starts 3 beats
// after the one before, so neighbours overlap by one beat.
struct OverlappingModel {
    OverlappingModel(std::uint32_t rows, std::uint32_t sectionsPerRow)
    {
        model->setAllowsOverlappingClips(true);
        pattern->setModel(timed.model);
        timed.model->appendPattern(loop::CPatternRef(pattern));
        const doctest::FakeAudioSourceRef source
            = doctest::fakeSource(loop::IAudioSource::kSourceTypeLoop, 64.0);
        for (std::uint32_t row = 0; row < rows; ++row) {
            const loop::CRowInstanceRef rowInstance(new loop::CRowInstance());
            pattern->insertRowInstance(rowInstance, row);
            rowInstance->setTimeBase(loop::kTimeBaseSeconds);
            for (std::uint32_t index = 0; index < sectionsPerRow; ++index)
                rowInstance->addObject(loop::CSequencedObjectRef(
                    new loop::CAudioSection(loop::IAudioSourceRef(source), 3.0 * index, 4.0, -1)));
            rowInstance->regenerateAllCrossfades();
        }
    }
    ~OverlappingModel() { timed.model->removePattern(pattern.get()); }

    doctest::TimedModel timed;
    const loop::CLoopModelRef& model = timed.model;
    loop::CPatternRef pattern { new loop::CPattern() };
};

void changeTempo(OverlappingModel& subject, float bpm)
{
    static_cast<loop::CEnvelopePoint*>(subject.timed.map->objectAtIndex(0).get())->setValue(bpm);
    subject.model->updateTempoMap();
}

using TempoChange = void (*)(OverlappingModel&, float);
TempoChange volatile gChangeTempo = changeTempo;

void BM_TempoChangeRegeneratesCrossfades(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    OverlappingModel subject(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
    std::chrono::duration<double> regenerating {};
    std::chrono::duration<double> baseline {};
    std::int64_t changes = 0;
    float bpm = 120.0f;
    for (auto _ : state) {
        // Drag the tempo between 120 and 129 bpm; the positions stay in seconds.
        bpm = bpm >= 129.0f ? 120.0f : bpm + 1.0f;
        subject.model->setAllowsOverlappingClips(true);
        const auto start = Clock::now();
        gChangeTempo(subject, bpm);
        const auto regenerated = Clock::now();
        subject.model->setAllowsOverlappingClips(false);
        const auto baselineStart = Clock::now();
        gChangeTempo(subject, bpm);
        const auto end = Clock::now();
        regenerating += regenerated - start;
        baseline += end - baselineStart;
        ++changes;
    }
    if (changes == 0 || baseline.count() <= 0.0)
        return;
    state.counters["ratio_to_no_overlaps"] = regenerating / baseline;
    state.counters["milliseconds"] = regenerating.count() * 1e3 / double(changes);
    state.counters["baseline_milliseconds"] = baseline.count() * 1e3 / double(changes);
}
BENCHMARK(BM_TempoChangeRegeneratesCrossfades)
    ->ArgNames({ "rows", "sections" })
    ->Args({ 64, 50 })
    ->Args({ 1, 500 })
    ->Unit(benchmark::kMillisecond);

} // namespace
