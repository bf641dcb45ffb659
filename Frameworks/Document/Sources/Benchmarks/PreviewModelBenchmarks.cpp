// The tagging window does two things on every file selection: it reads the file's loop
// description (opening it as an audio source) and builds its preview model (a multitrack model,
// one row, the pattern "Main", one section of the file, the tempo). The model must cost at most
// twice the read. Both are measured in the same run, the read called through a function pointer
// the compiler cannot see through.
//
// Counters: ratio_to_read (model time / read time), model_microseconds, read_microseconds.

#include "LoopFileSupport.h"

#include "AudioSection.h"
#include "AudioSource.h"
#include "CFileAudioSource.h"
#include "Envelope.h"
#include "EnvelopePoint.h"
#include "LoopPattern.h"
#include "MTModel.h"
#include "RowInstance.h"
#include "ZodiZerivazeriz.h"

#include <TestScratch.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace
{

using ReadSource = std::shared_ptr<AudioSource> (*)(const std::string& path);

std::shared_ptr<AudioSource> readSource(const std::string& path)
{
    return AudioSource::initWithAudioSourceRef(
        loop::CFileAudioSource::create(lwtest::fileURL(path), 0, false, false, false, false));
}

// Opaque to the optimiser.
ReadSource volatile gReadSource = readSource;

void buildPreview(const std::shared_ptr<AudioSource>& source)
{
    const auto model = std::make_shared<MTModel>();
    model->createRowWithName(QStringLiteral("Preview"), 0);
    const auto main = model->createPattern(QStringLiteral("Main"), 0);
    main->rowInstanceAtIndex(0)->addObject(std::make_shared<AudioSection>(source, 0.0, 8.0));
    model->setTempo(120.0f);
    model->tempoEnvelope()->envelopePointAtIndex(0)->setValue(120.0f);
    model->updateTempoMap();
    benchmark::DoNotOptimize(model->duration());
}

void BM_BuildPreviewModel(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    ZodiZerivazeriz::initializeDefaults();
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "Loop.aiff").string();
    doctest::writeLoopFile(path, 4.0, 8);
    // The first of each loads the string tables, preferences and codecs: not part of the figure.
    buildPreview(gReadSource(path));

    std::chrono::duration<double> modelTime {};
    std::chrono::duration<double> readTime {};
    std::int64_t rounds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::shared_ptr<AudioSource> source = gReadSource(path);
        const auto read = Clock::now();
        buildPreview(source);
        const auto end = Clock::now();
        readTime += read - start;
        modelTime += end - read;
        ++rounds;
    }
    if (rounds == 0 || readTime.count() <= 0.0)
        return;
    state.counters["ratio_to_read"] = modelTime / readTime;
    state.counters["model_microseconds"] = modelTime.count() * 1e6 / double(rounds);
    state.counters["read_microseconds"] = readTime.count() * 1e6 / double(rounds);
}
BENCHMARK(BM_BuildPreviewModel)->Unit(benchmark::kMicrosecond);

} // namespace
