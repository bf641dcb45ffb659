// The linear rate converter against sox, measured in the same run: a minute of stereo 16-bit
// audio at 44.1 kHz read, converted to 48 kHz in blocks of 4096 input frames and written as a
// WAV file, against `sox in.wav out.wav rate -q 48000`. Runs take turns;
// "throughput_ratio_to_sox" compares the best of each (target: at least 1).

#include "BenchmarkFiles.h"
#include "CCoreAudioFileReader.h"
#include "CCoreAudioFileWriter.h"
#include "CGrumetSRConverter.h"

#include "MixerAPI.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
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

AudioStreamBasicDescription stereo16(double rate)
{
    AudioStreamBasicDescription format {};
    QZStreamFormatBuildDescription(2, rate, kQZSamplesAreSignedInteger, false, true, 16, &format);
    return format;
}

void convertFile(const fs::path& in, const fs::path& out)
{
    constexpr UInt32 kBlockFrames = 4096;
    const loop::CCoreAudioFileReaderRef reader(new loop::CCoreAudioFileReader(urlOf(in)));
    reader->setClientFormat(stereo16(44100));
    loop::CCoreAudioFileWriterRef writer(
        new loop::CCoreAudioFileWriter(urlOf(out), kAudioFileWAVEType, stereo16(48000), true));
    const loop::CGrumetSRConverterRef converter(new loop::CGrumetSRConverter(stereo16(44100), 48000));
    std::vector<SInt16> input(2 * kBlockFrames);
    std::vector<SInt16> output(2 * (kBlockFrames * 48000 / 44100 + 2));
    std::int64_t inputFrame = 0, outputFrame = 0;
    for (;;) {
        const UInt32 frames = reader->read(inputFrame, kBlockFrames, input.data());
        if (frames == 0)
            break;
        inputFrame += frames;
        // Each block becomes the output frames that keep the stream at the ratio.
        const auto outputFrames = UInt32(std::llround(double(inputFrame) * 48000 / 44100) - outputFrame);
        converter->convert(input.data(), frames, output.data(), outputFrames);
        writer->write(outputFrame, outputFrames, output.data());
        outputFrame += outputFrames;
    }
    writer.reset(); // closes the file
}

void Convert60SecondsStereo44100To48000AgainstSox(benchmark::State& state)
{
    benchfiles::guarded(state, [&] {
        const fs::path in = benchfiles::folder() / "minute.wav";
        const fs::path out = benchfiles::folder() / "converted.wav";
        if (std::system(
                ("sox -n -r 44100 -c 2 -b 16 '" + in.string() + "' synth 60 sine 100-10000 vol 0.5").c_str())
            != 0)
            throw std::runtime_error("sox could not make the file");
        const std::string soxCommand = "sox '" + in.string() + "' '" + out.string() + "' rate -q 48000";
        double bestSox = 0, bestOurs = 0;
        for (auto _ : state) {
            const double sox = lwtest::bestCommandSeconds(soxCommand);
            fs::remove(out);
            const auto start = std::chrono::steady_clock::now();
            convertFile(in, out);
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            fs::remove(out);
            state.SetIterationTime(seconds);
            bestSox = bestSox == 0 ? sox : std::min(bestSox, sox);
            bestOurs = bestOurs == 0 ? seconds : std::min(bestOurs, seconds);
        }
        if (bestOurs > 0)
            state.counters["throughput_ratio_to_sox"] = bestSox / bestOurs;
        fs::remove(in);
    });
}
BENCHMARK(Convert60SecondsStereo44100To48000AgainstSox)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);

} // namespace
