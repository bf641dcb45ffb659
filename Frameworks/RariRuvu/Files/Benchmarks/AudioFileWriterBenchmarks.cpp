// Saving the loop description of a 100 MB AIFF file through the writer, against copying the same
// file with cp in the same run: rewritten in place (the service copies the file beside itself and
// renames it), and saved the way the tagging application does (a new file, the audio copied 1024
// frames at a time, renamed over the old one).

#include "AudioFileUtilities.h"
#include "CCoreAudioFileReader.h"
#include "CCoreAudioFileWriter.h"
#include "CString.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;

const fs::path& folder()
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("audio-file-writer-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(folder(), ec);
        });
        return d;
    }();
    return dir;
}

CURLRef urlFor(const fs::path& path)
{
    const std::string p = path.string();
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(p.c_str()), CFIndex(p.size()), false);
    CURLRef ref(url);
    CFRelease(url);
    return ref;
}

AudioStreamBasicDescription stereo16()
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = 44100;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsBigEndian;
    f.mChannelsPerFrame = 2;
    f.mBitsPerChannel = 16;
    f.mBytesPerFrame = f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    return f;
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
    const fs::path path = largeFile();
    for (auto _ : state) {
        loop::CCoreAudioFileWriterRef writer(
            new loop::CCoreAudioFileWriter(urlFor(path), 'AIFF', stereo16(), false));
        describe(*writer, std::uint32_t(state.iterations() % 64 + 1));
        writer.reset();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}
BENCHMARK(RewriteDescriptionOf100MBAiffInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();

void SaveDescriptionOf100MBAiffThroughNewFile(benchmark::State& state)
{
    const fs::path path = largeFile();
    const CURLRef target = urlFor(path);
    const CURLRef temp = urlFor(folder() / "large.aif~");
    for (auto _ : state) {
        loop::CCoreAudioFileReaderRef reader(new loop::CCoreAudioFileReader(target));
        loop::CCoreAudioFileWriterRef writer(new loop::CCoreAudioFileWriter(temp, 'AIFC', stereo16(), true));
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
        if (loop::renameFile(temp, target) != 0)
            state.SkipWithError("rename failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}
BENCHMARK(SaveDescriptionOf100MBAiffThroughNewFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void Copy100MBAiffWithCp(benchmark::State& state)
{
    const fs::path path = largeFile();
    const std::string command = "cp '" + path.string() + "' '" + (folder() / "copy.aif").string() + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cp failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}
BENCHMARK(Copy100MBAiffWithCp)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
