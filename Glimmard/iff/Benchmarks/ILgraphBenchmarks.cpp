// 100,000 lines of 2048 RGBA 8-bit pixels pulled by a render through a chain of 10 pass-through
// nodes and a tee with 3 consumers, against copying the same bytes with memcpy in the same run:
// each line once into each of the three consumers' line buffers, as the chain must at least do.
// The figure is the render's time over the copy's; target: at most 3.

#include "ILgraph.h"

#include <BenchmarkSupport.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace
{

using namespace Glimmard;

constexpr int kWidth = 2048;
constexpr int kLines = 100000;
constexpr std::size_t kLineBytes = std::size_t(kWidth) * 4;

// Copies a prepared line for every line asked.
class PatternSource : public ILfx
{
public:
    PatternSource()
        : m_line(kLineBytes)
    {
        generator = 1;
        for (std::size_t i = 0; i < m_line.size(); ++i)
            m_line[i] = std::uint8_t(i * 131 + 7);
    }
    int setup(float) override
    {
        desc.width = kWidth;
        desc.height = kLines;
        desc.channels = 15;
        desc.bytesPerChannel = 1;
        return 0;
    }
    int getLine(const ILlines& lines) override
    {
        lwtest::opaqueMemcpy(lines.colour, m_line.data(), kLineBytes);
        return 0;
    }

private:
    std::vector<std::uint8_t> m_line;
};

class Pass : public ILfx
{
};

class Sink : public ILfx
{
public:
    Sink() { writer = 1; }
};

double copySeconds()
{
    std::vector<std::uint8_t> line(kLineBytes, 1);
    std::vector<std::vector<std::uint8_t>> consumers(3, std::vector<std::uint8_t>(kLineBytes));
    const auto start = std::chrono::steady_clock::now();
    for (int row = 0; row < kLines; ++row) {
        line[0] = std::uint8_t(row);
        for (auto& consumer : consumers)
            lwtest::opaqueMemcpy(consumer.data(), line.data(), kLineBytes);
        benchmark::DoNotOptimize(consumers[2].data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PullLinesThroughTenNodesAndATee(benchmark::State& state)
{
    ILgraph graph;
    graph.addNode(new PatternSource);
    for (int i = 0; i < 10; ++i)
        graph.addNode(new Pass);
    ILfx* last = graph.current;
    for (int i = 0; i < 3; ++i) {
        auto* sink = new Sink;
        graph.addNodeWithInput(sink, nullptr);
        (void)sink->connect(last);
    }
    std::vector<double> ratios;
    float t = 1;
    for (auto _ : state) {
        const double baseline = copySeconds();
        const auto start = std::chrono::steady_clock::now();
        if (graph.render(t++, nullptr) != 0) {
            state.SkipWithError("the render failed");
            return;
        }
        const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(ours);
        ratios.push_back(ours / baseline);
    }
    state.counters["ratio_to_memcpy"] = lwtest::percentile(ratios, 0.5);
    state.counters["ratio_to_memcpy_max"] = lwtest::percentile(ratios, 1.0);
    state.counters["bytes_per_second"] = benchmark::Counter(
        double(kLineBytes) * 3 * kLines * double(ratios.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(PullLinesThroughTenNodesAndATee)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace
