// The image library's I/O layer against the system doing the same work in the same run:
// reading a 1 GiB file through FLfile in 64 KiB reads against cat of the same file to /dev/null
// (target: a throughput ratio of at least 0.8), and 1 GiB through an mpipe of 128 KiB between two
// threads against dd piping to dd in 128 KiB blocks over a system pipe (target: at least 0.5).
// Ratios are throughput, ours over the baseline's: above 1 is faster.

#include "FLfile.h"
#include "FLmpipe.h"
#include "FLprocess.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using namespace Glimmard;

// Both benchmarks run the baseline as a shell command and then the library's own transfer in every
// iteration, keeping the shortest time of each side. Only the library's part is reported as the
// iteration's time. A wrong byte count throws, and the catch turns it into a skipped benchmark.
// The file benchmark reads a scratch file built on first use, while the pipe benchmark gives the
// writing end to a worker thread and drains the other end itself.
constexpr std::int64_t kGiB = std::int64_t(1) << 30;
constexpr std::int64_t kReadPiece = 64 << 10;
// Also the size of each write and read on the mpipe, so a single write can fill it.
constexpr std::size_t kPipeCapacity = 128 << 10;

const fs::path& folder()
{
    static const lwtest::ScratchDir dir;
    return dir.path();
}

// 1 GiB of varied bytes, written once; the first read of either side brings it into the cache.
const std::string& bigFile()
{
    // Built in a static's initialiser, so the cost falls once, before the timed loop. If the
    // lambda throws, the static stays unset and a later call tries again.
    static const std::string made = [] {
        const std::string path = (folder() / "big").string();
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<char> piece(1 << 20);
        // 131 is odd, so the bytes run through all 256 values before repeating: 7, 138, 13 (269 -
        // 256) and so on.
        for (std::size_t i = 0; i < piece.size(); ++i)
            piece[i] = char(i * 131 + 7);
        std::int64_t written = 0;
        while (descriptor >= 0 && written < kGiB)
            written += std::max<ssize_t>(FLwriteFully(descriptor, piece.data(), ssize_t(piece.size())), 1);
        if (descriptor < 0 || ::close(descriptor) != 0 || written != kGiB)
            throw std::runtime_error("the 1 GiB file could not be written");
        return path;
    }();
    return made;
}

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ReadOneGibibyteThroughFLfile(benchmark::State& state)
{
    try {
        const std::string& path = bigFile();
        const std::string cat = "cat '" + path + "' > /dev/null";
        lwtest::bestCommandSeconds(cat, 1); // warms the cache
        std::vector<char> piece(kReadPiece);
        double baseline = 0;
        double best = 0;
        for (auto _ : state) {
            const double theirs = lwtest::bestCommandSeconds(cat, 1);
            // Zero stands for "no time yet"; without that case the minimum would stay at 0.
            baseline = baseline == 0 ? theirs : std::min(baseline, theirs);
            const auto start = std::chrono::steady_clock::now();
            // Opened inside the timed span, because cat's time includes opening the file too.
            FLfile file(path.c_str(), "r", FLfile::NameKind::PlainPath);
            std::int64_t total = 0;
            std::int64_t got;
            // An error ends the loop just as the end of the file does; the total checked below
            // tells them apart.
            while ((got = file.read(piece.data(), kReadPiece)) > 0)
                total += got;
            file.close();
            const double ours = seconds(start);
            if (total != kGiB)
                throw std::runtime_error("short read");
            state.SetIterationTime(ours);
            best = best == 0 ? ours : std::min(best, ours);
        }
        state.counters["cat_seconds"] = baseline;
        // Both sides move the same bytes, so throughput is the inverse of time: 0.20 s for cat
        // against 0.25 s here gives 0.8.
        state.counters["throughput_ratio_to_cat"] = baseline / best;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(ReadOneGibibyteThroughFLfile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

struct Producer {
    FLmpipeEnd* end;
};

// Runs on the worker thread and owns the writing end. It stops at the first short write.
void produce(void* opaque)
{
    auto* producer = static_cast<Producer*>(opaque);
    std::vector<char> piece(kPipeCapacity, 'x');
    for (std::int64_t sent = 0; sent < kGiB; sent += std::int64_t(piece.size()))
        if (FLmpipeWrite(producer->end, piece.data(), piece.size()) != std::int64_t(piece.size()))
            break;
    // Closed on both ways out of the loop, since the reader keeps reading until it is told there
    // is no more.
    FLmpipeClose(producer->end);
}

void OneGibibyteThroughAnMpipe(benchmark::State& state)
{
    try {
        // 8192 blocks of 128 KiB make exactly 1 GiB, the amount the worker sends.
        const std::string dd = "dd if=/dev/zero bs=128k count=8192 status=none | dd of=/dev/null "
                               "bs=128k status=none";
        std::vector<char> piece(kPipeCapacity);
        double baseline = 0;
        double best = 0;
        for (auto _ : state) {
            const double theirs = lwtest::bestCommandSeconds(dd, 1);
            baseline = baseline == 0 ? theirs : std::min(baseline, theirs);
            const auto start = std::chrono::steady_clock::now();
            FLmpipeEnd* reader = nullptr;
            // The worker uses this through a raw pointer to the iteration's stack, so the
            // iteration must not end before FLwait returns.
            Producer producer {};
            if (FLmakeMpipe(&reader, &producer.end, kPipeCapacity) != 0)
                throw std::runtime_error("no mpipe");
            const FLid worker = system::sproc(produce, &producer, true);
            if (worker == kFLinvalidId)
                throw std::runtime_error("no worker thread");
            std::int64_t total = 0;
            std::int64_t got;
            while ((got = FLmpipeRead(reader, piece.data(), piece.size())) > 0)
                total += got;
            // Closed before the wait: after a failed read the worker may still be writing, and
            // could stay blocked on a full pipe.
            FLmpipeClose(reader);
            FLwait(worker, nullptr);
            const double ours = seconds(start);
            // Checked after the wait, as throwing destroys the producer the worker was using.
            if (total != kGiB)
                throw std::runtime_error("short transfer");
            state.SetIterationTime(ours);
            best = best == 0 ? ours : std::min(best, ours);
        }
        state.counters["dd_seconds"] = baseline;
        state.counters["throughput_ratio_to_dd"] = baseline / best;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(OneGibibyteThroughAnMpipe)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace
