// Sections of files made with sox, cued on an engine track through the track's own cueing and
// bounced offline through the whole engine (cue map, supplier callback, feeders and their fades,
// the track's strip, the output bus, the master row), measured against sox: a crossfade between
// two sections against sox mixing the same files faded, and a 48 kHz file in a 44.1 kHz engine
// against sox's rate converter.

#include "EngineTestSupport.h"
#include "OneShotBounce.h"

#include "CAudioSection.h"
#include "CCrossfadeUtils.h"
#include "CFeeder.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace
{

constexpr double kRate = 44100.0;
constexpr double kFramesPerBeat = 22050.0; // 120 BPM

double beatsOf(double frames)
{
    return frames / kFramesPerBeat;
}

// The largest difference per sample between a stereo bounce and what sox made (stereo, or mono
// for both channels), over the frames [from, to); and where it lies.
struct Difference {
    double largest = 0.0;
    std::size_t frame = 0;
};

Difference largestDifference(const std::vector<float>& bounce, const std::vector<float>& expected,
    std::uint32_t expectedChannels, std::size_t from, std::size_t to)
{
    Difference found;
    for (std::size_t k = from; k < to; ++k)
        for (std::size_t c = 0; c < 2; ++c) {
            const double d = std::fabs(
                double(bounce[2 * k + c]) - expected[k * expectedChannels + c % expectedChannels]);
            if (d > found.largest)
                found = { d, k };
        }
    return found;
}

class EngineFeederOutsideTests : public testing::Test
{
protected:
    static void SetUpTestSuite() { enginetest::useNullDeviceAt44100(); }

    std::string at(const std::string& name) const { return (scratch.path() / name).string(); }

    // A stereo track of the bounce with its strip at unity. A mono file plays on both of its
    // channels; its panner at centre is a balance that passes each side at full level (only a mono
    // track's pan law takes 6 dB off at centre); its fader at 0 dB is a gain of 1; the output bus's
    // strip has the same defaults; the master gain, which starts at -6 dB, is held at unity while
    // the bounce runs. Fader and pan are set anyway, so that the comparison with sox needs no gain.
    static loop::CEngineTrack& unityTrack(bouncetest::OfflineBounce& bounce)
    {
        loop::CEngineTrack& track = bounce.newTrack();
        track.getParameter(0)->setCurrentValue(0.0f); // fader, dB
        track.getParameter(1)->setCurrentValue(0.0f); // pan
        return track;
    }

    // A one-shot section of the file at path, placed position frames into the timeline and lasting
    // length frames.
    static loop::CSequencedObjectRef oneShotAt(const std::string& path, double position, double length)
    {
        const loop::CSequencedObjectRef section = bouncetest::oneShotSectionOf(path, beatsOf(length));
        section->setPosition(beatsOf(position));
        return section;
    }

    // The section's feeder is made, and the section cued at frame start with a crossfade of
    // crossfade frames; a one-shot's offset is given in seconds, as the sequencer gives it.
    static void cue(
        loop::CEngineTrack& track, const loop::CSequencedObjectRef& section, double start, double crossfade)
    {
        track.newAudioSection(section);
        track.cueAudioSection(section, beatsOf(start), 0.0, 0.0, true, 1.0, 1.0, beatsOf(crossfade));
    }

    lwtest::ScratchDir scratch;
};

TEST_F(EngineFeederOutsideTests, ACrossfadeBetweenCuedSectionsMatchesSoxMixingTheFadedFiles)
{
    // A 440 Hz sine from frame 0, then pink noise cued at frame 8,000 with a crossfade of 2,000
    // frames, as the sequencer cues the section that follows one fading out. The sine fades out
    // over the crossfade, either by the cue's crossfade or by its own fade-out; the noise fades in
    // by its own fade-in; both with the sections' curve types. sox fades the same files over the
    // same frames (t linear, q +3 dB, h S-curve) and mixes them.
    constexpr double kSwitch = 8000, kCrossfade = 2000, kEnd = kSwitch + kCrossfade, kFrames = 22050;
    const std::string sine = at("sine.wav"), noise = at("noise.wav");
    for (const auto& [path, synth] : { std::pair { sine, "sine 440" }, std::pair { noise, "pinknoise" } })
        lwtest::commandOutput("sox -r 44100 -c 1 -n -e floating-point -b 32 '" + path + "' synth 20000s "
            + synth + " vol 0.5 2>&1");

    struct Shape {
        const char* sox;
        std::int32_t code;
    };
    const Shape shapes[] = { { "t", loop::kLinearFadeShape }, { "q", loop::kPlus3dBFadeShape },
        { "h", loop::kSCurveFadeShape } };
    struct Arrangement {
        const char* what;
        bool ownFadeOut;
    };
    const Arrangement arrangements[]
        = { { "the cue's crossfade fades the sine out", false }, { "the sine's own fade-out", true } };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.sox);
        const std::string s = shape.sox, out = at("out.wav"), in = at("in.wav"), mix = at("mix.wav");
        lwtest::commandOutput("sox '" + sine + "' '" + out + "' fade " + s + " 0 10000s 2000s 2>&1");
        lwtest::commandOutput("sox '" + noise + "' '" + in + "' fade " + s + " 2000s pad 8000s 2>&1");
        lwtest::commandOutput(
            "sox -m -v 1 '" + out + "' -v 1 '" + in + "' -e floating-point -b 32 '" + mix + "' 2>&1");
        const std::vector<float> expected = lwtest::soxSamples<float>(mix, "f32");
        ASSERT_GE(expected.size(), std::size_t(kFrames));

        for (const Arrangement& arrangement : arrangements) {
            SCOPED_TRACE(arrangement.what);
            const loop::CSequencedObjectRef first = oneShotAt(sine, 0, kEnd);
            const loop::CSequencedObjectRef second = oneShotAt(noise, kSwitch, kFrames - kSwitch);
            auto& fadingOut = dynamic_cast<loop::CAudioSection&>(*first);
            auto& fadingIn = dynamic_cast<loop::CAudioSection&>(*second);
            fadingOut.setFadeOutCurveType(shape.code);
            if (arrangement.ownFadeOut)
                fadingOut.setFadeOut(beatsOf(kCrossfade));
            fadingIn.setFadeIn(beatsOf(kCrossfade));
            fadingIn.setFadeInCurveType(shape.code);

            const std::string wav = at("bounce.wav");
            {
                bouncetest::OfflineBounce bounce(beatsOf(kFrames), kRate);
                loop::CEngineTrack& track = unityTrack(bounce);
                cue(track, first, 0, 0);
                cue(track, second, kSwitch, kCrossfade);
                ASSERT_EQ(bounce.pullInto(wav, true), std::int64_t(kFrames));
            }
            const std::vector<float> bounced = lwtest::soxSamples<float>(wav, "f32");
            ASSERT_EQ(bounced.size(), std::size_t(2 * kFrames));
            const Difference d = largestDifference(bounced, expected, 1, 0, std::size_t(kFrames));
            std::printf("fade %s, %s: largest difference %.3g at frame %zu\n", shape.sox, arrangement.what,
                d.largest, d.frame);
            EXPECT_LT(d.largest, 1e-3) << "at frame " << d.frame;
        }
    }
}

