// The effect base with a test unit whose kernels double their channel, count their resets and
// may write sound into a silent input.

#include "AUEffectBase.h"

#include "StripUnitTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

using strip::CountingSource;
using strip::RenderedList;

// The unit creates its own kernels, so they report through these globals. The Effect constructor
// sets them back for each test.
int gKernelResets = 0;
int gKernelRuns = 0;
// The default matches no channel, so all kernels leave the silence flag alone until a test picks
// one.
UInt32 gSoundingChannel = ~0u; // the one kernel that writes sound into silence

// Doubling makes a processed sample easy to tell from a bypassed one: 0.25 comes out as 0.5.
class DoublingKernel : public AUKernelBase
{
public:
    DoublingKernel(AUEffectBase& owner, UInt32 channel)
        : AUKernelBase(owner)
        , mChannel(channel)
    {
    }
    void Reset() override { ++gKernelResets; }
    // Walks one channel by stride, so the same loop serves separate buffers (stride 1) and
    // interleaved ones. The flag is only ever cleared here, never set, which lets one kernel's
    // answer survive those that run after it.
    void Process(
        const Float32* source, Float32* destination, UInt32 frames, UInt32 stride, bool& ioSilence) override
    {
        ++gKernelRuns;
        for (UInt32 i = 0; i < frames; ++i)
            destination[i * stride] = 2.0f * source[i * stride];
        if (mChannel == gSoundingChannel)
            ioSilence = false;
    }

private:
    UInt32 mChannel;
};

class DoublingEffect : public AUEffectBase
{
public:
    using AUEffectBase::AUEffectBase;
    std::unique_ptr<AUKernelBase> CreateKernel() override
    {
        // The number of kernels so far becomes the new kernel's channel. This relies on the base
        // adding each kernel to its list only after this call returns, giving 0, 1, 2 and so on.
        return std::make_unique<DoublingKernel>(*this, GetKernelCount());
    }
};

// Opens the unit and connects its source but does not initialise it, because some tests must set a
// format first. The destructor closes the unit before the source it pulls from is destroyed.
struct Effect {
    AudioUnit unit = nullptr;
    CountingSource source;
    Effect()
    {
        // A static local, so the component is registered once per process and shared by later
        // fixtures.
        static Component component = [] {
            ComponentDescription d { 'aufx', 'dble', 'lwts', 0, 0 };
            return RegisterComponent(&d, AUEntry<DoublingEffect>, 1, nullptr, nullptr, nullptr);
        }();
        EXPECT_EQ(OpenAComponent(component, &unit), noErr);
        AURenderCallbackStruct callback { CountingSource::Render, &source };
        EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                      &callback, sizeof callback),
            noErr);
        gKernelResets = gKernelRuns = 0;
        gSoundingChannel = ~0u;
    }
    ~Effect() { CloseComponent(unit); }
    // The cast holds because the component was registered with AUEntry<DoublingEffect>.
    DoublingEffect& object() { return *reinterpret_cast<DoublingEffect*>(GetComponentInstanceStorage(unit)); }
    OSStatus setBypass(UInt32 value)
    {
        return AudioUnitSetProperty(
            unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &value, sizeof value);
    }
    UInt32 bypass()
    {
        // Starts at 7, a value the property should not return, so a getter that writes nothing is
        // noticed.
        UInt32 value = 7, size = sizeof value;
        EXPECT_EQ(AudioUnitGetProperty(
                      unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &value, &size),
            noErr);
        return value;
    }
};

} // namespace

TEST(AUEffectBase, KernelsFollowTheOutputChannelCount)
{
    Effect e;
    ASSERT_EQ(AudioUnitInitialize(e.unit), noErr);
    EXPECT_EQ(e.object().GetKernelCount(), 2u);
    // The format changes on an initialised unit, and the kernel count must follow from two to one
    // straight away.
    const AudioStreamBasicDescription mono = strip::CanonicalFormat(1);
    ASSERT_EQ(AudioUnitSetProperty(
                  e.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &mono, sizeof mono),
        noErr);
    EXPECT_EQ(e.object().GetKernelCount(), 1u);
}

TEST(AUEffectBase, SilenceFlagStaysOnlyWhenEveryKernelLeavesIt)
{
    struct Case {
        UInt32 soundingChannel;
        bool silentAfter;
    };
    // Clearing the flag in channel 0 as well as in channel 1 checks that neither the first nor the
    // last kernel alone decides the result.
    for (const Case c : { Case { ~0u, true }, Case { 1, false }, Case { 0, false } }) {
        Effect e;
        ASSERT_EQ(AudioUnitInitialize(e.unit), noErr);
        gSoundingChannel = c.soundingChannel;
        e.source.silent = true;
        RenderedList out;
        ASSERT_EQ(out.render(e.unit, 0, 64), noErr);
        EXPECT_EQ(out.silent(), c.silentAfter) << c.soundingChannel;
        // Both kernels run even on silent input, and one that clears the flag does not stop the
        // other.
        EXPECT_EQ(gKernelRuns, 2);
    }
}

// Any nonzero value reads back as 1. Setting bypass only leaves a request for a reset, and the
// next render carries it out: on, on again and off before one render still gives one reset for
// each of the two kernels.
TEST(AUEffectBase, BypassReadsBackAsOneAndResetsTheKernelsOnceAtTheNextSlice)
{
    Effect e;
    ASSERT_EQ(AudioUnitInitialize(e.unit), noErr);
    EXPECT_EQ(e.bypass(), 0u);
    EXPECT_EQ(e.setBypass(5), noErr);
    EXPECT_EQ(e.bypass(), 1u);
    EXPECT_EQ(e.setBypass(1), noErr);
    EXPECT_EQ(gKernelResets, 0) << "the kernels are the render thread's to reset";
    EXPECT_EQ(e.setBypass(0), noErr);
    EXPECT_EQ(e.bypass(), 0u);
    RenderedList out;
    ASSERT_EQ(out.render(e.unit, 0, 64), noErr);
    EXPECT_EQ(gKernelResets, 2); // one per kernel, once
    EXPECT_EQ(gKernelRuns, 2);
    ASSERT_EQ(out.render(e.unit, 64, 64), noErr);
    EXPECT_EQ(gKernelResets, 2);
    // The size passed is 2, half a UInt32, so the value must be refused.
    UInt32 tooSmall = 1;
    EXPECT_EQ(AudioUnitSetProperty(
                  e.unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &tooSmall, 2),
        kAudioUnitErr_InvalidPropertyValue);
}

TEST(AUEffectBase, BypassHandsOnTheInputsPointersWithoutRunningKernels)
{
    Effect e;
    ASSERT_EQ(AudioUnitInitialize(e.unit), noErr);
    ASSERT_EQ(e.setBypass(1), noErr);
    e.source.value[0] = 0.25f;
    RenderedList out;
    ASSERT_EQ(out.render(e.unit, 0, 64), noErr);
    ASSERT_NE(e.source.lastList, nullptr);
    EXPECT_EQ(out.list.mBuffers[0].mData, e.source.lastList->mBuffers[0].mData);
    EXPECT_EQ(out.list.mBuffers[1].mData, e.source.lastList->mBuffers[1].mData);
    EXPECT_EQ(out.channel(0)[10], 0.25f);
    EXPECT_EQ(gKernelRuns, 0);

    ASSERT_EQ(e.setBypass(0), noErr);
    ASSERT_EQ(out.render(e.unit, 64, 64), noErr);
    // With bypass off the output no longer shares the source's buffer, and 0.25 is doubled to 0.5.
    EXPECT_NE(out.list.mBuffers[0].mData, e.source.lastList->mBuffers[0].mData);
    EXPECT_EQ(out.channel(0)[10], 0.5f);
}

TEST(AUEffectBase, BypassSwitchedWhileAnotherThreadRendersEndsDoublingAgain)
{
    Effect e;
    ASSERT_EQ(AudioUnitInitialize(e.unit), noErr);
    e.source.value[0] = 0.25f;
    std::atomic<bool> done { false };
    // The output is not checked in this thread, since whether a slice is bypassed depends on
    // timing.
    std::thread render([&] {
        RenderedList out;
        for (Float64 t = 0.0; !done.load(); t += 64.0)
            out.render(e.unit, t, 64);
    });
    // Even steps switch bypass on and odd ones off. The last step, 1999, is odd, so the loop ends
    // with bypass off.
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(e.setBypass(i % 2 ? 0 : 1), noErr);
    done = true;
    // The thread has to finish before the unit is rendered from here.
    render.join();
    EXPECT_EQ(e.bypass(), 0u);
    RenderedList out;
    ASSERT_EQ(out.render(e.unit, 0, 64), noErr);
    EXPECT_EQ(out.channel(0)[10], 0.5f);
}

TEST(AUEffectBase, BufferListsThatDoNotMatchTheKernelsAreRefused)
{
    Effect e;
    // Only the output is set to three channels, which gives three kernels.
    const AudioStreamBasicDescription three = strip::CanonicalFormat(3);
    ASSERT_EQ(AudioUnitSetProperty(
                  e.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &three, sizeof three),
        noErr);
    ASSERT_EQ(AudioUnitInitialize(e.unit), noErr);
    ASSERT_EQ(e.object().GetKernelCount(), 3u);
    Float32 samples[3 * 8] = {};
    struct Case {
        const char* name;
        UInt32 inBuffers, outBuffers, inChannels, outChannels;
        OSStatus expected;
    };
    // Two layouts fit three kernels: one interleaved buffer of three channels, or three buffers of
    // one channel. Input and output must also agree with each other.
    const Case cases[] = {
        { "interleaved stereo, three kernels", 1, 1, 2, 2, kAudioUnitErr_FormatNotSupported },
        { "interleaved, channel counts differ", 1, 1, 3, 2, kAudioUnitErr_FormatNotSupported },
        { "buffer counts differ", 3, 2, 1, 1, kAudioUnitErr_FormatNotSupported },
        { "no buffers", 0, 0, 1, 1, kAudioUnitErr_FormatNotSupported },
        { "two of three buffers", 2, 2, 1, 1, kAudioUnitErr_FormatNotSupported },
        { "interleaved three", 1, 1, 3, 3, noErr },
        { "three buffers", 3, 3, 1, 1, noErr },
    };
    for (const Case& c : cases) {
        // AudioBufferList declares room for a single buffer, so aligned raw storage is sized for
        // three.
        alignas(AudioBufferList) unsigned char inStorage[AudioBufferListByteSize(3)] {};
        alignas(AudioBufferList) unsigned char outStorage[AudioBufferListByteSize(3)] {};
        auto& in = *reinterpret_cast<AudioBufferList*>(inStorage);
        auto& out = *reinterpret_cast<AudioBufferList*>(outStorage);
        in.mNumberBuffers = c.inBuffers;
        out.mNumberBuffers = c.outBuffers;
        // All three entries are filled whatever the buffer count says. Input and output point at
        // the same samples, so accepted cases process in place; two frames of three channels need
        // 6 of the 8 samples in a block.
        for (UInt32 b = 0; b < 3; ++b) {
            in.mBuffers[b] = { c.inChannels, 0, samples + b * 8 };
            out.mBuffers[b] = { c.outChannels, 0, samples + b * 8 };
        }
        AudioUnitRenderActionFlags flags = 0;
        EXPECT_EQ(e.object().ProcessBuffers(flags, in, out, 2), c.expected) << c.name;
    }
}
