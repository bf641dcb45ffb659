// Rewriting the loop description of a large AIFF file, against copying it with cp; reading the
// descriptions of many small tagged files; and the parts of parsing that must take linear time.

#include "CAIFFileParser.h"
#include "CiXMLMetadata.h"
#include "ZodaMetadataChunks.h"

#include "BenchmarkFiles.h"

#include <AudioToolbox/AudioFile.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

using benchfiles::folder;

CFScoped<CFURLRef> urlFor(const fs::path& path)
{
    return benchfiles::createURL(path);
}

void makeAiff(const fs::path& path, UInt64 bytes, bool tagged)
{
    const AudioStreamBasicDescription f = benchfiles::stereo16BigEndian();
    AudioFileID file = nullptr;
    AudioFileCreateWithURL(urlFor(path).get(), 'AIFF', &f, kAudioFileFlags_EraseFile, &file);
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
    info.loopType = loop::BasicInfo::kLoop;
    info.numberOfBeats = beats;
    AudioFileID file = nullptr;
    const OSStatus opened = AudioFileOpenURL(urlFor(path).get(), kAudioFileReadWritePermission, 0, &file);
    if (opened != noErr)
        return false;
    const auto basc = loop::encodeBasicInfo(info);
    AudioFileSetUserData(file, 'basc', 0, UInt32(basc.size()), basc.data());
    return AudioFileClose(file) == noErr;
}

void RewriteDescriptionOf100MBAiff(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const fs::path path = largeFile();
        benchfiles::againstCp(state, path, [&] {
            if (!rewriteDescription(path, static_cast<std::uint32_t>(state.iterations() % 64 + 1)))
                state.SkipWithError("rewrite failed");
        });
    });
}
BENCHMARK(RewriteDescriptionOf100MBAiff)->Unit(benchmark::kMillisecond)->UseManualTime();

// One rewrite, for a whole-process timer to set against `cp` of the same file run by run: of the
// AIFF file LW_REWRITE_FILE names, else of this run's own 100 MB file.
void RewriteGivenFileOnce(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const char* given = std::getenv("LW_REWRITE_FILE");
        const fs::path path = given && *given ? fs::path(given) : largeFile();
        for (auto _ : state)
            if (!rewriteDescription(path, 4))
                state.SkipWithError("the file could not be rewritten");
    });
}
BENCHMARK(RewriteGivenFileOnce)->Iterations(1)->Unit(benchmark::kMillisecond);

void Copy100MBAiffWithCp(benchmark::State& state)
{
    benchfiles::guarded(state, [&] { benchfiles::copyWithCp(state, largeFile()); });
}
BENCHMARK(Copy100MBAiffWithCp)->Unit(benchmark::kMillisecond)->UseRealTime();

// Files per second: the basic information, transients, categories and text of 1000 small files.
void ReadDescriptionsOf1000Files(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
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
                rurize::CSharedObjectRef<loop::CAIFFileParser> parser(
                    new loop::CAIFFileParser(CURLRef(urlFor(path).get()), {}));
                parser->parse(loop::kParseBasicInfo | loop::kParseTransients | loop::kParseCategories
                    | loop::kParseTextInfo);
                benchmark::DoNotOptimize(parser->numberOfBeats());
            }
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(files.size()));
    });
}
BENCHMARK(ReadDescriptionsOf1000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Linear time: each figure at two sizes ten times apart, measured in the same iteration.

// A record over no file: a 44.1 kHz format and the transients it is given.
class RecordOnly : public loop::IFileParser
{
public:
    RecordOnly()
    {
        loop::FormatInfo f;
        f.description.mSampleRate = 44100;
        f.description.mChannelsPerFrame = 1;
        setFormatInfo(f);
    }
    ~RecordOnly() noexcept(false) override = default;
    void open() override { }
    void readFormatInfo() override { }
    void readLength() override { }
    void readTransients() override { }
    void readHasTransients() override { }
    void readTextInfo() override { }
    void readCategories() override { }
    void readBasicInfo() override { }
    bool supportsMetadata() override { return false; }
};

double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// prepare(n) makes the input of size n untimed and answers the work to time. Each iteration
// times the work at small and at 10 x small; the iteration time is the larger one and
// "large_to_small" their ratio, which stays near 10 for linear work.
using Prepared = std::function<void()>;
void atTwoSizes(
    benchmark::State& state, std::size_t small, const std::function<Prepared(std::size_t)>& prepare)
{
    double smallTotal = 0, largeTotal = 0;
    for (auto _ : state) {
        const Prepared smallWork = prepare(small), largeWork = prepare(10 * small);
        smallTotal += secondsOf(smallWork);
        const double large = secondsOf(largeWork);
        largeTotal += large;
        state.SetIterationTime(large);
    }
    if (smallTotal > 0) {
        state.counters["small_ms"] = 1000 * smallTotal / double(state.iterations());
        state.counters["large_ms"] = 1000 * largeTotal / double(state.iterations());
        state.counters["large_to_small"] = largeTotal / smallTotal;
    }
}

// Thinning a list of entries one frame apart: 16,000 and 160,000 entries.
void ThinDenseTransients(benchmark::State& state)
{
    atTwoSizes(state, 16000, [](std::size_t count) -> Prepared {
        std::vector<loop::TransientEntry> dense(count);
        for (std::size_t i = 0; i < count; ++i)
            dense[i].frame = std::uint32_t(i);
        auto record = std::make_shared<RecordOnly>();
        record->setTransients(dense);
        return [record] {
            record->thinTransients();
            benchmark::DoNotOptimize(record->transients().size());
        };
    });
}
BENCHMARK(ThinDenseTransients)->Unit(benchmark::kMillisecond)->UseManualTime();

rurize::CBufferRef bufferOf(const std::string& text)
{
    return rurize::CBufferRef(new rurize::CBuffer(text.data(), SInt32(text.size()), true));
}

// iXML of elements that each carry as many attributes as are parsed (the XML parser's pairwise
// check at its worst): 10 and 100 elements, about 4 KB each.
void ParseIXMLOfManyAttributes(benchmark::State& state)
{
    atTwoSizes(state, 10, [](std::size_t elements) -> Prepared {
        std::string xml = "<BWFXML>";
        for (std::size_t e = 0; e < elements; ++e) {
            xml += "<TRACK";
            for (std::size_t a = 0; a < loop::CiXMLMetadata::kMaxAttributesPerElement; ++a)
                xml += " a" + std::to_string(a) + "=\"1\"";
            xml += "/>";
        }
        xml += "</BWFXML>";
        const rurize::CBufferRef bytes = bufferOf(xml);
        return [bytes] {
            loop::CiXMLMetadata metadata(bytes);
            benchmark::DoNotOptimize(metadata.document().get());
        };
    });
}
BENCHMARK(ParseIXMLOfManyAttributes)->Unit(benchmark::kMillisecond)->UseManualTime();

// One element of 5,000 and of 50,000 attributes: refused before parsing, in one pass.
void RefuseIXMLOfOneHugeElement(benchmark::State& state)
{
    atTwoSizes(state, 5000, [](std::size_t attributes) -> Prepared {
        std::string xml = "<BWFXML><PROJECT";
        for (std::size_t a = 0; a < attributes; ++a)
            xml += " a" + std::to_string(a) + "=\"1\"";
        xml += ">Night</PROJECT></BWFXML>";
        const rurize::CBufferRef bytes = bufferOf(xml);
        return [bytes] {
            loop::CiXMLMetadata metadata(bytes);
            benchmark::DoNotOptimize(metadata.document().get());
        };
    });
}
BENCHMARK(RefuseIXMLOfOneHugeElement)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
