// Surround groups: six 10-minute mono WAV files built into a group and flattened to one movie,
// against the outside muxer copying the same six files' sound into one movie file, timed in the
// same run (counter ratio_to_ffmpeg, target at most 1.5).

#include "CSurroundGroupMovieInstance.h"
#include "CURL.h"
#include "MovieBenchmarkTiming.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace
{

CURLRef urlOf(const std::string& path)
{
    return CURLRef(
        new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
}

void BM_FlattenSixTenMinuteWavesAgainstFfmpeg(benchmark::State& state)
{
    lwtest::ScratchDir scratch;
    moviebench::raceAgainstFfmpeg(state, [&] {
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
        return std::pair { ffmpeg,
            [members, output, copied] {
                {
                    rurize::CSurroundGroupMovieInstance group(members);
                    group.flattenToFile(urlOf(output), 0);
                }
                if (std::filesystem::file_size(output) < std::filesystem::file_size(copied) * 9 / 10)
                    throw std::runtime_error("the flattened group lacks samples");
            } };
    });
}
BENCHMARK(BM_FlattenSixTenMinuteWavesAgainstFfmpeg)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
