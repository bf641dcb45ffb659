// Saving the loop description of a 100 MB AIFF file through the writer, against copying the same
// file with cp in the same run: rewritten in place (the service copies the file beside itself and
// renames it), and saved the way the tagging application does (a new file, the audio copied 1024
// frames at a time, renamed over the old one). Then a tag edit saved in place into files of many
// empty chunks, which must cost time in proportion to the chunks.

#include "AudioFileUtilities.h"
#include "CCoreAudioFileReader.h"
#include "CCoreAudioFileWriter.h"
#include "CString.h"

#include "BenchmarkFiles.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;

using benchfiles::folder;

CURLRef urlFor(const fs::path& path)
{
    return CURLRef(benchfiles::createURL(path).get());
}

AudioStreamBasicDescription stereo16()
{
    return benchfiles::stereo16BigEndian();
}

const fs::path& largeFile()
{
    static const fs::path path = [] {
        fs::path p = folder() / "large.aif";
        loop::CCoreAudioFileWriterRef writer(
            new loop::CCoreAudioFileWriter(urlFor(p), 'AIFF', stereo16(), true));
        std::vector<std::int16_t> block(1 << 19);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = std::int16_t(i * 31);
        const std::int64_t frames = std::int64_t(block.size() / 2);
        for (std::int64_t at = 0; at * 4 < (100ll << 20); at += frames)
            writer->write(at, frames, block.data());
        writer.reset();
        return p;
    }();
    return path;
}

void describe(loop::CCoreAudioFileWriter& writer, std::uint32_t beats)
{
    loop::BasicInfo info;
    info.version = 1;
    info.numberOfBeats = beats;
    info.loopType = 1;
    writer.writeBasicInfo(info);
    std::vector<loop::TransientEntry> entries(64);
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].frame = std::uint32_t(i * 1000);
    writer.writeTransients(16, 50, entries);
}

void RewriteDescriptionOf100MBAiffInPlace(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const fs::path path = largeFile();
        benchfiles::againstCp(state, path, [&] {
            loop::CCoreAudioFileWriterRef writer(
                new loop::CCoreAudioFileWriter(urlFor(path), 'AIFF', stereo16(), false));
            describe(*writer, std::uint32_t(state.iterations() % 64 + 1));
            writer.reset();
        });
    });
}
BENCHMARK(RewriteDescriptionOf100MBAiffInPlace)->Unit(benchmark::kMillisecond)->UseManualTime();

void SaveDescriptionOf100MBAiffThroughNewFile(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const fs::path path = largeFile();
        const CURLRef target = urlFor(path);
        benchfiles::againstCp(state, path, [&] {
            loop::CCoreAudioFileReaderRef reader(new loop::CCoreAudioFileReader(target));
            loop::CCoreAudioFileWriterRef writer(
                new loop::CCoreAudioFileWriter(target, 'AIFC', stereo16(), true));
            describe(*writer, std::uint32_t(state.iterations() % 64 + 1));
            AudioStreamBasicDescription client;
            reader->getClientFormat(client);
            writer->setVirtualFormat(client);
            std::vector<std::uint8_t> block(1024 * client.mBytesPerFrame);
            for (std::int64_t frame = 0;;) {
                const std::uint32_t got = reader->read(frame, 1024, block.data());
                if (got == 0)
                    break;
                writer->write(frame, got, block.data());
                frame += got;
            }
            writer.reset();
            reader.reset();
        });
    });
}
BENCHMARK(SaveDescriptionOf100MBAiffThroughNewFile)->Unit(benchmark::kMillisecond)->UseManualTime();

void Copy100MBAiffWithCp(benchmark::State& state)
{
    benchfiles::guarded(state, [&] { benchfiles::copyWithCp(state, largeFile()); });
}
BENCHMARK(Copy100MBAiffWithCp)->Unit(benchmark::kMillisecond)->UseRealTime();

// An AIFF file of one second of silence and chunkCount empty 'AUTH' chunks before its audio.
fs::path fileOfEmptyChunks(std::int64_t chunkCount)
{
    const fs::path p = folder() / ("chunks-" + std::to_string(chunkCount) + ".aif");
    if (fs::exists(p))
        return p;
    std::string bytes;
    auto be32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += char(v >> shift);
    };
    const std::uint32_t frames = 44100, audioBytes = frames * 4;
    const std::uint64_t size = 4 + 26 + std::uint64_t(chunkCount) * 8 + 16 + audioBytes;
    bytes += "FORM";
    be32(std::uint32_t(size));
    bytes += "AIFFCOMM";
    be32(18);
    bytes += std::string("\x00\x02", 2);
    be32(frames);
    bytes += std::string("\x00\x10\x40\x0E\xAC\x44\x00\x00\x00\x00\x00\x00", 12);
    for (std::int64_t i = 0; i < chunkCount; ++i) {
        bytes += "AUTH";
        be32(0);
    }
    bytes += "SSND";
    be32(8 + audioBytes);
    be32(0);
    be32(0);
    bytes.append(audioBytes, '\0');
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return p;
}

// The tagging application's in-place save of an edit that clears the author: every 'AUTH' chunk
// goes, the description is written, the file is rewritten. Reported per chunk of the file and
// against one cp of it.
void SaveTagEditIntoAiffOfManyEmptyChunks(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const fs::path fixture = fileOfEmptyChunks(state.range(0));
        const fs::path path = folder() / "edited.aif";
        const CURLRef target = urlFor(path);
        const double cp = benchfiles::cpSeconds(fixture);
        double total = 0;
        for (auto _ : state) {
            fs::copy_file(fixture, path, fs::copy_options::overwrite_existing);
            const auto start = std::chrono::steady_clock::now();
            loop::CCoreAudioFileWriterRef writer(
                new loop::CCoreAudioFileWriter(target, 'AIFF', stereo16(), false));
            writer->removeChunks('AUTH');
            describe(*writer, std::uint32_t(state.iterations() % 64 + 1));
            writer.reset();
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            total += seconds;
        }
        if (state.iterations() > 0) {
            state.counters["seconds_per_chunk"] = total / double(state.iterations()) / double(state.range(0));
            if (cp > 0)
                state.counters["ratio_to_cp"] = total / double(state.iterations()) / cp;
        }
    });
}
BENCHMARK(SaveTagEditIntoAiffOfManyEmptyChunks)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(99998)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace
