// Decoding a 2048 × 1556 10-bit DPX frame to 16-bit RGB, as a whole command, against the outside
// converter decoding the same file to raw 16-bit RGB on one thread, measured in the same run.
// Target: at least twice as fast.

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace
{

namespace fs = std::filesystem;

// The scratch folder is a static made before the frame, so it is removed after it.
const fs::path& folder()
{
    static const lwtest::ScratchDir dir;
    return dir.path();
}

// A big-endian frame, the usual kind, with varied codes.
const std::string& frame()
{
    static const std::string made = [] {
        const std::string path = (folder() / "frame.dpx").string();
        const std::string command
            = "convert -size 2048x1556 -seed 3 plasma:fractal -type TrueColor -depth 10 '" + path
            + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("the outside converter could not make the frame");
        return path;
    }();
    return made;
}

void DecodeTenBitDpxFrame(benchmark::State& state)
{
    try {
        const std::string ours = std::string("'") + LW_DECODE_FRAME + "' '" + frame() + "' '"
            + (folder() / "ours.rgb").string() + "'";
        const std::string theirs = "convert -limit thread 1 '" + frame()
            + "' -depth 16 'rgb:" + (folder() / "theirs.rgb").string() + "'";
        // The converter runs beside each of our runs, so that both see the same load; the best of
        // each counts.
        double baseline = 0;
        double best = 0;
        for (auto _ : state) {
            const double converter = lwtest::bestCommandSeconds(theirs, 1);
            baseline = baseline == 0 ? converter : std::min(baseline, converter);
            const double seconds = lwtest::bestCommandSeconds(ours, 1);
            state.SetIterationTime(seconds);
            best = best == 0 ? seconds : std::min(best, seconds);
        }
        state.counters["converter_seconds"] = baseline;
        state.counters["ratio_to_converter"] = best / baseline;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(DecodeTenBitDpxFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

} // namespace
