#pragma once
// What the file benchmarks share: a scratch folder removed at exit, the 16-bit stereo format of
// their test files, `cp` of a file as the figure to compare against, and the guard that turns a
// failure inside a benchmark into a skipped benchmark.

#include "CException.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <CoreFoundation/CFScoped.h>

#include <CoreAudio/CoreAudioTypes.h>
#include <CoreFoundation/CFURL.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

namespace benchfiles
{

namespace fs = std::filesystem;

// A scratch folder of this process under $TMPDIR (else /tmp). The folder object is a static made
// before any file in it, so it is destroyed, and the folder removed, after everything that used
// it; an exception that ends the process removes it too.
inline const fs::path& folder()
{
    static const lwtest::ScratchDir dir;
    static const std::terminate_handler previous = std::set_terminate([] {
        std::error_code ec;
        fs::remove_all(dir.path(), ec);
        previous ? previous() : std::abort();
    });
    return dir.path();
}

// Runs body; a failure skips the benchmark with its message instead of ending the process.
template <class Body> void guarded(benchmark::State& state, Body body)
{
    try {
        body();
    } catch (const rurize::CException& e) {
        state.SkipWithError(e.getMessage());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    } catch (...) {
        state.SkipWithError("failed");
    }
}

inline CFScoped<CFURLRef> createURL(const fs::path& path)
{
    const std::string p = path.string();
    return CFScoped<CFURLRef>(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(p.c_str()), CFIndex(p.size()), false));
}

inline AudioStreamBasicDescription stereo16BigEndian()
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = 44100;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsBigEndian;
    f.mChannelsPerFrame = 2;
    f.mBitsPerChannel = 16;
    f.mBytesPerFrame = f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    return f;
}

inline std::string cpCommand(const fs::path& path)
{
    return "cp '" + path.string() + "' '" + (folder() / "copy.aiff").string() + "'";
}

// Times `cp` of the file into the scratch folder, once per iteration.
inline void copyWithCp(benchmark::State& state, const fs::path& path)
{
    const std::string command = cpCommand(path);
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cp failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}

// Seconds of one `cp` of the file, the best of three, for a ratio measured in the same run.
inline double cpSeconds(const fs::path& path)
{
    return lwtest::bestCommandSeconds(cpCommand(path), 3);
}

// Runs body once per iteration under manual timing (register with UseManualTime) and reports the
// mean against one `cp` of the file, measured in the same run, as "ratio_to_cp".
template <class Body> void againstCp(benchmark::State& state, const fs::path& path, Body body)
{
    const double cp = cpSeconds(path);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
    if (cp > 0 && state.iterations() > 0)
        state.counters["ratio_to_cp"] = total / double(state.iterations()) / cp;
}

} // namespace benchfiles
