// Track fades rendered on the stepped null device: where they start and end inside cycles, how
// they continue across cycles, overlapping fades, the three curves against numpy, and the cases
// that schedule nothing.

#include "QZError.h"
#include "QZFade.h"
#include "QZMixer.h"
#include "QZTrack.h"
#include "TrackTestSupport.h"

#include <ToolOutput.h>

#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/NullDevice.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using tracktest::kFrames;
// The rendered stretch, kFrames times this, has to reach past the last fade end used in the numpy
// comparison, frame 3000 (start 1000, length 2000), or the return to full gain there would go
// unchecked.
constexpr UInt32 kCycles = 8;

// A constant input of 1.0 makes each rendered sample equal to the track's gain at that frame, so
// the tests can compare output and gains directly.
class OnesSupplier : public QZAudioSupplier
{
public:
    bool Supply(Float64, UInt32 channels, UInt32 frames, Float32** buffers, bool*) override
    {
        for (UInt32 c = 0; c < channels; ++c)
            for (UInt32 i = 0; i < frames; ++i)
                buffers[c][i] = 1.0f;
        return true;
    }
};

// One fade as both sides need it: the tests pass start, length and curve to FadeIn or FadeOut, and
// NumpyGains writes the same values into its script. The start is in frames from the beginning of
// the rendering.
struct Fade {
    Float64 start;
    UInt32 length;
    UInt32 curve;
    bool in;
};

// The product of the fades' gains at every frame, computed by numpy in double precision.
std::vector<Float32> NumpyGains(const std::vector<Fade>& fades, UInt32 frames)
{
    std::ostringstream script;
    script << "import numpy as np, sys\n"
           << "t = np.arange(" << frames << ", dtype=np.float64)\n"
           << "g = np.ones(" << frames << ")\n";
    // Each fade multiplies the gain only for start <= t < start + length, and frames outside keep
    // what they had. A linear fade in at 700 over 100 frames gives 0 at frame 700, 0.5 at 750 and
    // 1 again from 800. A finished fade out therefore also returns to full gain. The length must
    // not be 0, since x divides by it.
    for (const Fade& f : fades) {
        script
            << "s, n, c, up = " << f.start << ", " << f.length << ", " << f.curve << ", " << (f.in ? 1 : 0)
            << "\n"
            << "x = (t - s) / n if up else 1.0 - (t - s) / n\n"
            << "shape = x if c == 1 else (np.sin(x * np.pi / 2) if c == 2 else 1.0 - np.cos(x * np.pi / 2))\n"
            << "inside = (t >= s) & (t < s + n)\n"
            << "g = np.where(inside, g * shape, g)\n";
    }
    script << "sys.stdout.buffer.write(g.astype(np.float32).tobytes())\n";
    // The shell receives the script between single quotes, so no line of it may contain one. The
    // reply is raw 32-bit floats, one for each frame.
    return lwtest::samplesOf<Float32>(lwtest::commandOutput("/usr/bin/python3 -c '" + script.str() + "'"));
}

class Fades : public tracktest::SteppedMixer
{
protected:
    void SetUp() override
    {
        SteppedMixer::SetUp();
        track = mixer->CreateTrack(0x0C, nullptr);
        track->SetInputFormat(2, 48000.0);
        track->SetInput(new OnesSupplier, true);
        track->SetEnabled(true);
    }

    // Channel 0 of kCycles cycles from the start of the mixer's timeline.
    std::vector<Float32> Render()
    {
        // Fades have to be scheduled before this call: index i of the result is frame i of the
        // timeline only because stepping begins at its start.
        mixer->Start();
        std::vector<Float32> out(kFrames * kCycles);
        for (UInt32 i = 0; i < kCycles; ++i)
            Step(out.data() + i * kFrames);
        mixer->Stop();
        return out;
    }

    QZTrack* track = nullptr;
};

} // namespace

TEST_F(Fades, FadedSamplesMatchNumpy)
{
    struct Case {
        const char* what;
        std::vector<Fade> fades;
    };
    const Case cases[] = {
        { "starts and ends inside one cycle", { { 700.0, 100, kQZFadeLinear, true } } },
        { "spans cycles without a jump", { { 300.0, 1500, kQZFadePlus3dB, false } } },
        { "minus 3 dB across cycles", { { 1000.0, 2000, kQZFadeMinus3dB, true } } },
        { "two active fades, the second ends in this cycle",
            { { 0.0, 1600, kQZFadeLinear, true }, { 1030.0, 20, kQZFadeLinear, false } } },
    };
    for (const Case& c : cases) {
        // The fixture has already been set up once when the body runs, so each case first takes
        // that mixer down and builds a new one. Otherwise the timeline and fades of one case would
        // run into the next.
        TearDown();
        SetUp();
        for (const Fade& f : c.fades)
            f.in ? track->FadeIn(f.start, f.length, f.curve) : track->FadeOut(f.start, f.length, f.curve);
        const std::vector<Float32> out = Render();
        const std::vector<Float32> expected = NumpyGains(c.fades, UInt32(out.size()));
        ASSERT_EQ(expected.size(), out.size()) << c.what;
        // The count rises only for frames outside the tolerance, and only the first five of a case
        // are reported, so a wrong curve does not print thousands of lines.
        UInt32 wrong = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (std::abs(out[i] - expected[i]) > 2e-6f && wrong++ < 5)
                ADD_FAILURE() << c.what << ": frame " << i << " is " << out[i] << ", numpy " << expected[i];
    }
}

TEST_F(Fades, CurvesMeetTheirMiddleGains)
{
    struct Case {
        UInt32 curve;
        Float32 middle;
    };
    for (const Case c : { Case { kQZFadeLinear, 0.5f }, Case { kQZFadePlus3dB, 0.70710678f },
             Case { kQZFadeMinus3dB, 0.29289322f } }) {
        TearDown();
        SetUp();
        // The fade covers frames 1000 to 1099. Frame 1050 is halfway, x = 50 / 100 = 0.5, where
        // the curves give 0.5, sin(pi/4) = 0.7071 and 1 - cos(pi/4) = 0.2929. Frames 999 and 1100
        // are the nearest ones outside and must be at exactly full gain.
        track->FadeIn(1000.0, 100, c.curve);
        const std::vector<Float32> out = Render();
        EXPECT_NEAR(out[999], 1.0f, 0.0f) << "before the fade";
        EXPECT_EQ(out[1000], 0.0f) << c.curve;
        EXPECT_NEAR(out[1050], c.middle, 1e-6f) << c.curve;
        EXPECT_EQ(out[1100], 1.0f) << "after the fade";
    }
}

TEST_F(Fades, NothingScheduledOrRefused)
{
    // Neither a zero length nor kQZFadeNone is an error: both calls return normally and leave the
    // gain at 1.
    track->FadeIn(100.0, 0, kQZFadeLinear);
    track->FadeOut(100.0, 300, kQZFadeNone);
    try {
        track->FadeIn(100.0, 300, 4);
        ADD_FAILURE() << "curve 4 accepted";
    } catch (const QZError& error) {
        EXPECT_EQ(error.mStatus, -50);
        EXPECT_STREQ(error.mExpression, "! \"unrecognized fade curve\"");
    }
    for (Float32 sample : Render())
        ASSERT_EQ(sample, 1.0f);
}

TEST_F(Fades, ResetStopsTheRunningFades)
{
    // The ramp is far longer than a cycle, so it is still running at the reset. The first cycle
    // ends at a gain of (kFrames - 1) / 100000, which is below 0.01 while kFrames is at most 1000.
    // Without the reset the second cycle would go on from there instead of starting at 1.
    track->FadeIn(0.0, 100000, kQZFadeLinear);
    mixer->Start();
    std::vector<Float32> out(kFrames);
    Step(out.data());
    EXPECT_LT(out[kFrames - 1], 0.01f);
    track->Reset();
    Step(out.data());
    EXPECT_EQ(out[0], 1.0f);
    mixer->Stop();
}

TEST_F(Fades, AFadeStillQueuedWhenItsTrackGoesIsNeverActivated)
{
    // The mixer's queue still holds the activation when the track is removed and freed.
    track->FadeIn(3.0 * kFrames, 100, kQZFadeLinear);
    // The fade starts in the fourth of the rendered cycles, so an activation that survived the
    // removal would show as samples below 1 in the loop at the end. The pointer is cleared because
    // the track it named is gone after the purge.
    mixer->RemoveTrack(track);
    QZTrack::PurgeTrackPool();
    track = nullptr;
    // A new track, possibly from the pool, starts without the old track's fade.
    QZTrack* next = mixer->CreateTrack(0x0C, nullptr);
    next->SetInputFormat(2, 48000.0);
    next->SetInput(new OnesSupplier, true);
    next->SetEnabled(true);
    for (Float32 sample : Render())
        ASSERT_EQ(sample, 1.0f);
}
