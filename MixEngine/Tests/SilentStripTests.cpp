// Silent tracks: a track whose supplier flags silence is passed on without processing, and a
// settled one is not walked at all, yet its output, its meters, the ramps that run over it and
// its return to sound are those of a track that processes every slice. Rendered offline through
// the mixer on the null device.

#include "AUScoper.h"
#include "AllocationCounter.h"
#include "InProcessRegistration.h"
#include "MixerAPI.h"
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
#include <CoreAudio/CanonicalFormat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

namespace
{

constexpr UInt32 kFrames = tracktest::kFrames;

// Flagged silence (zeroed) before soundFrom, value on every channel from there on.
class SwitchedSupplier : public QZAudioSupplier
{
public:
    bool Supply(
        Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence) override
    {
        for (UInt32 c = 0; c < channels; ++c)
            for (UInt32 i = 0; i < frames; ++i)
                buffers[c][i] = startFrame + i >= soundFrom ? value : 0.0f;
        *isSilence = startFrame + frames <= soundFrom;
        if (times.size() < times.capacity())
            times.push_back(startFrame);
        return true;
    }
    Float64 soundFrom = std::numeric_limits<Float64>::infinity();
    Float32 value = 0.5f;
    std::vector<Float64> times; // of the calls, up to the room the test made
};

// The largest magnitude a module's callback saw in each slice, and whether it was flagged silent.
struct SliceLog {
    std::vector<Float32> peaks;
    std::vector<bool> silent;
    static OSStatus Record(
        void* refCon, Float64, UInt32 count, UInt32 frames, Float32** data, Boolean isSilence)
    {
        auto& self = *static_cast<SliceLog*>(refCon);
        Float32 peak = 0.0f;
        for (UInt32 c = 0; c < count; ++c)
            for (UInt32 i = 0; i < frames; ++i)
                peak = std::max(peak, std::fabs(data[c][i]));
        self.peaks.push_back(peak);
        self.silent.push_back(isSilence != 0);
        return 0;
    }
};

class SilentStrip : public tracktest::SteppedMixer
{
protected:
    void SetUp() override
    {
        SteppedMixer::SetUp();
        track = mixer->CreateTrack(kQZTrackFeatureLevelMask | kQZTrackFeaturePanMask, nullptr);
        track->SetInputFormat(2, mixer->GetMixFormat().mSampleRate);
        track->SetInput(&supplier, false);
        track->SetEnabled(true);
        mixer->GetTransport()->SetStartTime(0.0);
        mixer->GetTransport()->SetEndTime(0.0);
        mixer->StartProcessing(nullptr, 0, nullptr);
        slice = 0;
    }
    void TearDown() override
    {
        mixer->StopProcessing();
        SteppedMixer::TearDown();
    }

public:
    // The next slice of the mix, both channels.
    void Render()
    {
        std::vector<Float32>* channels[] = { &left, &right };
        alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(2)] = {};
        auto& list = *reinterpret_cast<AudioBufferList*>(storage);
        list.mNumberBuffers = 2;
        for (UInt32 c = 0; c < 2; ++c) {
            channels[c]->assign(kFrames, -9.0f);
            list.mBuffers[c] = { 1, UInt32(kFrames * sizeof(Float32)), channels[c]->data() };
        }
        UInt32 frames = kFrames;
        ASSERT_TRUE(mixer->Process(list, frames, nullptr));
        ASSERT_EQ(frames, kFrames);
        ++slice;
    }
    Float64 Now() const { return Float64(slice) * kFrames; }
    QZParameter* PanX() const { return track->GetPanModule()->FindParameter(0, kAudioUnitScope_Global, 0); }
    // Whether the last slice went through the strip's units, or the strip was skipped.
    bool Walked(const QZTrack* strip) const
    {
        const AUBase* pan = InProcessUnitOf(strip->GetPanModule()->GetUnit());
        return pan != nullptr && pan->GetLastRenderSampleTime() == Now() - kFrames;
    }

    SwitchedSupplier supplier;
    QZTrack* track = nullptr;
    std::vector<Float32> left, right;
    UInt32 slice = 0;
};

TEST_F(SilentStrip, SilenceRendersExactZerosMetersReadTheFloorAndNothingAllocates)
{
    QZModule* pan = track->GetPanModule();
    pan->EnablePeakMetering();
    pan->EnableLevelMetering();
    SliceLog log;
    log.peaks.reserve(16);
    log.silent.reserve(16);
    pan->AddModuleCallback(SliceLog::Record, &log);

    // Silent from the start, then a slice of sound, then silence again: the pan stage cleared
    // its outputs once and must clear them again after sound.
    const std::vector<Float32> zeros(kFrames, 0.0f);
    Render();
    {
        lwtest::AllocationScope scope;
        Render();
        Render();
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(left, zeros);
    EXPECT_EQ(right, zeros);
    UInt32 count = 2;
    Float32 peaks[2] = { -1.0f, -1.0f };
    pan->GetPeakValues(count, peaks);
    EXPECT_EQ(peaks[0], 0.0f);
    EXPECT_EQ(peaks[1], 0.0f);
    count = 2;
    Float32 levels[2] = { -1.0f, -1.0f };
    EXPECT_TRUE(pan->GetLevels(Now() - 10, Now() - 1, count, levels));
    EXPECT_EQ(levels[0], 0.0f);

    supplier.soundFrom = Now();
    Render();
    EXPECT_GT(left[0], 0.0f);
    EXPECT_FLOAT_EQ(pan->GetChannelPeakValue(0), left[0]);

    supplier.soundFrom = std::numeric_limits<Float64>::infinity();
    for (int i = 0; i < 3; ++i) {
        Render();
        EXPECT_EQ(left, zeros);
        EXPECT_EQ(right, zeros);
    }
    EXPECT_EQ(pan->GetChannelPeakValue(0), 0.0f) << "silence raises no peak";

    ASSERT_EQ(log.peaks.size(), 7u);
    for (size_t s = 0; s < log.peaks.size(); ++s) {
        EXPECT_EQ(log.silent[s], s != 3) << "slice " << s;
        EXPECT_EQ(log.peaks[s] == 0.0f, s != 3) << "slice " << s << ": the data handed on is zero";
    }
    pan->RemoveAllModuleCallbacks();
}

TEST_F(SilentStrip, RampsThatRunOverSilenceHaveArrivedWhenSoundReturns)
{
    // A slice of sound at unity and centre: the reference.
    supplier.soundFrom = 0.0;
    Render();
    const Float32 reference = left[0];
    ASSERT_GT(reference, 0.0f);
    ASSERT_EQ(right[0], reference);

    struct Case {
        const char* name;
        void (*change)(SilentStrip&);
        Float32 left, right; // of the reference from the first frame of sound; left < 0: sounding
    } const cases[] = {
        { "gain ramp",
            [](SilentStrip& s) {
                s.track->GetLevelParameter()->PostRamp(1.0f, s.Now(), 0.25f, s.Now() + 2 * kFrames);
            },
            0.25f, 0.25f },
        { "gain back",
            [](SilentStrip& s) { s.track->GetLevelParameter()->PostValueAtTime(1.0f, s.Now() + 10); }, 1.0f,
            1.0f },
        { "pan hard left", [](SilentStrip& s) { s.PanX()->SetCurrentValue(-1.0f); }, -1.0f, 0.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        supplier.soundFrom = std::numeric_limits<Float64>::infinity();
        c.change(*this);
        for (int i = 0; i < 4; ++i)
            Render();
        supplier.soundFrom = Now();
        Render();
        // A hard left turn's gain is the law's, not the centre's: only its right side is known.
        if (c.left > 0.0f)
            EXPECT_FLOAT_EQ(left[0], reference * c.left);
        else
            EXPECT_GT(left[0], 0.0f);
        EXPECT_FLOAT_EQ(right[0], reference * c.right);
        for (UInt32 i = 1; i < kFrames; ++i) {
            ASSERT_EQ(left[i], left[0]) << "frame " << i << ": no glide left over";
            ASSERT_EQ(right[i], right[0]) << "frame " << i;
        }
    }
}

TEST_F(SilentStrip, SoundAfterSilencePlaysFromItsFirstFrame)
{
    struct Case {
        const char* name;
        UInt32 offset; // of the first sounding frame in its slice
    } const cases[] = { { "on a slice's start", 0 }, { "inside a slice", 100 } };
    Float32 reference = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        supplier.soundFrom = std::numeric_limits<Float64>::infinity();
        for (int i = 0; i < 3; ++i)
            Render();
        supplier.soundFrom = Now() + c.offset;
        Render();
        if (reference == 0.0f)
            reference = left[c.offset];
        ASSERT_GT(reference, 0.0f);
        for (UInt32 i = 0; i < kFrames; ++i) {
            const Float32 expected = i < c.offset ? 0.0f : reference;
            ASSERT_EQ(left[i], expected) << "frame " << i;
            ASSERT_EQ(right[i], expected) << "frame " << i;
        }
    }
}

TEST_F(SilentStrip, ASettledSilentStripIsSkippedWithTheOutputMetersAndSupplierCallsOfTheWalk)
{
    // The same silent slices with the strip skipped (a peak meter, which silence leaves alone)
    // and walked (a level meter records every slice).
    struct Case {
        const char* name;
        bool levelMeter;
    } const cases[] = { { "skipped", false }, { "walked", true } };
    QZModule* pan = track->GetPanModule();
    pan->EnablePeakMetering();
    const std::vector<Float32> zeros(kFrames, 0.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.levelMeter)
            pan->EnableLevelMetering();
        supplier.times.clear();
        supplier.times.reserve(8);
        const Float64 start = Now();
        Render(); // settles
        {
            lwtest::AllocationScope scope;
            for (int i = 0; i < 4; ++i) {
                Render();
                EXPECT_EQ(Walked(track), c.levelMeter) << "slice " << i;
                EXPECT_EQ(left, zeros);
                EXPECT_EQ(right, zeros);
            }
            EXPECT_EQ(scope.count(), 0u);
        }
        ASSERT_EQ(supplier.times.size(), 5u) << "asked every slice";
        for (size_t i = 0; i < supplier.times.size(); ++i)
            EXPECT_EQ(supplier.times[i], start + Float64(i) * kFrames);
        UInt32 count = 2;
        Float32 peaks[2] = { -1.0f, -1.0f };
        pan->GetPeakValues(count, peaks);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(peaks[0], 0.0f);
        EXPECT_EQ(peaks[1], 0.0f);
    }
}

TEST_F(SilentStrip, WhatAStripHoldsOrObservesKeepsItWalked)
{
    struct Case {
        const char* name;
        void (*set)(SilentStrip&);
    } const cases[] = {
        { "a level meter", [](SilentStrip& s) { s.track->GetPanModule()->EnableLevelMetering(); } },
        { "a module callback",
            [](SilentStrip& s) {
                s.track->GetPanModule()->AddModuleCallback(
                    [](void*, Float64, UInt32, UInt32, Float32**, Boolean) -> OSStatus { return 0; },
                    nullptr);
            } },
        { "a ramp still to come",
            [](SilentStrip& s) {
                s.track->GetLevelParameter()->PostRamp(
                    1.0f, s.Now() + 20 * kFrames, 0.5f, s.Now() + 30 * kFrames);
            } },
        { "a switch still to come", [](SilentStrip& s) { s.track->DisableAtTime(s.Now() + 20 * kFrames); } },
        { "a fade still to come",
            [](SilentStrip& s) { s.track->FadeIn(s.Now() + 20 * kFrames, 100, kQZFadeLinear); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.set(*this);
        for (int i = 0; i < 4; ++i) {
            Render();
            EXPECT_TRUE(Walked(track)) << "slice " << i;
        }
    }

    // An effect insert may hold a tail: its strip is walked whatever it holds.
    TearDown();
    SetUp();
    QZTrack* inserted = mixer->CreateTrack(
        kQZTrackFeatureLevelMask | kQZTrackFeaturePanMask | kQZTrackFeaturePreLevelInsertsMask, nullptr);
    inserted->SetInputFormat(2, mixer->GetMixFormat().mSampleRate);
    SwitchedSupplier silent;
    inserted->SetInput(&silent, false);
    inserted->GetPreLevelInserts()->InsertModule(testeffects::NewEffect(testeffects::kAnyChannels), 0);
    inserted->SetEnabled(true);
    for (int i = 0; i < 4; ++i) {
        Render();
        EXPECT_TRUE(Walked(inserted)) << "slice " << i;
        // The new track's set-up is a change: the plain strip settles again first.
        if (i > 0) {
            EXPECT_FALSE(Walked(track)) << "slice " << i << ": the plain strip beside it is skipped";
        }
    }
    inserted->SetInput(nullptr, false);
}

TEST_F(SilentStrip, AChangeMadeWhileSkippingTakesEffectAsOnTheWalkedStrip)
{
    // Each change is made on a strip that skips, and on one a level meter keeps walked; sound
    // comes back the slice after the change. Both must sound alike to the sample, and a switch
    // must fall on its sample.
    struct Case {
        const char* name;
        void (*change)(SilentStrip&); // at the start of the slice before the sound
        UInt32 silentUpTo; // frames of the sounding slice the change keeps silent
        UInt32 silentFrom;
    } const cases[] = {
        { "gain ramp over the silence",
            [](SilentStrip& s) {
                s.track->GetLevelParameter()->PostRamp(1.0f, s.Now() + 100, 0.25f, s.Now() + 300);
            },
            0, kFrames },
        { "gain step inside the sound",
            [](SilentStrip& s) {
                s.track->GetLevelParameter()->SetCurrentValue(0.25f);
                s.track->GetLevelParameter()->PostValueAtTime(1.0f, s.Now() + kFrames + 200);
            },
            0, kFrames },
        { "switch off inside the sound",
            [](SilentStrip& s) { s.track->DisableAtTime(s.Now() + kFrames + 300); }, 0, 300 },
        { "switch on inside the sound",
            [](SilentStrip& s) {
                s.track->SetEnabled(false);
                s.track->EnableAtTime(s.Now() + kFrames + 50);
            },
            50, kFrames },
        { "pan hard right", [](SilentStrip& s) { s.PanX()->SetCurrentValue(1.0f); }, 0, kFrames },
        { "fade in with the sound",
            [](SilentStrip& s) { s.track->FadeIn(s.Now() + kFrames, 256, kQZFadeLinear); }, 1, kFrames },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Float32> heard[2][2]; // skipped, walked: left, right
        for (const bool walked : { false, true }) {
            TearDown();
            SetUp();
            if (walked)
                track->GetPanModule()->EnableLevelMetering();
            for (int i = 0; i < 3; ++i)
                Render();
            ASSERT_EQ(Walked(track), walked) << "before the change";
            c.change(*this);
            Render();
            supplier.soundFrom = Now();
            Render();
            heard[walked][0] = left;
            heard[walked][1] = right;
        }
        EXPECT_EQ(heard[0][0], heard[1][0]);
        EXPECT_EQ(heard[0][1], heard[1][1]);
        const std::vector<Float32>& sound = heard[0][0][kFrames - 1] != 0.0f ? heard[0][0] : heard[0][1];
        for (UInt32 i = 0; i < kFrames; ++i)
            ASSERT_EQ(sound[i] == 0.0f, i < c.silentUpTo || i >= c.silentFrom) << "frame " << i;
    }
}

TEST_F(SilentStrip, SoundReturningToASkippedStripPlaysFromItsFirstFrame)
{
    struct Case {
        const char* name;
        UInt32 offset; // of the first sounding frame in its slice
    } const cases[]
        = { { "on a slice's start", 0 }, { "inside a slice", 100 }, { "on its last frame", kFrames - 1 } };
    supplier.soundFrom = 0.0;
    Render();
    const Float32 reference = left[0];
    ASSERT_GT(reference, 0.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        supplier.soundFrom = std::numeric_limits<Float64>::infinity();
        for (int i = 0; i < 3; ++i)
            Render();
        ASSERT_FALSE(Walked(track));
        supplier.times.clear();
        supplier.times.reserve(4);
        supplier.soundFrom = Now() + c.offset;
        Render();
        EXPECT_TRUE(Walked(track));
        EXPECT_EQ(supplier.times.size(), 1u) << "the slice is supplied once";
        for (UInt32 i = 0; i < kFrames; ++i) {
            const Float32 expected = i < c.offset ? 0.0f : reference;
            ASSERT_EQ(left[i], expected) << "frame " << i;
            ASSERT_EQ(right[i], expected) << "frame " << i;
        }
        Render();
        EXPECT_EQ(left[0], reference) << "and on";
    }
}

TEST_F(SilentStrip, AnInputRateChangeEndsTheSkip)
{
    // The skip asks the supplier the strip settled with. A new input rate puts a rate converter in
    // front of the client's supplier, the mix rate again takes it out and deletes it: the skip
    // must be over by then, and sound after it plays as on the walked strip.
    for (int i = 0; i < 3; ++i)
        Render();
    ASSERT_FALSE(Walked(track));
    track->SetInputSampleRate(44100.0);
    Render();
    EXPECT_TRUE(Walked(track));
    for (int i = 0; i < 3; ++i)
        Render();
    ASSERT_FALSE(Walked(track)) << "settled again, through the converter";
    track->SetInputSampleRate(mixer->GetMixFormat().mSampleRate);
    Render();
    EXPECT_TRUE(Walked(track));
    supplier.soundFrom = Now();
    Render();
    EXPECT_EQ(left[0], supplier.value);
    EXPECT_EQ(right[kFrames - 1], supplier.value);
}

TEST_F(SilentStrip, ASkippedSliceLeavesTheScoperAsItsWalkWould)
{
    AUBase* scoper = InProcessUnitOf(track->GetScoper()->GetUnit());
    ASSERT_NE(scoper, nullptr);
    for (int i = 0; i < 3; ++i)
        Render();
    ASSERT_FALSE(Walked(track));
    supplier.times.clear();
    supplier.times.reserve(4);
    Render();
    EXPECT_EQ(scoper->GetLastRenderSampleTime(), Now() - kFrames);

    // A second pull in the same slice repeats it: zeros, and the supplier is not asked again.
    strip::RenderedList again;
    ASSERT_EQ(again.render(track->GetScoper()->GetUnit(), Now() - kFrames, kFrames), noErr);
    EXPECT_EQ(supplier.times.size(), 1u);
    const std::vector<Float32> zeros(kFrames, 0.0f);
    EXPECT_EQ(again.samples(0, kFrames), zeros);
    EXPECT_EQ(again.samples(1, kFrames), zeros);
}

TEST_F(SilentStrip, ARenderNotificationOnTheScoperSeesEverySlice)
{
    struct Seen {
        std::vector<Float64> pre, post;
        static OSStatus Record(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
            UInt32, UInt32, AudioBufferList*)
        {
            auto& self = *static_cast<Seen*>(refCon);
            auto& into = (*flags & kAudioUnitRenderAction_PreRender) != 0 ? self.pre : self.post;
            if (into.size() < into.capacity())
                into.push_back(time->mSampleTime);
            return noErr;
        }
    } seen;
    seen.pre.reserve(8);
    seen.post.reserve(8);
    for (int i = 0; i < 3; ++i)
        Render();
    ASSERT_FALSE(Walked(track)) << "skipping before the notification";
    AudioUnit scoper = track->GetScoper()->GetUnit();
    ASSERT_EQ(AudioUnitAddRenderNotify(scoper, Seen::Record, &seen), noErr);
    std::vector<Float64> times;
    for (int i = 0; i < 4; ++i) {
        Render();
        times.push_back(Now() - kFrames);
        EXPECT_TRUE(Walked(track)) << "slice " << i;
    }
    EXPECT_EQ(seen.pre, times);
    EXPECT_EQ(seen.post, times);
    ASSERT_EQ(AudioUnitRemoveRenderNotify(scoper, Seen::Record, &seen), noErr);
}

TEST(SilentScoper, ADisabledScoperAfterASwitchedSliceRendersZerosAgain)
{
    strip::PrivateUnit unit { 'scop' };
    strip::CountingSource source; // 1.0 on every channel
    ASSERT_EQ(unit.feed(source), noErr);
    ASSERT_EQ(AudioUnitInitialize(unit.unit), noErr);
    auto switchAt = [&](bool enable, Float64 time) {
        ASSERT_EQ(AudioUnitSetProperty(unit.unit,
                      enable ? kAudioUnitProperty_EnableTime : kAudioUnitProperty_DisableTime,
                      kAudioUnitScope_Input, 0, &time, sizeof time),
            noErr);
    };
    const std::vector<Float32> zeros(kFrames, 0.0f);
    strip::RenderedList out;
    Float64 time = 0.0;
    auto render = [&] {
        ASSERT_EQ(out.render(unit.unit, time, kFrames), noErr);
        time += kFrames;
    };

    render(); // disabled from the start: cleared once
    EXPECT_TRUE(out.silent());
    EXPECT_EQ(out.samples(0, kFrames), zeros);
    switchAt(true, time + 100); // sound from frame 100 of the next slice, in the unit's own memory
    render();
    EXPECT_EQ(out.channel(1)[99], 0.0f);
    EXPECT_EQ(out.channel(1)[100], 1.0f);
    switchAt(false, -1.0);
    for (int i = 0; i < 2; ++i) {
        render();
        EXPECT_TRUE(out.silent());
        EXPECT_EQ(out.samples(0, kFrames), zeros);
        EXPECT_EQ(out.samples(1, kFrames), zeros);
    }
}

// The bus units clear a silent output once and then keep it: whatever sound or an in-place unit
// after them left in their memory, and memory a caller lends, is cleared again.
TEST(SilentBusUnits, SilenceAfterSoundAndInLentMemoryIsZeroAgain)
{
    struct Case {
        const char* name;
        OSType subtype;
        UInt32 channels;
        bool firstSounds; // the unity mixer sums two inputs into its own memory; the joiner
                          // places a silent one in its own memory beside a sounding one
    } const cases[] = { { "unity mixer", 'uniT', 2, true }, { "joiner", 'objn', 4, false } };
    const std::vector<Float32> zeros(kFrames, 0.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        strip::PrivateUnit unit { c.subtype };
        ASSERT_EQ(unit.setFormat(kAudioUnitScope_Output, 0, c.channels), noErr);
        strip::PrivateUnit first { 'pass' }, second { 'pass' };
        strip::CountingSource firstSamples, secondSamples;
        for (auto [source, samples, bus] :
            { std::tuple(&first, &firstSamples, 0u), std::tuple(&second, &secondSamples, 2u) }) {
            for (AudioUnitScope scope : { kAudioUnitScope_Input, kAudioUnitScope_Output })
                ASSERT_EQ(source->setFormat(scope, 0, 2), noErr);
            samples->silent = true;
            ASSERT_EQ(source->feed(*samples), noErr);
            ASSERT_EQ(AudioUnitInitialize(source->unit), noErr);
            ASSERT_EQ(unit.connect(source->unit, bus), noErr);
        }
        ASSERT_EQ(AudioUnitInitialize(unit.unit), noErr);

        strip::RenderedList out;
        Float64 time = 0.0;
        auto expectSilence = [&](const char* when) {
            EXPECT_TRUE(out.silent()) << when;
            for (UInt32 ch = 0; ch < c.channels; ++ch)
                ASSERT_EQ(out.samples(ch, kFrames), zeros) << when << ", channel " << ch;
        };
        for (const char* when : { "first", "known zero" }) {
            ASSERT_EQ(out.render(unit.unit, time, kFrames, c.channels), noErr);
            time += kFrames;
            expectSilence(when);
        }

        firstSamples.silent = !c.firstSounds;
        secondSamples.silent = false;
        ASSERT_EQ(out.render(unit.unit, time, kFrames, c.channels), noErr);
        time += kFrames;
        ASSERT_FALSE(out.silent());
        // A unit after this one works on the output in place, silent channels too.
        for (UInt32 ch = 0; ch < c.channels; ++ch)
            std::fill_n(static_cast<Float32*>(out.list.mBuffers[ch].mData), kFrames, 7.0f);

        firstSamples.silent = secondSamples.silent = true;
        ASSERT_EQ(out.render(unit.unit, time, kFrames, c.channels), noErr);
        time += kFrames;
        expectSilence("after sound");

        // The caller writes its memory between the slices it lends it for.
        std::vector<Float32> lent(size_t(c.channels) * kFrames);
        for (int pass = 0; pass < 2; ++pass) {
            std::fill(lent.begin(), lent.end(), -1.0f);
            for (UInt32 ch = 0; ch < c.channels; ++ch)
                out.list.mBuffers[ch] = { 1, kFrames * 4, lent.data() + ch * kFrames };
            AudioUnitRenderActionFlags flags = 0;
            const AudioTimeStamp stamp = strip::At(time);
            ASSERT_EQ(AudioUnitRender(unit.unit, &flags, &stamp, 0, kFrames, &out.list), noErr);
            time += kFrames;
            EXPECT_EQ(lent, std::vector<Float32>(lent.size(), 0.0f)) << "in lent memory, pass " << pass;
        }

        ASSERT_EQ(out.render(unit.unit, time, kFrames, c.channels), noErr);
        expectSilence("own memory again");
    }
}

// Output buses fed by a track of their own and by a slaved mixer, with channels no bus covers,
// rendered offline into interleaved samples: the path that keeps its silent memory known zero.
class SilentBusPath : public tracktest::SteppedMixer
{
protected:
    static constexpr UInt32 kChannels = 6;

    void SetUp() override
    {
        SteppedMixer::SetUp();
        const Float64 rate = mixer->GetMixFormat().mSampleRate;
        mixer->SetMixFormat(kChannels, rate, false);
        QZOutputBus* front = mixer->CreateOutputBus(0, 2);
        QZOutputBus* rear = mixer->CreateOutputBus(2, 2);
        slave = std::make_unique<QZMixer>();
        slave->Initialize(0);
        slave->SetMixFormat(2, rate, false);
        QZTrack* slaveTrack = slave->CreateTrack(0x0C, nullptr);
        slaveTrack->SetInputFormat(2, rate);
        slaveTrack->SetInput(&slaved, false);
        slaveTrack->SetEnabled(true);
        // The master's own track keeps being walked (a level meter), so that only the slaved
        // bus's supplier writes the scratch the master's skipped tracks share.
        QZTrack* busTrack = nullptr;
        ASSERT_EQ(QZMixerCreateSlaveTrack(mixer.get(), slave.get(), 0.0, 0, 2, false, 0x0C, rear, &busTrack),
            noErr);
        QZTrack* track = mixer->CreateTrack(0x0C, front);
        track->SetInputFormat(2, rate);
        track->SetInput(&direct, false);
        track->SetEnabled(true);
        track->GetLevelModule()->EnableLevelMetering();
        slaved.value = 0.5f;
        direct.value = 0.25f;
        mixer->GetTransport()->SetStartTime(0.0);
        mixer->GetTransport()->SetEndTime(0.0);
        const AudioStreamBasicDescription interleaved = interleavedFloatFormat(rate, kChannels);
        mixer->StartProcessing(&interleaved, 0, nullptr);
    }
    void TearDown() override
    {
        mixer->StopProcessing();
        mixer.reset(); // the master's tracks go before the slave they read
        slave.reset();
        SteppedMixer::TearDown();
    }

    // The next slice, frame by frame; what was in the caller's memory is overwritten.
    void Render()
    {
        block.assign(size_t(kFrames) * kChannels, -9.0f);
        AudioBufferList list { 1, { { kChannels, UInt32(block.size() * 4), block.data() } } };
        UInt32 frames = kFrames;
        ASSERT_TRUE(mixer->Process(list, frames, nullptr));
        ASSERT_EQ(frames, kFrames);
        ++slice;
    }
    Float64 Now() const { return Float64(slice) * kFrames; }
    // Each frame of channel c: value from frame `from` of the slice on, zeros before.
    void ExpectChannel(UInt32 c, Float32 value, UInt32 from = 0) const
    {
        for (UInt32 i = 0; i < kFrames; ++i) {
            const Float32 sample = block[size_t(i) * kChannels + c];
            if (i < from || value == 0.0f)
                ASSERT_EQ(sample, 0.0f) << "channel " << c << " frame " << i;
            else
                ASSERT_FLOAT_EQ(sample, value) << "channel " << c << " frame " << i;
        }
    }
    void ExpectSilence() const
    {
        for (UInt32 c = 0; c < kChannels; ++c)
            ExpectChannel(c, 0.0f);
        const std::vector<Float32> zeros(kFrames, 0.0f);
        QZSampleBufferList& pulled = slave->GetPullListener()->Buffers();
        for (UInt32 c = 0; c < pulled.Channels(); ++c)
            ASSERT_EQ(std::vector<Float32>(pulled.Channel(c), pulled.Channel(c) + kFrames), zeros)
                << "what the slave's pull holds, channel " << c;
    }

    std::unique_ptr<QZMixer> slave;
    SwitchedSupplier slaved, direct;
    std::vector<Float32> block;
    UInt32 slice = 0;
};

TEST_F(SilentBusPath, SoundReturningAfterSilencePlaysExactlyAndSilenceAfterItIsZero)
{
    for (int i = 0; i < 4; ++i) {
        Render();
        ExpectSilence();
    }
    {
        lwtest::AllocationScope scope;
        Render();
        EXPECT_EQ(scope.count(), 0u);
    }
    ExpectSilence();

    struct Case {
        const char* name;
        bool slavedSounds, directSounds;
        UInt32 offset;
    } const cases[] = {
        { "the slaved bus, inside a slice", true, false, 100 },
        { "the track's own bus", false, true, 0 },
        { "both, on the last frame", true, true, kFrames - 1 },
    };
    constexpr Float64 kNever = std::numeric_limits<Float64>::infinity();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        slaved.soundFrom = c.slavedSounds ? Now() + c.offset : kNever;
        direct.soundFrom = c.directSounds ? Now() + c.offset : kNever;
        Render();
        for (UInt32 ch : { 0u, 1u })
            ExpectChannel(ch, c.directSounds ? direct.value : 0.0f, c.offset);
        for (UInt32 ch : { 2u, 3u })
            ExpectChannel(ch, c.slavedSounds ? slaved.value : 0.0f, c.offset);
        for (UInt32 ch : { 4u, 5u })
            ExpectChannel(ch, 0.0f);

        slaved.soundFrom = direct.soundFrom = kNever;
        for (int i = 0; i < 3; ++i) {
            Render();
            ExpectSilence();
        }
        // Skipping again: the silent slices the slaved supplier gave are zeros where they went.
        const UInt32 room = 2 * mixer->GetMaximumFramesPerSlice();
        const Float32* scratch = mixer->GetStripScratch(room);
        ASSERT_NE(scratch, nullptr);
        ASSERT_EQ(std::vector<Float32>(scratch, scratch + room), std::vector<Float32>(room, 0.0f));
    }
}

} // namespace
