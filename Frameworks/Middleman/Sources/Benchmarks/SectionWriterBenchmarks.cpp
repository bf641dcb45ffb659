// Writing a 60-second stereo 24-bit 44.1 kHz section with 50 ms fades into a new file, against
// `sox … trim … fade q 0.05 -0 0.05` of the same range of the same file into a 24-bit AIFF file,
// measured in the same run. Target: at most 1.5 times sox's time. The writer's save flushes the
// file's data before it takes the name, which sox does not, so a second baseline is sox followed
// by `sync -d` of its output.

#include "CSectionWriter.h"

#include <CAudioSection.h>
#include <CEnvelopePoint.h>
#include <CException.h>
#include <CFileAudioSource.h>
#include <CTempoMap.h>
#include <CTimeMapper.h>

#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace
{

namespace fs = std::filesystem;

constexpr double kOffsetBeats = 2.0; // 1 s at 120 beats per minute
constexpr double kDurationBeats = 120.0; // 60 s

// The scratch folder is a static made before the file, so it is removed after it.
const fs::path& folder()
{
    static const lwtest::ScratchDir dir;
    return dir.path();
}

const std::string& sourcePath()
{
    static const std::string path = [] {
        const std::string p = (folder() / "source.aiff").string();
        lwtest::commandOutput(
            "sox -n -r 44100 -c 2 -b 24 '" + p + "' synth 62 sine 200-2000 sine 3000-300 vol 0.8 2>&1");
        return p;
    }();
    return path;
}

std::string soxCommand()
{
    return "sox '" + sourcePath() + "' -b 24 '" + (folder() / "sox.aiff").string()
        + "' trim 44100s 2646000s fade q 0.05 -0 0.05";
}

double soxSeconds()
{
    return lwtest::bestCommandSeconds(soxCommand(), 1);
}

double soxAndSyncSeconds()
{
    return lwtest::bestCommandSeconds(
        soxCommand() + " && sync -d '" + (folder() / "sox.aiff").string() + "'", 1);
}

loop::CLoopModelRef modelAt120()
{
    loop::CTempoMapRef map(new loop::CTempoMap());
    map->appendObject(loop::CSequencedObjectRef(new loop::CEnvelopePoint(0.0, 0, 120.0f)));
    loop::CTimeMapperRef mapper(new loop::CTimeMapper());
    mapper->setTempoMap(loop::CSequenceRef(map));
    loop::CLoopModelRef model(new loop::CLoopModel());
    model->setTimeMapper(mapper);
    return model;
}

bool writeOnce(const loop::CLoopModelRef& model, const CURLRef& target)
{
    const loop::IAudioSourceRef source
        = loop::CFileAudioSource::create(lwtest::fileURL(sourcePath()), 0, false, false, false, false);
    loop::CAudioSectionRef section(new loop::CAudioSection(source, 0.0, kDurationBeats, -1));
    section->setMode(loop::CAudioSection::kModeLoop);
    section->setOffset(kOffsetBeats);
    loop::CSectionWriterRef writer(
        new loop::CSectionWriter(section, target, model, false, kDurationBeats, false, 0.05f));
    return writer->writeSection();
}

void WriteSixtySecondSectionWithFades(benchmark::State& state)
{
    try {
        const loop::CLoopModelRef model = modelAt120();
        const CURLRef target = lwtest::fileURL((folder() / "section.aiff").string());
        // Through a pointer the compiler cannot see through, as a caller reaches the writer.
        bool (*volatile write)(const loop::CLoopModelRef&, const CURLRef&) = &writeOnce;
        // sox runs beside each of our runs, so that both see the same load; the best of each counts.
        double baseline = 0;
        double syncedBaseline = 0;
        double bestSeconds = 0;
        for (auto _ : state) {
            const double sox = soxSeconds();
            baseline = baseline == 0 ? sox : std::min(baseline, sox);
            const double synced = soxAndSyncSeconds();
            syncedBaseline = syncedBaseline == 0 ? synced : std::min(syncedBaseline, synced);
            const auto start = std::chrono::steady_clock::now();
            if (!write(model, target))
                throw std::runtime_error("the section was not written whole");
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            bestSeconds = bestSeconds == 0 ? seconds : std::min(bestSeconds, seconds);
        }
        state.counters["sox_seconds"] = baseline;
        state.counters["ratio_to_sox"] = bestSeconds / baseline;
        state.counters["sox_sync_seconds"] = syncedBaseline;
        state.counters["ratio_to_sox_and_sync"] = bestSeconds / syncedBaseline;
    } catch (const rurize::CException& e) {
        state.SkipWithError(e.getMessage());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(WriteSixtySecondSectionWithFades)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace
