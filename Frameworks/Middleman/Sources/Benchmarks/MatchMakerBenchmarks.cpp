// Building the engine of a model with 64 rows, 4 output buses and 200 sections on the null device,
// against a baseline measured in the same run: the same output buses, tracks and sections made
// directly through the engine's interface on an engine of the same manager. Also a model of 64 rows
// with 4 effects each on test units, against the same tracks and inserts made directly.

#include "MatchMaker.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <CEngineManager.h>
#include <CFileAudioSource.h>
#include <CNSExceptionBridge.h>
#include <IEngineTrack.h>
#include <LoopEffect.h>
#include <LoopModel.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <LoopPattern.h>
#include <LoopRow.h>
#include <OutputBus.h>
#include <RowInstance.h>

#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <UpgradeTestUnits.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// Shared by both benchmarks: the row count sizes the plain model and the effects model alike, so
// changing it shifts the results of both.
constexpr std::uint32_t kRows = 64, kBuses = 4, kSections = 200;

void ensureApplication()
{
    // QCoreApplication keeps a reference to argc and uses argv for as long as it exists, so these
    // must be static and not locals of the call.
    static int argc = 1;
    static char name[] = "matchmaker-benchmarks";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv); // lives until exit
    InstallCNSExceptionBridge();
    // Selects the null device, replacing any value already in the environment. Both benchmarks
    // call this function before they create an engine manager.
    setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1);
}

struct Fixture {
    // Declared first so that it is destroyed last: the source, model and sections are gone before
    // the folder holding their file is.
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
        // Starts at 1 because a new model already has an output bus at index 0. The loop below
        // then sets up all four.
        for (std::uint32_t b = 1; b < kBuses; ++b)
            model->createOutputBusWithName(QStringLiteral("Out %1").arg(b), b);
        for (std::uint32_t b = 0; b < kBuses; ++b) {
            model->outputBusAtIndex(b)->setBaseChannel(0); // the null device has two channels
            model->outputBusAtIndex(b)->setNumberOfChannels(2);
        }
        // The rows must exist before the sections are added, since each section is placed through
        // the pattern's row instance at that index.
        for (std::uint32_t r = 0; r < kRows; ++r)
            model->createRowWithName(QStringLiteral("Row %1").arg(r), r);
        for (std::uint32_t s = 0; s < kSections; ++s) {
            // Sections go round the rows, and the integer division counts the rounds: section 130
            // lands on row 2 at 130 / 64 = 2, so it starts at 8. With starts 4 apart and a length
            // of 4 they touch without overlapping. As 200 = 3 * 64 + 8, rows 0 to 7 get four
            // sections and the others three.
            auto section = std::make_shared<AudioSection>(source, double(s / kRows) * 4.0, 4.0);
            model->patternAtIndex(0)->rowInstanceAtIndex(s % kRows)->addObject(section);
            // Kept in creation order because the direct baseline finds section s by the same index
            // and puts it on track s % kRows, as here.
            sections.push_back(section);
        }
    }
};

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
        // Only this call is timed. Unbinding the model below falls outside the measured span, as
        // the teardown of the direct engine does further down.
        matchMaker.newModel(fixture.model.get());
        buildSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        matchMaker.newModel(nullptr);

        // The same objects made directly.
        const auto directStart = Clock::now();
        {
            loop::IEngineRef engine = manager->newEngine();
            std::vector<loop::IEngineTrackBaseRef> buses;
            for (std::uint32_t b = 0; b < kBuses; ++b)
                buses.push_back(engine->newOutputBus(2));
            std::vector<loop::IEngineTrackRef> tracks;
            // Tracks are dealt out to the buses in turn, 64 / 4 = 16 to each.
            for (std::uint32_t r = 0; r < kRows; ++r)
                tracks.emplace_back(engine->newTrack({}, 6, buses[r % kBuses]));
            // Uses the section references of the fixture's own sections, so both sides of the
            // comparison work with the same 200 sections and the same audio file.
            for (std::uint32_t s = 0; s < kSections; ++s)
                tracks[s % kRows]->newAudioSection(
                    loop::CSequencedObjectRef(fixture.sections[s]->sectionRef()));
            // The clock is read before the references are dropped and the engine is deleted, to
            // match the build's timing.
            directSeconds += std::chrono::duration<double>(Clock::now() - directStart).count();
            // The track and bus references are let go before the engine they came from is handed
            // back to the manager for deletion.
            tracks.clear();
            buses.clear();
            manager->deleteEngine(engine);
        }
    }
    // The times are summed over all iterations and averaged here. A total of 0.05 s over ten
    // iterations reads as 5 ms. The ratio needs no division, as both totals cover the same
    // iterations.
    state.counters["build_ms"] = buildSeconds / double(state.iterations()) * 1e3;
    state.counters["direct_ms"] = directSeconds / double(state.iterations()) * 1e3;
    state.counters["ratio_to_direct"] = buildSeconds / directSeconds;
}
// The framework's own time spans the whole loop body, including the direct baseline and both
// teardowns. The build alone is in build_ms.
BENCHMARK(BM_BuildEngineFromModel)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// With 64 rows this makes 256 effects in a model. The subtype array below is sized by it and must
// keep one entry for each effect.
constexpr std::uint32_t kEffectsPerRow = 4;

// Units in their current layouts (nothing to upgrade) and one of another maker.
const OSType kEffectSubtypes[kEffectsPerRow] = { 151, 152, 185, lwtest::kOtherSubtype };

std::shared_ptr<LoopModel> effectsModel()
{
    auto model = std::make_shared<LoopModel>();
    model->createPattern(QStringLiteral("Main"), 0);
    model->outputBusAtIndex(0)->setBaseChannel(0);
    model->outputBusAtIndex(0)->setNumberOfChannels(2);
    for (std::uint32_t r = 0; r < kRows; ++r) {
        model->createRowWithName(QStringLiteral("Row %1").arg(r), r);
        for (const OSType subtype : kEffectSubtypes) {
            const ComponentDescription description = lwtest::upgradeTestUnit(subtype);
            auto effect = std::make_shared<LoopEffect>(QStringLiteral("Effect"), description);
            // Starts from the count for a subtype that the layout table does not list. A matching
            // table entry replaces it with that layout's own count.
            std::uint32_t count = lwtest::kOtherParameterCount;
            for (const auto& layout : lwtest::kUpgradeUnitLayouts)
                if (layout.subtype == subtype)
                    count = layout.parameterCount;
            // Parameter ids run from 0 to count - 1 without gaps, and each gets a generated name
            // such as P0 or P1.
            for (std::uint32_t p = 0; p < count; ++p)
                effect->parameters()->appendParameter(
                    LoopParameter::parameterWithID(p, QStringLiteral("P%1").arg(p), 50.0f, 0.0f, 100.0f, 0));
            model->rowAtIndex(r)->appendEffect(effect);
        }
    }
    return model;
}

void BM_BuildEffectsFromModel(benchmark::State& state)
{
    ensureApplication();
    const auto model = effectsModel();
    loop::IEngineManagerRef manager(loop::CEngineManager::createInstance());
    MatchMaker matchMaker;
    matchMaker.setEngineManager(manager);
    // The first build opens every unit's library and fills the model's caches: not timed.
    matchMaker.newModel(model.get());
    // Checks the last row on both sides: the model must still hold four effects and the engine's
    // track must have four as well. The track is looked up only if the earlier conditions hold.
    const bool built = !matchMaker.failedToLoadEffect()
        && model->rowAtIndex(kRows - 1)->numberOfEffects() == kEffectsPerRow
        && matchMaker.getTrackForRow(std::int32_t(kRows - 1))->getNumEffects() == kEffectsPerRow;
    // Unbinds before the result is examined, so the early return and the timed loop both begin
    // with no model bound.
    matchMaker.newModel(nullptr);
    if (!built) {
        state.SkipWithError("the effects were not built");
        return;
    }
    double buildSeconds = 0.0, directSeconds = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        matchMaker.newModel(model.get());
        buildSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        matchMaker.newModel(nullptr);

        // The same tracks and inserts made directly.
        const auto directStart = Clock::now();
        {
            loop::IEngineRef engine = manager->newEngine();
            loop::IEngineTrackBaseRef bus = engine->newOutputBus(2);
            std::vector<loop::IEngineTrackRef> tracks;
            for (std::uint32_t r = 0; r < kRows; ++r) {
                tracks.emplace_back(engine->newTrack({}, 2, bus));
                for (const OSType subtype : kEffectSubtypes) {
                    // The description is made afresh for each insert and its address passed on, so
                    // this small cost counts towards the direct time.
                    const ComponentDescription description = lwtest::upgradeTestUnit(subtype);
                    // The returned effect is not used otherwise. Passing it to DoNotOptimize keeps
                    // the compiler from treating the result as unneeded.
                    benchmark::DoNotOptimize(tracks.back()->newEffectAtChainEnd(&description));
                }
            }
            directSeconds += std::chrono::duration<double>(Clock::now() - directStart).count();
            tracks.clear();
            // Assigning an empty reference releases the bus, which is a single variable here and
            // not a vector to clear. As with the tracks, this comes before the engine is deleted.
            bus = loop::IEngineTrackBaseRef();
            manager->deleteEngine(engine);
        }
    }
    state.counters["build_ms"] = buildSeconds / double(state.iterations()) * 1e3;
    state.counters["direct_ms"] = directSeconds / double(state.iterations()) * 1e3;
    state.counters["ratio_to_direct"] = buildSeconds / directSeconds;
}
// The five iterations come after one untimed build, so the counters describe repeated builds of a
// model that has been built before.
BENCHMARK(BM_BuildEffectsFromModel)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
