// Drawing a 2000 x 300 whole-source waveform image from a complete peak table, against filling
// the same bitmap's bytes with memset, measured in the same run (the ratio counter).

#include "AudioSource.h"
#include "CException.h"
#include "CFileAudioSource.h"
#include "CString.h"
#include "PeaksManager.h"

#include <AppKit/BitmapImageRep.h>
#include <CNSExceptionBridge.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

namespace
{

namespace fs = std::filesystem;

constexpr int kWidth = 2000;
constexpr int kHeight = 300;

// Made on first use, from inside the initialiser of the wave file's static, so the folder outlives
// that path and is removed at exit.
const fs::path& folder()
{
    static const lwtest::ScratchDir dir;
    return dir.path();
}

// The wave file is made once per process, but each call opens a new source over it.
std::shared_ptr<AudioSource> openMinute()
{
    static const fs::path file = [] {
        const fs::path p = folder() / "Minute.wav";
        lwtest::commandOutput(
            "sox -r 48000 -c 2 -b 16 -n '" + p.string() + "' synth 60 sine 440 pinknoise 2>/dev/null");
        return p;
    }();
    const CURLRef url(new CURL(
        rurize::CStringRef::fromCString(file.c_str(), kCFStringEncodingUTF8), CURL::kPOSIXPathStyle, false));
    return AudioSource::initWithAudioSourceRef(
        loop::CFileAudioSource::create(url, 0, false, false, false, false));
}

// Opaque to the compiler, so the baseline cannot be folded away or specialised.
void* (*volatile gFill)(void*, int, std::size_t) = std::memset;

// Returns the shortest of the given number of timed calls. The first run sets the value, so a real
// time of zero is kept; with no runs the result is 0.
template <class F> double bestSeconds(int runs, F&& f)
{
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = i == 0 ? s : std::min(best, s);
    }
    return best;
}

void WholeSourceImage2000x300(benchmark::State& state)
{
    try {
        InstallCNSExceptionBridge();
        auto source = openMinute();
        PeaksManager& manager = *source->peaksManager();
        // Built before any timing, so the loop measures drawing alone and not the reading of the
        // minute of audio.
        manager.createPeakTable(false);
        // This bitmap serves only the memset baseline; the waveform comes back in an image of its
        // own.
        auto bitmap = AppKit::BitmapImageRep::create(kWidth, kHeight);
        // Uses the bitmap's own row length, so any padding at the row ends is counted as well.
        const std::size_t bytes = bitmap->bytesPerRow() * kHeight;
        const double baseline = bestSeconds(50, [&] {
            gFill(bitmap->bitmapData(), 0x5a, bytes);
            benchmark::DoNotOptimize(bitmap->bitmapData());
        });
        double best = 0;
        for (auto _ : state) {
            // Done before the clock starts, so that each run draws the image again and the
            // clearing is not timed.
            manager.invalidateCache();
            const auto start = std::chrono::steady_clock::now();
            const AppKit::Image image = manager.waveformImageForSize(QSizeF(kWidth, kHeight));
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Touches the finished pixels after the clock has stopped, which keeps the result in
            // use without adding to the time.
            benchmark::DoNotOptimize(image.picture().constBits());
            state.SetIterationTime(s);
            best = best == 0 ? s : std::min(best, s);
        }
        state.counters["memset_seconds"] = baseline;
        // How many times longer the drawing takes than the fill: 2 ms against 0.1 ms gives 20.
        state.counters["ratio_to_memset"] = best / baseline;
    } catch (const rurize::CException& e) {
        state.SkipWithError(e.getMessage());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(WholeSourceImage2000x300)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

} // namespace
