// The stretch ops' four- and eight-frame forms against their per-frame forms, and the stereo copy
// against a memcpy of the same bytes, each pair timed in alternating batches of one run so both
// meet the same machine load. The per-frame forms are called through a pointer the compiler
// cannot see through.

#include "CStretchFeederPrimitive.h"

#include "MemcpyRatio.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

constexpr std::uint32_t kFrames = 5000;

// The first float of storage on a cache line.
float* onCacheLine(std::vector<float>& storage)
{
    const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
    return storage.data() + (64 - address % 64) % 64 / sizeof(float);
}

// The outputs on cache lines, as the engine's channel buffers are; the sources wherever the heap
// puts them, as ops read a decoded loop from any frame.
struct OpRig {
    OpRig()
        : a(2 * kFrames, 0.25f)
        , b(2 * kFrames, -0.5f)
        , left(kFrames + 16)
        , right(kFrames + 16)
    {
    }
    // Back at the start of every buffer, as the performance tools reset the op before each run.
    loop::CStretchFeederPrimitiveFloat& reset()
    {
        op.m_left = onCacheLine(left);
        op.m_right = onCacheLine(right);
        op.setSourceA(a.data());
        op.setSourceB(b.data());
        op.m_frameCount = kFrames;
        op.m_framesDone = 0;
        return op;
    }
    std::vector<float> a, b, left, right;
    loop::CStretchFeederPrimitiveFloat op;
};

using Run = void (*)(loop::CStretchFeederPrimitiveFloat&);

void vectorCopy(loop::CStretchFeederPrimitiveFloat& op)
{
    op.copy(kFrames);
}
void perFrameCopy(loop::CStretchFeederPrimitiveFloat& op)
{
    op.copyFrames(kFrames);
}
void vectorCrossfade(loop::CStretchFeederPrimitiveFloat& op)
{
    op.crossfade(kFrames);
}
void perFrameCrossfade(loop::CStretchFeederPrimitiveFloat& op)
{
    op.crossfadeFrames(kFrames);
}
void vectorCopyMono(loop::CStretchFeederPrimitiveFloat& op)
{
    op.copyMono(kFrames);
}
void perFrameCopyMono(loop::CStretchFeederPrimitiveFloat& op)
{
    op.copyMonoFrames(kFrames);
}
void vectorCrossfadeMono(loop::CStretchFeederPrimitiveFloat& op)
{
    op.crossfadeMono(kFrames);
}
void perFrameCrossfadeMono(loop::CStretchFeederPrimitiveFloat& op)
{
    op.crossfadeMonoFrames(kFrames);
}

double batch(OpRig& rig, Run run)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < mixbench::kCallsPerBatch; ++i) {
        run(rig.reset());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// speedup: per-frame time over vector time (target at least 2 for copy and crossfade).
void vectorAgainstPerFrame(benchmark::State& state, Run vector, Run perFrame)
{
    OpRig rig;
    benchmark::DoNotOptimize(vector);
    benchmark::DoNotOptimize(perFrame);
    double vectorSeconds = 0, perFrameSeconds = 0;
    for (auto _ : state) {
        vectorSeconds += batch(rig, vector);
        perFrameSeconds += batch(rig, perFrame);
    }
    const double runs = double(state.iterations()) * mixbench::kCallsPerBatch;
    state.counters["vector_ns"] = vectorSeconds * 1e9 / runs;
    state.counters["per_frame_ns"] = perFrameSeconds * 1e9 / runs;
    state.counters["speedup"] = vectorSeconds > 0 ? perFrameSeconds / vectorSeconds : 0.0;
}

void BM_CopyAgainstPerFrame(benchmark::State& state)
{
    vectorAgainstPerFrame(state, vectorCopy, perFrameCopy);
}
void BM_CrossfadeAgainstPerFrame(benchmark::State& state)
{
    vectorAgainstPerFrame(state, vectorCrossfade, perFrameCrossfade);
}
void BM_CopyMonoAgainstPerFrame(benchmark::State& state)
{
    vectorAgainstPerFrame(state, vectorCopyMono, perFrameCopyMono);
}
void BM_CrossfadeMonoAgainstPerFrame(benchmark::State& state)
{
    vectorAgainstPerFrame(state, vectorCrossfadeMono, perFrameCrossfadeMono);
}

// ratio_to_memcpy: the stereo copy of 5,000 frames against a memcpy of its 40,000 source bytes
// (target at most 2).
void BM_StereoCopyAgainstMemcpy(benchmark::State& state)
{
    OpRig rig;
    std::vector<float> destination(2 * kFrames);
    mixbench::MemcpyRatio ratio(destination.data(), rig.a.data(), rig.a.size() * sizeof(float));
    Run run = vectorCopy;
    benchmark::DoNotOptimize(run);
    for (auto _ : state) {
        ratio.TimeWork([&] { run(rig.reset()); });
        ratio.TimeCopies();
    }
    ratio.Report(state);
}

BENCHMARK(BM_CopyAgainstPerFrame);
BENCHMARK(BM_CrossfadeAgainstPerFrame);
BENCHMARK(BM_CopyMonoAgainstPerFrame);
BENCHMARK(BM_CrossfadeMonoAgainstPerFrame);
BENCHMARK(BM_StereoCopyAgainstMemcpy);

} // namespace
