// 60 s of a 48 kHz stereo mix of 32 stereo tracks fed by client procedures from memory, each
// with level, pan and a 50-frame fade-in, built through the C interface alone and rendered on
// the stepped null device as fast as it goes; against `sox -m` mixing 32 stereo WAV files of
// 60 s to the null output, measured in the same run. Counters: seconds (best run), sox_seconds,
// ratio_to_sox (target: at most 1.0).

#include "MixerAPI.h"

#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/NullDevice.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <vector>

namespace
{

// The benchmark times sox once, fills each track's loop with noise, puts the null device into
// stepping mode and then runs RenderMix once per iteration. RenderMix builds a complete mixer,
// starts its transport and drives the device cycle by cycle, and the tracks pull their samples
// through FromMemory. Only the stepping is timed, not the building or the teardown. A failed pass
// comes back as a negative time, which ends the benchmark with an error.
constexpr UInt32 kTracks = 32;
constexpr UInt32 kFrames = 512;
constexpr Float64 kRate = 48000.0;
constexpr UInt32 kSeconds = 60;
constexpr UInt32 kLoopFrames = 48000; // each track loops one second of its own noise

// The comma expression sets the variable during static initialisation, before the benchmark makes
// its first audio call, and then yields true.
const bool kUseNullDevice = (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);

struct Material {
    std::vector<Float32> channels[2];
};

OSStatus FromMemory(void* refcon, Float64 start, UInt32 channels, UInt32 frames, Float32** buffers, Boolean*)
{
    const auto& material = *static_cast<const Material*>(refcon);
    // Wraps the track position into the loop; start must not be negative, as the result is
    // converted to unsigned.
    const UInt32 first = UInt32(std::fmod(start, Float64(kLoopFrames)));
    for (UInt32 c = 0; c < channels && c < 2; ++c) {
        const Float32* source = material.channels[c].data();
        UInt32 done = 0;
        while (done < frames) {
            const UInt32 at = (first + done) % kLoopFrames;
            // Copies up to the end of the loop, then carries on from its beginning. With start
            // 47616 and 512 frames, the first pass copies 384 samples and the second copies 128
            // from index 0.
            const UInt32 n = std::min(frames - done, kLoopFrames - at);
            std::memcpy(buffers[c] + done, source + at, n * sizeof(Float32));
            done += n;
        }
    }
    return 0;
}

// Seconds for one pass of 60 s; negative when something failed.
double RenderMix(std::vector<Material>& materials)
{
    QZMixer* mixer = nullptr;
    if (QZMixerCreate(0xF9, &mixer) != 0)
        return -1;
    OSStatus status = QZMixerSetMixFormat(mixer, 2, kRate);
    for (UInt32 t = 0; t < kTracks && status == 0; ++t) {
        QZTrack* track = nullptr;
        // The track is given a pointer into the vector, so materials must neither be resized nor
        // destroyed while the mixer lives.
        status = QZMixerCreateTrack(mixer, NewQZAudioSupplierUPP(&FromMemory), &materials[t], 2, kRate, 1,
            kQZTrackFeatureLevellerMask | kQZTrackFeatureLevelModuleMask | kQZTrackFeaturePannerMask, nullptr,
            &track);
        QZParameter* level = nullptr;
        QZModule* pan = nullptr;
        QZParameter* x = nullptr;
        // Results are OR-ed together, so status only tells success (zero) from failure; the
        // combined value is no particular error code.
        status |= QZTrackGetLevelParameter(track, &level);
        // Levels run from 0.5 on the first track to 0.81 on the last.
        status |= QZParameterSetCurrentValue(level, 0.5f + 0.01f * Float32(t));
        status |= QZTrackGetPanModule(track, &pan);
        status |= QZModuleGetParameter(pan, 0, kAudioUnitScope_Global, 0, &x);
        // Spreads the tracks evenly from -1 for track 0 to +1 for track 31, so the pans differ
        // from track to track.
        status |= QZParameterSetCurrentValue(x, -1.0f + 2.0f * Float32(t) / (kTracks - 1));
        status |= QZTrackEnable(track, 0.0, kQZFadeLinear, 50);
    }
    QZTransport* transport = nullptr;
    status |= QZMixerGetTransport(mixer, &transport);
    status |= QZTransportStart(transport);
    // 60 * 48000 / 512 is exactly 5625, so no part of a cycle is lost in the conversion.
    const UInt32 cycles = UInt32(kSeconds * kRate / kFrames);
    const auto start = std::chrono::steady_clock::now();
    // Host time starts at one second and advances by 512 / 48000 s, rounded to 10,666,667 ns, per
    // cycle. The first failing step ends the loop.
    for (UInt32 cycle = 0; cycle < cycles && status == 0; ++cycle)
        status = AudioNullDeviceStep(kFrames, 1'000'000'000ULL + UInt64(cycle) * 10'666'667ULL);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A mix that went silent would be quick for the wrong reason.
    std::vector<Float32> last(kFrames);
    // Read before the transport stops, so that it holds the output of the last mixed cycle.
    status |= AudioNullDeviceCopyLastOutput(0, last.data(), kFrames);
    Float32 loudest = 0;
    for (Float32 s : last)
        loudest = std::max(loudest, std::fabs(s));
    if (loudest < 0.05f)
        status = -1;
    // Stopping and destroying also happen after a failure; OR-ing in the result of the stop cannot
    // turn an earlier failure into success.
    status |= QZTransportStop(transport);
    QZMixerDestroy(mixer);
    return status == 0 ? seconds : -1;
}

void BM_ThirtyTwoTracksAgainstSoxMix(benchmark::State& state)
{
    // Refers to the flag so that its initialiser, which selects the null device, is kept.
    benchmark::DoNotOptimize(kUseNullDevice);
    try {
        lwtest::ScratchDir scratch;
        std::string files;
        const std::string first = (scratch / "track00.wav").string();
        lwtest::commandOutput("sox -n -r 48000 -c 2 -b 16 '" + first + "' synth 60 whitenoise vol 0.1");
        for (UInt32 t = 0; t < kTracks; ++t) {
            const std::string name = (scratch / ("track" + std::to_string(100 + t) + ".wav")).string();
            // Every input is a file of its own, so sox opens and reads 32 files even though their
            // contents are equal.
            lwtest::commandOutput("cp '" + first + "' '" + name + "'");
            files += " '" + name + "'";
        }
        const double sox = lwtest::bestCommandSeconds("sox -m" + files + " -n", 3);

        std::vector<Material> materials(kTracks);
        // The fixed seed gives the tracks the same noise on every run, and the single generator
        // gives each channel different samples.
        std::mt19937 noise(7);
        std::uniform_real_distribution<Float32> sample(-0.1f, 0.1f);
        for (Material& m : materials)
            for (auto& channel : m.channels) {
                channel.resize(kLoopFrames);
                for (Float32& s : channel)
                    s = sample(noise);
            }
        UInt32 frames = kFrames;
        // The device buffer must match the 512 frames that RenderMix asks for at each step.
        if (AudioNullDeviceSetStepping(true) != noErr
            || AudioDeviceSetProperty(AudioNullDeviceID(), nullptr, 0, false,
                   kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames)
                != noErr) {
            state.SkipWithError("the null device does not step");
            return;
        }
        // Zero means that no pass has finished yet, so the first time is taken as it is.
        double best = 0;
        for (auto _ : state) {
            const double seconds = RenderMix(materials);
            if (seconds < 0) {
                state.SkipWithError("the mix did not render");
                // SkipWithError does not leave the loop by itself. Breaking out, rather than
                // returning, still lets stepping be switched off below.
                break;
            }
            state.SetIterationTime(seconds);
            best = best == 0 ? seconds : std::min(best, seconds);
        }
        AudioNullDeviceSetStepping(false);
        state.counters["seconds"] = best;
        state.counters["sox_seconds"] = sox;
        state.counters["ratio_to_sox"] = best / sox;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
// The iteration count is fixed at three, so best is the fastest of three passes, and manual time
// keeps the mixer's setup out of the reported figure.
BENCHMARK(BM_ThirtyTwoTracksAgainstSoxMix)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
