// Resizing a 2048 × 1556 8-bit RGBA picture to 1920 × 1080 with the Mitchell kernel, as a whole
// command, against the outside converter doing the same on one thread from the same raw pixels,
// measured in the same run. Target: at least as fast.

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

// The scratch folder is a static made before the picture, so it is removed after it.
const fs::path& folder()
{
    static const lwtest::ScratchDir dir;
    return dir.path();
}

const std::string& picture()
{
    static const std::string made = [] {
        const std::string path = (folder() / "picture.rgba").string();
        const std::string command
            = "convert -size 2048x1556 -seed 3 plasma:fractal -depth 8 'rgba:" + path + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("the outside converter could not make the picture");
        return path;
    }();
    return made;
}

void ResizeMitchell2kToHD(benchmark::State& state)
{
    try {
        const std::string ours = std::string("'") + LW_RESIZE_FRAME + "' '" + picture() + "' 2048 1556 '"
            + (folder() / "ours.rgba").string() + "' 1920 1080 mitchell";
        const std::string theirs = "convert -limit thread 1 -size 2048x1556 -depth 8 'rgba:" + picture()
            + "' -filter Mitchell -resize 1920x1080! -depth 8 'rgba:" + (folder() / "theirs.rgba").string()
            + "'";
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
BENCHMARK(ResizeMitchell2kToHD)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace
