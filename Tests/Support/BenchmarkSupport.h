#pragma once
// What the benchmarks that time a batch of calls against a copy of the same bytes share.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <vector>

namespace lwtest
{

// memcpy through a pointer the optimiser cannot see through, so that a baseline copy is neither
// inlined nor left out.
inline void* (*volatile opaqueMemcpy)(void*, const void*, std::size_t) = std::memcpy;

// The value at fraction (0 to 1) of the sorted values; values must not be empty.
inline double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size())))];
}

// The mean seconds of one of batch calls of body, what touched points at kept written after each.
template <class Body> double secondsPerCall(int batch, const void* touched, Body&& body)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i) {
        body();
        benchmark::DoNotOptimize(touched);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / batch;
}

} // namespace lwtest
