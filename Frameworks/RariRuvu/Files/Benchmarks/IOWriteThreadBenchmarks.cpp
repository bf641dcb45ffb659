// The recording write thread, measured in the same run against its baselines:
// - 1 GiB posted in 4 KB blocks through a ring of 1536 blocks to an AIFF file, the thread
//   stepping back to back, against `dd bs=512k` writing 1 GiB: until flush has handed every byte
//   to the file, against plain dd ("throughput_ratio_to_dd", medians of the pairs; target at least
//   0.8); and until the file is closed, which the save helper makes durable, against dd with
//   conv=fdatasync ("durable_throughput_ratio_to_dd"). A full ring makes the producer yield and
//   try again; the post answers a full ring rather than throwing, as the recorder's does.
// - postBuffer of a 4 KB block against a memcpy of it into a ring of as many blocks
//   ("ratio_to_memcpy", medians of batches; target at most 2).

#include "BenchmarkFiles.h"
#include "BenchmarkSupport.h"
#include "CCoreAudioFileWriter.h"
#include "CIOWriteThread.h"

#include "MixerAPI.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;

constexpr int kBlockBytes = 4096;
constexpr int kRingBlocks = 1536;

CURLRef urlOf(const fs::path& path)
{
    return CURLRef(new CURL(
        rurize::CStringRef::fromCString(path.c_str(), kCFStringEncodingUTF8), CURL::kPOSIXPathStyle, false));
}

AudioStreamBasicDescription stereo16()
{
    AudioStreamBasicDescription format {};
    QZStreamFormatBuildDescription(2, 44100, kQZSamplesAreSignedInteger, true, true, 16, &format);
    return format;
}

struct Seconds {
    double flushed; // every byte written through the writer
    double closed; // the file closed, its data on disk
};

Seconds postOneGiB(const fs::path& path)
{
    loop::CCoreAudioFileWriterRef writer(
        new loop::CCoreAudioFileWriter(urlOf(path), kAudioFileAIFFType, stereo16(), true));
    loop::CIOWriteThreadRef thread(new loop::CIOWriteThread(writer, kRingBlocks, kBlockBytes, false));
    std::vector<std::uint8_t> block(kBlockBytes, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    thread->startWithPriorityOffset(0, 0);
    for (std::int64_t posted = 0; posted < (std::int64_t(1) << 30); posted += kBlockBytes) {
        block[0] = std::uint8_t(posted >> 12);
        // As the recorder posts: a full ring is answered, not thrown.
        while (!thread->tryPostBuffer(block.data(), kBlockBytes))
            std::this_thread::yield();
    }
    thread->stop(true, 100);
    thread->rethrowFailure();
    thread->flush();
    const auto flushed = std::chrono::steady_clock::now();
    thread.reset();
    writer.reset(); // closes the file
    const auto closed = std::chrono::steady_clock::now();
    return { std::chrono::duration<double>(flushed - start).count(),
        std::chrono::duration<double>(closed - start).count() };
}

void PostOneGiBIn4KBlocksAgainstDd(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const fs::path ours = benchfiles::folder() / "posted.aiff";
        const fs::path theirs = benchfiles::folder() / "dd.raw";
        const std::string ddCommand
            = "dd if=/dev/zero of='" + theirs.string() + "' bs=512k count=2048 status=none";
        std::vector<double> ratios, durableRatios, flushes, closes, dds, durableDds;
        for (auto _ : state) {
            const double dd = lwtest::bestCommandSeconds(ddCommand);
            fs::remove(theirs);
            const double durableDd = lwtest::bestCommandSeconds(ddCommand + " conv=fdatasync");
            fs::remove(theirs);
            const Seconds seconds = postOneGiB(ours);
            fs::remove(ours);
            state.SetIterationTime(seconds.flushed);
            ratios.push_back(dd / seconds.flushed);
            flushes.push_back(seconds.flushed);
            closes.push_back(seconds.closed);
            dds.push_back(dd);
            durableDds.push_back(durableDd);
            durableRatios.push_back(durableDd / seconds.closed);
        }
        // Medians of the iterations' ratios, each with its range.
        if (!ratios.empty()) {
            state.counters["throughput_ratio_to_dd"] = lwtest::percentile(ratios, 0.5);
            state.counters["ratio_min"] = lwtest::percentile(ratios, 0);
            state.counters["ratio_max"] = lwtest::percentile(ratios, 1);
            state.counters["durable_throughput_ratio_to_dd"] = lwtest::percentile(durableRatios, 0.5);
            state.counters["durable_ratio_min"] = lwtest::percentile(durableRatios, 0);
            state.counters["durable_ratio_max"] = lwtest::percentile(durableRatios, 1);
            // Where the time goes: to the last write, to the durable close, and dd's two.
            state.counters["flushed_seconds"] = lwtest::percentile(flushes, 0.5);
            state.counters["closed_seconds"] = lwtest::percentile(closes, 0.5);
            state.counters["dd_seconds"] = lwtest::percentile(dds, 0.5);
            state.counters["durable_dd_seconds"] = lwtest::percentile(durableDds, 0.5);
        }
        state.SetBytesProcessed(int64_t(state.iterations()) << 30);
    });
}
BENCHMARK(PostOneGiBIn4KBlocksAgainstDd)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// A thread that is never started: posting fills its ring, which the benchmark empties between batches.
class IdleWriteThread : public loop::CIOWriteThread
{
public:
    using CIOWriteThread::CIOWriteThread;
    void empty()
    {
        setProcessingBuffers(false);
        resetBuffers();
        setProcessingBuffers(true);
    }
};

void PostBuffer4KBAgainstMemcpy(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const fs::path path = benchfiles::folder() / "idle.aiff";
        loop::CCoreAudioFileWriterRef writer(
            new loop::CCoreAudioFileWriter(urlOf(path), kAudioFileAIFFType, stereo16(), true));
        rurize::CSharedObjectRef<IdleWriteThread> thread(
            new IdleWriteThread(writer, kRingBlocks, kBlockBytes, false));
        const std::vector<std::uint8_t> block(kBlockBytes, 0x33);
        std::vector<std::uint8_t> ring(std::size_t(kRingBlocks) * kBlockBytes, 0);
        std::vector<double> posts, copies;
        for (auto _ : state) {
            thread->empty();
            const double post = lwtest::secondsPerCall(
                kRingBlocks, block.data(), [&] { thread->postBuffer(block.data(), kBlockBytes); });
            int slot = 0;
            const double copy = lwtest::secondsPerCall(kRingBlocks, ring.data(), [&] {
                lwtest::opaqueMemcpy(
                    ring.data() + std::size_t(slot++) * kBlockBytes, block.data(), kBlockBytes);
            });
            state.SetIterationTime(post * kRingBlocks);
            posts.push_back(post);
            copies.push_back(copy);
        }
        state.counters["post_ns"] = lwtest::percentile(posts, 0.5) * 1e9;
        state.counters["memcpy_ns"] = lwtest::percentile(copies, 0.5) * 1e9;
        state.counters["ratio_to_memcpy"] = lwtest::percentile(posts, 0.5) / lwtest::percentile(copies, 0.5);
        thread.reset();
        writer->abandon();
    });
}
BENCHMARK(PostBuffer4KBAgainstMemcpy)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);

} // namespace
