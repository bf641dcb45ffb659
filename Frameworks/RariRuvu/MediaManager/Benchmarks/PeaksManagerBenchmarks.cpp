// Building the whole peak table of a one-hour stereo 48 kHz 24-bit file at once, the file's
// opening included, against `sox f -t f32 /dev/null` decoding the same file, measured in the same
// run, runs taking turns: with the file in the kernel's cache (warm), and with its pages dropped
// before every run of either (cold). "ratio_to_sox" compares the best of each (target: at most
// 1.5), "run_ratio_*" the runs pair by pair. Also reports the median idle slice of building the
// table of a 5-minute file in slices.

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
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// The scratch folder is a static made before the files, so it is removed after them.
const fs::path& folder()
{
    static const lwtest::ScratchDir dir;
    return dir.path();
}

fs::path makeFile(const char* name, int seconds)
{
    const fs::path p = folder() / name;
    lwtest::commandOutput("sox -r 48000 -c 2 -b 24 -n '" + p.string() + "' synth " + std::to_string(seconds)
        + " sine 440 pinknoise vol 0.5 2>/dev/null");
    // Written pages are dirty until they reach the disk, and only clean ones can be dropped.
    const int fd = ::open(p.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0)
        throw std::runtime_error("cannot sync " + p.string());
    ::close(fd);
    return p;
}

const fs::path& fiveMinutes()
{
    static const fs::path made = makeFile("Five Minutes.wav", 300);
    return made;
}

const fs::path& oneHour()
{
    static const fs::path made = makeFile("One Hour.wav", 3600);
    return made;
}

// Takes the file's pages out of the kernel's cache: the next reader reads the disk.
void dropFromPageCache(const fs::path& p)
{
    const int fd = ::open(p.c_str(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("cannot open " + p.string());
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

std::shared_ptr<AudioSource> openFile(const fs::path& p)
{
    const CURLRef url(new CURL(
        rurize::CStringRef::fromCString(p.c_str(), kCFStringEncodingUTF8), CURL::kPOSIXPathStyle, false));
    return AudioSource::initWithAudioSourceRef(
        loop::CFileAudioSource::create(url, 0, false, false, false, false));
}

// state.range(0): 0 warm, 1 cold.
void OneHourTableAtOnceAgainstSoxDecoding(benchmark::State& state)
{
    try {
        InstallCNSExceptionBridge();
        const fs::path& file = oneHour();
        const bool cold = state.range(0) != 0;
        const std::string sox = "sox '" + file.string() + "' -t f32 /dev/null";
        if (!cold) // both start warm
            lwtest::bestCommandSeconds(sox);
        double bestSox = 0, bestTable = 0;
        std::vector<double> ratios; // run by run
        for (auto _ : state) {
            if (cold)
                dropFromPageCache(file);
            const double soxSeconds = lwtest::bestCommandSeconds(sox);
            if (cold)
                dropFromPageCache(file);
            const auto start = std::chrono::steady_clock::now();
            auto source = openFile(file); // a new manager: no table yet
            source->peaksManager()->createPeakTable(false);
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!source->peaksManager()->peaksBuildingIsDone())
                throw std::runtime_error("the table was not built at once");
            benchmark::DoNotOptimize(source->peaksManager()->peaksBuffer().get());
            state.SetIterationTime(seconds);
            bestSox = bestSox == 0 ? soxSeconds : std::min(bestSox, soxSeconds);
            bestTable = bestTable == 0 ? seconds : std::min(bestTable, seconds);
            ratios.push_back(seconds / soxSeconds);
        }
        std::sort(ratios.begin(), ratios.end());
        state.counters["sox_seconds"] = bestSox;
        state.counters["ratio_to_sox"] = bestTable / bestSox;
        state.counters["run_ratio_min"] = ratios.front();
        state.counters["run_ratio_median"] = ratios[ratios.size() / 2];
        state.counters["run_ratio_max"] = ratios.back();
    } catch (const rurize::CException& e) {
        state.SkipWithError(e.getMessage());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(OneHourTableAtOnceAgainstSoxDecoding)
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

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
            auto source = openFile(fiveMinutes());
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
