// The cost of one sequencer slice of a large model against an engine that only takes the calls:
// 64 rows of 200 sections each, every row with a 100-point gain envelope. Its p99 over the slices
// of a pass through the song is compared with a bare pass over the same data in the same run: per
// row, a binary search over a plain array of section starts for the section at the slice start,
// and one envelope read. Beside the ratio, the slice's share of the 0.05 s tick.

#include "MiddleManSequencer.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <CFileAudioSource.h>
#include <CNSExceptionBridge.h>
#include <Envelope.h>
#include <EnvelopePoint.h>
#include <IEngineParameter.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <LoopRow.h>
#include <RowInstance.h>

#include <RurizeTestSupport.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
constexpr int kRows = 64;
constexpr int kSectionsPerRow = 200;
constexpr int kEnvelopePoints = 100;
constexpr double kSliceBeats = 0.1; // a 0.05 s tick at 120 beats per minute

void ensureApplication()
{
    // QCoreApplication keeps references to argc and argv for as long as it lives, so all three are
    // static and outlast this call.
    static int argc = 1;
    static char name[] = "slice-benchmarks";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv); // lives until exit
    InstallCNSExceptionBridge();
}

// A parameter that does no audio work: a written value is stored at once and its time is dropped,
// so what a slice costs here is the sequencer's work plus a virtual call.
class IdleParameter : public loop::IEngineParameter
{
public:
    void setCurrentValue(float v) override { value = v; }
    float getCurrentValue() override { return value; }
    float getCurrentValueFromAudioUnit() override { return value; }
    void touch(bool) override { }
    bool isTouched() override { return false; }
    void resetTouchState() override { }
    void postValueAtTime(float v, double) override { value = v; }
    // The ramp jumps straight to its end value; its start value and both times are ignored, which
    // leaves flushRamps nothing to flush.
    void postRamp(float, double, float to, double) override { value = to; }
    void flushRamps(double) override { }
    // The null tells the caller there is no name, and so nothing to release.
    void copyName(CFStringRef* name) override { *name = nullptr; }
    // The outputs are left untouched, so a caller sees whatever it put in them beforehand.
    void getRangeInfo(float*, float*, float*, UInt32*) override { }
    void getRangeInfoWithFlags(float*, float*, float*, UInt32*, UInt32*) override { }
    bool isMeter() override { return false; }
    void copyValueNames(CFArrayRef* names) override { *names = nullptr; }
    bool isRealtime() override { return false; }
    void detach() override { }
    void syncWithAudioUnit() override { }
    float value = 0.0f;
};

class IdleTrack : public loop::IEngineTrack
{
public:
    loop::IEngineParameterRef getParameter(std::uint32_t kind) override
    {
        // The map makes an empty entry for a kind not seen before, which is then filled; later
        // requests for that kind get the same parameter back, with its last value.
        auto& parameter = parameters[kind];
        if (!parameter)
            parameter = loop::IEngineParameterRef(new IdleParameter);
        return parameter;
    }
    void cueAudioSection(const loop::CSequencedObjectRef& section, double beat, double, double, bool, double,
        double, double) override
    {
        // Only the address is kept, with no reference taken, so it can identify the last section
        // cued but must not be followed.
        last = section.get();
        lastBeat = beat;
    }
    std::map<std::uint32_t, loop::IEngineParameterRef> parameters;
    const void* last = nullptr;
    double lastBeat = 0.0;
};

class IdleEngine : public loop::IEngine
{
public:
    loop::IEngineParameterRef getMasterRowAutomatableGainParameter() override { return gain; }
    loop::IEngineParameterRef getMasterGainParameter() override { return gain; }
    // One parameter stands for both master gains, so a value written through either getter is read
    // back through the other.
    loop::IEngineParameterRef gain { new IdleParameter };
};

