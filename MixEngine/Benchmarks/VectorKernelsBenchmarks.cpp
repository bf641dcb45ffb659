// VectorScaleCopy, VectorMix, VectorLinearFade, VectorStereoToStereoPan and VectorGainChainMix at
// 512 and 4096 samples, with each table the processor runs (scalar, SIMD, AVX2, AVX-512), against
// a memcpy of the same bytes in the same run. memcpy is called through a pointer the compiler
// cannot see through, so it is not inlined for the constant size. The pan takes its two channels
// from the two halves of the buffer, so that it moves as many samples as the copy.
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

// The table of the benchmark's second argument, or null (the run skipped) where the processor
// lacks its instructions.
const VectorKernelTable* table(benchmark::State& state)
{
    switch (state.range(1)) {
    case 0:
        return &gScalarVectorKernels;
    case 1:
        return &gSIMDVectorKernels;
    case 2:
        if (ProcessorHasAVX2())
            return &gAVX2VectorKernels;
        break;
    default:
        if (ProcessorHasAVX2() && ProcessorHasAVX512())
            return &gAVX512VectorKernels;
        break;
    }
    state.SkipWithError("the processor does not run this table");
    return nullptr;
}

void BM_VectorScaleCopy(benchmark::State& state)
{
    if (const VectorKernelTable* k = table(state))
        againstMemcpy(state, [k](float* s, float* d, UInt32 n) { k->VectorScaleCopy(s, d, n, 0.7f); });
}

void BM_VectorMix(benchmark::State& state)
{
    if (const VectorKernelTable* k = table(state))
        againstMemcpy(state, [k](float* s, float* d, UInt32 n) { k->VectorMix(s, d, n); });
}

void BM_VectorLinearFade(benchmark::State& state)
{
    // Fading to 1 and back keeps the values bounded however many iterations run.
    if (const VectorKernelTable* k = table(state))
        againstMemcpy(state, [k](float*, float* d, UInt32 n) { k->VectorLinearFade(d, n, 1.0f, 0.999f); });
}

void BM_VectorStereoToStereoPan(benchmark::State& state)
{
    if (const VectorKernelTable* k = table(state))
        againstMemcpy(state, [k](float* s, float* d, UInt32 n) {
            k->VectorStereoToStereoPan(s, s + n / 2, d, d + n / 2, n / 2, 0.8f, 0.6f);
        });
}

void BM_VectorGainChainMix(benchmark::State& state)
{
    // A level and both sides of a pan, mixed into what the destination holds.
    static constexpr float kFactors[kMaxGainChainFactors] = { 0.9f, 0.8f, 0.7f };
    if (const VectorKernelTable* k = table(state))
        againstMemcpy(state, [k](float* s, float* d, UInt32 n) {
            k->VectorGainChainMix(s, kFactors, kMaxGainChainFactors, d, d, n);
        });
}

// Arguments: sample count, then the table: 3 AVX-512, 2 AVX2, 1 SIMD (128-bit), 0 scalar.
#define LW_KERNEL_BENCHMARK(name)                                                                            \
    BENCHMARK(name)                                                                                          \
        ->ArgNames({ "samples", "table" })                                                                   \
        ->ArgsProduct({ { 512, 4096 }, { 3, 2, 1, 0 } })                                                     \
        ->UseManualTime()

LW_KERNEL_BENCHMARK(BM_VectorScaleCopy);
LW_KERNEL_BENCHMARK(BM_VectorMix);
LW_KERNEL_BENCHMARK(BM_VectorLinearFade);
LW_KERNEL_BENCHMARK(BM_VectorStereoToStereoPan);
LW_KERNEL_BENCHMARK(BM_VectorGainChainMix);

} // namespace
