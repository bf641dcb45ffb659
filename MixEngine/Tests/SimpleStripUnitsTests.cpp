// 'pass', 'sTim' and 'vol ': in-place processing that hands the input's pointers on.

#include "AUSequenceTime.h"
#include "AUVolumeLevel.h"

#include "AllocationCounter.h"
#include "StripUnitTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{

using strip::CountingSource;
using strip::PrivateUnit;
using strip::RenderedList;

// Units live in a static library: each must be reachable by its description alone, as the
// engine opens them, without the caller naming its entry.
TEST(PrivateUnits, EveryUnitIsFoundByItsDescription)
{
    // The trace prints each code as a plain integer, since OSType is an unsigned number, so a
    // failure has to be matched to its four characters by hand.
    for (const OSType subtype : { 'pass', 'vol ', 'sTim', 'scop', 'uniT', 'objn', 'lrmx', 'byth', 'pan*' }) {
        SCOPED_TRACE(subtype);
        PrivateUnit unit(subtype);
        EXPECT_NE(unit.unit, nullptr);
    }
}

// A unit joined to its own source and initialised, ready to render. Members are built in the order
// declared, so the unit is open and the source exists before the constructor's body connects them.
// Tests write to source to choose what comes in, and read back the pulls it recorded.
struct FedUnit {
    PrivateUnit unit;
    CountingSource source;
    explicit FedUnit(OSType subtype)
        : unit(subtype)
    {
        // Not ASSERT, because gtest's ASSERT macros return from the enclosing function and do not
        // compile in a constructor. A failure here is reported and the test still goes on.
        EXPECT_EQ(unit.feed(source), noErr);
        EXPECT_EQ(AudioUnitInitialize(unit.unit), noErr);
    }
};

} // namespace

TEST(PassThrough, HandsOnTheInputsBuffersAndRefusesOtherBuses)
{
    FedUnit u('pass');
    u.source.value[1] = 3.0f;
    RenderedList out;
    ASSERT_EQ(out.render(u.unit.unit, 0, 256), noErr);
    // Equal pointers show that the samples were handed on rather than copied; equal values alone
    // would not.
    EXPECT_EQ(out.list.mBuffers[1].mData, u.source.lastList->mBuffers[1].mData);
    EXPECT_EQ(out.channel(1)[255], 3.0f);
    EXPECT_EQ(out.render(u.unit.unit, 256, 256, 2, 1), kAudioUnitErr_InvalidElement);
    PrivateUnit unfed('pass');
    // Initialising without an input succeeds; the lack of one is reported by the render.
    ASSERT_EQ(AudioUnitInitialize(unfed.unit), noErr);
    EXPECT_EQ(out.render(unfed.unit, 0, 256), kAudioUnitErr_NoConnection);
}

TEST(PassThrough, RenderingBusOneOfAUnitWithOneOutputIsNoConnection)
{
    FedUnit u('pass');
    AUPassThrough& object = u.unit.object<AUPassThrough>();
    AudioUnitRenderActionFlags flags = 0;
    // Called on the object itself: the ordinary render in the test above answers
    // kAudioUnitErr_InvalidElement for bus 1, so it would not show this error.
    EXPECT_EQ(object.RenderOutputBus(flags, strip::At(0), 1, 64), kAudioUnitErr_NoConnection);
}

TEST(SequenceTime, HandsUpstreamItsOwnRunningTime)
{
    FedUnit u('sTim');
    // Differs from the first host time of 0, so that a unit passing the host's time upstream would
    // be caught.
    const Float64 start = 1000.0;
    ASSERT_EQ(AudioUnitSetProperty(u.unit.unit, kAudioUnitProperty_StartFrame, kAudioUnitScope_Global, 0,
                  &start, sizeof start),
        noErr);
    RenderedList out;
    for (Float64 host : { 0.0, 512.0, 1024.0 })
        ASSERT_EQ(out.render(u.unit.unit, host, 512), noErr);
    const Float64 restart = 0.0;
    ASSERT_EQ(AudioUnitSetProperty(u.unit.unit, kAudioUnitProperty_StartFrame, kAudioUnitScope_Global, 0,
                  &restart, sizeof restart),
        noErr);
    ASSERT_EQ(out.render(u.unit.unit, 1536, 512), noErr);
    ASSERT_EQ(out.render(u.unit.unit, 2048, 512), noErr);
    ASSERT_EQ(u.source.pullCount, 5u);
    // The start frame replaces the running time and each slice of 512 adds to it: 1000, 1512,
    // 2024. Setting 0 then gives 0 and 512, although the host's time goes on to 1536 and 2048.
    const Float64 expected[] = { 1000, 1512, 2024, 0, 512 };
    for (UInt32 i = 0; i < 5; ++i)
        EXPECT_EQ(u.source.pulls[i].sampleTime, expected[i]) << i;
    Float64 next = -1;
    UInt32 size = sizeof next;
    ASSERT_EQ(AudioUnitGetProperty(
                  u.unit.unit, kAudioUnitProperty_StartFrame, kAudioUnitScope_Global, 0, &next, &size),
        noErr);
    // Read back, the property is the time of the next slice, not the value last set: 0 + 2 * 512 =
    // 1024.
    EXPECT_EQ(next, 1024.0);
    EXPECT_EQ(out.list.mBuffers[0].mData, u.source.lastList->mBuffers[0].mData);
}

TEST(SequenceTime, ResetStartsAgainAtZero)
{
    FedUnit u('sTim');
    RenderedList out;
    // The host begins at 5000, yet the first pull is expected at 0. Without the reset the third
    // pull would stand at 1024.
    ASSERT_EQ(out.render(u.unit.unit, 5000, 512), noErr);
    ASSERT_EQ(out.render(u.unit.unit, 5512, 512), noErr);
    ASSERT_EQ(AudioUnitReset(u.unit.unit, kAudioUnitScope_Global, 0), noErr);
    ASSERT_EQ(out.render(u.unit.unit, 9000, 512), noErr);
    ASSERT_EQ(u.source.pullCount, 3u);
    EXPECT_EQ(u.source.pulls[0].sampleTime, 0.0);
    EXPECT_EQ(u.source.pulls[1].sampleTime, 512.0);
    EXPECT_EQ(u.source.pulls[2].sampleTime, 0.0);
}

TEST(SequenceTime, AStartSetWhileAnotherThreadRendersIsWhereALaterSliceStands)
{
    FedUnit u('sTim');
    std::atomic<bool> done { false };
    std::thread render([&] {
        RenderedList out;
        for (Float64 host = 0.0; !done.load(); host += 512.0)
            out.render(u.unit.unit, host, 512);
    });
    for (int i = 1; i <= 200; ++i) {
        const Float64 start = 100000.0 * i;
        ASSERT_EQ(AudioUnitSetProperty(u.unit.unit, kAudioUnitProperty_StartFrame, kAudioUnitScope_Global, 0,
                      &start, sizeof start),
            noErr);
        // A value below any start, so a getter that reports success without writing fails the
        // comparison below.
        Float64 next = -1;
        UInt32 size = sizeof next;
        ASSERT_EQ(AudioUnitGetProperty(
                      u.unit.unit, kAudioUnitProperty_StartFrame, kAudioUnitScope_Global, 0, &next, &size),
            noErr);
        // Not yet taken, or taken and moved on by whole slices since.
        EXPECT_GE(next, start);
        // A running time left over from the previous start would show here: the starts lie 100000
        // apart, which is 195 * 512 + 160, so the remainder would not be 0. The numbers are whole
        // and small enough for Float64 to hold exactly.
        EXPECT_EQ(std::fmod(next - start, 512.0), 0.0) << next;
    }
    done = true;
    render.join();
    const Float64 notANumber = std::nan("");
    EXPECT_EQ(AudioUnitSetProperty(u.unit.unit, kAudioUnitProperty_StartFrame, kAudioUnitScope_Global, 0,
                  &notANumber, sizeof notANumber),
        kAudioUnitErr_InvalidPropertyValue);
}

namespace
{

// The 'vol ' unit with its source, and one call that sets both of its parameters.
struct Level : FedUnit {
    Level()
        : FedUnit('vol ')
    {
    }
    void set(Float32 level, bool mute)
    {
        // Two separate writes: a slice rendered on another thread can fall between them and see
        // the new level with the old mute.
        EXPECT_EQ(unit.setParameter(AUVolumeLevel::kLevelParameter, level), noErr);
        EXPECT_EQ(unit.setParameter(AUVolumeLevel::kMuteParameter, mute ? 1.0f : 0.0f), noErr);
    }
};

// Sample i of a fade from a to b over n samples, as numpy's a + np.arange(n) * (b - a) / n.
Float32 Fade(Float32 a, Float32 b, UInt32 n, UInt32 i)
{
    // Divides by n, not n - 1, so the last sample stops one step short of b and the next slice can
    // begin on b itself. Fade(0, 1, 32, 31) is 0.96875.
    return a + Float32(i) * (b - a) / Float32(n);
}

} // namespace

TEST(VolumeLevel, UnityGainLeavesTheBufferAndItsPointers)
{
    Level u;
    u.source.value[0] = 0.3f;
    RenderedList out;
    // Two slices, so that both the first one after initialising and one that follows another are
    // covered.
    for (int slice = 0; slice < 2; ++slice) {
        ASSERT_EQ(out.render(u.unit.unit, slice * 512.0, 512), noErr);
        EXPECT_EQ(out.list.mBuffers[0].mData, u.source.lastList->mBuffers[0].mData);
        EXPECT_EQ(out.list.mBuffers[1].mData, u.source.lastList->mBuffers[1].mData);
        for (UInt32 i = 0; i < 512; ++i)
            ASSERT_EQ(out.channel(0)[i], 0.3f) << i;
        EXPECT_FALSE(out.silent());
    }
}

TEST(VolumeLevel, GainAppliesAtOnceAfterResetAndThenRampsOverTheWholeSlice)
{
    Level u;
    u.set(0.5f, false);
    RenderedList out;
    ASSERT_EQ(out.render(u.unit.unit, 0, 512), noErr);
    // The first slice has no earlier gain to glide from, so its first sample already has the full
    // 0.5.
    for (UInt32 i : { 0u, 255u, 511u })
        EXPECT_EQ(out.channel(1)[i], 0.5f);
    u.set(0.25f, false);
    ASSERT_EQ(out.render(u.unit.unit, 512, 512), noErr);
    // numpy: 0.5 + np.arange(512) * (0.25 - 0.5) / 512 at 0, 256, 511
    const std::pair<UInt32, Float32> expected[] = { { 0, 0.5f }, { 256, 0.375f }, { 511, 0.25048828125f } };
    for (auto [i, value] : expected)
        EXPECT_FLOAT_EQ(out.channel(0)[i], value) << i;
    ASSERT_EQ(out.render(u.unit.unit, 1024, 512), noErr);
    EXPECT_EQ(out.channel(0)[0], 0.25f);
    EXPECT_EQ(out.channel(0)[511], 0.25f);
}

TEST(VolumeLevel, MutingRampsFortySamplesThenSilencesTheNextSlice)
{
    Level u;
    u.set(0.5f, false);
    RenderedList out;
    ASSERT_EQ(out.render(u.unit.unit, 0, 512), noErr);
    u.set(0.5f, true);
    ASSERT_EQ(out.render(u.unit.unit, 512, 512), noErr);
    // numpy: 0.5 + np.arange(40) * (0.0 - 0.5) / 40 -> 0.5, 0.25 at 20, 0.0125 at 39
    EXPECT_FLOAT_EQ(out.channel(0)[0], 0.5f);
    // Each of the 40 samples takes off 0.5 / 40 = 0.0125, whatever the slice's length; from sample
    // 40 on the gain is exactly 0.
    EXPECT_FLOAT_EQ(out.channel(0)[20], 0.25f);
    EXPECT_FLOAT_EQ(out.channel(0)[39], 0.0125f);
    for (UInt32 i = 40; i < 512; ++i)
        ASSERT_EQ(out.channel(0)[i], 0.0f) << i;
    // The first 40 samples still carry sound, so this slice must not be flagged silent. The next
    // one is, and its samples must be zeros as well.
    EXPECT_FALSE(out.silent());
    ASSERT_EQ(out.render(u.unit.unit, 1024, 512), noErr);
    for (UInt32 i = 0; i < 512; ++i)
        ASSERT_EQ(out.channel(1)[i], 0.0f) << i;
    EXPECT_TRUE(out.silent());
}

TEST(VolumeLevel, UnmutingAShortSliceRampsOverAllOfIt)
{
    Level u;
    u.set(1.0f, true);
    RenderedList out;
    // Muted before the first render, so the gain stands at 0 at once and the next slice has a full
    // rise to make.
    ASSERT_EQ(out.render(u.unit.unit, 0, 32), noErr);
    u.set(1.0f, false);
    ASSERT_EQ(out.render(u.unit.unit, 32, 32), noErr);
    // The slice is shorter than the 40 samples of a mute ramp, so the ramp shrinks to 32 steps of
    // 1 / 32 and does not run on into the next slice.
    for (UInt32 i = 0; i < 32; ++i)
        EXPECT_FLOAT_EQ(out.channel(0)[i], Fade(0.0f, 1.0f, 32, i)) << i;
}

TEST(VolumeLevel, SilentInputStaysUntouchedWhateverTheGain)
{
    Level u;
    u.source.silent = true;
    RenderedList out;
    for (Float32 gain : { 0.5f, 2.0f, 0.0f }) {
        u.set(gain, false);
        ASSERT_EQ(out.render(u.unit.unit, 0, 64), noErr);
        EXPECT_TRUE(out.silent());
        EXPECT_EQ(out.channel(0)[0], 0.0f);
    }
}

TEST(VolumeLevel, DescribesItsTwoParameters)
{
    // Neither fed nor initialised here: the descriptions are there as soon as the unit is open.
    PrivateUnit u('vol ');
    struct Case {
        AudioUnitParameterID id;
        const char* name;
        AudioUnitParameterUnit unit;
        Float32 max, def;
    };
    // The ids are written as numbers, so renumbering the unit's constants fails here.
    for (const Case c : { Case { 0, "level", kAudioUnitParameterUnit_LinearGain, 4.0f, 1.0f },
             Case { 1, "mute", kAudioUnitParameterUnit_Boolean, 1.0f, 0.0f } }) {
        AudioUnitParameterInfo info {};
        UInt32 size = sizeof info;
        ASSERT_EQ(AudioUnitGetProperty(
                      u.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, c.id, &info, &size),
            noErr);
        EXPECT_STREQ(info.name, c.name);
        EXPECT_EQ(info.unit, c.unit);
        EXPECT_EQ(info.minValue, 0.0f);
        EXPECT_EQ(info.maxValue, c.max);
        EXPECT_EQ(info.defaultValue, c.def);
        // The whole word is compared, so one flag more or less fails.
        EXPECT_EQ(info.flags, 0xC0000000u);
    }
    AudioUnitParameterInfo info {};
    UInt32 size = sizeof info;
    // 2 is the first id past the two parameters.
    EXPECT_EQ(AudioUnitGetProperty(
                  u.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 2, &info, &size),
        kAudioUnitErr_InvalidParameter);
}

TEST(VolumeLevel, RampingAndMutingAllocateNothing)
{
    Level u;
    RenderedList out;
    // The first slice is rendered before counting starts; the scope covers the changes and slices
    // after it.
    ASSERT_EQ(out.render(u.unit.unit, 0, 512), noErr);
    lwtest::AllocationScope scope;
    for (int slice = 1; slice < 8; ++slice) {
        // Gives every slice a new gain to ramp to: 0.5, 1.5, 0 (muted), 1.5, 0.5, 0 (muted), 0.5.
        u.set(slice % 2 ? 0.5f : 1.5f, slice % 3 == 0);
        ASSERT_EQ(out.render(u.unit.unit, slice * 512.0, 512), noErr);
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST(VolumeLevel, LevelsSetWhileAnotherThreadRendersReachItsSlices)
{
    Level u;
    std::atomic<bool> done { false };
    std::thread render([&] {
        RenderedList out;
        for (Float64 t = 0.0; !done.load(); t += 512.0)
            out.render(u.unit.unit, t, 512);
    });
    for (int i = 0; i < 2000; ++i)
        u.set(i % 2 ? 0.5f : 0.25f, i % 3 == 0);
    // The last write comes before the thread is told to stop, so 0.5 unmuted is what the slices
    // below must reach.
    u.set(0.5f, false);
    done = true;
    render.join();
    RenderedList out;
    // The first slice may still glide from whatever gain the thread rendered last; the second is
    // settled, and the checks after the loop read that one.
    for (int slice = 0; slice < 2; ++slice)
        ASSERT_EQ(out.render(u.unit.unit, 1e6 + slice * 512.0, 512), noErr);
    EXPECT_EQ(out.channel(0)[0], 0.5f);
    EXPECT_EQ(out.channel(1)[511], 0.5f);
}

TEST(VolumeLevel, InPlaceKernelsRefuseCopiesAndInterleavedBuffers)
{
    Level u;
    AUKernelBase* kernel = u.unit.object<AUVolumeLevel>().GetKernel(0);
    ASSERT_NE(kernel, nullptr);
    Float32 a[8] = {}, b[8] = {};
    bool silence = false;
    struct Case {
        const char* name;
        Float32* source;
        UInt32 stride;
        bool refused;
    };
    // Each refused case breaks one condition alone: a second buffer at stride 1, or the same
    // buffer at stride 2. The last case meets both and must pass.
    for (const Case c : { Case { "another destination", a, 1, true }, Case { "interleaved", b, 2, true },
             Case { "in place", b, 1, false } }) {
        bool threw = false;
        try {
            kernel->Process(c.source, b, 4, c.stride, silence);
        } catch (OSStatus status) {
            // Another status leaves threw false, so refusing for the wrong reason fails too.
            threw = status == kAudioUnitErr_FormatNotSupported;
        }
        EXPECT_EQ(threw, c.refused) << c.name;
    }
}
