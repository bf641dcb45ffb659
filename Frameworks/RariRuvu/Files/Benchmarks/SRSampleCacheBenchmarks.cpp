// The sample-rate-converting cache's fill rate against sox, measured in the same run: a stereo
// 16-bit 44.1 kHz file of 60 s converted to 48 kHz, by the cache (blocking reads that fill every
// block, at its own minimum quality) and by `sox f -t f32 /dev/null rate -q 48000`. Runs take
// turns; "throughput_ratio_to_sox" compares the best of each (target: at least 0.5).

#include "BenchmarkFiles.h"
#include "CFileData.h"
#include "CSRSampleCache.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace
{

namespace fs = std::filesystem;

double soxSeconds(const fs::path& path)
{
    const std::string command = "sox '" + path.string() + "' -t f32 /dev/null rate -q 48000";
    return lwtest::bestCommandSeconds(command);
}

void FillOf60SecondsStereo44100To48000AgainstSox(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const fs::path path = benchfiles::folder() / "sweep.wav";
        if (std::system(("sox -n -r 44100 -c 2 -b 16 '" + path.string() + "' synth 60 sine 100-10000 vol 0.5")
                            .c_str())
            != 0)
            throw std::runtime_error("sox could not make the file");
        const CFScoped<CFURLRef> cfURL = benchfiles::createURL(path);
        const loop::IFileDataRef data(new loop::CFileData(CURLRef(cfURL.get())));
        const std::int64_t total = 60 * 48000;
        std::vector<float> buffer(2 * 48000);
        double bestSox = 0;
        double bestCache = 0;
        for (auto _ : state) {
            const double sox = soxSeconds(path);
            loop::CSRSampleCache cache(loop::CSRSampleCache::Configuration { 786432, 400 });
            const auto start = std::chrono::steady_clock::now();
            for (std::int64_t frame = 0; frame < total; frame += 48000)
                if (cache.read(data.get(), frame, 48000, buffer.data(), 0) != 48000)
                    throw std::runtime_error("short read");
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            cache.forgetFile(data.get());
            state.SetIterationTime(seconds);
            bestSox = bestSox == 0 ? sox : std::min(bestSox, sox);
            bestCache = bestCache == 0 ? seconds : std::min(bestCache, seconds);
        }
        if (bestCache > 0)
            state.counters["throughput_ratio_to_sox"] = bestSox / bestCache;
        fs::remove(path);
    });
}
BENCHMARK(FillOf60SecondsStereo44100To48000AgainstSox)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

} // namespace
