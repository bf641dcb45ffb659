// Building the engine of a model with 64 rows, 4 output buses and 200 sections on the null device,
// against a baseline measured in the same run: the same output buses, tracks and sections made
// directly through the engine's interface on an engine of the same manager.

#include "MatchMaker.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <CEngineManager.h>
#include <CFileAudioSource.h>
#include <CNSExceptionBridge.h>
#include <IEngineTrack.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <OutputBus.h>
#include <RowInstance.h>

#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// 200 sections do not divide evenly over 64 rows: rows 0 to 7 get four each, the others three.
constexpr std::uint32_t kRows = 64, kBuses = 4, kSections = 200;

// Has to run before the engine manager is created, so that the null device is already chosen in
// the environment. Repeated calls make no second application.
void ensureApplication()
{
    // Static because QCoreApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "matchmaker-benchmarks";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv); // lives until exit
    InstallCNSExceptionBridge();
    setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1);
}

// Holds the model for the timed build and, in sections, the same section objects for the direct
// baseline. The scratch directory is declared first, so it is destroyed last, after the source
// that was opened on its file.
struct Fixture {
    lwtest::ScratchDir scratch;
    std::shared_ptr<AudioSource> source;
    std::shared_ptr<LoopModel> model;
    std::vector<std::shared_ptr<AudioSection>> sections;

    Fixture()
    {
        const std::string path = (scratch.path() / "loop.wav").string();
        lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 1 sine 440 2>&1");
        source = AudioSource::initWithAudioSourceRef(
            loop::CFileAudioSource::create(lwtest::fileURL(path), 0, false, false, false, false));
        model = std::make_shared<LoopModel>();
        model->createPattern(QStringLiteral("Main"), 0);
        // Starts at 1 because bus 0 is expected to be in a new model already; the next loop
        // configures it with the others.
        for (std::uint32_t b = 1; b < kBuses; ++b)
            model->createOutputBusWithName(QStringLiteral("Out %1").arg(b), b);
        for (std::uint32_t b = 0; b < kBuses; ++b) {
            model->outputBusAtIndex(b)->setBaseChannel(0); // the null device has two channels
            model->outputBusAtIndex(b)->setNumberOfChannels(2);
        }
        for (std::uint32_t r = 0; r < kRows; ++r)
            model->createRowWithName(QStringLiteral("Row %1").arg(r), r);
        for (std::uint32_t s = 0; s < kSections; ++s) {
            // Integer division gives the sections of a row successive positions: 0 for sections 0
            // to 63, 4 for 64 to 127, 8 for 128 to 191 and 12 for 192 to 199.
            auto section = std::make_shared<AudioSection>(source, double(s / kRows) * 4.0, 4.0);
            model->patternAtIndex(0)->rowInstanceAtIndex(s % kRows)->addObject(section);
            sections.push_back(section);
        }
    }
};

// Each iteration times both ways of building, one after the other, and sums them separately. The
// benchmark's own time covers both builds and their teardown, so the counters are the figures to
// compare.
void BM_BuildEngineFromModel(benchmark::State& state)
{
    ensureApplication();
    Fixture fixture;
    loop::IEngineManagerRef manager(loop::CEngineManager::createInstance());
    MatchMaker matchMaker;
    matchMaker.setEngineManager(manager);
    double buildSeconds = 0.0, directSeconds = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        matchMaker.newModel(fixture.model.get());
        buildSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        // Unbinds the model after the clock was read, so this is not counted as building.
        matchMaker.newModel(nullptr);

        // The same objects made directly.
        const auto directStart = Clock::now();
        {
            loop::IEngineRef engine = manager->newEngine();
            std::vector<loop::IEngineTrackBaseRef> buses;
            for (std::uint32_t b = 0; b < kBuses; ++b)
                buses.push_back(engine->newOutputBus(2));
            std::vector<loop::IEngineTrackRef> tracks;
            // Rows take the buses in turn: row 5 goes to bus 1.
            for (std::uint32_t r = 0; r < kRows; ++r)
                tracks.emplace_back(engine->newTrack({}, 6, buses[r % kBuses]));
            for (std::uint32_t s = 0; s < kSections; ++s)
                tracks[s % kRows]->newAudioSection(
                    loop::CSequencedObjectRef(fixture.sections[s]->sectionRef()));
            // Read before the releases below, to leave teardown out as on the model's side.
            directSeconds += std::chrono::duration<double>(Clock::now() - directStart).count();
            // The track and bus references go before the engine they came from is deleted.
            tracks.clear();
            buses.clear();
            manager->deleteEngine(engine);
        }
    }
    state.counters["build_ms"] = buildSeconds / double(state.iterations()) * 1e3;
    state.counters["direct_ms"] = directSeconds / double(state.iterations()) * 1e3;
    // Both sums span the same iterations, so their quotient needs no division by the count.
    state.counters["ratio_to_direct"] = buildSeconds / directSeconds;
}
BENCHMARK(BM_BuildEngineFromModel)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
