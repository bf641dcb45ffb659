// The send splitter: one pull of its input per render time for both outputs, silence carried
// as silence, the linked level and pan units' parameters shown as its own, and output 1
// following output 0's format.

#include "AUSendSplitter.h"
#include "AllocationCounter.h"
#include "StripUnitTestSupport.h"
#include "TestEffects.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace
{

using strip::CountingSource;
using strip::PrivateUnit;
using strip::RenderedList;

// Drives the 'tee<' unit through the Audio Unit calls and, once, through its C++ object. A
// Splitter opens the unit, sets its formats, connects a CountingSource and, unless told otherwise,
// initialises it. Renders land in RenderedLists, and the source's pullCount tells whether samples
// came from a new pull or from the ring. The linking test leaves the unit uninitialised, links a
// 'vol ' and a 't3pr' unit to output 1, and then reads and writes their parameters through the
// splitter's own ids.
constexpr UInt32 kFrames = 512;

// An engine unit with three global parameters (ids 0 to 2, values 10, 11, 12).
class ThreeParameterUnit : public AUBase
{
public:
    explicit ThreeParameterUnit(ComponentInstance instance)
        : AUBase(instance, 1, 1, 0)
    {
        // The starting values depend on the id, so a value read through the splitter shows which
        // parameter it reached: 12 can only be id 2.
        for (AudioUnitParameterID id = 0; id < 3; ++id)
            GetElement(kAudioUnitScope_Global, 0).SetParameter(id, 10.0f + Float32(id));
    }
    bool CanChangeStreamFormat(AudioUnitScope, AudioUnitElement) override { return true; }
    // Answers without checking scope or range and builds the id into the name, so id 2 is called
    // third-2. The name alone then tells which unit and which parameter answered.
    OSStatus DescribeParameter(AudioUnitScope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override
    {
        info = {};
        std::snprintf(info.name, sizeof info.name, "third-%u", unsigned(id));
        info.maxValue = 100.0f;
        info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
        return noErr;
    }
};

// The initialiser makes the call before a test body starts. The linking test checks the result
// before it opens 't3pr'.
const bool kThreeParameterUnitRegistered = QueueInProcessAudioUnit(AUEntry<ThreeParameterUnit>, 't3pr');

// Formats and source are set before AudioUnitInitialize; passing false leaves that last step out,
// for tests that only work with properties and formats.
struct Splitter {
    PrivateUnit tee { 'tee<' };
    CountingSource source;

    explicit Splitter(bool initialize = true)
    {
        EXPECT_EQ(tee.setFormat(kAudioUnitScope_Input, 0, 2), noErr);
        EXPECT_EQ(tee.setFormat(kAudioUnitScope_Output, 0, 2), noErr);
        EXPECT_EQ(tee.feed(source), noErr);
        // With the ramp on, a sample depends on its time and frame, so a block from the wrong time
        // has different values.
        source.ramp = true;
        if (initialize) {
            EXPECT_EQ(AudioUnitInitialize(tee.unit), noErr);
        }
    }
    // The destructor body runs before the members are destroyed, so the unit is uninitialised
    // while source still exists.
    ~Splitter() { AudioUnitUninitialize(tee.unit); }
};

TEST(AUSendSplitter, BothOutputsOfOneTimeSharePullAndSamples)
{
    Splitter s;
    RenderedList first, second, again;
    ASSERT_EQ(first.render(s.tee.unit, 0, kFrames, 2, 0), noErr);
    ASSERT_EQ(second.render(s.tee.unit, 0, kFrames, 2, 1), noErr);
    EXPECT_EQ(s.source.pullCount, 1u);
    for (UInt32 c = 0; c < 2; ++c) {
        EXPECT_EQ(first.samples(c, kFrames), second.samples(c, kFrames)) << c;
        EXPECT_NE(first.channel(c), second.channel(c)) << "each output has its own copy";
    }
    EXPECT_EQ(first.channel(0)[7], 8.0f); // value 1 + time 0 + frame 7

    // The next cycle asks in the other order; an older time is still in the ring.
    ASSERT_EQ(second.render(s.tee.unit, kFrames, kFrames, 2, 1), noErr);
    // Output 1 made the pull for time 512 just above, so output 0 must find that block in the
    // ring. Whichever output asks first does the pulling.
    ASSERT_EQ(first.render(s.tee.unit, kFrames, kFrames, 2, 0), noErr);
    EXPECT_EQ(first.samples(1, kFrames), second.samples(1, kFrames));
    ASSERT_EQ(again.render(s.tee.unit, 0, kFrames, 2, 1), noErr);
    // Three more renders cost one pull: time 512 was new, while its second request and the return
    // to time 0 came from the ring.
    EXPECT_EQ(s.source.pullCount, 2u);
    EXPECT_EQ(again.channel(0)[7], 8.0f);

    // Reset empties the ring: the same time is pulled again.
    ASSERT_EQ(AudioUnitReset(s.tee.unit, kAudioUnitScope_Global, 0), noErr);
    ASSERT_EQ(again.render(s.tee.unit, kFrames, kFrames, 2, 0), noErr);
    // Time 512 had been pulled before the reset, so with the ring still filled the count would
    // stay at 2.
    EXPECT_EQ(s.source.pullCount, 3u);
}

TEST(AUSendSplitter, SilentInputIsSilenceOnBothOutputs)
{
    Splitter s;
    s.source.silent = true;
    // Bus 0 causes the single pull and bus 1 is served from the ring, so the silence has to be
    // remembered with the stored block. The samples are checked apart from the flag, as both must
    // hold.
    for (UInt32 bus : { 0u, 1u }) {
        RenderedList out;
        ASSERT_EQ(out.render(s.tee.unit, 0, kFrames, 2, bus), noErr) << bus;
        EXPECT_TRUE(out.silent()) << bus;
        for (UInt32 c = 0; c < 2; ++c)
            EXPECT_EQ(out.samples(c, kFrames), std::vector<Float32>(kFrames, 0.0f)) << bus << c;
    }
    EXPECT_EQ(s.source.pullCount, 1u);
}

TEST(AUSendSplitter, MissingBusesAndInputsAreRefused)
{
    Splitter s;
    AudioUnitRenderActionFlags flags = 0;
    const AudioTimeStamp stamp = strip::At(0);
    // Called directly, the method answers kAudioUnitErr_NoConnection for bus 3. The render below
    // goes through the unit's handle, where bus 2, one past the last output, gives
    // kAudioUnitErr_InvalidElement.
    EXPECT_EQ(
        s.tee.object<AUSendSplitter>().RenderOutputBus(flags, stamp, 3, kFrames), kAudioUnitErr_NoConnection);
    RenderedList out;
    EXPECT_EQ(out.render(s.tee.unit, 0, kFrames, 2, 2), kAudioUnitErr_InvalidElement);

    PrivateUnit unfed { 'tee<' };
    // Initialising without an input succeeds; the missing source is only reported by the render.
    ASSERT_EQ(AudioUnitInitialize(unfed.unit), noErr);
    EXPECT_EQ(out.render(unfed.unit, 0, kFrames, 2, 0), kAudioUnitErr_NoConnection);
    AudioUnitUninitialize(unfed.unit);
}

TEST(AUSendSplitter, RendersWithoutAllocating)
{
    Splitter s;
    RenderedList out[2];
    ASSERT_EQ(out[0].render(s.tee.unit, 0, kFrames, 2, 0), noErr); // warms the lists
    ASSERT_EQ(out[1].render(s.tee.unit, 0, kFrames, 2, 1), noErr);
    // Counting starts after both lists have rendered once, so their first-use buffers are left
    // out. The loop makes 39 × 2 = 78 renders, at times 512 to 19968, and asks for output 1 first,
    // the reverse of the warm-up.
    lwtest::AllocationScope scope;
    for (UInt32 cycle = 1; cycle < 40; ++cycle)
        for (UInt32 bus : { 1u, 0u })
            ASSERT_EQ(out[bus].render(s.tee.unit, cycle * kFrames, kFrames, 2, bus), noErr);
    EXPECT_EQ(scope.count(), 0u);
}

struct ParameterListCount {
    int announcements = 0;
    // The registration passes the struct's address as refCon, which is how this static function
    // reaches its counter.
    static void Listener(void* refCon, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement)
    {
        ++static_cast<ParameterListCount*>(refCon)->announcements;
    }
};

// The property value is the handle itself, so its address is passed, and a null handle unlinks.
// The status goes back to the caller because one call expects an error.
OSStatus Link(AudioUnit tee, AudioUnitPropertyID which, AudioUnit linked)
{
    return AudioUnitSetProperty(tee, which, kAudioUnitScope_Output, 1, &linked, sizeof linked);
}

TEST(AUSendSplitter, LinkedUnitsLendTheirParametersInOrder)
{
    ASSERT_TRUE(kThreeParameterUnitRegistered);
    Splitter s(false);
    PrivateUnit level { 'vol ' };
    PrivateUnit third { 't3pr' };
    ParameterListCount count;
    ASSERT_EQ(AudioUnitAddPropertyListener(
                  s.tee.unit, kAudioUnitProperty_ParameterList, ParameterListCount::Listener, &count),
        noErr);

    UInt32 size = 0;
    Boolean writable = false;
    ASSERT_EQ(AudioUnitGetPropertyInfo(
                  s.tee.unit, kAudioUnitProperty_SendLevelUnit, kAudioUnitScope_Output, 1, &size, &writable),
        noErr);
    EXPECT_EQ(size, sizeof(ComponentInstance)); // 8 on x86-64
    EXPECT_TRUE(writable);

    ASSERT_EQ(Link(s.tee.unit, kAudioUnitProperty_SendLevelUnit, level.unit), noErr);
    ASSERT_EQ(Link(s.tee.unit, kAudioUnitProperty_SendPanUnit, third.unit), noErr);
    EXPECT_EQ(count.announcements, 2);
    ASSERT_EQ(Link(s.tee.unit, kAudioUnitProperty_SendLevelUnit, level.unit), noErr);
    EXPECT_EQ(count.announcements, 2) << "the same unit again changes nothing";

    // There is room for 8 ids, so the size written back tells the real count: 2 from the level
    // unit and 3 from the pan unit make 5.
    AudioUnitParameterID ids[8] {};
    size = sizeof ids;
    ASSERT_EQ(AudioUnitGetProperty(
                  s.tee.unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids, &size),
        noErr);
    ASSERT_EQ(size, 5 * sizeof(AudioUnitParameterID));
    for (AudioUnitParameterID i = 0; i < 5; ++i)
        EXPECT_EQ(ids[i], i);

    struct Expected {
        AudioUnitParameterID id;
        Float32 value;
        const char* name;
    };
    // Ids run through the level unit first: 0 and 1 are its own, and from 2 on the pan unit is
    // asked for id - 2. So id 4 is its parameter 2, with value 12.
    for (const Expected e : { Expected { 0, 1.0f, "level" }, Expected { 1, 0.0f, "mute" },
             Expected { 2, 10.0f, "third-0" }, Expected { 4, 12.0f, "third-2" } }) {
        Float32 value = -1;
        EXPECT_EQ(AudioUnitGetParameter(s.tee.unit, e.id, kAudioUnitScope_Global, 0, &value), noErr) << e.id;
        EXPECT_EQ(value, e.value) << e.id;
        AudioUnitParameterInfo info {};
        size = sizeof info;
        ASSERT_EQ(AudioUnitGetProperty(s.tee.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global,
                      e.id, &info, &size),
            noErr);
        EXPECT_STREQ(info.name, e.name);
    }
    // Writes use the same mapping: 3 - 2 = 1, so the value has to arrive in the pan unit's
    // parameter 1, which is read directly below.
    ASSERT_EQ(AudioUnitSetParameter(s.tee.unit, 3, kAudioUnitScope_Global, 0, 42.0f, 0), noErr);
    Float32 value = 0;
    EXPECT_EQ(AudioUnitGetParameter(third.unit, 1, kAudioUnitScope_Global, 0, &value), noErr);
    EXPECT_EQ(value, 42.0f);

    AudioUnit linked = nullptr;
    size = sizeof linked;
    ASSERT_EQ(AudioUnitGetProperty(
                  s.tee.unit, kAudioUnitProperty_SendPanUnit, kAudioUnitScope_Output, 1, &linked, &size),
        noErr);
    EXPECT_EQ(linked, third.unit);

    // Unlinking announces only when parameters were linked.
    ASSERT_EQ(Link(s.tee.unit, kAudioUnitProperty_SendLevelUnit, nullptr), noErr);
    EXPECT_EQ(count.announcements, 3);
    ASSERT_EQ(Link(s.tee.unit, kAudioUnitProperty_SendLevelUnit, nullptr), noErr);
    EXPECT_EQ(count.announcements, 3);
    Float32 shifted = -1;
    // The offset falls from 2 to 0 with the level unit gone, so a linked parameter's id is not
    // fixed: what was id 2 is now id 0.
    EXPECT_EQ(AudioUnitGetParameter(s.tee.unit, 0, kAudioUnitScope_Global, 0, &shifted), noErr);
    EXPECT_EQ(shifted, 10.0f) << "without a level unit the pan unit's parameters come first";

    // Only the engine's own units can be linked.
    QZModule* foreign = testeffects::NewEffect(testeffects::kAnyChannels);
    TemporaryAudioUnit effect(foreign->GetDescription(), false);
    EXPECT_EQ(Link(s.tee.unit, kAudioUnitProperty_SendLevelUnit, effect.Get()), -50);
    delete foreign;

    CFStringRef name = nullptr;
    size = sizeof name;
    ASSERT_EQ(AudioUnitGetProperty(
                  s.tee.unit, kAudioUnitProperty_ContextName, kAudioUnitScope_Global, 0, &name, &size),
        noErr);
    EXPECT_EQ(size, sizeof(CFStringRef));
    EXPECT_TRUE(CFEqual(name, CFSTR("Send Splitter")));
    // The getter hands out a reference that the caller has to release.
    CFRelease(name);
}

TEST(AUSendSplitter, SecondOutputFollowsTheFirstOutputsFormat)
{
    Splitter s(false);
    AudioStreamBasicDescription format = strip::CanonicalFormat(2, 44100.0);
    // Only output 0 is written. Output 1 is just read, so the 44100 found there came across from
    // output 0.
    ASSERT_EQ(AudioUnitSetProperty(s.tee.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                  &format, sizeof format),
        noErr);
    AudioStreamBasicDescription second {};
    UInt32 size = sizeof second;
    ASSERT_EQ(AudioUnitGetProperty(
                  s.tee.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &second, &size),
        noErr);
    EXPECT_EQ(second.mSampleRate, 44100.0);
    EXPECT_EQ(second.mChannelsPerFrame, 2u);
}

} // namespace
