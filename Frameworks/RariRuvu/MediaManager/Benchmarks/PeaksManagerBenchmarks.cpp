// Building the whole peak table of a 5-minute stereo 48 kHz 24-bit file at once, against
// `sox f -n stats` scanning the same file, measured in the same run. Target: at most 1.5 times
// the scan. Also reports the median idle slice of building the same table in slices.

#include "AudioSource.h"
#include "CException.h"
#include "CFileAudioSource.h"
#include "CString.h"
#include "PeaksManager.h"

#include <CNSExceptionBridge.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// The scratch folder is a static made before the file, so it is removed after it.
const fs::path& folder()
{
    static const lwtest::ScratchDir dir;
    return dir.path();
}

const fs::path& file()
{
    static const fs::path made = [] {
        const fs::path p = folder() / "Five Minutes.wav";
        lwtest::commandOutput(
            "sox -r 48000 -c 2 -b 24 -n '" + p.string() + "' synth 300 sine 440 pinknoise 2>/dev/null");
        return p;
    }();
    return made;
}

std::shared_ptr<AudioSource> openFile()
{
    const CURLRef url(new CURL(rurize::CStringRef::fromCString(file().c_str(), kCFStringEncodingUTF8),
        CURL::kPOSIXPathStyle, false));
    return AudioSource::initWithAudioSourceRef(
        loop::CFileAudioSource::create(url, 0, false, false, false, false));
}

void WholeTableAtOnce(benchmark::State& state)
{
    try {
        InstallCNSExceptionBridge();
        const double baseline
            = lwtest::bestCommandSeconds("sox '" + file().string() + "' -n stats 2>/dev/null", 3);
        double bestSeconds = 0;
        for (auto _ : state) {
            auto source = openFile(); // a new manager: no table yet
            const auto start = std::chrono::steady_clock::now();
            source->peaksManager()->createPeakTable(false);
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            benchmark::DoNotOptimize(source->peaksManager()->peaksBuffer().get());
            state.SetIterationTime(seconds);
            bestSeconds = bestSeconds == 0 ? seconds : std::min(bestSeconds, seconds);
        }
        state.counters["sox_seconds"] = baseline;
        state.counters["ratio_to_sox"] = bestSeconds / baseline;
    } catch (const rurize::CException& e) {
        state.SkipWithError(e.getMessage());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(WholeTableAtOnce)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void MedianIdleSlice(benchmark::State& state)
{
    try {
        InstallCNSExceptionBridge();
        static int argc = 1;
        static char name[] = "peaks-benchmarks";
        static char* argv[] = { name, nullptr };
        static QCoreApplication* app = new QCoreApplication(argc, argv); // lives until exit
        (void)app;
        std::vector<double> slices;
        for (auto _ : state) {
            auto source = openFile();
            PeaksManager& manager = *source->peaksManager();
            source->incrementDocumentCount(); // a 5-minute source builds in slices
            while (manager.peaksBuildingOnTimer()) {
                const std::int64_t before = manager.framesCompleted();
                const auto start = std::chrono::steady_clock::now();
                QCoreApplication::processEvents();
                if (manager.framesCompleted() != before)
                    slices.push_back(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
            source->decrementDocumentCount();
        }
        if (!slices.empty()) {
            std::nth_element(
                slices.begin(), slices.begin() + std::ptrdiff_t(slices.size() / 2), slices.end());
            state.counters["median_slice_seconds"] = slices[slices.size() / 2];
            state.counters["slices"] = double(slices.size());
        }
    } catch (const rurize::CException& e) {
        state.SkipWithError(e.getMessage());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(MedianIdleSlice)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
