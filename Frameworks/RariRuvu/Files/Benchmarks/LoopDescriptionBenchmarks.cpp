// Rewriting the loop description of a large AIFF file, against copying it with cp; and reading
// the descriptions of many small tagged files.

#include "CAIFFileParser.h"
#include "ZodaMetadataChunks.h"

#include "BenchmarkFiles.h"

#include <AudioToolbox/AudioFile.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

using benchfiles::folder;

CFURLRef urlFor(const fs::path& path)
{
    return benchfiles::createURL(path);
}

void makeAiff(const fs::path& path, UInt64 bytes, bool tagged)
{
    const AudioStreamBasicDescription f = benchfiles::stereo16BigEndian();
    CFURLRef url = urlFor(path);
    AudioFileID file = nullptr;
    AudioFileCreateWithURL(url, 'AIFF', &f, kAudioFileFlags_EraseFile, &file);
    CFRelease(url);
    std::vector<std::uint8_t> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = std::uint8_t(i * 31);
    for (UInt64 written = 0; written < bytes; written += block.size()) {
        UInt32 packets = UInt32(block.size() / 4);
        AudioFileWritePackets(
            file, false, UInt32(block.size()), nullptr, SInt64(written / 4), &packets, block.data());
    }
    if (tagged) {
        loop::BasicInfo info;
        info.version = 1;
        info.numberOfBeats = 8;
        info.loopType = 1;
        const auto basc = loop::encodeBasicInfo(info);
        AudioFileSetUserData(file, 'basc', 0, UInt32(basc.size()), basc.data());
        std::vector<loop::TransientEntry> entries(16);
        for (std::size_t i = 0; i < entries.size(); ++i)
            entries[i].frame = std::uint32_t(i * 1000);
        const auto trns = loop::encodeTransients(16, 50, entries, 0);
        AudioFileSetUserData(file, 'trns', 0, UInt32(trns.size()), trns.data());
    }
    AudioFileClose(file);
}

const fs::path& largeFile()
{
    static const fs::path path = [] {
        fs::path p = folder() / "large.aiff";
        makeAiff(p, 100ull << 20, false);
        return p;
    }();
    return path;
}

// The description of a 100 MB file written back: the file is rewritten beside itself and renamed.
// Stores a new basic-information chunk in the file: the whole rewrite through a temporary file.
bool rewriteDescription(const fs::path& path, std::uint32_t beats)
{
    loop::BasicInfo info;
    info.version = 1;
    info.loopType = 1;
    info.numberOfBeats = beats;
    CFURLRef url = urlFor(path);
    AudioFileID file = nullptr;
    const OSStatus opened = AudioFileOpenURL(url, kAudioFileReadWritePermission, 0, &file);
    CFRelease(url);
    if (opened != noErr)
        return false;
    const auto basc = loop::encodeBasicInfo(info);
    AudioFileSetUserData(file, 'basc', 0, UInt32(basc.size()), basc.data());
    return AudioFileClose(file) == noErr;
}

void RewriteDescriptionOf100MBAiff(benchmark::State& state)
{
    const fs::path path = largeFile();
    for (auto _ : state)
        if (!rewriteDescription(path, static_cast<std::uint32_t>(state.iterations() % 64 + 1)))
            state.SkipWithError("rewrite failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}
BENCHMARK(RewriteDescriptionOf100MBAiff)->Unit(benchmark::kMillisecond)->UseRealTime();

// One rewrite of the file named by LW_REWRITE_FILE, so that a whole-process timer can set the
// rewrite against `cp` of the same file, run by run.
void RewriteGivenFileOnce(benchmark::State& state)
{
    const char* given = std::getenv("LW_REWRITE_FILE");
    for (auto _ : state)
        if (!given || !rewriteDescription(given, 4))
            state.SkipWithError("set LW_REWRITE_FILE to an AIFF file");
}
BENCHMARK(RewriteGivenFileOnce)->Iterations(1)->Unit(benchmark::kMillisecond);

void Copy100MBAiffWithCp(benchmark::State& state)
{
    benchfiles::copyWithCp(state, largeFile());
}
BENCHMARK(Copy100MBAiffWithCp)->Unit(benchmark::kMillisecond)->UseRealTime();

// Files per second: the basic information, transients, categories and text of 1000 small files.
void ReadDescriptionsOf1000Files(benchmark::State& state)
{
    static const std::vector<fs::path> files = [] {
        std::vector<fs::path> out;
        for (int i = 0; i < 1000; ++i) {
            out.push_back(folder() / ("small" + std::to_string(i) + ".aiff"));
            makeAiff(out.back(), 64 * 1024, true);
        }
        return out;
    }();
    for (auto _ : state) {
        for (const fs::path& path : files) {
            CFURLRef url = urlFor(path);
            CURLRef fileURL(url);
            CFRelease(url);
            rurize::CSharedObjectRef<loop::CAIFFileParser> parser(new loop::CAIFFileParser(fileURL, {}));
            parser->parse(loop::kParseBasicInfo | loop::kParseTransients | loop::kParseCategories
                | loop::kParseTextInfo);
            benchmark::DoNotOptimize(parser->numberOfBeats());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(files.size()));
}
BENCHMARK(ReadDescriptionsOf1000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
