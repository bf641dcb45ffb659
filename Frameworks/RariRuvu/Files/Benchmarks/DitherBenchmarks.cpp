// Dithering a whole file to 16 bits against sox, measured in the same run: 10 minutes of stereo
// 32-bit integer audio at 44.1 kHz, read, dithered in mode 2 (error feedback) and written as a
// 16-bit WAV file, against `sox in.wav -b 16 out.wav dither -s`. Runs take turns;
// "throughput_ratio_to_sox" compares the best of each (target: at least 1).

#include "BenchmarkFiles.h"
#include "CCoreAudioFileReader.h"
#include "CCoreAudioFileWriter.h"
#include "CDitheringConverter.h"

#include "MixerAPI.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace
{

namespace fs = std::filesystem;

CURLRef urlOf(const fs::path& path)
{
    return CURLRef(new CURL(
        rurize::CStringRef::fromCString(path.c_str(), kCFStringEncodingUTF8), CURL::kPOSIXPathStyle, false));
}

// Takes only the sample width, so the same helper describes the 32-bit side that ditherFile reads
// and the 16-bit side that it writes; channels and rate stay equal on both.
AudioStreamBasicDescription stereo(UInt16 bits)
{
    AudioStreamBasicDescription format {};
    QZStreamFormatBuildDescription(2, 44100, kQZSamplesAreSignedInteger, false, true, bits, &format);
    return format;
}

// Streams the file block by block through two fixed buffers: the reader fills input, the converter
// turns it into output, the writer stores it. Dithering keeps the number of frames, so one counter
// serves as the read and the write position.
void ditherFile(const fs::path& in, const fs::path& out)
{
    constexpr UInt32 kBlockFrames = 16384;
    const loop::CCoreAudioFileReaderRef reader(new loop::CCoreAudioFileReader(urlOf(in)));
    reader->setClientFormat(stereo(32));
    loop::CCoreAudioFileWriterRef writer(
        new loop::CCoreAudioFileWriter(urlOf(out), kAudioFileWAVEType, stereo(16), true));
    loop::CDitheringConverter converter(stereo(32), stereo(16), 16, 2, kBlockFrames);
    // Two samples per frame, so a block of 16384 frames needs 32768 elements in each buffer.
    std::vector<SInt32> input(2 * kBlockFrames);
    std::vector<SInt16> output(2 * kBlockFrames);
    std::int64_t frame = 0;
    // A read of 0 frames marks the end, and a short last block is passed on with its real count.
    // With full reads, 600 s at 44100 Hz is 26,460,000 frames: 1614 blocks of 16384, then one of
    // 16,224.
    for (;;) {
        const UInt32 frames = reader->read(frame, kBlockFrames, input.data());
        if (frames == 0)
            break;
        converter.convert(input.data(), output.data(), frames);
        writer->write(frame, frames, output.data());
        frame += frames;
    }
    // Done inside this function so that the caller's timing includes finishing the output.
    writer.reset(); // closes the file
}

void DitherTenMinutesStereoTo16BitsAgainstSox(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const fs::path in = benchfiles::folder() / "ten-minutes.wav";
        const fs::path out = benchfiles::folder() / "dithered.wav";
        if (std::system(("sox -n -r 44100 -c 2 -b 32 -e signed-integer '" + in.string()
                + "' synth 600 sine 100-10000 vol 0.5")
                            .c_str())
            != 0)
            throw std::runtime_error("sox could not make the file");
        const std::string soxCommand = "sox '" + in.string() + "' -b 16 '" + out.string() + "' dither -s";
        double bestSox = 0, bestOurs = 0;
        for (auto _ : state) {
            const double sox = lwtest::bestCommandSeconds(soxCommand);
            // Both sides write to the same path. Removing the file here, outside the timed span,
            // makes ditherFile create its output instead of replacing the one sox left.
            fs::remove(out);
            const auto start = std::chrono::steady_clock::now();
            ditherFile(in, out);
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            fs::remove(out);
            state.SetIterationTime(seconds);
            // Zero stands for "no run yet", so the first time is taken as it is; a plain minimum
            // would stay at 0.
            bestSox = bestSox == 0 ? sox : std::min(bestSox, sox);
            bestOurs = bestOurs == 0 ? seconds : std::min(bestOurs, seconds);
        }
        // Seconds of sox over seconds of ours, so higher is better: 2.0 s against 1.6 s gives
        // 1.25.
        if (bestOurs > 0)
            state.counters["throughput_ratio_to_sox"] = bestSox / bestOurs;
        fs::remove(in);
    });
}
BENCHMARK(DitherTenMinutesStereoTo16BitsAgainstSox)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

} // namespace
