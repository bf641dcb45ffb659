#pragma once
// Outside tools (sox, ffmpeg, ffprobe) that make test fixtures and tell what a file holds.

#include <cstring>
#include <string>
#include <vector>

namespace lwtest
{

// The standard output of a shell command built from the test's own paths; a command that fails
// fails the test.
std::string commandOutput(const std::string& command);

// Wall-clock seconds of a shell command, the best of `runs` (the run least disturbed by other
// load), for a benchmark's baseline measured in the same run. Throws std::runtime_error when the
// command fails.
double bestCommandSeconds(const std::string& command, int runs = 1);

// Raw native-endian bytes as samples; a partial last sample is dropped.
template <class T> std::vector<T> samplesOf(const std::string& raw)
{
    std::vector<T> samples(raw.size() / sizeof(T));
    if (!samples.empty()) // a tool that wrote nothing gives no samples, not a null copy
        std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(T));
    return samples;
}

// What sox decodes from the file at path, interleaved, as samples of a raw type ("s16", "s32",
// "f32") matching T.
template <class T> std::vector<T> soxSamples(const std::string& path, const char* type)
{
    return samplesOf<T>(commandOutput("sox '" + path + "' -t " + type + " -L - 2>/dev/null"));
}

// The samples of a file's first audio stream as ffmpeg decodes them (which reads every codec the
// program plays), interleaved, at 32 bits.
inline std::vector<int> ffmpegSamples(const std::string& path)
{
    return samplesOf<int>(
        commandOutput("ffmpeg -v error -i '" + path + "' -map 0:a:0 -c:a pcm_s32le -f s32le - 2>/dev/null"));
}

} // namespace lwtest
