// VectorScaleCopy, VectorMix and VectorLinearFade at 512 and 4096 samples, with the SIMD and the
// scalar table, against a memcpy of the same bytes in the same run. memcpy is called through a
// pointer the compiler cannot see through, so it is not inlined for the constant size.
//
// Each iteration times a batch of kernel calls and a batch of copies, interleaved, so both see
// the same machine state. Counters: ns_per_call, memcpy_ns_per_call and
// throughput_ratio_to_memcpy (memcpy's time over the kernel's: 1.0 means as fast as memcpy).

#include "VectorKernels.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace
{

constexpr int kCallsPerBatch = 256;

using CopyProc = void* (*)(void*, const void*, size_t);

struct Buffers {
    explicit Buffers(size_t count)
        : source(count + 4, 0.5f)
        , destination(count + 4, 0.25f)
    {
    }
    std::vector<float> source, destination;
};

template <class Kernel> void againstMemcpy(benchmark::State& state, Kernel kernel)
{
    const UInt32 count = UInt32(state.range(0));
    Buffers b(count);
    CopyProc copy = &std::memcpy;
    benchmark::DoNotOptimize(copy);
    using Clock = std::chrono::steady_clock;
    double kernelSeconds = 0, memcpySeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kCallsPerBatch; ++i) {
            kernel(b.source.data(), b.destination.data(), count);
            benchmark::ClobberMemory();
        }
        const auto middle = Clock::now();
        for (int i = 0; i < kCallsPerBatch; ++i) {
            copy(b.destination.data(), b.source.data(), count * sizeof(float));
            benchmark::ClobberMemory();
        }
        const auto end = Clock::now();
        const double k = std::chrono::duration<double>(middle - start).count();
        kernelSeconds += k;
        memcpySeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(k);
    }
    const double calls = double(state.iterations()) * kCallsPerBatch;
    state.SetBytesProcessed(int64_t(calls * count * sizeof(float)));
    state.counters["ns_per_call"] = kernelSeconds * 1e9 / calls;
    state.counters["memcpy_ns_per_call"] = memcpySeconds * 1e9 / calls;
    state.counters["throughput_ratio_to_memcpy"] = kernelSeconds > 0 ? memcpySeconds / kernelSeconds : 0;
}

const VectorKernelTable& table(benchmark::State& state)
{
    return state.range(1) ? gSIMDVectorKernels : gScalarVectorKernels;
}

void BM_VectorScaleCopy(benchmark::State& state)
{
    const VectorKernelTable& k = table(state);
    againstMemcpy(state, [&k](float* s, float* d, UInt32 n) { k.VectorScaleCopy(s, d, n, 0.7f); });
}

void BM_VectorMix(benchmark::State& state)
{
    const VectorKernelTable& k = table(state);
    againstMemcpy(state, [&k](float* s, float* d, UInt32 n) { k.VectorMix(s, d, n); });
}

void BM_VectorLinearFade(benchmark::State& state)
{
    const VectorKernelTable& k = table(state);
    // Fading to 1 and back keeps the values bounded however many iterations run.
    againstMemcpy(state, [&k](float*, float* d, UInt32 n) { k.VectorLinearFade(d, n, 1.0f, 0.999f); });
}

// Arguments: sample count, then 1 for the SIMD table and 0 for the scalar one.
#define LW_KERNEL_BENCHMARK(name)                                                                            \
    BENCHMARK(name)                                                                                          \
        ->ArgNames({ "samples", "simd" })                                                                    \
        ->ArgsProduct({ { 512, 4096 }, { 1, 0 } })                                                           \
        ->UseManualTime()

LW_KERNEL_BENCHMARK(BM_VectorScaleCopy);
LW_KERNEL_BENCHMARK(BM_VectorMix);
LW_KERNEL_BENCHMARK(BM_VectorLinearFade);

} // namespace
