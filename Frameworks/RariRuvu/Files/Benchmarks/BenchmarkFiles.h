#pragma once
// What the file benchmarks share: a scratch folder removed at exit, the 16-bit stereo format of
// their test files, and `cp` of a file timed in the same run as the figure to compare against.

#include <CoreAudio/CoreAudioTypes.h>
#include <CoreFoundation/CFURL.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace benchfiles
{

namespace fs = std::filesystem;

// A folder of this process under the temporary folder, removed when the process exits.
inline const fs::path& folder()
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("loopwright-file-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(folder(), ec);
        });
        return d;
    }();
    return dir;
}

// The caller releases the URL.
inline CFURLRef createURL(const fs::path& path)
{
    const std::string p = path.string();
    return CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(p.c_str()), CFIndex(p.size()), false);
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

// Times `cp` of the file into the scratch folder, once per iteration.
inline void copyWithCp(benchmark::State& state, const fs::path& path)
{
    const std::string command = "cp '" + path.string() + "' '" + (folder() / "copy.aiff").string() + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cp failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}

} // namespace benchfiles
