// The panner unit through the Audio Unit calls: what its renders produce at the named points of
// the laws, when new gains ramp and when they land at once, its two properties, format changes,
// silence, its errors, and rendering without allocation.

#include "PannerTestUnit.h"

#include "AllocationCounter.h"

#include <AudioUnit/ComponentDispatch.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{

// Checks the panner unit by rendering known input and comparing the output with gains worked out
// in the tests. A PannerTestUnit is built with its input and output channel counts, fed from a
// PanChannels buffer through a PanSource, given parameters and property codes, and then rendered.
// The order of these calls matters: a parameter set before the first render or after a reset
// applies from frame 0, while a later one is ramped over one buffer. Further tests cover the
// properties, the state kept or lost when the output channel count changes, and the component
// entry point.
constexpr UInt32 kFrames = 256;

// Channel c sample i: a distinct value per channel and frame, never zero.
void FillDistinct(PanChannels& in)
{
    // At a given frame neighbouring channels differ by 0.1, far more than the tolerance used
    // below, so swapped channels show up. Channel 0 frame 4 gets 0.1 + 0.004 - 0.05 = 0.054.
    for (UInt32 c = 0; c < in.channels; ++c)
        for (UInt32 i = 0; i < in.frames; ++i)
            in.channel(c)[i] = 0.1f * float(c + 1) + 0.001f * float(i % 97) - 0.05f * float(i % 3);
}

// Serves both as a constant input and as a prefill of -7 for output buffers, which exposes a
// channel the render did not write.
void FillWith(PanChannels& out, float value)
{
    for (UInt32 c = 0; c < out.channels; ++c)
        for (UInt32 i = 0; i < out.frames; ++i)
            out.channel(c)[i] = value;
}

} // namespace

TEST(AUSurroundPanner, RendersTheNamedPointsOfTheStereoLaws)
{
    // The expected output of each of the two output channels from the six input channels.
    struct Case {
        const char* what;
        UInt32 inputs;
        OSType algorithm;
        float x;
        // Gains by input channel. Entries left out of an initialiser are zero, so { 1 } means
        // input 1 alone and { 0, 1 } input 2 alone.
        float out1[6];
        float out2[6];
    };
    const float f = float(1.0 * 0.707);
    // Balance only turns down the side moved away from: at 0.5 output 1 drops to 0.5 and output 2
    // stays at 1. Cross moves signal over instead: at -0.5 half of input 2 goes to output 1 and
    // half stays. In the fold, input 3 enters both outputs at 0.707, inputs 5 and 6 one output
    // each at 0.707, and input 4 neither.
    const Case cases[] = {
        { "balance at -1 copies and zeroes", 2, 'dflt', -1.0f, { 1 }, { 0 } },
        { "balance at +1", 2, 'dflt', 1.0f, { 0 }, { 0, 1 } },
        { "balance at 0.5", 2, 'dflt', 0.5f, { 0.5f }, { 0, 1 } },
        { "mono at the centre", 1, 'dflt', 0.0f, { 0.5f }, { 0.5f } },
        { "mono at -1", 1, 'dflt', -1.0f, { 1 }, { 0 } },
        { "cross at +1", 2, 'crss', 1.0f, { 0, 0 }, { 1, 1 } },
        { "cross at -0.5", 2, 'crss', -0.5f, { 1, 0.5f }, { 0, 0.5f } },
        { "six folded to two", 6, 'dflt', 0.0f, { 1, 0, f, 0, f, 0 }, { 0, 1, f, 0, 0, f } },
    };
    for (const Case& c : cases) {
        PannerTestUnit pan(c.inputs, 2);
        ASSERT_EQ(pan.setCode(kAudioUnitProperty_PanAlgorithm, c.algorithm), noErr) << c.what;
        // Set on a fresh unit ahead of its first render, so there is no ramp and all 256 frames
        // can be compared with the steady gains.
        pan.set(kPanParameter_X, c.x);
        PanChannels in(c.inputs, kFrames);
        FillDistinct(in);
        PanSource source { &in };
        pan.feed(source);
        PanChannels out(2, kFrames);
        FillWith(out, -7.0f);
        ASSERT_EQ(pan.render(out), noErr) << c.what;
        for (UInt32 i = 0; i < kFrames; ++i) {
            float expected[2] = {};
            for (UInt32 ch = 0; ch < c.inputs; ++ch) {
                expected[0] += in.channel(ch)[i] * c.out1[ch];
                expected[1] += in.channel(ch)[i] * c.out2[ch];
            }
            // Float rounding here may differ from that of the unit's own mixing, so a difference
            // of 2e-6 is allowed.
            for (UInt32 o = 0; o < 2; ++o)
                ASSERT_NEAR(out.channel(o)[i], expected[o], 2e-6)
                    << c.what << ", output " << o + 1 << ", frame " << i;
        }
    }

    // The copy-and-zero shortcut is exact: output 1 is input 1 bit for bit, output 2 zero.
    PannerTestUnit pan(2, 2);
    pan.set(kPanParameter_X, -1.0f);
    PanChannels in(2, kFrames);
    FillDistinct(in);
    PanSource source { &in };
    pan.feed(source);
    PanChannels out(2, kFrames);
    FillWith(out, -7.0f);
    ASSERT_EQ(pan.render(out), noErr);
    for (UInt32 i = 0; i < kFrames; ++i) {
        ASSERT_EQ(out.channel(0)[i], in.channel(0)[i]) << i;
        // After the -7 prefill, a zero here can only have been written by the render.
        ASSERT_EQ(out.channel(1)[i], 0.0f) << i;
    }
}

TEST(AUSurroundPanner, AChangeAfterTheFirstRenderRampsOverTheNextBufferOnly)
{
    struct Case {
        const char* what;
        UInt32 inputs;
        OSType algorithm;
    };
    const Case cases[]
        = { { "balance", 2, 'dflt' }, { "cross", 2, 'crss' }, { "mono", 1, 'dflt' }, { "fold", 6, 'dflt' } };
    for (const Case& c : cases) {
        PannerTestUnit pan(c.inputs, 2);
        pan.setCode(kAudioUnitProperty_PanAlgorithm, c.algorithm);
        PanChannels in(c.inputs, kFrames);
        for (UInt32 ch = 0; ch < c.inputs; ++ch)
            for (UInt32 i = 0; i < kFrames; ++i)
                in.channel(ch)[i] = 1.0f; // the output then shows the gains themselves
        PanSource source { &in };
        pan.feed(source);
        PanChannels before(2, kFrames), ramp(2, kFrames), after(2, kFrames);
        // The first render settles the gains for x = 0; only then is a change ramped. The three
        // renders must stay in this order, since the ramp takes up just the one buffer after the
        // change.
        ASSERT_EQ(pan.render(before), noErr);
        pan.set(kPanParameter_X, 1.0f);
        ASSERT_EQ(pan.render(ramp), noErr);
        ASSERT_EQ(pan.render(after), noErr);
        for (UInt32 o = 0; o < 2; ++o) {
            const float from = before.channel(o)[kFrames - 1];
            const float to = after.channel(o)[0];
            // Steady before and after, and the ramp runs between the two within the one buffer.
            EXPECT_EQ(before.channel(o)[0], from) << c.what;
            EXPECT_EQ(after.channel(o)[kFrames - 1], to) << c.what;
            if (o == 0) { // every case moves output 1; output 2 may keep its gain
                EXPECT_NE(from, to) << c.what;
            }
            // A gain going from 1 to 0 changes by -1/256 a frame. Frame 17 then expects 1 - 17/256
            // = 0.934, or 1 - 18/256 = 0.930 in the cross case, where the offset is 1.
            const float step = (to - from) / float(kFrames);
            // The cross ramp adds its step before the first sample; the others after it.
            const float offset = c.algorithm == 'crss' ? 1.0f : 0.0f;
            // Since 15 × 17 = 255, the stride checks 16 frames including the first and the last.
            // The tolerance of 1e-4 is well below a step of 1/256, so a ramp shifted by one frame
            // fails.
            for (UInt32 i = 0; i < kFrames; i += 17)
                EXPECT_NEAR(ramp.channel(o)[i], from + (float(i) + offset) * step, 1e-4)
                    << c.what << " output " << o + 1 << " frame " << i;
        }
    }

    // Six inputs on six outputs: the field law's new matrix is ramped in the same way.
    PannerTestUnit pan(6, 6);
    PanChannels in(6, kFrames);
    FillWith(in, 0.0f);
    // With signal on channel 0 alone, each output shows its gain for that one input.
    for (UInt32 i = 0; i < kFrames; ++i)
        in.channel(0)[i] = 1.0f; // L alone
    PanSource source { &in };
    pan.feed(source);
    PanChannels before(6, kFrames), ramp(6, kFrames), after(6, kFrames);
    ASSERT_EQ(pan.render(before), noErr);
    pan.set(kPanParameter_Rotation, 72.0f); // L moves onto C
    ASSERT_EQ(pan.render(ramp), noErr);
    ASSERT_EQ(pan.render(after), noErr);
    EXPECT_FLOAT_EQ(before.channel(0)[0], 1.0f);
    EXPECT_FLOAT_EQ(ramp.channel(0)[0], 1.0f);
    // At frame 128 of 256 the ramp is halfway: L is at 1 - 128/256 = 0.5 and C at 0 + 128/256 =
    // 0.5. Frame 0 still has the old gain.
    EXPECT_FLOAT_EQ(ramp.channel(0)[kFrames / 2], 0.5f);
    EXPECT_FLOAT_EQ(ramp.channel(2)[kFrames / 2], 0.5f);
    // EXPECT_FLOAT_EQ allows a few units in the last place, which is next to nothing around zero,
    // so the gain that vanished gets an absolute bound instead.
    EXPECT_NEAR(after.channel(0)[0], 0.0f, 1e-7);
    EXPECT_FLOAT_EQ(after.channel(2)[0], 1.0f);
}

TEST(AUSurroundPanner, AChangeBeforeTheFirstRenderOrAfterAResetTakesEffectAtOnce)
{
    PannerTestUnit pan(2, 2);
    PanChannels in(2, kFrames);
    FillWith(in, 1.0f);
    PanSource source { &in };
    pan.feed(source);
    PanChannels out(2, kFrames);
    // Nothing has been rendered yet, so frame 0 must already have the target gains; a ramp would
    // start from those of x = 0.
    pan.set(kPanParameter_X, 1.0f);
    ASSERT_EQ(pan.render(out), noErr);
    EXPECT_EQ(out.channel(0)[0], 0.0f);
    EXPECT_EQ(out.channel(1)[0], 1.0f);

    // After the reset the next render counts as a first one again. The jump from +1 to -1 is
    // complete at frame 0, where a ramp would still give 0 and 1.
    ASSERT_EQ(AudioUnitReset(pan.unit, kAudioUnitScope_Global, 0), noErr);
    pan.set(kPanParameter_X, -1.0f);
    ASSERT_EQ(pan.render(out), noErr);
    EXPECT_EQ(out.channel(0)[0], 1.0f);
    EXPECT_EQ(out.channel(1)[0], 0.0f);
    // The render has used up the change, so nothing is left for the next buffer to ramp to.
    EXPECT_FALSE(pan.panner().mPending);
}

TEST(AUSurroundPanner, PanAlgorithmAndPlacementModeProperties)
{
    PannerTestUnit six(6, 6);
    // With six outputs the cross algorithm is refused with paramErr, -50, and the refusal leaves
    // the stored code alone.
    EXPECT_EQ(six.setCode(kAudioUnitProperty_PanAlgorithm, 'crss'), -50);
    EXPECT_EQ(six.getCode(kAudioUnitProperty_PanAlgorithm), OSType('dflt'));

    PannerTestUnit two(2, 2);
    EXPECT_EQ(two.setCode(kAudioUnitProperty_PanAlgorithm, 'crss'), noErr);
    EXPECT_EQ(two.getCode(kAudioUnitProperty_PanAlgorithm), OSType('crss'));
    // Code 0 is accepted as a request for the default and reads back as 'dflt', not as 0.
    EXPECT_EQ(two.setCode(kAudioUnitProperty_PanAlgorithm, 0), noErr);
    EXPECT_EQ(two.getCode(kAudioUnitProperty_PanAlgorithm), OSType('dflt'));
    EXPECT_FALSE(two.stereo().mCross);
    EXPECT_EQ(two.setCode(kAudioUnitProperty_PanAlgorithm, 'xxxx'), -50);

    UInt32 size = 0;
    Boolean writable = false;
    for (AudioUnitPropertyID id : { kAudioUnitProperty_PanAlgorithm, kAudioUnitProperty_PannerUIMode }) {
        // The query names output element 3, so the answer must not depend on the element being 0.
        // The size of 4 is that of an OSType.
        EXPECT_EQ(AudioUnitGetPropertyInfo(two.unit, id, kAudioUnitScope_Output, 3, &size, &writable), noErr);
        EXPECT_EQ(size, 4u);
        EXPECT_TRUE(writable);
    }
    EXPECT_EQ(six.getCode(kAudioUnitProperty_PannerUIMode), OSType('6chn'));
    EXPECT_EQ(six.setCode(kAudioUnitProperty_PannerUIMode, '56st'), noErr);
    EXPECT_EQ(six.getCode(kAudioUnitProperty_PannerUIMode), OSType('56st'));
}

TEST(AUSurroundPanner, ChangingTheOutputChannelCountMakesAFreshPanner)
{
    PannerTestUnit pan(2, 2);
    // The values set here differ from those of a new unit, so the checks after the format change
    // can tell what was replaced from what was carried over.
    for (AudioUnitParameterID id = kPanParameter_LEnable; id <= kPanParameter_RsEnable; ++id)
        pan.set(id, 0.0f);
    pan.set(kPanParameter_X, 0.25f);
    pan.setCode(kAudioUnitProperty_PannerUIMode, '34st');
    pan.setCode(kAudioUnitProperty_PanAlgorithm, 'crss');

    ASSERT_EQ(pan.setFormat(kAudioUnitScope_Output, 6), noErr);
    for (AudioUnitParameterID id = kPanParameter_LEnable; id <= kPanParameter_RsEnable; ++id)
        EXPECT_EQ(pan.get(id), 1.0f) << id;
    EXPECT_EQ(pan.getCode(kAudioUnitProperty_PannerUIMode), OSType('6chn'));
    EXPECT_EQ(pan.getCode(kAudioUnitProperty_PanAlgorithm), OSType('dflt'));
    // Not everything is reset: x keeps 0.25, and the new panner's cache has to receive it, or the
    // panner would work from another value than the unit reports.
    EXPECT_EQ(pan.get(kPanParameter_X), 0.25f);
    EXPECT_EQ(pan.surround().mParameterCache[kPanParameter_X], 0.25f);
    EXPECT_EQ(pan.surround().mInputChannels, 2u);

    // Back to two: the algorithm was lost with the stereo panner.
    ASSERT_EQ(pan.setFormat(kAudioUnitScope_Output, 2), noErr);
    EXPECT_EQ(pan.getCode(kAudioUnitProperty_PanAlgorithm), OSType('dflt'));
    ASSERT_EQ(pan.setFormat(kAudioUnitScope_Output, 1), noErr);
    // dynamic_cast gives null for any other class, so this checks which kind of panner replaced
    // the stereo one.
    EXPECT_NE(dynamic_cast<MonoPanner*>(&pan.panner()), nullptr);
    // Three outputs are refused, yet three inputs are accepted: the two scopes have different
    // limits.
    EXPECT_EQ(pan.setFormat(kAudioUnitScope_Output, 3), kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(pan.setFormat(kAudioUnitScope_Input, 3), noErr);
}

TEST(AUSurroundPanner, SilentInputZeroesEveryOutputAndKeepsTheFlag)
{
    for (UInt32 outputs : { 1u, 2u, 6u }) {
        PannerTestUnit pan(2, outputs);
        PanSource source { nullptr, true };
        pan.feed(source);
        PanChannels out(outputs, kFrames);
        FillWith(out, -7.0f);
        // The flags start at 0, so the silence bit has to be set during the render. It does not
        // replace the samples: the -7 prefill shows whether the buffers were zeroed as well.
        AudioUnitRenderActionFlags flags = 0;
        ASSERT_EQ(pan.render(out, flags), noErr);
        EXPECT_TRUE(flags & kAudioUnitRenderAction_OutputIsSilence);
        for (UInt32 o = 0; o < outputs; ++o)
            for (UInt32 i = 0; i < kFrames; ++i)
                ASSERT_EQ(out.channel(o)[i], 0.0f) << outputs << " " << o;
    }
}

TEST(AUSurroundPanner, DescribesItsTwelveParameters)
{
    PannerTestUnit pan(2, 2);
    struct Row {
        AudioUnitParameterID id;
        const char* name;
        AudioUnitParameterUnit unit;
        float minimum, maximum, defaultValue;
    };
    // A selection of five from ids 0 to 11; id 12, the first one past the end, is refused below.
    const Row rows[] = {
        { 0, "pan (x)", kAudioUnitParameterUnit_Pan, -1, 1, 0 },
        { 3, "pan (rotation)", kAudioUnitParameterUnit_Degrees, -180, 180, 0 },
        { 5, "pan (collapse)", kAudioUnitParameterUnit_Percent, 0, 100, 100 },
        { 6, "pan (C bias)", kAudioUnitParameterUnit_Percent, -100, 100, 0 },
        { 11, "pan (Rs enable)", kAudioUnitParameterUnit_Boolean, 0, 1, 1 },
    };
    for (const Row& row : rows) {
        AudioUnitParameterInfo info {};
        UInt32 size = sizeof info;
        ASSERT_EQ(AudioUnitGetProperty(pan.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Input,
                      row.id, &info, &size),
            noErr);
        EXPECT_STREQ(info.name, row.name);
        EXPECT_EQ(info.unit, row.unit);
        EXPECT_EQ(info.minValue, row.minimum);
        EXPECT_EQ(info.maxValue, row.maximum);
        EXPECT_EQ(info.defaultValue, row.defaultValue);
        EXPECT_EQ(info.flags, kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable);
        // The starting value need not be the described default: id 5 describes 100 but reads 0 on
        // a new unit. The enable, id 11, starts at 1.
        EXPECT_EQ(pan.get(row.id), row.id < 7 ? 0.0f : 1.0f) << row.name;
    }
    AudioUnitParameterInfo info {};
    UInt32 size = sizeof info;
    EXPECT_EQ(AudioUnitGetProperty(
                  pan.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 12, &info, &size),
        kAudioUnitErr_InvalidParameter);
}

TEST(AUSurroundPanner, RendersSixInputsWithoutAllocating)
{
    for (OSType mode : { OSType('6chn'), OSType('34st') }) {
        PannerTestUnit pan(6, 6);
        pan.setCode(kAudioUnitProperty_PannerUIMode, mode);
        PanChannels in(6, kFrames);
        FillDistinct(in);
        PanSource source { &in };
        pan.feed(source);
        PanChannels out(6, kFrames);
        ASSERT_EQ(pan.render(out), noErr); // the first cycle runs the field law too
        for (int cycle = 0; cycle < 8; ++cycle) {
            // New values in each cycle, x from -0.3 to 0.4 and rotation from 0 to 140, keep the
            // counted renders from being steady state alone: the first of each pair follows a
            // change, the second does not.
            pan.set(kPanParameter_X, 0.1f * float(cycle) - 0.3f);
            pan.set(kPanParameter_Rotation, 20.0f * float(cycle));
            OSStatus status = noErr;
            std::uint64_t allocations = 0;
            {
                // The scope covers the two renders alone. Status and count are carried out of the
                // block, so the assertions, which may allocate, run after counting has ended.
                lwtest::AllocationScope scope;
                status = pan.render(out);
                // Keeps the first error: the second render runs only if the first succeeded.
                status = status != noErr ? status : pan.render(out);
                allocations = scope.count();
            }
            ASSERT_EQ(status, noErr);
            EXPECT_EQ(allocations, 0u) << "cycle " << cycle;
        }
        EXPECT_FALSE(pan.panner().mPending);
    }
}

TEST(AUSurroundPannerEntry, OpensUnderTheEngineManufacturerAndRefusesRequestsWithoutAnObject)
{
    ComponentDescription description { 'aumx', 'pan*', FindInProcessManufacturer(), 0, 0 };
    Component component = FindNextComponent(nullptr, &description);
    ASSERT_NE(component, nullptr);
    // The second round shows that closing an instance leaves the component itself able to open
    // another.
    for (int round = 0; round < 2; ++round) {
        AudioUnit unit = nullptr;
        ASSERT_EQ(OpenAComponent(component, &unit), noErr);
        EXPECT_NE(GetComponentInstanceStorage(unit), nullptr);
        EXPECT_EQ(CloseComponent(unit), noErr);
    }
    // An initialise request with null storage has no object to act on, so the entry must return
    // paramErr and not use the pointer.
    componentdispatch::Block<0> request;
    request.what = kAudioUnitInitializeSelect;
    EXPECT_EQ(AUSurroundPannerEntry(request.get(), nullptr), paramErr);
}
