// Code generation of a 10,000-statement script, in instruction words per second, against the
// MIPS disassembler of binutils decoding the same words, measured in the same run. The ratio is
// throughput, ours over the disassembler's; target at least 10.

#include "XLcodegen.h"
#include "XLinterpreter.h"
#include "XLparser.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>

namespace
{

using namespace Glimmard;

// The statement kind cycles with i % 4, so each kind appears 2,500 times. i itself becomes a
// constant in cases 0 and 2: i = 4 gives "x = x + 4 * y;" and i = 6 gives "x = floor(x / 3) +
// abs(y - 6);".
std::string script()
{
    std::string text;
    for (int i = 0; i < 10000; ++i) {
        switch (i % 4) {
        case 0:
            text += "x = x + " + std::to_string(i) + " * y;\n";
            break;
        case 1:
            text += "if (x > y) y = y - 0.5; else y = y + 1;\n";
            break;
        case 2:
            text += "x = floor(x / 3) + abs(y - " + std::to_string(i) + ");\n";
            break;
        default:
            text += "y = (x < 2 && y >= 1) ? sqrt(x) : -y;\n";
        }
    }
    return text;
}

void GenerateTenThousandStatements(benchmark::State& state)
{
    XLscope scope;
    initScope(&scope);
    XLexpressionHolder holder;
    lwtest::ScratchDir dir;
    try {
        // Names are bound while parsing, so x and y must exist in the scope before XlexParse runs.
        XlexSetElement(&scope, "x", 0.0f, 0);
        XlexSetElement(&scope, "y", 0.0f, 0);
        const std::string text = script();
        if (XlexParse(&holder, text.c_str(), &scope, 0) != 0 || !holder.tree)
            throw std::runtime_error("the script does not parse");
        std::uint32_t words = 0;
        {
            // An untimed first generation supplies the word count and the file for objdump. The
            // temporary stream closes at the end of its statement, so the file is complete before
            // any command reads it.
            XLcodeBuffer buffer;
            XlexGenerateCode(holder.tree, &buffer);
            words = buffer.count;
            const std::string path = (dir / "code.bin").string();
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(buffer.words), std::streamsize(words) * 4);
        }
        // -EL decodes the words as little-endian, which fits the host-order dump on a
        // little-endian machine.
        const std::string objdump = "mips-linux-gnu-objdump -D -b binary -m mips:isa32 -EL '"
            + (dir / "code.bin").string() + "' > /dev/null";
        double baseline = 0;
        double best = 0;
        for (auto _ : state) {
            const double theirs = lwtest::bestCommandSeconds(objdump, 1);
            // Zero means no measurement yet; after that the smallest time is kept.
            baseline = baseline == 0 ? theirs : std::min(baseline, theirs);
            const auto start = std::chrono::steady_clock::now();
            // Constructing the buffer counts towards the measured time, destroying it does not.
            XLcodeBuffer buffer;
            XlexGenerateCode(holder.tree, &buffer);
            benchmark::DoNotOptimize(buffer.words);
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            best = best == 0 ? seconds : std::min(best, seconds);
        }
        state.counters["words"] = words;
        state.counters["words_per_second"] = double(words) / best;
        state.counters["objdump_words_per_second"] = double(words) / baseline;
        // Both sides handle the same words, so the throughput ratio is the inverse ratio of times:
        // 50 ms against 2 ms gives 25.
        state.counters["ratio_to_objdump"] = baseline / best;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    // Reached after success and after a caught exception alike, so both paths release the tree and
    // then the scope.
    deleteTree(&holder);
    destroyScope(&scope);
}
BENCHMARK(GenerateTenThousandStatements)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace
