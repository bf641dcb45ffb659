// Making core sources for 1,000 small AIFF, WAV and CAF files through the registry (format,
// length and loop information parsed), in files per second, against `soxi -D` reading the
// durations of the same files in one process, measured in the same run. Target ratio: 0.5.

#include "CCoreAudioFileWriter.h"
#include "CException.h"
#include "CMediaManager.h"
#include "CString.h"
#include "IFile.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

constexpr int kFileCount = 1000;

// The scratch folder is a static made before the files, so it is removed after them.
const fs::path& folder()
{
    static const lwtest::ScratchDir dir;
    return dir.path();
}

CURLRef urlOf(const fs::path& path);

// Tags the file as a loop of 2 beats (120 BPM) through the file layer's writer, as a loop library's files
// are.
void tagAsLoop(const fs::path& path)
{
    const loop::IFileRef file = loop::IFile::create(urlOf(path), false, false);
    loop::FormatInfo format;
    file->parser()->getFormatInfo(format);
    const UInt32 type = path.extension() == ".caf" ? kAudioFileCAFType : kAudioFileAIFFType;
    rurize::CSharedObjectRef<loop::CCoreAudioFileWriter> writer(
        new loop::CCoreAudioFileWriter(urlOf(path), type, format.description, false));
    loop::BasicInfo basic;
    basic.version = 1;
    basic.numberOfBeats = 2;
    basic.loopType = loop::BasicInfo::kLoop;
    writer->writeBasicInfo(basic);
    writer.reset();
}

const std::vector<fs::path>& files()
{
    static const std::vector<fs::path> made = [] {
        const char* extensions[] = { "aif", "wav", "caf" };
        std::vector<fs::path> templates;
        for (const char* extension : extensions) {
            const fs::path t = folder() / (std::string("template.") + extension);
            const std::string command = "sox -n -r 8000 -c 1 -b 16 '" + t.string() + "' synth 1 sine 440";
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("sox failed");
            // The writer stores no loop description in WAV files: those stay one shots.
            if (t.extension() != ".wav")
                tagAsLoop(t);
            templates.push_back(t);
        }
        fs::create_directories(folder() / "loops");
        std::vector<fs::path> out;
        for (int i = 0; i < kFileCount; ++i) {
            const fs::path& t = templates[std::size_t(i) % templates.size()];
            const fs::path p = folder() / "loops" / ("Loop " + std::to_string(i) + t.extension().string());
            fs::copy_file(t, p);
            out.push_back(p);
        }
        return out;
    }();
    return made;
}

CURLRef urlOf(const fs::path& path)
{
    return CURLRef(new CURL(
        rurize::CStringRef::fromCString(path.c_str(), kCFStringEncodingUTF8), CURL::kPOSIXPathStyle, false));
}

// Seconds of one `soxi -D` over all files, the best of five.
double soxiSeconds()
{
    std::string command = "soxi -D";
    for (const auto& p : files())
        command += " '" + p.string() + "'";
    command += " > /dev/null";
    return lwtest::bestCommandSeconds(command, 5);
}

void MakeCoreSourcesForThousandFiles(benchmark::State& state)
{
    try {
        const auto& paths = files();
        std::vector<CURLRef> urls;
        for (const auto& p : paths)
            urls.push_back(urlOf(p));
        const double baseline = soxiSeconds();
        if (baseline <= 0) {
            state.SkipWithError("soxi failed");
            return;
        }
        double bestSeconds = 0; // like the baseline: the best run, the least disturbed by other load
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            loop::CMediaManagerRef registry(new loop::CMediaManager());
            for (const auto& url : urls)
                benchmark::DoNotOptimize(registry->findOrCreate(url, {}, false).get());
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            registry.reset();
            state.SetIterationTime(seconds);
            bestSeconds = bestSeconds == 0 ? seconds : std::min(bestSeconds, seconds);
        }
        state.counters["files_per_second"] = double(kFileCount) / bestSeconds;
        state.counters["soxi_files_per_second"] = double(kFileCount) / baseline;
        state.counters["ratio_to_soxi"] = baseline / bestSeconds;
    } catch (const rurize::CException& e) {
        state.SkipWithError(e.getMessage());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(MakeCoreSourcesForThousandFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace
