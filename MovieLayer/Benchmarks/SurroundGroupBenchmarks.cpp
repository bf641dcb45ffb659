// Surround groups: six 10-minute mono WAV files built into a group and flattened to one movie,
// against the outside muxer copying the same six files' sound into one movie file, timed in the
// same run (counter ratio_to_ffmpeg, target at most 1.5).

#include "CException.h"
#include "CSurroundGroupMovieInstance.h"
#include "CURL.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <string>

namespace
{

CURLRef urlOf(const std::string& path)
{
    return CURLRef(
        new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
}

void BM_FlattenSixTenMinuteWavesAgainstFfmpeg(benchmark::State& state)
{
    try {
        lwtest::ScratchDir scratch;
        std::map<SInt32, CURLRef> members;
        std::string inputs, maps;
        for (int channel = 1; channel <= 6; ++channel) {
            const std::string path = (scratch / ("channel" + std::to_string(channel) + ".wav")).string();
            lwtest::commandOutput("sox -n -r 48000 -b 16 -c 1 '" + path + "' synth 600 sine "
                + std::to_string(200 + 100 * channel) + " 2>/dev/null");
            members.emplace(channel, urlOf(path));
            inputs += " -i '" + path + "'";
            maps += " -map " + std::to_string(channel - 1) + ":a";
        }
        const std::string copied = (scratch / "ffmpeg.mov").string();
        const double ffmpeg = lwtest::bestCommandSeconds(
            "ffmpeg -nostdin -v error -y" + inputs + maps + " -c copy '" + copied + "'", 3);

        const std::string output = (scratch / "group.mov").string();
        double best = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            {
                rurize::CSurroundGroupMovieInstance group(members);
                group.flattenToFile(urlOf(output), 0);
            }
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            best = best == 0 ? seconds : std::min(best, seconds);
        }
        if (std::filesystem::file_size(output) < std::filesystem::file_size(copied) * 9 / 10)
            throw std::runtime_error("the flattened group lacks samples");
        state.counters["seconds"] = best;
        state.counters["ffmpeg_seconds"] = ffmpeg;
        state.counters["ratio_to_ffmpeg"] = best / ffmpeg;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    } catch (const rurize::CException& e) {
        state.SkipWithError(e.getMessage());
    }
}
BENCHMARK(BM_FlattenSixTenMinuteWavesAgainstFfmpeg)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
