// Movie sound extraction: a 10-minute stereo AAC movie extracted whole to 16-bit PCM in one-second
// blocks, against the outside decoder writing the same movie as 16-bit PCM to /dev/null, timed in
// the same run (counter ratio_to_ffmpeg, target at most 1.2).

#include "CBuffer.h"
#include "CMovieAudioExtractor.h"
#include "MovieBenchmarkTiming.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <utility>

namespace
{

// The setup lambda makes the movie and hands back a pair: the outside decoder's best seconds and a
// callable that does one whole extraction.
void BM_ExtractTenMinutesOfAacAgainstFfmpeg(benchmark::State& state)
{
    lwtest::ScratchDir scratch;
    SInt64 frames = 0;
    moviebench::raceAgainstFfmpeg(state, [&] {
        const std::string path = (scratch / "ten-minutes.m4a").string();
        lwtest::commandOutput(
            "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=44100:d=600 -ac 2 -c:a aac -b:a 128k '"
            + path + "'");
        // The best of three runs is kept, so one slow start does not flatter the ratio.
        const double ffmpeg = lwtest::bestCommandSeconds(
            "ffmpeg -nostdin -v error -i '" + path + "' -f s16le -y /dev/null", 3);

        const CURLRef url(
            new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
        // 16-bit little-endian integer stereo at the file's own rate, the same samples the command
        // writes as s16le.
        const rurize::CAudioFormat format(44100, 2, 16, 44100, false, false);
        // One second of output: 44100 frames of 2 channels × 2 bytes is 176,400 bytes.
        const rurize::CBufferRef buffer(new rurize::CBuffer(44100 * 4, false));
        // The locals are captured by value because the callable outlives this lambda; frames
        // belongs to the enclosing function and may be held by reference.
        return std::pair { ffmpeg, [&frames, url, format, buffer] {
                              const rurize::CMovieAudioExtractorRef extractor(
                                  new rurize::CMovieAudioExtractor(url, format));
                              frames = extractor->getDuration();
                              for (SInt64 at = 0; at < frames;) {
                                  // The last block shrinks to what is left, so count starts at 1
                                  // or more.
                                  UInt32 count = UInt32(std::min<SInt64>(44100, frames - at));
                                  extractor->read(buffer, at, count);
                                  // read can lower count to what it delivered. Zero would leave
                                  // the position where it is and the loop would never end.
                                  if (count == 0)
                                      break;
                                  at += count;
                              }
                              benchmark::DoNotOptimize(buffer->getConstData());
                          } };
    });
    state.counters["frames"] = double(frames);
}
BENCHMARK(BM_ExtractTenMinutesOfAacAgainstFfmpeg)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
