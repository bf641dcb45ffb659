// Writing movies, against copying the same bytes in the same run: flattening a 500 MB movie
// (through the save helper, which flushes its file) against `dd bs=1M conv=fsync` of that movie
// truncating its output in place (target at most 1.5; medians of pairs taken in turn, with the
// range; beside it, the same dd into a new file renamed over the old one),
// and appending 10 minutes of 48 kHz stereo 16-bit sound through the movie writer against `cp`
// of as many bytes. The floor of writing each block as it comes: the same bytes in the caller's
// blocks of 4096 frames, each in a box of its own with one write per block and nothing else done,
// against the same `cp`. The writer's sample store holds blocks back and writes them a megabyte at
// a time, so it may come in under that floor.

#include "CMovieInstance.h"
#include "CQTWriter.h"
#include "CURL.h"

#include "BenchmarkFiles.h"
#include "BenchmarkSupport.h"

#include <CoreServices/MacMemory.h>
#include <QuickTime/MovieEditing.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using benchfiles::folder;

AudioStreamBasicDescription stereo16(bool bigEndian)
{
    AudioStreamBasicDescription f = benchfiles::stereo16BigEndian();
    f.mSampleRate = 48000;
    if (!bigEndian)
        f.mFormatFlags &= ~kAudioFormatFlagIsBigEndian;
    return f;
}

CURLRef urlOf(const fs::path& path)
{
    return CURLRef(
        new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
}

Handle pathHandle(const fs::path& path)
{
    const std::string text = path.string();
    Handle h = NewHandleClear(Size(text.size() + 1));
    std::memcpy(*h, text.data(), text.size());
    return h;
}

// Appends frames to a new movie whose samples go to dataFile, in blocks of 4096 frames.
void appendSound(Movie movie, const fs::path& dataFile, std::int64_t frames)
{
    Handle ref = pathHandle(dataFile);
    SetMovieDefaultDataRef(movie, ref, kDataRefFileType);
    DisposeHandle(ref);
    std::vector<std::int16_t> block(4096 * 2);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = std::int16_t(i * 37);
    const loop::CQTWriterRef writer(new loop::CQTWriter(movie, stereo16(true)));
    for (std::int64_t at = 0; at < frames; at += 4096)
        if (writer->write(at, std::min<std::int64_t>(4096, frames - at), block.data())
            == loop::kFileWriteFailed)
            throw std::runtime_error("write failed");
}

// A 500 MB movie of sound.
const fs::path& largeMovie()
{
    static const fs::path path = [] {
        const fs::path data = folder() / "large.data";
        const fs::path movie = folder() / "large.mov";
        const rurize::CMovieInstanceRef made(new rurize::CMovieInstance(false));
        appendSound(made->getMovie(), data, (500ll << 20) / 4);
        made->flattenToFile(urlOf(movie), 0);
        fs::remove(data);
        return movie;
    }();
    return path;
}

template <class Body>
void againstCommand(benchmark::State& state, const std::string& baseline, std::int64_t bytes, Body body,
    const std::string& keepingOld = {})
{
    const double reference = lwtest::bestCommandSeconds(baseline, 3);
    const double keptOld = keepingOld.empty() ? 0 : lwtest::bestCommandSeconds(keepingOld, 3);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
    if (reference > 0 && state.iterations() > 0)
        state.counters["ratio_to_baseline"] = total / double(state.iterations()) / reference;
    if (keptOld > 0 && state.iterations() > 0)
        state.counters["ratio_to_copy_keeping_old"] = total / double(state.iterations()) / keptOld;
}

void Flatten500MBMovie(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const fs::path source = largeMovie();
        const fs::path out = folder() / "flat.mov";
        const std::string dd = "dd if='" + source.string() + "' of='" + (folder() / "dd.mov").string()
            + "' bs=1M conv=fsync status=none";
        // The save helper keeps the file it replaces until the new one is whole, so the new file's
        // pages are fresh memory; `dd` truncating its output reuses the pages it just freed. The
        // same copy into a new file renamed over the old one does what the flatten does.
        const std::string ddKeepingOld = "dd if='" + source.string() + "' of='"
            + (folder() / "dd.new").string() + "' bs=1M conv=fsync status=none && mv '"
            + (folder() / "dd.new").string() + "' '" + (folder() / "dd.mov").string() + "'";
        // dd first writes its file once, so that each measured dd truncates a file in place.
        lwtest::bestCommandSeconds(dd, 1);
        std::vector<double> ratios, keptOldRatios;
        for (auto _ : state) {
            const double truncating = lwtest::bestCommandSeconds(dd, 1);
            const double keepingOld = lwtest::bestCommandSeconds(ddKeepingOld, 1);
            const auto start = std::chrono::steady_clock::now();
            {
                const rurize::CMovieInstanceRef movie(
                    new rurize::CMovieInstance(urlOf(source), false, 5, false));
                movie->flattenToFile(urlOf(out), 0);
            }
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            ratios.push_back(seconds / truncating);
            keptOldRatios.push_back(seconds / keepingOld);
        }
        state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fs::file_size(source)));
        // Medians of the iterations' ratios, each with its range.
        if (!ratios.empty()) {
            state.counters["ratio_to_baseline"] = lwtest::percentile(ratios, 0.5);
            state.counters["ratio_min"] = lwtest::percentile(ratios, 0);
            state.counters["ratio_max"] = lwtest::percentile(ratios, 1);
            state.counters["ratio_to_copy_keeping_old"] = lwtest::percentile(keptOldRatios, 0.5);
        }
        fs::remove(out);
        fs::remove(folder() / "dd.mov");
        fs::remove(folder() / "dd.new");
    });
}
BENCHMARK(Flatten500MBMovie)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void Append10MinutesOfSound(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const std::int64_t frames = 48000ll * 600;
        const fs::path data = folder() / "append.data";
        const fs::path bytes = folder() / "bytes.raw";
        {
            std::ofstream out(bytes, std::ios::binary);
            const std::vector<char> block(1 << 20, 1);
            for (std::int64_t left = frames * 4; left > 0; left -= std::int64_t(block.size()))
                out.write(
                    block.data(), std::streamsize(std::min<std::int64_t>(left, std::int64_t(block.size()))));
        }
        const std::string cp = "cp '" + bytes.string() + "' '" + (folder() / "bytes.copy").string() + "'";
        againstCommand(state, cp, frames * 4, [&] {
            const rurize::CMovieInstanceRef movie(new rurize::CMovieInstance(false));
            appendSound(movie->getMovie(), data, frames);
            fs::remove(data);
        });
        fs::remove(bytes);
        fs::remove(folder() / "bytes.copy");
    });
}
BENCHMARK(Append10MinutesOfSound)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void AppendFloorOfBlockWrites(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const std::int64_t frames = 48000ll * 600;
        const fs::path data = folder() / "floor.data";
        const fs::path bytes = folder() / "bytes.raw";
        {
            std::ofstream out(bytes, std::ios::binary);
            const std::vector<char> block(1 << 20, 1);
            for (std::int64_t left = frames * 4; left > 0; left -= std::int64_t(block.size()))
                out.write(
                    block.data(), std::streamsize(std::min<std::int64_t>(left, std::int64_t(block.size()))));
        }
        const std::string cp = "cp '" + bytes.string() + "' '" + (folder() / "bytes.copy").string() + "'";
        std::vector<std::uint8_t> block(4096 * 4, 7);
        std::uint8_t header[8] = { 0, 0, 0x40, 0x08, 'm', 'd', 'a', 't' };
        againstCommand(state, cp, frames * 4, [&] {
            const int fd = ::open(data.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                throw std::runtime_error("open failed");
            off_t at = 0;
            for (std::int64_t done = 0; done < frames; done += 4096) {
                iovec pieces[2] = { { header, sizeof header }, { block.data(), block.size() } };
                const ssize_t n = ::pwritev(fd, pieces, 2, at);
                if (n != ssize_t(sizeof header + block.size()))
                    throw std::runtime_error("write failed");
                at += n;
            }
            ::close(fd);
            fs::remove(data);
        });
        fs::remove(bytes);
        fs::remove(folder() / "bytes.copy");
    });
}
BENCHMARK(AppendFloorOfBlockWrites)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
