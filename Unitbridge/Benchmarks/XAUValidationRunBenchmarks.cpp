// A run over 16 units of 16 manufacturer groups whose validation takes about 0.5 s each, against
// the bound ceil(16 / P) x the time of one validation measured in the same run. Counters: the
// ratio to that bound, the most validation programs alive at once, the longest gap between two
// turns of event handling and the 99th percentile of those gaps. Run it under `taskset -c 0,1` too: P follows
// the schedulable processors.

#include "XAUCache.h"
#include "XAUProgressController.h"
#include "XAUValidator.h"

#include "TestScratch.h"

#include <CoreServices/Multiprocessing.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace
{

constexpr OSType kType = 'lwbn';
constexpr int kUnits = 16;

ComponentResult plainEntry(ComponentParameters* parameters, Handle)
{
    return parameters->what == kComponentOpenSelect || parameters->what == kComponentCloseSelect ? noErr : -4;
}

double secondsOfRun(XAUCache& cache, const std::vector<std::shared_ptr<XAUPlugInInfo>>& units,
    unsigned& mostAlive, std::vector<double>& gaps)
{
    auto last = std::chrono::steady_clock::now();
    XAUProgressController::setEventHook([&] {
        const auto now = std::chrono::steady_clock::now();
        gaps.push_back(std::chrono::duration<double>(now - last).count());
        last = now;
        unsigned alive = 0;
        for (unsigned i = 0; i < cache.numProcs(); ++i)
            alive += cache.validatorForProcessor(i)->privGetPSN();
        mostAlive = std::max(mostAlive, alive);
    });
    const auto start = std::chrono::steady_clock::now();
    cache.performPendingValidationAndPropertyUpdatesForAudioUnits(units, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    XAUProgressController::setEventHook({});
    return seconds;
}

void BM_ParallelValidationRun(benchmark::State& state)
{
    lwtest::ScratchDir scratch;
    setenv("XDG_CACHE_HOME", scratch.path().c_str(), 1);
    const std::filesystem::path tool = scratch / "tool";
    std::ofstream(tool)
        << "#!/bin/sh\nif [ \"$1\" = -vers ]; then echo 1.2.0; exit 0; fi\nsleep 0.5\nexit 0\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    setenv("LOOPWRIGHT_UNITBRIDGE_VALIDATOR", tool.c_str(), 1);
    XAUValidator::forgetAuvalVersion();
    std::vector<Component> components;
    for (int i = 0; i < kUnits; ++i) {
        const ComponentDescription d { kType, OSType('un00' + i), OSType('mk00' + i), 0, 0 };
        components.push_back(RegisterComponentWithVersion(&d, &plainEntry, "Maker: Unit", "", 0x10000));
    }
    const ComponentDescription mask { kType, 0, 0, 0, 0 };
    const unsigned processors = unsigned(std::min<ItemCount>(MPProcessorsScheduled(), 8));
    double ratio = 0, one = 0, all = 0;
    unsigned mostAlive = 0;
    std::vector<double> gaps;
    for (auto _ : state) {
        std::filesystem::remove_all(scratch / "loopwright");
        auto cache = XAUCache::newSharedAUCache(
            QStringLiteral("bench"), QStringLiteral("Bench"), true, &mask, 1, nullptr);
        const auto& units = cache->audioUnits();
        unsigned ignored = 0;
        std::vector<double> ignoredGaps;
        one = secondsOfRun(*cache, { units.front() }, ignored, ignoredGaps);
        std::vector<std::shared_ptr<XAUPlugInInfo>> rest(units.begin() + 1, units.end());
        for (const auto& u : rest)
            u->setValueForKey(0, QStringLiteral("auvalStatus"));
        units.front()->setValueForKey(0, QStringLiteral("auvalStatus"));
        all = secondsOfRun(*cache, units, mostAlive, gaps);
        ratio = all / (std::ceil(double(kUnits) / processors) * one);
    }
    state.counters["processors"] = processors;
    state.counters["oneValidationSeconds"] = one;
    state.counters["runSeconds"] = all;
    state.counters["ratioToBound"] = ratio;
    state.counters["mostProgramsAlive"] = mostAlive;
    // The longest gap, and the gap that 99 % of the turns stay within: on a loaded machine the few
    // turns that fork this process (a launch, a unit opened in a copy) take long, which only the
    // longest shows.
    std::sort(gaps.begin(), gaps.end());
    state.counters["longestEventGapSeconds"] = gaps.empty() ? 0 : gaps.back();
    state.counters["eventGap99thPercentileSeconds"] = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
    for (Component c : components)
        UnregisterComponent(c);
    unsetenv("LOOPWRIGHT_UNITBRIDGE_VALIDATOR");
    XAUValidator::forgetAuvalVersion();
}

BENCHMARK(BM_ParallelValidationRun)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
