// Rate conversion 44.1 kHz to 48 kHz at very high quality, against `sox ... rate -v` on the same
// file in the same run. The ratio counter is our time over sox's (sox's includes its start-up
// and file access, measured with a run that converts nothing).

#include <AudioToolbox/AudioConverter.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace
{

constexpr size_t kFrames = 44100 * 20; // 20 s of stereo

const std::vector<float>& input()
{
    static const std::vector<float> samples = [] {
        std::vector<float> s(kFrames * 2);
        for (size_t i = 0; i < kFrames; ++i) {
            s[2 * i] = float(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / 44100.0));
            s[2 * i + 1] = float(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 44100.0));
        }
        return s;
    }();
    return samples;
}

std::filesystem::path inputFile()
{
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path()
            / ("lw-converter-bench-" + std::to_string(::getpid()) + ".raw");
        std::ofstream f(p, std::ios::binary);
        f.write(
            reinterpret_cast<const char*>(input().data()), std::streamsize(input().size() * sizeof(float)));
        return p;
    }();
    return path;
}

double runSeconds(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string soxCommand(const char* effect)
{
    const std::string in = inputFile().string();
    return "sox -D -t raw -r 44100 -e floating-point -b 32 -c 2 -L '" + in
        + "' -t raw -e floating-point -b 32 -L /dev/null " + effect;
}

// sox's conversion time alone: the full run minus a run that only copies.
double soxSeconds()
{
    static const double seconds = [] {
        double best = 1e9, bestCopy = 1e9;
        for (int i = 0; i < 3; ++i) {
            best = std::min(best, runSeconds(soxCommand("rate -v 48000")));
            bestCopy = std::min(bestCopy, runSeconds(soxCommand("")));
        }
        return std::max(best - bestCopy, 1e-6);
    }();
    return seconds;
}

struct Feed {
    const float* data;
    size_t left;
};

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

void BM_ConvertRateVeryHighQuality(benchmark::State& state)
{
    AudioStreamBasicDescription in { 44100.0, kAudioFormatLinearPCM, kAudioFormatFlagsNativeFloatPacked, 8, 1,
        8, 2, 32, 0 };
    AudioStreamBasicDescription out = in;
    out.mSampleRate = 48000.0;
    std::vector<float> chunk(4096 * 2);
    double total = 0;
    for (auto _ : state) {
        AudioConverterRef c = nullptr;
        AudioConverterNew(&in, &out, &c);
        UInt32 q = kAudioConverterQuality_Max;
        AudioConverterSetProperty(c, kAudioConverterSampleRateConverterQuality, sizeof q, &q);
        Feed f { input().data(), kFrames };
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            AudioBufferList list { 1, { { 2, UInt32(chunk.size() * 4), chunk.data() } } };
            UInt32 frames = 4096;
            AudioConverterFillComplexBuffer(c, feed, &f, &frames, &list, nullptr);
            if (frames == 0)
                break;
            benchmark::DoNotOptimize(chunk.data());
        }
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
        AudioConverterDispose(c);
    }
    const double sox = soxSeconds();
    state.counters["sox_seconds"] = sox;
    state.counters["ratio_to_sox"] = (total / double(state.iterations())) / sox;
}
BENCHMARK(BM_ConvertRateVeryHighQuality)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
