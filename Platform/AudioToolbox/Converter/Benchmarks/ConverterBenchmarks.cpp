// Rate conversion 44.1 kHz to 48 kHz at very high quality, against `sox ... rate -v` on the same
// signal in the same run. The ratio counter is our time over sox's (sox's includes its start-up
// and file access, measured with a run that converts nothing). The input file lives in a scratch
// folder under TMPDIR, removed when the benchmark ends, whatever its outcome.
//
// A fill of 512 stereo float frames between two equal formats, against a memcpy of the same
// 4 KiB through an opaque pointer, in batches that take turns. "median_ratio_to_memcpy" (target:
// at most 3) compares the median batches, "p999_ratio_to_memcpy" the 99.9th percentiles.
//
// A recorder's disk write: 16384 interleaved float frames of 8 channels (half a megabyte) encoded
// to packed big-endian 24-bit, against a memcpy of the same input bytes.

#include <AudioToolbox/AudioConverter.h>

#include "BenchmarkSupport.h"
#include "TestScratch.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. It hands the child the same environment, PATH
// included.
extern char** environ;

namespace
{

// 882,000 frames, which is 1,764,000 floats or about 7 MB.
constexpr size_t kFrames = 44100 * 20; // 20 s of stereo

// A 1000 Hz sine on the left and 440 Hz on the right, at half amplitude to leave headroom for the
// filter's overshoot.
std::vector<float> input()
{
    std::vector<float> s(kFrames * 2);
    for (size_t i = 0; i < kFrames; ++i) {
        s[2 * i] = float(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / 44100.0));
        s[2 * i + 1] = float(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 44100.0));
    }
    return s;
}

bool writeFile(const std::filesystem::path& path, const std::vector<float>& samples)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    // Flushing before the test lets an error that shows only when the buffer is written out, such
    // as a full disk, count as a failure.
    return bool(f.flush());
}

// Seconds one sox run takes, or nothing when sox cannot be run or fails. Its output is discarded.
std::optional<double> soxRunSeconds(const std::filesystem::path& raw, const std::vector<std::string>& effect)
{
    std::vector<std::string> args
        = { "sox", "-D", "-t", "raw", "-r", "44100", "-e", "floating-point", "-b", "32", "-c", "2", "-L",
              raw.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-L", "/dev/null" };
    // sox takes its effects after the output file, so they go last. With none given the run only
    // copies.
    args.insert(args.end(), effect.begin(), effect.end());
    // These pointers lead into the strings of `args`, which must not change or go away until the
    // spawn is done. The list has to end in a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The clock covers starting the process, its work and the wait for its end; soxSeconds takes
    // the fixed part off again.
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "sox", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return std::nullopt;
    // A missing program may show up as a failed spawn or as a child that exits with a nonzero
    // status, so both are checked.
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// sox's conversion time alone: the best full run minus the best run that only copies.
std::optional<double> soxSeconds(const std::filesystem::path& raw)
{
    // The smallest of three runs is the one least disturbed by other work on the machine.
    double best = 1e9, bestCopy = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto converting = soxRunSeconds(raw, { "rate", "-v", "48000" });
        const auto copying = soxRunSeconds(raw, {});
        if (!converting || !copying)
            return std::nullopt;
        best = std::min(best, *converting);
        bestCopy = std::min(bestCopy, *copying);
    }
    // With best runs of 0.30 s and 0.05 s the result is 0.25 s. Noise could bring the difference
    // to zero or below, so the floor keeps the later division meaningful.
    return std::max(best - bestCopy, 1e-6);
}

// The read position in the interleaved samples. `left` counts stereo frames, not floats.
struct Feed {
    const float* data;
    size_t left;
};

// Hands the converter the next stretch of samples without copying them. Asked for 4096 with 1000
// left, it gives 1000 frames (8000 bytes) and moves 2000 floats on. The next call reports zero
// packets with noErr, which tells the converter that the input has ended.
OSStatus feed(
    AudioConverterRef, UInt32* packets, AudioBufferList* list, AudioStreamPacketDescription**, void* user)
{
    auto* f = static_cast<Feed*>(user);
    const UInt32 n = UInt32(std::min<size_t>(*packets, f->left));
    list->mBuffers[0].mData = const_cast<float*>(f->data);
    list->mBuffers[0].mDataByteSize = n * 8;
    f->data += size_t(n) * 2;
    f->left -= n;
    *packets = n;
    return noErr;
}

// Seconds to convert all of `samples`, or nothing when the converter refuses.
std::optional<double> convertSeconds(const std::vector<float>& samples)
{
    // Interleaved stereo floats: 8 bytes per frame, one frame per packet. The output differs in
    // its rate alone.
    AudioStreamBasicDescription in { 44100.0, kAudioFormatLinearPCM, kAudioFormatFlagsNativeFloatPacked, 8, 1,
        8, 2, 32, 0 };
    AudioStreamBasicDescription out = in;
    out.mSampleRate = 48000.0;
    AudioConverterRef c = nullptr;
    if (AudioConverterNew(&in, &out, &c) != noErr)
        return std::nullopt;
    UInt32 q = kAudioConverterQuality_Max;
    AudioConverterSetProperty(c, kAudioConverterSampleRateConverterQuality, sizeof q, &q);
    std::vector<float> chunk(4096 * 2);
    // The length comes from kFrames and not from the vector, so `samples` must hold at least that
    // many stereo frames.
    Feed f { samples.data(), kFrames };
    OSStatus status = noErr;
    // Creating and setting up the converter stays outside the measurement, just as sox's start-up
    // is subtracted.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The list and the frame count are rebuilt on every pass because the call overwrites them:
        // 4096 goes in as the capacity and the number produced comes out. The whole signal makes
        // about 960,000 frames, some 235 passes.
        AudioBufferList list { 1, { { 2, UInt32(chunk.size() * 4), chunk.data() } } };
        UInt32 frames = 4096;
        status = AudioConverterFillComplexBuffer(c, feed, &f, &frames, &list, nullptr);
        // Zero frames without an error is the normal end, after the converter has drained what it
        // held back. An error leaves the loop too, and is told apart after the converter is
        // disposed of.
        if (status != noErr || frames == 0)
            break;
        benchmark::DoNotOptimize(chunk.data());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    AudioConverterDispose(c);
    if (status != noErr)
        return std::nullopt;
    return seconds;
}

void BM_ConvertRateVeryHighQuality(benchmark::State& state)
{
    // Creating the folder can throw, so it happens inside the try, while the optional outside
    // keeps the folder until the function returns.
    std::optional<lwtest::ScratchDir> scratch;
    try {
        scratch.emplace();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const std::vector<float> samples = input();
    const std::filesystem::path raw = *scratch / "input.raw";
    if (!writeFile(raw, samples)) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    // sox is measured once, before the loop, and each iteration's time goes into one mean that is
    // set against it.
    const std::optional<double> sox = soxSeconds(raw);
    if (!sox) {
        state.SkipWithError("sox is missing or failed");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const std::optional<double> seconds = convertSeconds(samples);
        if (!seconds) {
            state.SkipWithError("the converter failed");
            break;
        }
        state.SetIterationTime(*seconds);
        total += *seconds;
    }
    // Keeps the mean below from dividing by zero.
    if (state.iterations() == 0)
        return;
    state.counters["sox_seconds"] = *sox;
    state.counters["ratio_to_sox"] = (total / double(state.iterations())) / *sox;
}
// Three iterations are enough, as each converts the full 20 seconds.
BENCHMARK(BM_ConvertRateVeryHighQuality)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Supplies the same 512 frames on each call and never reports an end, so one converter can be
// filled again and again without a reset. `user` is the sample buffer itself.
OSStatus feedBlock(
    AudioConverterRef, UInt32* packets, AudioBufferList* list, AudioStreamPacketDescription**, void* user)
{
    *packets = std::min<UInt32>(*packets, 512);
    list->mBuffers[0].mData = user;
    list->mBuffers[0].mDataByteSize = *packets * 8;
    return noErr;
}

void Fill512EqualStereoFloatFramesAgainstMemcpy(benchmark::State& state)
{
    // Hides the file-wide kFrames inside this function. 512 frames of two 4-byte floats make the
    // 4096 bytes of kBytes.
    constexpr UInt32 kFrames = 512;
    constexpr std::size_t kBytes = kFrames * 2 * sizeof(float);
    // One fill is too short to time alone, so each measurement covers 100 calls.
    constexpr int kBatch = 100;
    const AudioStreamBasicDescription format { 44100.0, kAudioFormatLinearPCM,
        kAudioFormatFlagsNativeFloatPacked, 8, 1, 8, 2, 32, 0 };
    AudioConverterRef c = nullptr;
    if (AudioConverterNew(&format, &format, &c) != noErr) {
        state.SkipWithError("the converter refused the format");
        return;
    }
    std::vector<float> from(kFrames * 2, 0.25f);
    std::vector<float> to(kFrames * 2);
    const auto timeBatch = [&](auto&& body) { return lwtest::secondsPerCall(kBatch, to.data(), body); };
    std::vector<double> copies;
    std::vector<double> fills;
    bool failed = false;
    for (auto _ : state) {
        // Copy and fill alternate within each iteration, so a change in clock speed or load falls
        // on both sides of the ratio.
        copies.push_back(timeBatch([&] { lwtest::opaqueMemcpy(to.data(), from.data(), kBytes); }));
        const double fill = timeBatch([&] {
            AudioBufferList list { 1, { { 2, UInt32(kBytes), to.data() } } };
            UInt32 frames = kFrames;
            // Failures are gathered here and reported after the loop. A fill that returns fewer
            // than 512 frames counts too, since it would look faster than it is.
            failed |= AudioConverterFillComplexBuffer(c, feedBlock, from.data(), &frames, &list, nullptr)
                    != noErr
                || frames != kFrames;
        });
        fills.push_back(fill);
        // `fill` is the time of one call, so the manual time of the iteration is that of the whole
        // batch.
        state.SetIterationTime(fill * kBatch);
    }
    AudioConverterDispose(c);
    if (failed) {
        state.SkipWithError("a fill failed");
        return;
    }
    // Without a finished iteration there are no values to take percentiles of.
    if (!copies.empty()) {
        state.counters["median_ratio_to_memcpy"]
            = lwtest::percentile(fills, 0.5) / lwtest::percentile(copies, 0.5);
        state.counters["p999_ratio_to_memcpy"]
            = lwtest::percentile(fills, 0.999) / lwtest::percentile(copies, 0.999);
        state.counters["median_fill_ns"] = lwtest::percentile(fills, 0.5) * 1e9;
    }
}
// 20,000 batches leave about 20 beyond the 99.9th percentile, so that figure doesn't hang on one
// outlier.
BENCHMARK(Fill512EqualStereoFloatFramesAgainstMemcpy)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(20000);

} // namespace

namespace
{

// Both formats have the same rate and channels, so just the sample format changes: 32 bytes per
// frame become 24. One pass turns 524,288 bytes into 393,216.
void Encode8ChannelFloatTo24BitAgainstMemcpy(benchmark::State& state)
{
    constexpr UInt32 kChannels = 8;
    constexpr UInt32 kFrames = 16384;
    constexpr int kBatch = 20;
    const AudioStreamBasicDescription from { 48000.0, kAudioFormatLinearPCM,
        kAudioFormatFlagsNativeFloatPacked, 4 * kChannels, 1, 4 * kChannels, kChannels, 32, 0 };
    const AudioStreamBasicDescription to { 48000.0, kAudioFormatLinearPCM,
        kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsBigEndian,
        3 * kChannels, 1, 3 * kChannels, kChannels, 24, 0 };
    AudioConverterRef c = nullptr;
    if (AudioConverterNew(&from, &to, &c) != noErr) {
        state.SkipWithError("the converter refused the format");
        return;
    }
    std::vector<float> in(size_t(kFrames) * kChannels);
    // A slow sine gives varied values from -1 to 1 instead of one repeated constant.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float(std::sin(double(i) * 0.001));
    std::vector<float> copy(in.size());
    std::vector<uint8_t> out(size_t(kFrames) * 3 * kChannels);
    const UInt32 inBytes = UInt32(in.size() * sizeof(float));
    std::vector<double> copies;
    std::vector<double> encodes;
    bool failed = false;
    for (auto _ : state) {
        copies.push_back(lwtest::secondsPerCall(
            kBatch, copy.data(), [&] { lwtest::opaqueMemcpy(copy.data(), in.data(), inBytes); }));
        const double encode = lwtest::secondsPerCall(kBatch, out.data(), [&] {
            // In and out: the capacity of `out` goes in and the bytes written come back, so it is
            // set afresh for each call.
            UInt32 size = UInt32(out.size());
            failed |= AudioConverterConvertBuffer(c, inBytes, in.data(), &size, out.data()) != noErr;
        });
        encodes.push_back(encode);
        state.SetIterationTime(encode * kBatch);
    }
    AudioConverterDispose(c);
    if (failed) {
        state.SkipWithError("a conversion failed");
        return;
    }
    if (!copies.empty()) {
        const double encode = lwtest::percentile(encodes, 0.5);
        state.counters["median_ratio_to_memcpy"] = encode / lwtest::percentile(copies, 0.5);
        // Counts each channel's sample: a pass has 16384 x 8 = 131,072, so one that takes 131,072
        // ns reads as 1.
        state.counters["ns_per_sample"] = encode * 1e9 / double(in.size());
    }
}
BENCHMARK(Encode8ChannelFloatTo24BitAgainstMemcpy)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(200);

} // namespace
