// Reading every chunk of an AIFF file of many small chunks through the AudioFile service (open,
// the chunk IDs, each chunk's size and body by ID and index, as the loop parser reads a file), at
// two sizes ten times apart, with the chunks all of one ID and all of different IDs. Each
// iteration also times the baseline: reading the same bytes and walking their chunk headers in
// a plain loop. The counter ratio is the service's time over the baseline's; linear time shows
// as the same ratio at both sizes.
//
// Then a save that takes out every chunk of one ID, as a tag edit that clears a text does, from
// files of 1,000, 10,000 and 99,998 empty chunks (with COMM and SSND, the most a file may have);
// the baseline is a copy of the file's bytes to a new file. Linear time shows as the same ratio at
// every size.

#include <AudioToolbox/AudioFile.h>
#include <AudioToolbox/AudioFileUserData.h>
#include <CoreFoundation/CFScoped.h>

#include <TestScratch.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

void appendBE32(Bytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(v >> shift));
}

// COMM, chunks chunks of 2-byte bodies (one ID, or each its own), then a short SSND.
Bytes manyChunkAiff(std::uint32_t chunks, bool distinctIDs)
{
    Bytes body;
    appendBE32(body, 'AIFF');
    appendBE32(body, 'COMM');
    appendBE32(body, 18);
    body.insert(body.end(), { 0, 2, 0, 0, 0, 4, 0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 });
    for (std::uint32_t i = 0; i < chunks; ++i) {
        appendBE32(body, distinctIDs ? 0x41000000u + i : 'tick');
        appendBE32(body, 2);
        body.insert(body.end(), { std::uint8_t(i), std::uint8_t(i >> 8) });
    }
    appendBE32(body, 'SSND');
    appendBE32(body, 24);
    body.insert(body.end(), 24, 0);
    Bytes file;
    appendBE32(file, 'FORM');
    appendBE32(file, std::uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// What the loop parser does with a file: every body of every chunk, by ID and index.
std::uint64_t readEveryChunk(const std::string& path)
{
    const CFScoped<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false));
    AudioFileID file = nullptr;
    if (AudioFileOpenURL(url.get(), kAudioFileReadPermission, 0, &file) != noErr)
        return 0;
    std::uint64_t total = 0;
    UInt32 size = 0;
    AudioFileGetPropertyInfo(file, kAudioFilePropertyChunkIDs, &size, nullptr);
    std::vector<UInt32> ids(size / sizeof(UInt32));
    AudioFileGetProperty(file, kAudioFilePropertyChunkIDs, &size, ids.data());
    std::uint8_t body[64];
    for (UInt32 id : ids) {
        UInt32 count = 0;
        AudioFileCountUserData(file, id, &count);
        for (UInt32 index = 0; index < count; ++index) {
            UInt32 bytes = 0;
            AudioFileGetUserDataSize(file, id, index, &bytes);
            bytes = std::min<UInt32>(bytes, sizeof body);
            AudioFileGetUserData(file, id, index, &bytes, body);
            total += bytes;
        }
    }
    AudioFileClose(file);
    return total;
}

// The same file's bytes read and its chunk headers walked, in a plain loop.
std::uint64_t walkChunkHeaders(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), {});
    std::uint64_t total = 0;
    for (std::size_t pos = 12; pos + 8 <= file.size();) {
        const std::uint32_t size = std::uint32_t(file[pos + 4]) << 24 | std::uint32_t(file[pos + 5]) << 16
            | std::uint32_t(file[pos + 6]) << 8 | file[pos + 7];
        total += std::min<std::uint32_t>(size, 64);
        pos += 8 + size + (size & 1);
    }
    return total;
}

void ReadEveryChunkOfAnAiff(benchmark::State& state)
{
    const auto chunks = static_cast<std::uint32_t>(state.range(0));
    const bool distinct = state.range(1) != 0;
    lwtest::ScratchDir dir;
    const std::string path = (dir / "many.aiff").string();
    const Bytes bytes = manyChunkAiff(chunks, distinct);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    using Clock = std::chrono::steady_clock;
    double ours = 0, baseline = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(walkChunkHeaders(path));
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(readEveryChunk(path));
        const auto end = Clock::now();
        baseline += std::chrono::duration<double>(middle - start).count();
        ours += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
    }
    state.counters["chunks"] = chunks;
    state.counters["ratio"] = baseline > 0 ? ours / baseline : 0;
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}
BENCHMARK(ReadEveryChunkOfAnAiff)
    ->ArgNames({ "chunks", "distinctIDs" })
    ->ArgsProduct({ { 9000, 90000 }, { 0, 1 } })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// COMM, chunks empty 'AUTH' chunks, then a short SSND.
Bytes emptyChunkAiff(std::uint32_t chunks)
{
    Bytes body;
    appendBE32(body, 'AIFF');
    appendBE32(body, 'COMM');
    appendBE32(body, 18);
    body.insert(body.end(), { 0, 2, 0, 0, 0, 4, 0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 });
    for (std::uint32_t i = 0; i < chunks; ++i) {
        appendBE32(body, 'AUTH');
        appendBE32(body, 0);
    }
    appendBE32(body, 'SSND');
    appendBE32(body, 24);
    body.insert(body.end(), 24, 0);
    Bytes file;
    appendBE32(file, 'FORM');
    appendBE32(file, std::uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

void writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The edit: every 'AUTH' chunk out, one description chunk in, saved in place.
bool saveWithoutAuthors(const std::string& path)
{
    const CFScoped<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false));
    AudioFileID file = nullptr;
    if (AudioFileOpenURL(url.get(), kAudioFileReadWritePermission, 0, &file) != noErr)
        return false;
    const std::uint8_t basic[24] = { 0, 0, 0, 1 };
    const bool edited = AudioFileRemoveAllUserData(file, 'AUTH') == noErr
        && AudioFileSetUserData(file, 'basc', 0, sizeof basic, basic) == noErr;
    return AudioFileClose(file) == noErr && edited;
}

void SaveRemovingEveryChunkOfOneID(benchmark::State& state)
{
    const auto chunks = static_cast<std::uint32_t>(state.range(0));
    lwtest::ScratchDir dir;
    const std::string path = (dir / "edited.aiff").string();
    const std::string copy = (dir / "copy.aiff").string();
    const Bytes bytes = emptyChunkAiff(chunks);

    using Clock = std::chrono::steady_clock;
    double ours = 0, baseline = 0;
    for (auto _ : state) {
        writeBytes(path, bytes);
        const auto start = Clock::now();
        {
            std::ifstream in(path, std::ios::binary);
            const Bytes read((std::istreambuf_iterator<char>(in)), {});
            writeBytes(copy, read);
        }
        const auto middle = Clock::now();
        if (!saveWithoutAuthors(path)) {
            state.SkipWithError("the save failed");
            return;
        }
        const auto end = Clock::now();
        baseline += std::chrono::duration<double>(middle - start).count();
        ours += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
    }
    state.counters["chunks"] = chunks;
    state.counters["ratio"] = baseline > 0 ? ours / baseline : 0;
}
BENCHMARK(SaveRemovingEveryChunkOfOneID)
    ->ArgName("chunks")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(99998)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