// Gives the sequencer the idle engine and one idle track per row. The tracks are found by index,
// so they have to be appended in row order, as makeModel does.
class BenchSequencer : public MiddleManSequencer
{
public:
    loop::IEngineRef engine() const override { return theEngine; }
    loop::IEngineTrackRef trackForRow(std::int32_t row) const override
    {
        // The sign is tested before the cast, since -1 would otherwise become a huge index. A row
        // without a track gives an empty reference.
        return row >= 0 && std::size_t(row) < tracks.size() ? tracks[std::size_t(row)]
                                                            : loop::IEngineTrackRef();
    }
    loop::IEngineTrackBaseRef trackBaseForMixerObject(std::uint32_t index) const override
    {
        return index < tracks.size() ? loop::IEngineTrackBaseRef(tracks[index]) : loop::IEngineTrackBaseRef();
    }
    double playheadLocation() const override { return 0.0; }
    void postEvent(short) override { }

    loop::IEngineRef theEngine { new IdleEngine };
    std::vector<loop::IEngineTrackRef> tracks;
};

// The model together with the plain data the bare pass reads. Both starts and gains are indexed by
// row, and gains holds the model's own envelopes, not copies.
struct BigModel {
    std::shared_ptr<LoopModel> model;
    std::vector<std::vector<double>> starts; // per row, the section starts
    std::vector<std::shared_ptr<Envelope>> gains;
    double length = 0.0;
};

// Builds the model and appends kRows tracks to the sequencer, so it should run once for each
// sequencer.
BigModel makeModel(const std::shared_ptr<AudioSource>& source, BenchSequencer& sequencer)
{
    BigModel m;
    m.model = std::make_shared<LoopModel>();
    m.model->createPattern(QStringLiteral("Main"), 0);
    m.model->setTempo(120.0f);
    m.model->setKey(12);
    const auto pattern = m.model->patternAtIndex(0);
    for (int r = 0; r < kRows; ++r) {
        m.model->createRowWithName(QStringLiteral("Row %1").arg(r), std::uint32_t(r));
        sequencer.tracks.push_back(loop::IEngineTrackRef(new IdleTrack));
        std::vector<double> starts;
        // Sections of 1 to 3 beats with gaps, staggered per row.
        double at = 0.25 * (r % 4);
        for (int s = 0; s < kSectionsPerRow; ++s) {
            // Row 0 gets durations 1, 2, 3, 1 and so on, with half a beat of gap after every
            // second section: its starts run 0, 1, 3.5, 6.5. They ascend in every row, which the
            // binary search in the bare pass relies on.
            const double duration = 1.0 + double((r + s) % 3);
            auto section = std::make_shared<AudioSection>(source, at, duration);
            pattern->rowInstanceAtIndex(std::uint32_t(r))->addObject(section);
            starts.push_back(at);
            at += duration + 0.5 * double(s % 2);
        }
        m.length = std::max(m.length, at);
        m.starts.push_back(std::move(starts));
    }
    // A second loop, because the points are spread over the final length, known only once every
    // row has its sections. It comes to 451.75 beats, so the points lie about 4.5 beats apart.
    for (int r = 0; r < kRows; ++r) {
        const auto row = pattern->rowInstanceAtIndex(std::uint32_t(r))->row();
        const std::shared_ptr<Envelope> gain = row->envelopeForParameterID(0);
        for (int p = 0; p < kEnvelopePoints; ++p)
            gain->addObject(std::make_shared<EnvelopePoint>(
                m.length * p / kEnvelopePoints, 0, 0.5f + 0.4f * float((p + r) % 7) / 7.0f));
        m.gains.push_back(gain);
    }
    return m;
}

// The calling thread's processor time in seconds: what a pass cost, without the time it waited
// for the processor.
double threadSeconds()
{
    timespec now {};
    // This clock counts the calling thread alone: work handed to another thread would not show in
    // the difference of two readings.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double mean(const std::vector<double>& values)
{
    double sum = 0.0;
    for (const double v : values)
        sum += v;
    return values.empty() ? 0.0 : sum / double(values.size());
}

// Takes a copy, so the caller's samples keep their order. There must be at least one value. With
// 100 values the index is 99, the largest; with 4507 it is 4461, which leaves 45 slower slices
// above it.
double p99(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(0.99 * double(values.size())))];
}

void BM_SliceOfALargeModel(benchmark::State& state)
{
    ensureApplication();
    // Declared before the source and the sequencer, so the folder and its tone file are removed
    // only after both are destroyed.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    const std::string command
        = "sox -n -r 48000 -c 2 -b 16 '" + path.toStdString() + "' synth 4 sine 440 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("sox could not make the test file");
        return;
    }
    auto source = AudioSource::initWithAudioSourceRef(
        loop::CFileAudioSource::create(lwtest::fileURL(path.toStdString()), 0, false, false, false, false));

    BenchSequencer sequencer;
    BigModel big = makeModel(source, sequencer);

    for (auto _ : state) {
        std::vector<double> slices, bare, sliceCPU, bareCPU;
        sequencer.syncAutomatedValuesToLocation(0.0, big.model.get());
        sequencer.preRollEngineFrom(0.0);
        sequencer.start();
        // Storing each sum in a volatile keeps the compiler from dropping the bare pass as unused
        // work.
        volatile double sink = 0.0;
        // The steps are in beats and do not wait for real time. The first slice ends at beat 1.1,
        // and about 4500 follow up to the end of the longest row.
        for (double to = 1.0 + kSliceBeats; to < big.length; to += kSliceBeats) {
            auto start = Clock::now();
            double cpu = threadSeconds();
            sequencer.bufferSliceEngineTo(to, 0.0);
            slices.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            sliceCPU.push_back(threadSeconds() - cpu);

            // The bare pass over the same data.
            const double from = to - kSliceBeats;
            // The clocks are read in the same order as around the slice, so both figures carry the
            // same measuring overhead.
            start = Clock::now();
            cpu = threadSeconds();
            double sum = 0.0;
            for (int r = 0; r < kRows; ++r) {
                const std::vector<double>& starts = big.starts[std::size_t(r)];
                // Finds the first start after from, so the section begun last is the one before
                // it. For row 0 at beat 4, the starts 0, 1, 3.5 lie behind and the result is index
                // 3.
                const auto found = std::upper_bound(starts.begin(), starts.end(), from);
                sum += double(found - starts.begin());
                sum += double(big.gains[std::size_t(r)]->envelopeValueAtPosition(from));
            }
            sink = sink + sum;
            bare.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            bareCPU.push_back(threadSeconds() - cpu);
        }
        sequencer.stop();
        const double sliceP99 = p99(slices);
        const double bareP99 = p99(bare);
        // Counters are assigned, not summed, so the report shows the last iteration's pass.
        state.counters["slice_p99_us"] = sliceP99 * 1e6;
        state.counters["bare_p99_us"] = bareP99 * 1e6;
        state.counters["ratio_to_bare"] = sliceP99 / bareP99;
        // A p99 of 500 microseconds would be 1 percent of the tick.
        state.counters["tick_share_pct"] = sliceP99 / 0.05 * 100.0;
        // On a busy machine the wall-clock p99 of both passes is mostly preemption; processor time
        // and the means show the work.
        state.counters["slice_mean_us"] = mean(slices) * 1e6;
        state.counters["bare_mean_us"] = mean(bare) * 1e6;
        state.counters["slice_cpu_p99_us"] = p99(sliceCPU) * 1e6;
        state.counters["bare_cpu_p99_us"] = p99(bareCPU) * 1e6;
        state.counters["cpu_ratio_to_bare"] = p99(sliceCPU) / p99(bareCPU);
        state.counters["slices"] = double(slices.size());
    }
}
// One iteration is a whole pass through the song with the bare passes interleaved, so the time the
// library prints covers both; the comparison is in the counters.
BENCHMARK(BM_SliceOfALargeModel)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
