// Reading a 100 MB gzip-compressed file through FLfile with automatic filter selection against
// gzip -dc of the same file to /dev/null in the same run (target: a throughput ratio of at least
// 0.9). The ratio is throughput, ours over the baseline's: above 1 is faster.

#include "FLfile.h"

#include <BenchmarkSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using namespace Glimmard;

constexpr std::int64_t kPlainBytes = 100 * 1000 * 1000;
constexpr std::int64_t kReadPiece = 64 << 10;

const fs::path& folder()
{
    static const lwtest::ScratchDir dir;
    return dir.path();
}

// 100 MB of text-like lines, compressed once with gzip.
const std::string& packedFile()
{
    static const std::string made = [] {
        const fs::path plain = folder() / "plain";
        {
            std::ofstream out(plain, std::ios::binary);
            unsigned state = 1;
            std::string line;
            std::int64_t written = 0;
            while (written < kPlainBytes) {
                state = state * 1103515245u + 12345u;
                line = "frame " + std::to_string(state % 1000003) + " tile " + std::to_string(state >> 20)
                    + "\n";
                const std::int64_t n
                    = std::min<std::int64_t>(std::int64_t(line.size()), kPlainBytes - written);
                out.write(line.data(), n);
                written += n;
            }
        }
        lwtest::commandOutput("gzip -f '" + plain.string() + "'");
        return (folder() / "plain.gz").string();
    }();
    return made;
}

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ReadGzipFileWithDetection(benchmark::State& state)
{
    try {
        const std::string& path = packedFile();
        const std::string baselineCommand = "gzip -dc '" + path + "' > /dev/null";
        lwtest::bestCommandSeconds(baselineCommand, 1); // warms the cache
        std::vector<char> piece(kReadPiece);
        std::vector<double> ratios;
        for (auto _ : state) {
            const double theirs = lwtest::bestCommandSeconds(baselineCommand, 1);
            const auto start = std::chrono::steady_clock::now();
            FLfile file;
            if (file.open(path.c_str(), "r") != 0)
                throw std::runtime_error("open failed");
            std::int64_t total = 0;
            std::int64_t got;
            while ((got = file.read(piece.data(), kReadPiece)) > 0)
                total += got;
            file.close();
            const double ours = seconds(start);
            if (total != kPlainBytes)
                throw std::runtime_error("short read");
            state.SetIterationTime(ours);
            ratios.push_back(theirs / ours);
        }
        // The median of the pairs' ratios, and their range.
        state.counters["throughput_ratio_to_gzip"] = lwtest::percentile(ratios, 0.5);
        state.counters["ratio_min"] = lwtest::percentile(ratios, 0);
        state.counters["ratio_max"] = lwtest::percentile(ratios, 1);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(ReadGzipFileWithDetection)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

} // namespace
