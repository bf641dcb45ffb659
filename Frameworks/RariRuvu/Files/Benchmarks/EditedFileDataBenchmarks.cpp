// Edited data: reading a 60-second stereo file through a one-container edited data source against
// reading the original data source through the same kind of context (a converting one, which the
// original's segment reads through), each in blocks of 4096 frames, apart and in alternating passes
// of one benchmark ("ratio_to_original"); and writing a rendered 60-second map as a movie against
// `ffmpeg -i src -c:a pcm_f32be out.mov` of the same source, measured in the same run
// ("ratio_to_ffmpeg").

#include "../Tests/SilenceSegment.h"
#include "CEditedFileData.h"
#include "CFileSegment.h"
#include "CURL.h"
#include "IFile.h"

#include "BenchmarkFiles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using benchfiles::folder;
using namespace loop;

// Counted in frames, not samples or bytes: a block of stereo floats is 4096 * 2 * 4 = 32768 bytes.
constexpr std::int64_t kBlock = 4096;

// 60 seconds of 44.1 kHz stereo 16-bit noise.
const fs::path& minuteFile()
{
    // The static is set on the first call, so the benchmarks in this file share one generated
    // source and pay for it once. The -R switch makes sox use the same noise in every run.
    static const fs::path path = [] {
        const fs::path made = folder() / "minute.wav";
        lwtest::commandOutput(
            "sox -R -n -r 44100 -c 2 -b 16 '" + made.string() + "' synth 60 whitenoise vol 0.5");
        return made;
    }();
    return path;
}

IFileDataRef dataOf(const fs::path& path)
{
    const auto url = benchfiles::createURL(path);
    return IFile::create(CURLRef(url.get()), false, false)->fileData();
}

// Walks the frames from 0 in blocks, once per iteration, with the read supplied by the caller, so
// that both sources go through the same loop. The last block is cut to what is left: 2,646,000
// frames make 645 blocks of 4096 and one of 4,080.
template <class Read> void readWhole(benchmark::State& state, std::int64_t frames, Read read)
{
    std::vector<float> buffer(std::size_t(kBlock) * 2);
    for (auto _ : state) {
        for (std::int64_t at = 0; at < frames; at += kBlock)
            if (read(at, std::min(kBlock, frames - at), buffer.data()) <= 0) {
                // SkipWithError does not leave a range-for loop by itself, so the return has to
                // follow it.
                state.SkipWithError("read failed");
                return;
            }
        benchmark::DoNotOptimize(buffer.data());
    }
    // One item is one frame, so the reported rate is in frames per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

void ReadOriginalThroughAConvertingContext(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const IFileDataRef original = dataOf(minuteFile());
        const IFileContextRef context = original->createContext(IFileData::kConvertingContext);
        readWhole(state, original->lengthInFrames(), [&](std::int64_t at, std::int64_t n, float* into) {
            return context->readFrames(at, n, into, true);
        });
    });
}
BENCHMARK(ReadOriginalThroughAConvertingContext)->Unit(benchmark::kMillisecond);

void ReadThroughOneContainerEditedData(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        // Built before the loop starts, so the iterations measure reading alone and not the
        // opening of the file.
        const CEditedFileDataRef edited(new CEditedFileData(dataOf(minuteFile())));
        readWhole(state, edited->lengthInFrames(), [&](std::int64_t at, std::int64_t n, float* into) {
            return edited->readFrames(at, n, into, true);
        });
    });
}
BENCHMARK(ReadThroughOneContainerEditedData)->Unit(benchmark::kMillisecond);

