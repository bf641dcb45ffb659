// The first shared description registry of a launch: reading an effects cache of 500 entries and
// checking each against its installed unit's version, as a ratio to plistutil converting the
// same file to XML in the same run (target: at most 2x).

#include "AudioUnitInfoManager.h"
#include "EffectTestUnits.h"

#include <CNSExceptionBridge.h>
#include <Configuration.h>

#include <TestScratch.h>
#include <ToolOutput.h>
#include <WidgetsTestApp.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace
{

constexpr int kEntries = 500;

// A four-character code of a letter and three digits: the cache keys codes by their characters.
OSType printableCode(char letter, int number)
{
    return (OSType(std::uint8_t(letter)) << 24) | (OSType('0' + number / 100 % 10) << 16)
        | (OSType('0' + number / 10 % 10) << 8) | OSType('0' + number % 10);
}

void BM_FirstManagerAgainstPlistutil(benchmark::State& state)
{
    lwtest::widgetsApp();
    InstallCNSExceptionBridge();
    const auto configuration = Configuration::create();
    lwtest::ScratchDir scratch;
    setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);
    effecttest::Registry registry;
    {
        AudioUnitInfoManager writer(AudioUnitInfoManager::effectsCachePath());
        for (int i = 0; i < kEntries; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Maker%d: Unit %d", i % 25, i);
            Component c = registry.add('aufx', printableCode('u', i), printableCode('m', i % 25), name,
                std::vector<AUChannelInfo> { { 2, 2 }, { 1, 1 } }, 0x10000 + UInt32(i));
            ComponentDescription d {};
            GetComponentInfo(c, &d, nullptr, nullptr, nullptr);
            writer.infoForComponent(c, d);
        }
        if (!writer.writeEffectsCache()) {
            state.SkipWithError("the cache could not be written");
            return;
        }
    }
    const std::string file = AudioUnitInfoManager::effectsCachePath().toStdString();
    const std::string plistutil = "plistutil -i '" + file + "' -f xml -o /dev/null";
    double readSeconds = 0, toolSeconds = 0;
    size_t loaded = 0;
    for (auto _ : state) {
        AudioUnitInfoManager::resetSharedInstanceForTesting();
        const auto start = std::chrono::steady_clock::now();
        const auto& manager = AudioUnitInfoManager::manager();
        loaded = manager->infoDictionary().size();
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        readSeconds += seconds;
        toolSeconds += lwtest::bestCommandSeconds(plistutil, 3);
        state.SetIterationTime(seconds);
    }
    AudioUnitInfoManager::resetSharedInstanceForTesting();
    if (loaded != size_t(kEntries))
        state.SkipWithError("the cache did not load every entry");
    state.counters["seconds"] = readSeconds / double(state.iterations());
    state.counters["plistutil_seconds"] = toolSeconds / double(state.iterations());
    state.counters["ratio_to_plistutil"] = toolSeconds > 0 ? readSeconds / toolSeconds : 0.0;
}
BENCHMARK(BM_FirstManagerAgainstPlistutil)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
