// The movie file parser: the format and length of 1,000 small files (half MP3, half movies with a
// sound track), against the outside metadata reader asking the same files for their duration,
// rate and channels in one process, timed in the same run (counter ratio_to_exiftool, target at
// most 2).

#include "BenchmarkFiles.h"
#include "CQTFileParser.h"

#include <algorithm>
#include <vector>

namespace
{

using namespace benchfiles;

// Inputs are made, and the outside command timed, before the benchmark loop, so only the parsing
// passes count towards the reported time.
void BM_ParseThousandFilesAgainstExiftool(benchmark::State& state)
{
    guarded(state, [&] {
        const fs::path files = folder() / "parser-files";
        fs::create_directories(files);
        const fs::path mp3 = folder() / "one.mp3";
        const fs::path movie = folder() / "one.mov";
        // One two-second stereo tone is encoded per format and then duplicated, so encoding runs
        // twice rather than a thousand times.
        lwtest::commandOutput(
            "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=44100:d=2 -ac 2 -c:a libmp3lame -b:a 128k '"
            + mp3.string() + "'");
        lwtest::commandOutput(
            "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=44100:d=2 -ac 2 -c:a pcm_s16le '"
            + movie.string() + "'");
        // Each round adds one MP3 and one movie, so 500 rounds give 1,000 paths with the two
        // formats alternating.
        std::vector<fs::path> paths;
        for (int i = 0; i < 500; ++i) {
            paths.push_back(files / ("sound " + std::to_string(i) + ".mp3"));
            fs::copy_file(mp3, paths.back(), fs::copy_options::overwrite_existing);
            paths.push_back(files / ("movie " + std::to_string(i) + ".mov"));
            fs::copy_file(movie, paths.back(), fs::copy_options::overwrite_existing);
        }
        // Naming the folder rather than the files lets one process read them all, so its start-up
        // cost is paid once per run.
        const double exiftool = lwtest::bestCommandSeconds(
            "exiftool -q -fast2 -n -Duration -SampleRate -AudioChannels '" + files.string() + "' > /dev/null",
            3);
        // Built ahead of the clock, and kept in scoped owners that outlive every pass.
        std::vector<CFScoped<CFURLRef>> urls;
        for (const fs::path& path : paths)
            urls.push_back(createURL(path));
        // Zero marks that no pass has finished; passes of 0.30, 0.25 and 0.28 s leave 0.25.
        double best = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            std::uint64_t frames = 0;
            for (const CFScoped<CFURLRef>& url : urls) {
                // A fresh parser per file, released at the end of each turn, so construction and
                // teardown are timed too.
                const loop::IFileParserRef parser(new loop::CQTFileParser(CURLRef(url.get()), 0, true));
                parser->parse(loop::kParseFormatInfo | loop::kParseLength);
                frames += parser->lengthInFrames();
            }
            // Using the sum keeps the compiler from discarding the length reads.
            benchmark::DoNotOptimize(frames);
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            best = best == 0 ? seconds : std::min(best, seconds);
        }
        state.counters["seconds"] = best;
        state.counters["exiftool_seconds"] = exiftool;
        // Below 1 the parser is faster: 0.2 s against 0.4 s gives 0.5.
        state.counters["ratio_to_exiftool"] = best / exiftool;
    });
}
BENCHMARK(BM_ParseThousandFilesAgainstExiftool)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
