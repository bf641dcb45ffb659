// Writing and reading a large document's archive (64 tracks, 2,000 sections, each track with a
// volume envelope of 32 points) against plistutil turning the same binary archive into XML in the
// same run, the one outside tool that walks the whole object table. Reading may cost at most five
// times the conversion.
//
// Counters: read_ratio_to_plistutil, write_ratio_to_plistutil, read_milliseconds,
// write_milliseconds, plistutil_milliseconds, archive_bytes.

#include "AudioSection.h"
#include "Envelope.h"
#include "EnvelopePoint.h"
#include "LoopPattern.h"
#include "LoopRow.h"
#include "MTModel.h"
#include "RowInstance.h"
#include "ZodiZerivazeriz.h"

#include <Foundation/KeyedArchiver.h>

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>

namespace
{

constexpr std::uint32_t kTracks = 64;
constexpr std::uint32_t kSections = 2000;
constexpr std::uint32_t kVolumePoints = 32;

// Deals the sections out to the tracks in turn, so the load is nearly even: 2,000 over 64 gives
// the first 16 tracks 32 sections and the others 31.
std::shared_ptr<MTModel> largeModel()
{
    auto model = std::make_shared<MTModel>();
    for (std::uint32_t t = 0; t < kTracks; ++t)
        model->createRowWithName(QStringLiteral("Track %1").arg(t + 1), t);
    const auto main = model->createPattern(QStringLiteral("Main"), 0);
    for (std::uint32_t s = 0; s < kSections; ++s) {
        auto section = std::make_shared<AudioSection>();
        section->setMode(0);
        // The integer division gives the round of dealing, so each round starts 4 beats after the
        // last. Section 130 is in round 2: it starts at beat 8 on row 130 % 64 = 2.
        section->setPosition(double(s / kTracks) * 4.0);
        section->setDurationSeconds(2.0);
        section->_setName(QStringLiteral("Take %1").arg(s + 1));
        main->rowInstanceAtIndex(s % kTracks)->addObject(section);
    }
    // A row without this envelope is skipped. Counting from 1 adds 31 points, at beats 2 to 62.
    for (std::uint32_t t = 0; t < kTracks; ++t)
        if (const auto volume = model->rowAtIndex(t)->envelopeForParameterID(0))
            for (std::uint32_t p = 1; p < kVolumePoints; ++p)
                volume->addObject(std::make_shared<EnvelopePoint>(double(p) * 2.0, std::uint8_t(0), 0.5f));
    return model;
}

void BM_DocumentArchive(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    // Both calls come before the model is built and before the first archive is written or read.
    ZodiZerivazeriz::initializeDefaults();
    LoopModel::registerArchivedClasses();
    lwtest::ScratchDir scratch;
    const std::string binary = (scratch / "document.bplist").string();
    const std::string xml = (scratch / "document.xml").string();
    const auto model = largeModel();
    QByteArray data = Foundation::KeyedArchiver::archivedDataWithRootObject(model);
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // plistutil opens it. It is written once; the loop's later archives stay in memory.
    std::ofstream(binary, std::ios::binary).write(data.constData(), data.size());
    // An untimed trial read, so that an archive that gives no object ends the run with an error
    // instead of timing failed reads.
    if (!Foundation::KeyedUnarchiver::unarchiveObjectWithData(data)) {
        state.SkipWithError("the document does not read back");
        return;
    }

    std::chrono::duration<double> writeTime {}, readTime {}, convertTime {};
    std::int64_t rounds = 0;
    // Each clock reading ends one step and starts the next, so write, read and conversion
    // alternate under much the same machine load.
    for (auto _ : state) {
        const auto start = Clock::now();
        data = Foundation::KeyedArchiver::archivedDataWithRootObject(model);
        const auto written = Clock::now();
        // Lives until the end of the iteration, after the last clock reading, so freeing the
        // objects counts in none of the three times.
        const Foundation::ObjectRef read = Foundation::KeyedUnarchiver::unarchiveObjectWithData(data);
        const auto readBack = Clock::now();
        // This time includes starting the tool and its file reading and writing, not just the
        // conversion.
        lwtest::commandOutput("plistutil -i '" + binary + "' -o '" + xml + "' -f xml");
        const auto converted = Clock::now();
        benchmark::DoNotOptimize(read.get());
        writeTime += written - start;
        readTime += readBack - written;
        convertTime += converted - readBack;
        ++rounds;
    }
    if (rounds == 0 || convertTime.count() <= 0.0)
        return;
    // Ratios of the summed times: 3 s of reading against 1.5 s of converting gives 2.
    state.counters["read_ratio_to_plistutil"] = readTime / convertTime;
    state.counters["write_ratio_to_plistutil"] = writeTime / convertTime;
    state.counters["read_milliseconds"] = readTime.count() * 1e3 / double(rounds);
    state.counters["write_milliseconds"] = writeTime.count() * 1e3 / double(rounds);
    state.counters["plistutil_milliseconds"] = convertTime.count() * 1e3 / double(rounds);
    state.counters["archive_bytes"] = double(data.size());
}
BENCHMARK(BM_DocumentArchive)->Unit(benchmark::kMillisecond);

} // namespace