// The two reads above in alternating whole passes, so that a burst of load on the shared machine
// falls on both alike; each counts its quickest pass (counter ratio_to_original, target at most
// 1.1).
void ReadEditedAgainstOriginal(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const IFileDataRef original = dataOf(minuteFile());
        const IFileContextRef context = original->createContext(IFileData::kConvertingContext);
        const CEditedFileDataRef edited(new CEditedFileData(dataOf(minuteFile())));
        const std::int64_t frames = original->lengthInFrames();
        std::vector<float> buffer(std::size_t(kBlock) * 2);
        // Reads the whole length once and returns the seconds it took, or -1 if a read gave
        // nothing or failed. The steady clock never runs backwards, so a negative value cannot be
        // a real time.
        const auto pass = [&](auto read) {
            const auto start = std::chrono::steady_clock::now();
            for (std::int64_t at = 0; at < frames; at += kBlock)
                if (read(at, std::min(kBlock, frames - at), buffer.data()) <= 0)
                    return -1.0;
            benchmark::DoNotOptimize(buffer.data());
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        double throughEdited = 0, throughOriginal = 0;
        for (auto _ : state) {
            const double o = pass([&](std::int64_t at, std::int64_t n, float* into) {
                return context->readFrames(at, n, into, true);
            });
            const double e = pass([&](std::int64_t at, std::int64_t n, float* into) {
                return edited->readFrames(at, n, into, true);
            });
            // Checked before the times are used; a -1 would otherwise win both minima and spoil
            // the ratio.
            if (o < 0 || e < 0) {
                state.SkipWithError("read failed");
                return;
            }
            // Only the edited pass counts as the iteration's time; the original's shows up in the
            // counters alone.
            state.SetIterationTime(e);
            throughEdited = throughEdited == 0 ? e : std::min(throughEdited, e);
            throughOriginal = throughOriginal == 0 ? o : std::min(throughOriginal, o);
        }
        state.counters["edited_seconds"] = throughEdited;
        state.counters["original_seconds"] = throughOriginal;
        // Edited over original, so lower is better: 0.021 s against 0.020 s gives 1.05, which is
        // 5% slower.
        state.counters["ratio_to_original"] = throughEdited / throughOriginal;
    });
}
BENCHMARK(ReadEditedAgainstOriginal)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

void WriteARenderedMinute(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const fs::path source = minuteFile();
        const fs::path output = folder() / "rendered.mov";
        const fs::path reference = folder() / "reference.mov";
        // The reference time is taken once, before the loop. The -y switch lets ffmpeg overwrite
        // an existing output instead of asking, which would stall a repeated run.
        const double ffmpeg = lwtest::bestCommandSeconds(
            "ffmpeg -v error -y -i '" + source.string() + "' -c:a pcm_f32be '" + reference.string() + "'", 3);
        const CEditedFileDataRef edited(new CEditedFileData(dataOf(source)));
        // Segments reach the data they belong to through this shared link, so its parent is filled
        // in before the silence segment is made with it.
        const auto link = std::make_shared<SegmentParentLink>();
        link->parent = edited.get();
        SegmentMap map;
        edited->copySegmentMap(&map);
        const CFileSegmentRef silence(new looptest::SilenceSegment(link, "Silence"));
        // Swaps the file's contents in the local map for silence, from frame 0 to the end frame of
        // the last container, so the length stays that of the source. The map must not be empty
        // here, since back() is used.
        CEditedFileData::replaceSegments(
            map, CSegmentContainerRef(new CSegmentContainer(silence, map.back()->endFrame(), 1)), 0);
        // The replacement was made in the local map; edited takes it up only with this call, which
        // therefore has to come before the writing.
        edited->setSegmentMap(&map);
        const auto url = benchfiles::createURL(output);
        double total = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            const std::int32_t status
                = edited->writeReferenceMovie(url.get(), rurize::CStringRef(), nullptr, nullptr);
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            total += seconds;
            if (status != 0) {
                state.SkipWithError("writing failed");
                // Leaves the loop with break and not return, so that the link below is still
                // cleared.
                break;
            }
        }
        // The silence segment shares this link and can be held by the map given to edited.
        // Clearing the pointer before edited is released keeps the link from naming an object that
        // is gone.
        link->parent = nullptr;
        if (ffmpeg > 0 && state.iterations() > 0)
            state.counters["ratio_to_ffmpeg"] = total / double(state.iterations()) / ffmpeg;
    });
}
BENCHMARK(WriteARenderedMinute)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
