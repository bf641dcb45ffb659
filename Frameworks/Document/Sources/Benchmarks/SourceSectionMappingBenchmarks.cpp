// Rebuilding the source-to-sections mapping of a main pattern of 64 rows with 100 sections each,
// against a bare walk over the same row instances that collects each section's source into a
// vector, in the same run; both are called through pointers the compiler cannot see through.
// Counters: mapping_us, walk_us, ratio_to_walk (the mapping's time over the walk's; at most 3).

#include "SectionTestSupport.h"

#include "AudioSection.h"
#include "AudioSource.h"
#include "CNSExceptionBridge.h"
#include "LoopModel.h"
#include "LoopPattern.h"
#include "RowInstance.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{

constexpr std::uint32_t kRows = 64;
constexpr std::uint32_t kSectionsPerRow = 100;
// The 6,400 sections share 16 sources, 400 sections to each, so the mapping has to gather sections
// of one source from many rows.
constexpr int kSources = 16;

struct Song {
    Song()
    {
        InstallCNSExceptionBridge();
        model = std::make_shared<LoopModel>();
        for (std::uint32_t row = 0; row < kRows; ++row)
            model->createRowWithName(QStringLiteral("Row %1").arg(row), row);
        // Rows come first: the filling loop below asks the main sequence for a row instance at
        // each index from 0 to 63.
        model->createPattern(QStringLiteral("Main"), 0);
        for (int index = 0; index < kSources; ++index)
            sources.push_back(AudioSource::initWithAudioSourceRef(
                loop::IAudioSourceRef(doctest::fakeSource(loop::IAudioSource::kSourceTypeLoop))));
        const auto main = model->mainSequence();
        for (std::uint32_t row = 0; row < kRows; ++row)
            for (std::uint32_t index = 0; index < kSectionsPerRow; ++index)
                main->rowInstanceAtIndex(row)->addObject(std::make_shared<AudioSection>(
                    sources[(row + index / 8) % kSources], double(index) * 4.0, 4.0));
    }
    std::shared_ptr<LoopModel> model;
    std::vector<std::shared_ptr<AudioSource>> sources;
};

double RebuildMapping(Song& song)
{
    const auto start = std::chrono::steady_clock::now();
    song.model->calculateSectionsForSource(nullptr);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double WalkSources(Song& song)
{
    const auto start = std::chrono::steady_clock::now();
    // The vector starts empty and reserves nothing, so its growth is part of the walk's time. It
    // is freed after the end time is taken.
    std::vector<const AudioSource*> found;
    const auto main = song.model->mainSequence();
    for (std::uint32_t row = 0, rows = main->numberOfRowInstances(); row < rows; ++row) {
        const auto rowInstance = main->rowInstanceAtIndex(row);
        for (std::uint32_t index = 0, n = rowInstance->numberOfObjects(); index < n; ++index)
            if (const auto section = rowInstance->audioSectionAtIndex(index))
                found.push_back(section->audioSource());
    }
    // Without this the collected pointers would go unused and the compiler could drop the work
    // being timed.
    benchmark::DoNotOptimize(found.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using Proc = double (*)(Song&);

void BM_RebuildSourceSectionMapping(benchmark::State& state)
{
    Song song;
    Proc mapping = &RebuildMapping;
    Proc walk = &WalkSources;
    benchmark::DoNotOptimize(mapping);
    benchmark::DoNotOptimize(walk);
    // Keeps the fastest round of each, in seconds, so a round slowed by other activity does not
    // count; the two minima may come from different rounds.
    double mappingBest = 1e9, walkBest = 1e9;
    for (auto _ : state) {
        mappingBest = std::min(mappingBest, mapping(song));
        walkBest = std::min(walkBest, walk(song));
    }
    state.counters["mapping_us"] = mappingBest * 1e6;
    state.counters["walk_us"] = walkBest * 1e6;
    state.counters["ratio_to_walk"] = mappingBest / walkBest;
}
// The library's own time covers both calls together, so only the counters tell them apart.
BENCHMARK(BM_RebuildSourceSectionMapping)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
