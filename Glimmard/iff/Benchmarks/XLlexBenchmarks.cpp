// The expression tokenizer against the system in the same run: tokenizing a generated 10 MB
// script (the file read, every token scanned to the end) against wc -w over the same file.
// The ratio is throughput, ours over the baseline's: above 1 is faster; target at least 0.25.

#include "XLlex.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace
{

namespace fs = std::filesystem;
using namespace Glimmard;

constexpr std::size_t kScriptBytes = 10 * 1000 * 1000;

const fs::path& folder()
{
    static const lwtest::ScratchDir dir;
    return dir.path();
}

// A script of functions, comments, strings and numbers, repeated with varied names up to 10 MB.
const std::string& script()
{
    static const std::string made = [] {
        const std::string path = (folder() / "script.xl").string();
        std::ofstream out(path, std::ios::binary);
        std::size_t written = 0;
        for (int i = 0; written < kScriptBytes; ++i) {
            const std::string n = std::to_string(i);
            const std::string piece = "/* block " + n + " */\nfloat gain" + n + "(float x, channel c)\n{\n"
                + "\tvector v = x ** 2 + 0x1F * .5e-3;\n\tif (v >= 1.0 && c != \"R\\n\") return v[" + n
                + "] / 3;\n\t# note \\\n\tcontinued\n\treturn x -= 12u; // done\n}\n";
            out << piece;
            written += piece.size();
        }
        if (!out)
            throw std::runtime_error("the script could not be written");
        return path;
    }();
    return made;
}

void TokenizeTenMegabyteScript(benchmark::State& state)
{
    try {
        const std::string& path = script();
        const std::string wc = "wc -w '" + path + "' > /dev/null";
        lwtest::bestCommandSeconds(wc, 1); // warms the cache
        double baseline = 0;
        double best = 0;
        long tokens = 0;
        for (auto _ : state) {
            const double theirs = lwtest::bestCommandSeconds(wc, 1);
            baseline = baseline == 0 ? theirs : std::min(baseline, theirs);
            const auto start = std::chrono::steady_clock::now();
            xlex lexer;
            if (lexer.setFile(path.c_str()) != 0)
                throw std::runtime_error("the script could not be read");
            tokens = 0;
            while (lexer.next() != kXLend)
                ++tokens;
            const double ours
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(ours);
            best = best == 0 ? ours : std::min(best, ours);
        }
        state.counters["tokens"] = double(tokens);
        state.counters["wc_seconds"] = baseline;
        state.counters["throughput_ratio_to_wc"] = baseline / best;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(TokenizeTenMegabyteScript)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace
