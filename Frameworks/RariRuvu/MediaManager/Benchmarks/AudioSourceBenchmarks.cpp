// Reading every single sample value of a 10-second stereo 44.1 kHz file in order through the
// audio source's sample-value cache, against `sox f -t f32 /dev/null` decoding the whole file,
// measured in the same run. Target: at most 3 times the decoding time.

#include "AudioSource.h"
#include "CException.h"
#include "CFileAudioSource.h"
#include "CString.h"

#include <CNSExceptionBridge.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>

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
        const fs::path p = folder() / "Ten Seconds.wav";
        lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + p.string() + "' synth 10 sine 440 sine 660");
        return p;
    }();
    return made;
}

// Every value of every frame, in order; the sum keeps the reads from being dropped.
double readEveryValue(AudioSource& source)
{
    double sum = 0;
    const std::int64_t frames = source.lengthInFrames();
    const std::uint32_t channels = source.numberOfChannels();
    for (std::int64_t frame = 0; frame < frames; ++frame)
        for (std::uint32_t channel = 0; channel < channels; ++channel)
            sum += double(source.sampleValueForFrame(frame, channel));
    return sum;
}

void SampleValuesOfEveryFrame(benchmark::State& state)
{
    try {
        InstallCNSExceptionBridge();
        const fs::path& p = file();
        const double baseline = lwtest::bestCommandSeconds("sox '" + p.string() + "' -t f32 /dev/null", 5);
        const CURLRef url(new CURL(
            rurize::CStringRef::fromCString(p.c_str(), kCFStringEncodingUTF8), CURL::kPOSIXPathStyle, false));
        double bestSeconds = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            // A new source each time: its cache starts empty, as a newly opened file's does.
            auto source = AudioSource::initWithAudioSourceRef(
                loop::CFileAudioSource::create(url, 0, false, false, false, false));
            benchmark::DoNotOptimize(readEveryValue(*source));
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
BENCHMARK(SampleValuesOfEveryFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace
