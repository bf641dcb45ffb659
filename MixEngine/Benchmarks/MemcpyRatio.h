#pragma once
// Times batches of a piece of work against batches of a memcpy in the same loop, so that both
// meet the same machine load, and reports per-call times and their ratio. The memcpy is called
// through a pointer the compiler cannot see through, so it stays a real copy. The ratio of the
// fastest batches is reported beside it: on a shared machine other load only ever adds time, so
// it moves far less from run to run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

namespace mixbench
{

constexpr int kCallsPerBatch = 64;

// Seconds for kCallsPerBatch calls of f.
template <class F> double TimeBatch(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallsPerBatch; ++i) {
        f();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class MemcpyRatio
{
public:
    using CopyProc = void* (*)(void*, const void*, std::size_t);

    MemcpyRatio(void* destination, const void* source, std::size_t bytes)
        : mDestination(destination)
        , mSource(source)
        , mBytes(bytes)
    {
        benchmark::DoNotOptimize(mCopy);
    }

    // Runs work kCallsPerBatch times; the seconds it took (also added to the work's total).
    template <class Work> double TimeWork(Work&& work)
    {
        const double seconds = Batch(work);
        mWorkSeconds += seconds;
        mFastestWork = std::min(mFastestWork, seconds);
        return seconds;
    }
    // The same, for a part of the work timed on its own (reported with ReportWithoutPart).
    template <class Part> void TimePart(Part&& part) { mPartSeconds += Batch(part); }
    void TimeCopies()
    {
        const double seconds = Batch([this] { mCopy(mDestination, mSource, mBytes); });
        mCopySeconds += seconds;
        mFastestCopy = std::min(mFastestCopy, seconds);
    }
    // Copies whose source moves from call to call, as the work's reads do: copies(copy) makes one
    // call's copies through copy, a memcpy the compiler cannot see through. Reported in place of
    // TimeCopies' figures.
    template <class Copies> void TimeCopiesBy(Copies&& copies)
    {
        const double seconds = Batch([&] { copies(mCopy); });
        mCopySeconds += seconds;
        mFastestCopy = std::min(mFastestCopy, seconds);
    }
    // Another baseline's copies, timed beside the main one and reported as their own ratio.
    void TimeOtherCopies()
    {
        mOtherCopySeconds += Batch([this] { mCopy(mDestination, mSource, mBytes); });
    }
    void ReportOther(benchmark::State& state, const char* ratioName) const
    {
        state.counters[ratioName] = mOtherCopySeconds > 0 ? mWorkSeconds / mOtherCopySeconds : 0.0;
    }

    // ns_per_call, memcpy_ns_per_call and ratioName (work per unit of workPerCall against one copy).
    void Report(
        benchmark::State& state, const char* ratioName = "ratio_to_memcpy", double workPerCall = 1.0) const
    {
        const double calls = double(state.iterations()) * kCallsPerBatch;
        state.counters["ns_per_call"] = mWorkSeconds * 1e9 / calls;
        state.counters["memcpy_ns_per_call"] = mCopySeconds * 1e9 / calls;
        state.counters[ratioName] = mCopySeconds > 0 ? mWorkSeconds / workPerCall / mCopySeconds : 0.0;
        if (mFastestCopy < kNoBatch && mFastestWork < kNoBatch)
            state.counters["ratio_fastest_batches"] = mFastestWork / workPerCall / mFastestCopy;
    }
    // The work less its timed part, against the copy.
    void ReportWithoutPart(benchmark::State& state, const char* ratioName, double workPerCall = 1.0) const
    {
        state.counters[ratioName]
            = mCopySeconds > 0 ? (mWorkSeconds - mPartSeconds) / workPerCall / mCopySeconds : 0.0;
    }

private:
    template <class F> static double Batch(F&& f) { return TimeBatch(f); }

    CopyProc mCopy = &std::memcpy;
    void* mDestination;
    const void* mSource;
    std::size_t mBytes;
    static constexpr double kNoBatch = 1e30;
    double mFastestWork = kNoBatch, mFastestCopy = kNoBatch; // of TimeWork's and the copies' batches
    double mWorkSeconds = 0, mPartSeconds = 0, mCopySeconds = 0, mOtherCopySeconds = 0;
};

// The same for a baseline that is a piece of work of its own (a plain loop doing what the work
// does, built with the same flags), batch for batch against the work in the same loop. Reports
// ns_per_call, baseline_ns_per_call, the ratio under the given name and the ratio of the fastest
// batches.
class BaselineRatio
{
public:
    template <class Work> void TimeWork(Work&& work) { Add(TimeBatch(work), mWork); }
    template <class Baseline> void TimeBaseline(Baseline&& baseline) { Add(TimeBatch(baseline), mBaseline); }

    void Report(benchmark::State& state, const char* ratioName) const
    {
        const double calls = double(state.iterations()) * kCallsPerBatch;
        state.counters["ns_per_call"] = mWork.seconds * 1e9 / calls;
        state.counters["baseline_ns_per_call"] = mBaseline.seconds * 1e9 / calls;
        state.counters[ratioName] = mBaseline.seconds > 0 ? mWork.seconds / mBaseline.seconds : 0.0;
        if (mBaseline.fastest < kNoBatch && mWork.fastest < kNoBatch)
            state.counters["ratio_fastest_batches"] = mWork.fastest / mBaseline.fastest;
    }

private:
    static constexpr double kNoBatch = 1e30;
    struct Total {
        double seconds = 0, fastest = kNoBatch;
    };
    static void Add(double seconds, Total& total)
    {
        total.seconds += seconds;
        total.fastest = std::min(total.fastest, seconds);
    }
    Total mWork, mBaseline;
};

} // namespace mixbench
