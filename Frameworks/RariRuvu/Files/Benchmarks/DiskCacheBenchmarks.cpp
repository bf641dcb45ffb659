// The disk cache against its baselines, measured in the same run:
// - blocking sequential reads of a 1 GiB file against `dd bs=128k` of the same file, both cold
//   (the file's pages dropped with POSIX_FADV_DONTNEED before each run): "throughput_ratio_to_dd",
//   at least 0.8;
// - a render read of 512 stereo float frames from present blocks against a memcpy of the same
//   bytes through an opaque pointer: "ratio_to_memcpy", at most 2.
// Needs 1 GiB of free space under $TMPDIR (else /tmp), removed at exit.

#include "BenchmarkFiles.h"
#include "BenchmarkSupport.h"
#include "CDiskCache.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;

constexpr std::int64_t kFileBytes = std::int64_t(1) << 30;
constexpr std::int32_t kReadBytes = 131072;

const fs::path& largeFile()
{
    static const fs::path path = [] {
        const fs::path made = benchfiles::folder() / "one-gibibyte.raw";
        const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            throw std::runtime_error("cannot create the test file");
        std::vector<char> chunk(1 << 20);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = char(i * 7 + i / 4096);
        for (std::int64_t written = 0; written < kFileBytes; written += std::int64_t(chunk.size()))
            if (::write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size())) {
                ::close(fd);
                throw std::runtime_error("cannot write the test file");
            }
        fdatasync(fd); // clean pages, so that dropping them works
        ::close(fd);
        return made;
    }();
    return path;
}

void dropPages(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("cannot open the test file");
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Seconds of one cold `dd bs=128k` of the file.
double ddSeconds(const fs::path& path)
{
    const std::string command = "dd if='" + path.string() + "' of=/dev/null bs=128k status=none";
    dropPages(path);
    return lwtest::bestCommandSeconds(command);
}

// dd and the cache take turns, each cold, so that both meet the same load on a shared machine;
// the ratio compares the best run of each.
void BlockingSequentialReadOf1GiBAgainstDd(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const fs::path& path = largeFile();
        loop::CDiskCacheRef cache(new loop::CDiskCache(loop::CDiskCache::Configuration {}));
        std::vector<char> buffer(kReadBytes);
        double bestDd = 0;
        double bestCache = 0;
        for (auto _ : state) {
            const double dd = ddSeconds(path);
            dropPages(path);
            const auto start = std::chrono::steady_clock::now();
            const int fd = cache->openFile(path.c_str(), O_RDONLY, 0);
            for (std::int64_t offset = 0; offset < kFileBytes; offset += kReadBytes)
                if (cache->read(fd, buffer.data(), offset, kReadBytes, 0) != kReadBytes)
                    throw std::runtime_error("short read");
            cache->closeFile(fd);
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            bestDd = bestDd == 0 ? dd : std::min(bestDd, dd);
            bestCache = bestCache == 0 ? seconds : std::min(bestCache, seconds);
        }
        state.SetBytesProcessed(std::int64_t(state.iterations()) * kFileBytes);
        if (bestCache > 0)
            state.counters["throughput_ratio_to_dd"] = bestDd / bestCache;
    });
}
BENCHMARK(BlockingSequentialReadOf1GiBAgainstDd)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

void RenderReadOf512StereoFloatFramesAgainstMemcpy(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        constexpr std::int32_t kBytes = 512 * 2 * sizeof(float);
        constexpr int kBatch = 1000;
        const fs::path path = benchfiles::folder() / "small.raw";
        {
            std::vector<char> bytes(4 * 131072, 'x');
            std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        }
        loop::CDiskCacheRef cache(new loop::CDiskCache(loop::CDiskCache::Configuration {}));
        const int fd = cache->openFile(path.c_str(), O_RDONLY, 0);
        std::vector<char> source(kBytes, 'y');
        std::vector<char> destination(kBytes);
        cache->requestPrefetch(fd, 0, 4 * 131072, loop::CDiskCache::kPrefetchNow, 0);
        cache->updateLRU(true);
        cache->preRender();

        const auto timeBatch = [&](auto&& body) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kBatch; ++i) {
                body(i);
                benchmark::DoNotOptimize(destination.data());
                benchmark::ClobberMemory();
            }
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        // Offsets inside present blocks, never crossing into a missing one.
        const auto offsetOf = [](int i) { return std::int64_t(i % 100) * 4096 + 64; };
        // Batches take turns; the best batch of each is compared, which load on a shared machine
        // disturbs least.
        double copySeconds = 0;
        double readSeconds = 0;
        for (auto _ : state) {
            const double copy
                = timeBatch([&](int) { lwtest::opaqueMemcpy(destination.data(), source.data(), kBytes); });
            copySeconds = copySeconds == 0 ? copy : std::min(copySeconds, copy);
            const double seconds = timeBatch([&](int i) {
                if (cache->read(fd, destination.data(), offsetOf(i), kBytes, loop::CDiskCache::kNonBlocking)
                    != kBytes)
                    throw std::runtime_error("render read missed");
            });
            state.SetIterationTime(seconds); // one batch
            readSeconds = readSeconds == 0 ? seconds : std::min(readSeconds, seconds);
        }
        cache->postRender();
        cache->closeFile(fd);
        fs::remove(path);
        if (copySeconds > 0)
            state.counters["ratio_to_memcpy"] = readSeconds / copySeconds;
    });
}
BENCHMARK(RenderReadOf512StereoFloatFramesAgainstMemcpy)->Unit(benchmark::kMicrosecond)->UseManualTime();

} // namespace
