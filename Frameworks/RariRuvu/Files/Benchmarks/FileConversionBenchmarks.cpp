// Whole-file processing of ten-minute files against sox in the same run: a 44.1 kHz stereo file
// converted to 48 kHz at the highest quality, and eight mono files interleaved into one 32-bit
// float file.

#include "AudioFileProcessing.h"
#include "CFileData.h"
#include "MixerAPI.h"

#include "BenchmarkFiles.h"

#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

using benchfiles::folder;

constexpr int kMinutes = 10;

CURLRef urlFor(const fs::path& path)
{
    return CURLRef(benchfiles::createURL(path).get());
}

// The commands go through a shell, where the quotes keep a path with spaces in one piece. The path
// itself must not contain a single quote.
std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

const fs::path& stereoFile()
{
    static const fs::path path = [] {
        const fs::path p = folder() / "stereo.wav";
        // Each channel gets a signal of its own: a sweep from 220 to 880 Hz in the first, pink
        // noise in the second.
        lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 " + quoted(p) + " synth "
            + std::to_string(kMinutes * 60) + " sine 220-880 pinknoise gain -6");
        return p;
    }();
    return path;
}

const std::vector<fs::path>& monoFiles()
{
    // Made on the first call and kept for later ones. The tones rise by 100 Hz per file, from 200
    // Hz for i = 0 to 900 Hz for i = 7, so no two files are alike.
    static const std::vector<fs::path> paths = [] {
        std::vector<fs::path> made;
        for (int i = 0; i < 8; ++i) {
            const fs::path p = folder() / ("mono" + std::to_string(i) + ".wav");
            lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 " + quoted(p) + " synth "
                + std::to_string(kMinutes * 60) + " sine " + std::to_string(200 + 100 * i) + " gain -6");
            made.push_back(p);
        }
        return made;
    }();
    return paths;
}

// Times body once per iteration and the sox command once per iteration, and reports the ratio.
template <class Body> void againstSox(benchmark::State& state, const std::string& soxCommand, Body body)
{
    double ours = 0, sox = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        ours += seconds;
        // Runs after the iteration's time has been taken, so the sox run never counts as ours.
        sox += lwtest::bestCommandSeconds(soxCommand);
    }
    const double runs = double(state.iterations());
    state.counters["seconds"] = ours / runs;
    state.counters["sox_seconds"] = sox / runs;
    // Both sums cover the same runs, so the run count cancels out. Lower is better: 6 s against 12
    // s gives 0.5, half the time sox needs.
    state.counters["ratio_to_sox"] = sox > 0 ? ours / sox : 0.0;
}

void ConvertTenMinutesOfStereoTo48kHz(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const fs::path input = stereoFile();
        const fs::path ours = folder() / "converted.aif";
        const fs::path theirs = folder() / "sox.aif";
        // Created once, outside the timed body, and reused by each iteration.
        const loop::IFileDataRef data(new loop::CFileData(urlFor(input)));
        AudioStreamBasicDescription format {};
        // At 48000 Hz the 26,460,000 input frames of ten minutes become 28,800,000.
        QZStreamFormatBuildDescription(2, 48000, kQZSamplesAreSignedInteger, true, true, 16, &format);
        againstSox(state, "sox " + quoted(input) + " -r 48000 " + quoted(theirs) + " rate -v", [&] {
            // Dropping the returned reference inside the body puts its release into the measured
            // time.
            loop::convertFileDataToFile(data, urlFor(ours), format, nullptr, 0, kAudioFileAIFFType).reset();
        });
        fs::remove(ours);
        fs::remove(theirs);
    });
}

void InterleaveEightTenMinuteMonoFiles(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        std::vector<CURLRef> urls;
        std::string names;
        // The first call to monoFiles() generates the inputs here, before any timing. Both lists
        // are filled in the same order, so file i becomes the same channel on both sides.
        for (const fs::path& p : monoFiles()) {
            urls.push_back(urlFor(p));
            names += " " + quoted(p);
        }
        const fs::path ours = folder() / "interleaved.aif";
        // The same output: 32-bit float AIFC.
        const fs::path theirs = folder() / "merged.aifc";
        // With -M sox gives each input channels of its own instead of summing them, so eight mono
        // files become eight channels.
        againstSox(state, "sox -M" + names + " -e floating-point -b 32 " + quoted(theirs),
            [&] { loop::interleaveMonoFiles(urls, urlFor(ours)).reset(); });
        fs::remove(ours);
        fs::remove(theirs);
    });
}

} // namespace

// Manual time is needed because the loop also runs sox, which the ordinary timers would add to our
// result.
BENCHMARK(ConvertTenMinutesOfStereoTo48kHz)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(InterleaveEightTenMinuteMonoFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
