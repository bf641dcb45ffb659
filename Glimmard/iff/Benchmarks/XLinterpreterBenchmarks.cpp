// The expression interpreter against the system in the same run: a ten-million-step loop
// for (i = 0; i < 10000000; i = i + 1) s = s + i * 0.5, parsed once and run by the tree walker,
// against mawk running the same loop. The ratio is throughput, ours over mawk's: above 1 is
// faster; target at least 0.5.

#include "XLinterpreter.h"
#include "XLparser.h"

#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

namespace
{

using namespace Glimmard;

constexpr const char* kLoop = "for (i = 0; i < 10000000; i = i + 1) s = s + i * 0.5";

void RunTenMillionStepLoop(benchmark::State& state)
{
    XLscope scope;
    initScope(&scope);
    XLexpressionHolder holder;
    try {
        XlexSetElement(&scope, "s", 0.0f, 0); // names are bound while parsing: s must exist
        if (XlexParse(&holder, kLoop, &scope, 0) != 0 || !holder.tree)
            throw std::runtime_error("the loop does not parse");
        const std::string awk
            = std::string("mawk 'BEGIN { for (i = 0; i < 10000000; i = i + 1) s = s + i * 0.5 }'");
        double baseline = 0;
        double best = 0;
        for (auto _ : state) {
            const double theirs = lwtest::bestCommandSeconds(awk, 1);
            baseline = baseline == 0 ? theirs : std::min(baseline, theirs);
            XlexSetElement(&scope, "s", 0.0f, 0);
            const auto start = std::chrono::steady_clock::now();
            (void)evaluate(holder.tree);
            const double ours
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(ours);
            best = best == 0 ? ours : std::min(best, ours);
        }
        if (XlexGetElement(&scope, "i", 0, nullptr) != 10000000.0f)
            throw std::runtime_error("the loop did not run to its end");
        state.counters["mawk_seconds"] = baseline;
        state.counters["throughput_ratio_to_mawk"] = baseline / best;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    freeNode(holder.tree);
    destroyScope(&scope);
}
BENCHMARK(RunTenMillionStepLoop)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