TEST_F(EngineFeederOutsideTests, A48kHzSectionOnA44100HzEngineMatchesSoxRateConversion)
{
    // Half a second of tones at 48 kHz, a one-shot section at beat 0: the engine reads it through
    // its converting context at 44.1 kHz, as sox's very-high-quality converter does.
    const std::string path = at("at48k.wav"), converted = at("at44k.wav"), wav = at("bounce.wav");
    lwtest::commandOutput("sox -r 48000 -c 2 -n -e floating-point -b 32 '" + path
        + "' synth 24000s sine 440 sine 3000 vol 0.5 2>&1");
    lwtest::commandOutput(
        "sox '" + path + "' -e floating-point -b 32 '" + converted + "' rate -v 44100 2>&1");
    const std::vector<float> expected = lwtest::soxSamples<float>(converted, "f32");
    ASSERT_EQ(expected.size(), 22050u * 2);

    const loop::CSequencedObjectRef section = oneShotAt(path, 0, 22050);
    {
        bouncetest::OfflineBounce bounce(beatsOf(22050), kRate);
        cue(unityTrack(bounce), section, 0, 0);
        ASSERT_EQ(bounce.pullInto(wav, true), 22050);
    }
    const std::vector<float> bounced = lwtest::soxSamples<float>(wav, "f32");
    ASSERT_EQ(bounced.size(), expected.size());
    // The two converters' filters start and end differently.
    const Difference d = largestDifference(bounced, expected, 2, 500, 21500);
    std::printf("48 kHz to 44.1 kHz: largest difference %.3g at frame %zu\n", d.largest, d.frame);
    EXPECT_LT(d.largest, 1e-3) << "at frame " << d.frame;
}

TEST_F(EngineFeederOutsideTests, ABounceKeepsTheChannelsThatThePlaybackChannelBitmapSilences)
{
    // Live playback may leave channels out; a bounce renders them all, and the bitmap set
    // meanwhile takes effect once it ends.
    const std::string path = at("tones.wav"), wav = at("bounce.wav");
    lwtest::commandOutput("sox -r 44100 -c 2 -n -e floating-point -b 32 '" + path
        + "' synth 4410s sine 440 sine 3000 vol 0.5 2>&1");
    const std::vector<float> expected = lwtest::soxSamples<float>(path, "f32");
    ASSERT_EQ(expected.size(), 4410u * 2);

    const loop::CSequencedObjectRef section = oneShotAt(path, 0, 4410);
    {
        bouncetest::OfflineBounce bounce(beatsOf(4410), kRate);
        cue(unityTrack(bounce), section, 0, 0);
        loop::setPlaybackChannelBitmap(0x1);
        ASSERT_EQ(bounce.pullInto(wav, true), 4410);
    }
    EXPECT_EQ(loop::playbackChannelBitmap(), 0x1u);
    loop::setPlaybackChannelBitmap(0xFFFFFFFFu);
    const std::vector<float> bounced = lwtest::soxSamples<float>(wav, "f32");
    ASSERT_EQ(bounced.size(), expected.size());
    const Difference d = largestDifference(bounced, expected, 2, 0, 4410);
    EXPECT_LT(d.largest, 1e-6) << "at frame " << d.frame;
}

} // namespace
