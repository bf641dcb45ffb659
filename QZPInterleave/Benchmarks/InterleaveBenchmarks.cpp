// Joining eight 60-second mono 16-bit 44.1 kHz files into one AIFF file, against `sox -D -M` of
// the same files into an AIFF file, measured in the same run. Target: at most 1.5 times sox's time.

#include "CAXException.h"
#include "QZPInterleave.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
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

const std::vector<std::string>& inputs()
{
    static const std::vector<std::string> made = [] {
        std::vector<std::string> out;
        for (int i = 0; i < kFileCount; ++i) {
            const std::string path = (folder() / ("in" + std::to_string(i) + ".aif")).string();
            const std::string command = "sox -r 44100 -c 1 -n -b 16 '" + path + "' synth 60 sine "
                + std::to_string(220 + 110 * i) + " vol 0.5";
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("sox failed");
            out.push_back(path);
        }
        return out;
    }();
    return made;
}

// Seconds of one `sox -D -M` over the inputs.
double soxSeconds()
{
    std::string command = "sox -D -M";
    for (const auto& p : inputs())
        command += " '" + p + "'";
    command += " '" + (folder() / "sox.aif").string() + "'";
    return lwtest::bestCommandSeconds(command, 1);
}

void InterleaveEightMinuteLongFiles(benchmark::State& state)
{
    try {
        std::vector<const char*> paths;
        for (const auto& p : inputs())
            paths.push_back(p.c_str());
        const std::string output = (folder() / "out.aif").string();
        // Through a pointer the compiler cannot see through, as the program calls the library.
        void (*volatile interleave)(std::int32_t, const char* const*, const char*) = &Interleave;
        // sox runs beside each of our runs, so that both see the same load; the best of each counts.
        double baseline = 0;
        double bestSeconds = 0;
        for (auto _ : state) {
            const double sox = soxSeconds();
            baseline = baseline == 0 ? sox : std::min(baseline, sox);
            const auto start = std::chrono::steady_clock::now();
            interleave(static_cast<std::int32_t>(paths.size()), paths.data(), output.c_str());
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            bestSeconds = bestSeconds == 0 ? seconds : std::min(bestSeconds, seconds);
        }
        state.counters["sox_seconds"] = baseline;
        state.counters["ratio_to_sox"] = bestSeconds / baseline;
    } catch (const CAXException& e) {
        state.SkipWithError(e.operation());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(InterleaveEightMinuteLongFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

} // namespace
