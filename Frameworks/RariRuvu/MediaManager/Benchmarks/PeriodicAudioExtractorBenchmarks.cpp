// Decompressing a 10-minute stereo AC-3 movie track into the work AIFF file, its slices run back
// to back, against `ffmpeg -i m -vn -c:a pcm_s16be out.aif` over the same movie, measured in the
// same run. Target: at most 1.5 times ffmpeg's time.

#include "CException.h"
#include "CString.h"
#include "PeriodicAudioExtractor.h"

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

// The scratch folder is a static made before the movie, so it is removed after it.
const fs::path& folder()
{
    static const lwtest::ScratchDir dir;
    return dir.path();
}

const fs::path& movie()
{
    static const fs::path made = [] {
        const fs::path p = folder() / "Ten Minutes.mov";
        lwtest::commandOutput(
            "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=48000:d=600 -ac 2 -c:a ac3 '" + p.string()
            + "'");
        return p;
    }();
    return made;
}

void ExtractTenMinutesOfAC3(benchmark::State& state)
{
    try {
        InstallCNSExceptionBridge();
        const fs::path& m = movie();
        const std::string out = (folder() / "out.aif").string();
        const double baseline = lwtest::bestCommandSeconds(
            "ffmpeg -nostdin -v error -y -i '" + m.string() + "' -vn -c:a pcm_s16be '" + out + "'", 3);
        fs::remove(out);
        const CURLRef url(new CURL(
            rurize::CStringRef::fromCString(m.c_str(), kCFStringEncodingUTF8), CURL::kPOSIXPathStyle, false));
        double bestSeconds = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            auto extractor = PeriodicAudioExtractor::initWithFullPath(url, {});
            if (!extractor) {
                state.SkipWithError("no extractor");
                return;
            }
            while (!extractor->finishedExtracting())
                extractor->extractSomeAudio();
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            bestSeconds = bestSeconds == 0 ? seconds : std::min(bestSeconds, seconds);
            fs::remove(extractor->url()->getPath(CURL::kPOSIXPathStyle)->getUTF8String());
        }
        state.counters["ffmpeg_seconds"] = baseline;
        state.counters["ratio_to_ffmpeg"] = bestSeconds / baseline;
    } catch (const rurize::CException& e) {
        state.SkipWithError(e.getMessage());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(ExtractTenMinutesOfAC3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
