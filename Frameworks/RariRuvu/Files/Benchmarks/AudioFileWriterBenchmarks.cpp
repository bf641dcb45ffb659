// Saving the loop description of a 100 MB AIFF file through the writer, against copying the same
// file with cp in the same run: rewritten in place (the service copies the file beside itself and
// renames it), and saved the way the tagging application does (a new file, the audio copied 1024
// frames at a time, renamed over the old one).

#include "AudioFileUtilities.h"
#include "CCoreAudioFileReader.h"
#include "CCoreAudioFileWriter.h"
#include "CString.h"

#include "BenchmarkFiles.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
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

} // namespace
