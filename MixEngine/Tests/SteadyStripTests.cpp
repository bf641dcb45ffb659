// Settled tracks of sound: a track whose units would only scale its slices is mixed in with their
// gains, as it is supplied, without the walk through the units; yet the mix, the supplier calls,
// the changes made to it and its return to the walk are those of a track that processes every
// slice, to the bit. Rendered offline through the mixer on the null device; the reference strips
// carry a level meter, which keeps them walked.

#include "AUScoper.h"
#include "AUSurroundPanner.h"
#include "AllocationCounter.h"
#include "InProcessRegistration.h"
#include "QZMixer.h"
#include "QZMixerProcessing.h"
#include "QZModule.h"
#include "QZModuleChain.h"
#include "QZParameter.h"
#include "QZTrack.h"
#include "QZTransport.h"
#include "StripUnitTestSupport.h"
#include "TestEffects.h"
#include "TrackTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{

constexpr UInt32 kFrames = tracktest::kFrames;

// Noise of its own per track, channel and frame, the same in every run; flagged silence (zeros)
// from silentFrom to soundFrom.
class NoiseSupplier : public QZAudioSupplier
{
public:
    explicit NoiseSupplier(UInt32 seed)
        : mSeed(seed)
    {
    }
    bool Supply(
        Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence) override
    {
        // Flagged when the whole slice lies in the silent range. A slice that is partly silent
        // gets zeros for those frames but counts as sound. With both limits at infinity no frame
        // is silent.
        const bool silent = startFrame >= silentFrom && startFrame + frames <= soundFrom;
        for (UInt32 c = 0; c < channels; ++c)
            for (UInt32 i = 0; i < frames; ++i) {
                const Float64 at = startFrame + i;
                buffers[c][i] = at >= silentFrom && at < soundFrom ? 0.0f : Sample(c, UInt64(at));
            }
        *isSilence = silent;
        // Records a call only while there is reserved room, so the supplier never allocates during
        // a render. A test that reserves nothing gets no times.
        if (times.size() < times.capacity())
            times.push_back(startFrame);
        return true;
    }
    Float32 Sample(UInt32 channel, UInt64 frame) const
    {
        // Seed, channel and frame fill separate bits, the frame the low 32, and are then mixed.
        // The value depends on nothing else, neither on earlier calls nor on their order, so two
        // mixes can be compared and a test can work out a sample without a pull.
        UInt64 x = (UInt64(mSeed) << 40) ^ (UInt64(channel) << 32) ^ frame;
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 29;
        // The top 24 bits give 0 to 2^24 - 1; taking off 2^23 and dividing by it gives -1 up to
        // just below 1, each value exact in Float32.
        return Float32(SInt32(x >> 40) - (1 << 23)) / Float32(1 << 23);
    }
    Float64 silentFrom = std::numeric_limits<Float64>::infinity();
    Float64 soundFrom = std::numeric_limits<Float64>::infinity();
    std::vector<Float64> times; // of the calls, up to the room the test made

private:
    UInt32 mSeed;
};

constexpr UInt32 kLevelPan = kQZTrackFeatureLevelMask | kQZTrackFeatureMuteMask | kQZTrackFeaturePanMask;

// The settings of one strip. The defaults make a stereo strip at unity level, centred, so a case
// names just what differs, in the order of these fields.
struct TrackSpec {
    UInt32 features = kLevelPan;
    UInt32 channels = 2;
    Float32 level = 1.0f;
    Float32 pan = 0.0f;
    Float32 leveller = 1.0f; // with kQZTrackFeatureQZPPreFaderLevellerMask
    bool muted = false;
    bool walked = false; // a level meter keeps the strip walked
};

// Builds a mixer with noise-fed tracks and steps it slice by slice. The order is Add, then any
// changes to suppliers or strips, then Start, then Render. Restart gives a test a fresh mixer for
// its next case. The helpers are public because the cases' plain functions work on the fixture
// from outside.
class SteadyStrip : public tracktest::SteppedMixer
{
protected:
    void TearDown() override
    {
        // Processing stops first, then the track pointers are dropped and the mixer torn down, and
        // the suppliers go last because the tracks were given raw pointers to them. mStarted lets
        // this run on a mixer that was never started, as the first Restart of a test does.
        if (mStarted)
            mixer->StopProcessing();
        mStarted = false;
        tracks.clear();
        SteppedMixer::TearDown();
        suppliers.clear();
    }
    void Restart()
    {
        TearDown();
        SetUp();
    }

public:
    QZTrack* Add(const TrackSpec& spec, bool walked)
    {
        // The seed is the track's place counted from 1. Restart empties the list, so the same
        // specs added in the same order hear the same noise in the next mix.
        suppliers.push_back(std::make_unique<NoiseSupplier>(UInt32(suppliers.size()) + 1));
        QZTrack* track = mixer->CreateTrack(spec.features, nullptr);
        track->SetInputFormat(spec.channels, mixer->GetMixFormat().mSampleRate);
        track->SetInput(suppliers.back().get(), false);
        // The level parameter is asked for only on a strip that has the feature; for the leveller
        // and the pan a null module says the strip has none.
        if (QZParameter* level
            = spec.features & kQZTrackFeatureLevelMask ? track->GetLevelParameter() : nullptr)
            level->SetCurrentValue(spec.level);
        if (QZModule* leveller = track->GetLevellerModule())
            leveller->FindParameter(0, kAudioUnitScope_Global, 0)->SetCurrentValue(spec.leveller);
        if (QZModule* pan = track->GetPanModule())
            pan->FindParameter(0, kAudioUnitScope_Global, 0)->SetCurrentValue(spec.pan);
        track->SetMuted(spec.muted);
        // The meter observes without altering the sound, so the strip stays a fair reference.
        // spec.walked is not read here: the caller passes what it wants as walked.
        if (walked)
            track->GetScoper()->EnableLevelMetering();
        track->SetEnabled(true);
        tracks.push_back(track);
        return track;
    }
    void Start()
    {
        mixer->GetTransport()->SetStartTime(0.0);
        mixer->GetTransport()->SetEndTime(0.0);
        mixer->StartProcessing(nullptr, 0, nullptr);
        mStarted = true;
        // Counts from the transport's start at 0, so that Now() agrees with the start frames the
        // suppliers are asked for.
        slice = 0;
    }
    // The next slice of the mix, both channels.
    std::array<std::vector<Float32>, 2> Render()
    {
        std::array<std::vector<Float32>, 2> heard;
        RenderInto(heard);
        return heard;
    }
    // The same into vectors that hold a slice already: nothing allocated.
    void RenderInto(std::array<std::vector<Float32>, 2>& heard)
    {
        // AudioBufferList declares room for one buffer, so a list of two needs bytes of its own;
        // on the stack they cost no allocation.
        alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(2)] = {};
        auto& list = *reinterpret_cast<AudioBufferList*>(storage);
        list.mNumberBuffers = 2;
        for (UInt32 c = 0; c < 2; ++c) {
            // Far outside the noise's range, so samples left over from an earlier slice cannot
            // pass for new ones. assign reuses the vector's memory when it already holds kFrames.
            heard[c].assign(kFrames, -9.0f);
            list.mBuffers[c] = { 1, UInt32(kFrames * sizeof(Float32)), heard[c].data() };
        }
        UInt32 frames = kFrames;
        EXPECT_TRUE(mixer->Process(list, frames, nullptr));
        EXPECT_EQ(frames, kFrames);
        ++slice;
    }
    // The start of the slice to be rendered next; the one just rendered began kFrames earlier.
    Float64 Now() const { return Float64(slice) * kFrames; }
    // Whether the last slice went through the strip's units (the pan, else the scoper, which
    // forgets the slices mixed in without them).
    bool Walked(const QZTrack* track) const
    {
        const QZModule* unit = track->GetPanModule() ? track->GetPanModule() : track->GetScoper();
        const AUBase* base = InProcessUnitOf(unit->GetUnit());
        // After three slices Now() is 3 * kFrames, and a unit that took part in the last one shows
        // 2 * kFrames. A unit that is not found in the process counts as not walked.
        return base != nullptr && base->GetLastRenderSampleTime() == Now() - kFrames;
    }
    // slices slices of the tracks, each strip kept walked or as its TrackSpec has it.
    std::vector<std::array<std::vector<Float32>, 2>> Mix(const std::vector<TrackSpec>& specs, bool allWalked,
        int slices, void (*change)(SteadyStrip&) = nullptr)
    {
        Restart();
        for (const TrackSpec& spec : specs)
            Add(spec, allWalked || spec.walked);
        Start();
        std::vector<std::array<std::vector<Float32>, 2>> heard;
        for (int i = 0; i < slices; ++i) {
            // Runs before the slice is rendered, so inside change Now() is the start of the slice
            // about to be mixed: with 8 slices that is index 4, at 4 * kFrames.
            if (change && i == slices / 2)
                change(*this);
            heard.push_back(Render());
            // Until a change, which may switch a strip off.
            for (size_t t = 0; t < tracks.size(); ++t)
                if ((allWalked || specs[t].walked) && (!change || i < slices / 2)) {
                    // Guards the comparison itself: a reference that also skipped its units would
                    // prove nothing by being equal.
                    EXPECT_TRUE(Walked(tracks[t])) << "reference track " << t << ", slice " << i;
                }
        }
        // The mixer and tracks are left standing, so the caller can still ask Walked about the
        // last slice.
        return heard;
    }

    // Held by pointer, so the addresses given to the tracks stay good while the list grows.
    std::vector<std::unique_ptr<NoiseSupplier>> suppliers;
    std::vector<QZTrack*> tracks;
    UInt32 slice = 0;

private:
    bool mStarted = false;
};

bool SameBits(const std::vector<Float32>& a, const std::vector<Float32>& b)
{
    // Stricter than == on floats: 0.0 and -0.0 differ here, and a NaN equals itself if its bits
    // match.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Float32)) == 0;
}

void ExpectSameMix(const std::vector<std::array<std::vector<Float32>, 2>>& steady,
    const std::vector<std::array<std::vector<Float32>, 2>>& walked)
{
    // Must stop here on a mismatch, as the loop indexes both lists by the length of the first.
    ASSERT_EQ(steady.size(), walked.size());
    for (size_t s = 0; s < steady.size(); ++s)
        for (UInt32 c = 0; c < 2; ++c)
            EXPECT_TRUE(SameBits(steady[s][c], walked[s][c])) << "slice " << s << ", channel " << c;
}

} // namespace

TEST_F(SteadyStrip, ASettledStripOfSoundIsMixedWithoutItsWalkToTheBitOfTheWalk)
{
    struct Case {
        const char* name;
        std::vector<TrackSpec> tracks;
    };
    // With several gains the order of multiplying matters to the bit: x * 0.55 * 0.9 can round
    // differently from x * 0.495 in Float32, so the steady mix has to give the units' own result.
    const UInt32 leveller = kLevelPan | kQZTrackFeatureQZPPreFaderLevellerMask;
    const Case cases[] = {
        { "level and pan", { { .level = 0.8f, .pan = -0.3f } } },
        { "unity level, centred", { {} } },
        { "hard left: the right side is zeros", { { .level = 0.7f, .pan = -1.0f } } },
        { "hard right", { { .level = 1.3f, .pan = 1.0f } } },
        { "a mono input panned onto both sides", { { .channels = 1, .level = 0.6f, .pan = 0.4f } } },
        { "a mono input hard left", { { .channels = 1, .level = 0.6f, .pan = -1.0f } } },
        { "the playback engine's features", { { .features = 0xFF, .level = 0.6f, .pan = 0.7f } } },
        { "a pre-fader leveller too: three gains in turn",
            { { .features = leveller, .level = 0.9f, .pan = 0.2f, .leveller = 0.55f } } },
        { "level without pan", { { .features = kQZTrackFeatureLevelMask, .level = 0.45f } } },
        { "a level of 1 on the insert chains of the engine", { { .features = 0xFF } } },
        { "several: the first stored, the rest added",
            { { .level = 0.8f, .pan = -0.3f }, { .features = 0xFF, .level = 1.2f, .pan = 0.9f },
                { .channels = 1, .level = 0.3f, .pan = -0.6f } } },
        { "a walked strip handed on, steady ones added to it",
            { { .level = 0.5f, .pan = 0.1f, .walked = true }, { .level = 0.8f, .pan = -0.3f },
                { .level = 0.25f, .pan = 1.0f } } },
        { "steady strips, then a walked one added",
            { { .level = 0.8f, .pan = -0.3f }, { .level = 0.5f, .pan = 0.1f, .walked = true } } },
        { "a muted strip beside one of sound",
            { { .level = 0.8f, .muted = true }, { .level = 0.5f, .pan = 0.5f } } },
        { "a level of 0 beside one of sound", { { .level = 0.0f }, { .features = 0xFF, .level = 0.9f } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference goes through Mix; the steady run is driven by hand below because it also
        // records the supplier calls and counts allocations.
        const auto walked = Mix(c.tracks, true, 6);
        Restart();
        for (const TrackSpec& spec : c.tracks)
            Add(spec, spec.walked);
        // Room for two more than the six calls expected, so that an extra pull is recorded and
        // fails the count rather than being dropped.
        for (auto& supplier : suppliers)
            supplier->times.reserve(8);
        Start();
        // Sized beforehand, so that RenderInto has nothing to allocate while allocations are
        // counted.
        std::vector<std::array<std::vector<Float32>, 2>> steady(
            6, { std::vector<Float32>(kFrames), std::vector<Float32>(kFrames) });
        RenderInto(steady[0]); // settles
        {
            // Opened after the settling slice, so that what the walk does on starting up is not
            // counted.
            lwtest::AllocationScope scope;
            for (int i = 1; i < 6; ++i) {
                RenderInto(steady[i]);
                // Steady from the second slice on, the muted and zero-level strips included; a
                // strip its spec marks as walked must stay so.
                for (size_t t = 0; t < tracks.size(); ++t)
                    EXPECT_EQ(Walked(tracks[t]), c.tracks[t].walked) << "track " << t << ", slice " << i;
            }
            EXPECT_EQ(scope.count(), 0u);
        }
        ExpectSameMix(steady, walked);
        for (size_t t = 0; t < suppliers.size(); ++t) {
            // Muted strips are included: their suppliers are still asked once for each slice, at
            // consecutive times, so nothing is skipped or pulled twice.
            ASSERT_EQ(suppliers[t]->times.size(), 6u) << "track " << t << " asked once a slice";
            for (size_t i = 0; i < 6; ++i)
                EXPECT_EQ(suppliers[t]->times[i], Float64(i) * kFrames);
        }
    }
}

TEST_F(SteadyStrip, WhatAStripHoldsObservesOrCannotScaleKeepsItWalked)
{
    struct Case {
        const char* name;
        TrackSpec spec;
        void (*set)(SteadyStrip&, QZTrack*);
    } const cases[] = {
        { "a level meter", {}, [](SteadyStrip&, QZTrack* t) { t->GetPanModule()->EnableLevelMetering(); } },
        { "a peak meter, which sound moves", {},
            [](SteadyStrip&, QZTrack* t) { t->GetLevelModule()->EnablePeakMetering(); } },
        { "a module callback", {},
            [](SteadyStrip&, QZTrack* t) {
                // The callback does nothing; its presence is enough to keep the strip walked.
                t->GetPanModule()->AddModuleCallback(
                    [](void*, Float64, UInt32, UInt32, Float32**, Boolean) -> OSStatus { return 0; },
                    nullptr);
            } },
        { "a ramp still to come", {},
            [](SteadyStrip& s, QZTrack* t) {
                // The event lies beyond the four slices rendered below, so it never takes effect
                // here: waiting for it is what keeps the strip walked.
                t->GetLevelParameter()->PostRamp(1.0f, s.Now() + 20 * kFrames, 0.5f, s.Now() + 30 * kFrames);
            } },
        { "a switch still to come", {},
            [](SteadyStrip& s, QZTrack* t) { t->DisableAtTime(s.Now() + 20 * kFrames); } },
        { "a fade still to come", {},
            [](SteadyStrip& s, QZTrack* t) { t->FadeIn(s.Now() + 20 * kFrames, 100, kQZFadeLinear); } },
        { "the cross pan", {},
            [](SteadyStrip&, QZTrack* t) {
                const OSType cross = kPanAlgorithm_Cross;
                t->GetPanModule()->SetAudioUnitProperty(
                    kAudioUnitProperty_PanAlgorithm, kAudioUnitScope_Global, 0, &cross, sizeof cross);
                t->GetPanModule()->FindParameter(0, kAudioUnitScope_Global, 0)->SetCurrentValue(-0.5f);
            } },
        { "an effect insert", { .features = kLevelPan | kQZTrackFeaturePreLevelInsertsMask },
            [](SteadyStrip&, QZTrack* t) {
                // Strips with insert chains settle in the test above, so it is the module placed
                // in the chain that counts here.
                t->GetPreLevelInserts()->InsertModule(testeffects::NewEffect(testeffects::kAnyChannels), 0);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        QZTrack* track = Add(c.spec, false);
        // Runs before Start, which zeroes slice. Now() therefore still holds the four slices of
        // the former case, and an event set 20 slices ahead falls at slice 24, past the slices
        // rendered either way.
        c.set(*this, track);
        Start();
        for (int i = 0; i < 4; ++i) {
            Render();
            EXPECT_TRUE(Walked(track)) << "slice " << i;
        }
    }
}

TEST_F(SteadyStrip, AChangeMadeWhileMixingSteadilyTakesEffectAsOnTheWalkedStrip)
{
    // Made at the start of the fourth of eight slices, on a strip mixed in steadily and on one a
    // meter keeps walked: both must sound alike to the bit, the glides and switches included.
    struct Case {
        const char* name;
        void (*change)(SteadyStrip&);
    } const cases[] = {
        { "a level step glides over the next slice",
            [](SteadyStrip& s) { s.tracks[0]->GetLevelParameter()->SetCurrentValue(0.3f); } },
        { "a pan move ramps in",
            [](SteadyStrip& s) {
                s.tracks[0]
                    ->GetPanModule()
                    ->FindParameter(0, kAudioUnitScope_Global, 0)
                    ->SetCurrentValue(0.8f);
            } },
        { "mute", [](SteadyStrip& s) { s.tracks[0]->SetMuted(true); } },
        { "a ramp within the slice",
            [](SteadyStrip& s) {
                // Starts from the strip's own level of 0.8, so the ramp brings no step at its
                // first frame.
                s.tracks[0]->GetLevelParameter()->PostRamp(0.8f, s.Now() + 100, 0.2f, s.Now() + 700);
            } },
        { "a switch off inside the slice",
            [](SteadyStrip& s) { s.tracks[0]->DisableAtTime(s.Now() + 300); } },
        { "a fade out", [](SteadyStrip& s) { s.tracks[0]->FadeOut(s.Now() + 64, 256, kQZFadeLinear); } },
        { "silence inside a slice, then sound",
            [](SteadyStrip& s) {
                // The slice being mixed has 200 frames of sound and then zeros, unflagged. The
                // next two are flagged silence, and the last slice opens with 17 zeros before the
                // sound returns.
                s.suppliers[0]->silentFrom = s.Now() + 200;
                s.suppliers[0]->soundFrom = s.Now() + 3 * kFrames + 17;
            } },
        { "a new supplier", [](SteadyStrip& s) { s.tracks[0]->SetInput(s.suppliers[1].get(), false); } },
    };
    // The changes act on the first strip; the second stays as it is and shows whether its
    // neighbour's change disturbs it. It also lends its supplier to the first in the last case,
    // which works because the noise depends on the frame asked for and not on earlier calls.
    const std::vector<TrackSpec> specs
        = { { .features = 0xFF, .level = 0.8f, .pan = -0.3f }, { .level = 0.6f, .pan = 0.5f } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto walked = Mix(specs, true, 8, c.change);
        const auto steady = Mix(specs, false, 8, c.change);
        // tracks are those of the steady mix, which ran last. The first strip is not asked, since
        // a change may have switched it off.
        EXPECT_FALSE(Walked(tracks[1])) << "the untouched strip is mixed in steadily again";
        ExpectSameMix(steady, walked);
    }
}

TEST_F(SteadyStrip, SilenceAndSoundTakeTurnsAsOnTheWalkedStrip)
{
    // Silence flagged for whole slices and within them, starting and ending anywhere: the walk, the
    // silent skip and the steady mix hand over to one another without a lost or doubled frame.
    struct Case {
        const char* name;
        Float64 silentFrom, soundFrom;
    } const cases[] = {
        { "two whole slices", 2.0 * kFrames, 4.0 * kFrames },
        { "from inside one slice to inside another", 2.0 * kFrames + 100, 5.0 * kFrames + 7 },
        { "within one slice", 3.0 * kFrames + 1, 3.0 * kFrames + 500 },
        { "from the start", 0.0, 3.0 * kFrames },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Indexed by walked: heard[0] is the steady strip, heard[1] the reference.
        std::vector<std::array<std::vector<Float32>, 2>> heard[2];
        // The steady strip comes second, so that tracks[0] after the loop is that one.
        for (const bool walked : { true, false }) {
            Restart();
            Add({ .level = 0.8f, .pan = -0.3f }, walked);
            suppliers[0]->silentFrom = c.silentFrom;
            suppliers[0]->soundFrom = c.soundFrom;
            // More room than the ten slices need, so a doubled pull would show in the count.
            suppliers[0]->times.reserve(16);
            Start();
            for (int i = 0; i < 10; ++i)
                heard[walked].push_back(Render());
            ASSERT_EQ(suppliers[0]->times.size(), 10u) << "asked once a slice";
        }
        // In each case the sound is back by slice 5, which leaves slices to settle in before the
        // tenth.
        EXPECT_FALSE(Walked(tracks[0])) << "mixed in steadily at the end";
        ExpectSameMix(heard[0], heard[1]);
    }
}

TEST_F(SteadyStrip, ASecondPullOfAMixedInSliceRendersIt)
{
    QZTrack* track = Add({ .level = 0.5f, .pan = 0.25f }, false);
    Start();
    Render();
    Render();
    // Without this the pull below could be answered from a slice the walk had rendered, and would
    // show nothing.
    ASSERT_FALSE(Walked(track));
    // The scoper's output holds no slice of its own: pulled again at that time, the strip renders
    // the samples the mix took in.
    strip::RenderedList again;
    // Asks for the time of the slice already mixed, not the next one.
    ASSERT_EQ(again.render(track->GetScoper()->GetUnit(), Now() - kFrames, kFrames), noErr);
    // Panned right of centre, the left side keeps cos² of its share of the quarter turn.
    const NoiseSupplier& supplier = *suppliers[0];
    // A pan of 0.25 turns by 22.5 degrees, and cos² of that is about 0.854; with the level of 0.5
    // the left side keeps about 0.427 of the noise.
    const double left = std::pow(std::cos(0.25 * M_PI / 2), 2);
    for (UInt32 i = 0; i < kFrames; i += 37) {
        const UInt64 frame = UInt64(Now()) - kFrames + i;
        EXPECT_NEAR(again.channel(0)[i], supplier.Sample(0, frame) * 0.5 * left, 1e-6) << i;
        // The right side has the level alone, and halving is exact in Float32, so it is compared
        // exactly. The left goes through a cosine worked out here in double and is given a
        // tolerance.
        EXPECT_EQ(again.channel(1)[i], supplier.Sample(1, frame) * 0.5f) << i;
    }
}
