// Joining eight mono 16-bit 44.1 kHz files into one AIFF file, against `sox -D -M` of the same
// files into an AIFF file, the two taking turns in the same run. Targets: at most 1.5 times sox's
// time for 60-second files, at most 1.2 times for 10-minute files. The ratio counters are the
// median of the pairs' ratios and its range.

#include "CAXException.h"
#include "QZPInterleave.h"

#include <BenchmarkSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

constexpr int kFileCount = 8;

// The scratch folder is a static made before the files, so it is removed after them.
const fs::path& folder()
{
    static const lwtest::ScratchDir dir;
    return dir.path();
}

// Inputs of the given length, made once; a new length replaces the files of the last one.
const std::vector<std::string>& inputs(int seconds)
{
    static int madeSeconds = 0;
    static std::vector<std::string> made;
    if (madeSeconds == seconds)
        return made;
    made.clear();
    for (int i = 0; i < kFileCount; ++i) {
        const std::string path = (folder() / ("in" + std::to_string(i) + ".aif")).string();
        const std::string command = "sox -r 44100 -c 1 -n -b 16 '" + path + "' synth "
            + std::to_string(seconds) + " sine " + std::to_string(220 + 110 * i) + " vol 0.5";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("sox failed");
        made.push_back(path);
    }
    madeSeconds = seconds;
    return made;
}

// Seconds of one `sox -D -M` over the inputs.
double soxSeconds(const std::vector<std::string>& files)
{
    std::string command = "sox -D -M";
    for (const auto& p : files)
        command += " '" + p + "'";
    command += " '" + (folder() / "sox.aif").string() + "'";
    return lwtest::bestCommandSeconds(command, 1);
}

void InterleaveEightMonoFiles(benchmark::State& state)
{
    try {
        const auto& files = inputs(int(state.range(0)));
        std::vector<const char*> paths;
        for (const auto& p : files)
            paths.push_back(p.c_str());
        const std::string output = (folder() / "out.aif").string();
        // Through a pointer the compiler cannot see through, as the program calls the library.
        void (*volatile interleave)(std::int32_t, const char* const*, const char*) = &Interleave;
        std::vector<double> soxTimes, ours, ratios;
        for (auto _ : state) {
            // sox runs beside each of our runs, so that both of a pair see the same load.
            const double sox = soxSeconds(files);
            const auto start = std::chrono::steady_clock::now();
            interleave(static_cast<std::int32_t>(paths.size()), paths.data(), output.c_str());
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            soxTimes.push_back(sox);
            ours.push_back(seconds);
            ratios.push_back(seconds / sox);
        }
        state.counters["sox_seconds"] = lwtest::percentile(soxTimes, 0.5);
        state.counters["our_seconds"] = lwtest::percentile(ours, 0.5);
        state.counters["ratio_to_sox"] = lwtest::percentile(ratios, 0.5);
        state.counters["ratio_min"] = lwtest::percentile(ratios, 0);
        state.counters["ratio_max"] = lwtest::percentile(ratios, 1);
    } catch (const CAXException& e) {
        state.SkipWithError(e.operation());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(InterleaveEightMonoFiles)
    ->Arg(60)
    ->Arg(600)
    ->ArgName("seconds")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);

} // namespace
