// The bypass-through pair: a front unit that captures the unprocessed signal (0.25 here) and a
// back unit that crossfades from the processed signal (1.0) to that copy when bypassed.

#include "AUBypassThrough.h"

#include "AllocationCounter.h"
#include "StripUnitTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using strip::CountingSource;
using strip::PrivateUnit;
using strip::RenderedList;

// Both levels are exact in binary, so steady output can be compared with EXPECT_EQ. A fade that is
// halfway through reads 0.625.
constexpr Float32 kWet = 1.0f;
constexpr Float32 kDry = 0.25f;

// The two units are not connected for audio: the front pulls dry, the back pulls wet, and only the
// callback passed on by link() joins them. The constructor registers this object's address with
// the back unit and both sources, so a Pair has to stay where it was built.
struct Pair {
    PrivateUnit front { 'byth' };
    PrivateUnit back { 'byth' };
    CountingSource dry, wet;
    // Parameter events the back unit gets before its next render.
    std::vector<AudioUnitParameterEvent> pending;

    // The slice limit and the inputs are set before either unit is initialised. The default of
    // 1024 frames covers the largest slice rendered here, 512.
    Pair(UInt32 maxFrames = 1024)
    {
        dry.value[0] = dry.value[1] = kDry;
        wet.value[0] = wet.value[1] = kWet;
        for (PrivateUnit* u : { &front, &back })
            EXPECT_EQ(AudioUnitSetProperty(u->unit, kAudioUnitProperty_MaximumFramesPerSlice,
                          kAudioUnitScope_Global, 0, &maxFrames, sizeof maxFrames),
                noErr);
        EXPECT_EQ(front.feed(dry), noErr);
        EXPECT_EQ(back.feed(wet), noErr);
        EXPECT_EQ(AudioUnitInitialize(front.unit), noErr);
        EXPECT_EQ(AudioUnitInitialize(back.unit), noErr);
        // Capture is on from the start, so the first slice the front unit renders already leaves a
        // copy for the back unit.
        EXPECT_EQ(front.setParameter(AUBypassThrough::kCaptureParameter, 1.0f), noErr);
        EXPECT_EQ(AudioUnitAddRenderNotify(back.unit, SchedulePending, this), noErr);
    }
    // Reads the callback the front unit offers and hands it to the back unit unchanged. A test
    // that skips this call gets a back unit with no source for the unprocessed signal. The ASSERT
    // macros return from this method only, so the test itself carries on after a failure here.
    void link()
    {
        BypassThroughUnprocessedCallback callback {};
        UInt32 size = sizeof callback;
        ASSERT_EQ(AudioUnitGetProperty(front.unit, kAudioUnitProperty_BypassThrough_UnprocessedProc,
                      kAudioUnitScope_Global, 0, &callback, &size),
            noErr);
        // Two eight-byte pointers, the procedure and its context, which holds on a 64-bit build.
        ASSERT_EQ(size, 16u);
        ASSERT_EQ(AudioUnitSetProperty(back.unit, kAudioUnitProperty_BypassThrough_UnprocessedProc,
                      kAudioUnitScope_Global, 0, &callback, sizeof callback),
            noErr);
    }
    // Runs as the back unit's render notification, which is called both before and after a render.
    // Events are handed over only in the call before, so their offsets count from the start of the
    // slice about to be rendered.
    static OSStatus SchedulePending(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*,
        UInt32, UInt32, AudioBufferList*)
    {
        auto& self = *static_cast<Pair*>(refCon);
        if ((*flags & kAudioUnitRenderAction_PreRender) && !self.pending.empty()) {
            AudioUnitScheduleParameters(self.back.unit, self.pending.data(), UInt32(self.pending.size()));
            // Emptied so that each event is delivered once. The vector keeps its capacity, which
            // the allocation test depends on.
            self.pending.clear();
        }
        return noErr;
    }
    // Only queues the event; it reaches the back unit in the next render() call. The offset is in
    // frames within that slice, and several calls add up to one batch.
    void scheduleBypass(Float32 value, UInt32 offset)
    {
        AudioUnitParameterEvent event {};
        event.scope = kAudioUnitScope_Global;
        event.parameter = AUBypassThrough::kBypassParameter;
        event.eventType = kParameterEvent_Immediate;
        event.eventValues.immediate = { offset, value };
        pending.push_back(event);
    }
    // Renders the front, then the back, at time; returns the back's status.
    OSStatus render(RenderedList& out, Float64 time, UInt32 frames)
    {
        RenderedList frontOut;
        // The front goes first so that its copy already belongs to this slice when the back asks
        // for it. Its own output is dropped, and a failure here is reported without changing the
        // returned status.
        EXPECT_EQ(frontOut.render(front.unit, time, frames), noErr);
        return out.render(back.unit, time, frames);
    }
};

// numpy: (1.0 * (1 - w) + 0.25 * w).astype(np.float32), w = np.arange(n, dtype=np.float32) * step
Float32 Fade(UInt32 k, Float32 step)
{
    // The weight k * step is rounded to Float32 before it is widened, as in the numpy line. With k
    // = 50 and step 0.01 the weight is 0.5, giving 0.5 + 0.125 = 0.625.
    return Float32(double(kWet) * (1.0 - double(Float32(k) * step)) + kDry * (Float32(k) * step));
}

} // namespace

TEST(AUBypassThrough, BypassEdgesCrossfadeOverOneHundredSamples)
{
    struct Case {
        const char* name;
        UInt32 frames;
        UInt32 offset;
        UInt32 fadeStart;
        UInt32 fadeFrames;
        std::vector<std::pair<UInt32, Float32>> numpy; // frame, value from numpy
    };
    // A fade has to finish inside its slice. An edge at 500 of 512 leaves 12 frames, so the fade
    // moves forward to 512 - 100 = 412. A 64-frame slice cannot hold 100 frames, so the fade
    // starts at 0 and is shortened to 64, wherever the edge lies.
    const Case cases[] = {
        { "rising at 200", 512, 200, 200, 100,
            { { 199, 1.0f }, { 200, 1.0f }, { 250, 0.625f }, { 299, 0.25750005f }, { 300, 0.25f } } },
        { "rising at 500 starts at 412", 512, 500, 412, 100,
            { { 411, 1.0f }, { 462, 0.625f }, { 511, 0.25750005f } } },
        { "edge in a 64-frame slice", 64, 10, 0, 64, { { 0, 1.0f }, { 32, 0.625f }, { 63, 0.26171875f } } },
    };
    for (const Case& c : cases) {
        Pair p;
        p.link();
        RenderedList out;
        // One slice without bypass comes first, so the event in the next slice is a real change of
        // state.
        ASSERT_EQ(p.render(out, 0, c.frames), noErr);
        p.scheduleBypass(1.0f, c.offset);
        ASSERT_EQ(p.render(out, c.frames, c.frames), noErr) << c.name;
        const Float32 step = c.fadeFrames == 100 ? 0.01f : 1.0f / Float32(c.fadeFrames);
        for (UInt32 ch = 0; ch < 2; ++ch)
            for (UInt32 i = 0; i < c.frames; ++i) {
                // Wet before the fade, dry after it, and the ramp in between. In the last two
                // cases the fade ends with the slice, so the dry branch is not reached.
                const Float32 expected = i < c.fadeStart ? kWet
                    : i >= c.fadeStart + c.fadeFrames    ? kDry
                                                         : Fade(i - c.fadeStart, step);
                ASSERT_FLOAT_EQ(out.channel(ch)[i], expected) << c.name << " frame " << i;
            }
        // These values do not come from Fade(), so a mistake shared by Fade() and the unit would
        // still show up.
        for (auto [frame, value] : c.numpy)
            EXPECT_FLOAT_EQ(out.channel(0)[frame], value) << c.name << " frame " << frame;
        EXPECT_TRUE(p.back.object<AUBypassThrough>().IsBypassed());
        // Steadily bypassed: the front unit's copy, by reference.
        ASSERT_EQ(p.render(out, 2.0 * c.frames, c.frames), noErr);
        EXPECT_EQ(out.list.mBuffers[0].mData,
            p.front.object<AUBypassThrough>().GetUnprocessed()->mBuffers[0].mData);
        EXPECT_EQ(out.channel(1)[c.frames - 1], kDry);
    }
}

// Bypass is switched on between renders, which needs one slice to fade in; the second slice is
// then fully dry. The falling edge at 100 fades over frames 100 to 199, so frame 99 is still dry,
// 150 is halfway and 200 is wet.
TEST(AUBypassThrough, FallingEdgeCrossfadesBackToTheProcessedSignal)
{
    Pair p;
    p.link();
    ASSERT_EQ(p.back.setParameter(AUBypassThrough::kBypassParameter, 1.0f), noErr);
    RenderedList out;
    ASSERT_EQ(p.render(out, 0, 512), noErr);
    EXPECT_EQ(out.channel(0)[0], kWet); // a bypass set between renders fades in from the slice start
    ASSERT_EQ(p.render(out, 512, 512), noErr);
    EXPECT_EQ(out.channel(0)[0], kDry);
    p.scheduleBypass(0.0f, 100);
    ASSERT_EQ(p.render(out, 1024, 512), noErr);
    EXPECT_EQ(out.channel(0)[99], kDry);
    EXPECT_FLOAT_EQ(out.channel(0)[150], 0.625f);
    EXPECT_EQ(out.channel(0)[200], kWet);
    EXPECT_FALSE(p.back.object<AUBypassThrough>().IsBypassed());
}

// The first slice absorbs the fade that setting the parameter causes. In the second, a false edge
// at offset 0 would start a 100-frame fade, so frames 0, 50 and 99 sample its start, middle and
// end; with bypass on, frame 50 would read 0.625 instead of 0.25.
TEST(AUBypassThrough, AnEventRepeatingTheStateIsNoEdge)
{
    // Steadily bypassed or steadily not, an edge asserted again changes nothing in the slice.
    for (const Float32 value : { 1.0f, 0.0f }) {
        Pair p;
        p.link();
        ASSERT_EQ(p.back.setParameter(AUBypassThrough::kBypassParameter, value), noErr);
        RenderedList out;
        ASSERT_EQ(p.render(out, 0, 512), noErr);
        p.scheduleBypass(value, 0);
        ASSERT_EQ(p.render(out, 512, 512), noErr);
        const Float32 expected = value != 0.0f ? kDry : kWet;
        for (const UInt32 frame : { 0u, 50u, 99u, 511u })
            EXPECT_EQ(out.channel(0)[frame], expected) << "bypass " << value << " frame " << frame;
    }
}

TEST(AUBypassThrough, AUnitBroughtUpStartsInTheStateItsParametersHold)
{
    Pair p;
    p.link();
    // The parameter changes while the unit is uninitialised, so initialising has to take up the
    // bypassed state directly. The same change on an initialised unit counts as an edge and fades.
    ASSERT_EQ(AudioUnitUninitialize(p.back.unit), noErr);
    ASSERT_EQ(p.back.setParameter(AUBypassThrough::kBypassParameter, 1.0f), noErr);
    ASSERT_EQ(AudioUnitInitialize(p.back.unit), noErr);
    RenderedList out;
    ASSERT_EQ(p.render(out, 0, 512), noErr);
    EXPECT_EQ(out.channel(0)[0], kDry); // no fade in from the processed signal
    EXPECT_TRUE(p.back.object<AUBypassThrough>().IsBypassed());
}

TEST(AUBypassThrough, TheSliceInWhichCaptureEndsIsStillCopied)
{
    // The back unit fades from the copy up to the falling edge and beyond: it must be this slice's.
    Pair p;
    RenderedList out;
    ASSERT_EQ(out.render(p.front.unit, 0, 512), noErr);
    // The level changes after the first slice, so a stale copy would read 0.25 and a fresh one
    // 0.5.
    p.dry.value[0] = p.dry.value[1] = 0.5f;
    AudioUnitParameterEvent event {};
    event.scope = kAudioUnitScope_Global;
    event.parameter = AUBypassThrough::kCaptureParameter;
    event.eventType = kParameterEvent_Immediate;
    event.eventValues.immediate = { 100, 0.0f };
    // Scheduled directly, since the pending list serves the back unit only. Capture ends at frame
    // 100, yet frame 511 must hold the new level too: the copy covers the whole slice.
    ASSERT_EQ(AudioUnitScheduleParameters(p.front.unit, &event, 1), noErr);
    ASSERT_EQ(out.render(p.front.unit, 512, 512), noErr);
    EXPECT_FALSE(p.front.object<AUBypassThrough>().IsCapturing());
    const auto* copy
        = static_cast<const Float32*>(p.front.object<AUBypassThrough>().GetUnprocessed()->mBuffers[0].mData);
    EXPECT_EQ(copy[0], 0.5f);
    EXPECT_EQ(copy[511], 0.5f);
}

// link() is left out on purpose. The back unit then hands on its input's buffer by pointer,
// although its bypass parameter is on.
TEST(AUBypassThrough, WithoutACallbackBypassOutputsTheProcessedInput)
{
    Pair p;
    ASSERT_EQ(p.back.setParameter(AUBypassThrough::kBypassParameter, 1.0f), noErr);
    RenderedList out;
    ASSERT_EQ(p.render(out, 0, 512), noErr);
    EXPECT_EQ(out.list.mBuffers[0].mData, p.wet.lastList->mBuffers[0].mData);
    EXPECT_EQ(out.channel(0)[300], kWet);
}

TEST(AUBypassThrough, CaptureKeepsACopyOfWhatLeavesTheFrontUnit)
{
    Pair p;
    RenderedList out;
    ASSERT_EQ(out.render(p.front.unit, 0, 256), noErr);
    // The front unit passes its input on by pointer; the captured copy is read separately through
    // GetUnprocessed().
    EXPECT_EQ(out.list.mBuffers[0].mData, p.dry.lastList->mBuffers[0].mData);
    const AudioBufferList* copy = p.front.object<AUBypassThrough>().GetUnprocessed();
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->mNumberBuffers, 2u);
    EXPECT_EQ(static_cast<const Float32*>(copy->mBuffers[1].mData)[255], kDry);
}

TEST(AUBypassThrough, RequestsOutsideTheGlobalScopeAndBadParametersAreAnswered)
{
    PrivateUnit u('byth');
    // On the input scope both the set and the get answer noErr, but the procedure does not read
    // back.
    BypassThroughUnprocessedCallback callback { BypassThroughUnprocessedProc, nullptr };
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_BypassThrough_UnprocessedProc,
                  kAudioUnitScope_Input, 0, &callback, sizeof callback),
        noErr);
    BypassThroughUnprocessedCallback read { nullptr, nullptr };
    UInt32 size = sizeof read;
    EXPECT_EQ(AudioUnitGetProperty(u.unit, kAudioUnitProperty_BypassThrough_UnprocessedProc,
                  kAudioUnitScope_Input, 0, &read, &size),
        noErr);
    EXPECT_EQ(read.proc, nullptr);

    for (AudioUnitParameterID id : { 0u, 1u }) {
        AudioUnitParameterInfo info {};
        size = sizeof info;
        ASSERT_EQ(AudioUnitGetProperty(
                      u.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info, &size),
            noErr);
        EXPECT_STREQ(info.name, "Bypass");
        EXPECT_EQ(info.flags, 0xC0000001u);
        EXPECT_EQ(info.unit, kAudioUnitParameterUnit_Boolean);
    }
    // Ids 0 and 1 are the valid parameters, so 2 is the first one past the end.
    AudioUnitParameterInfo info {};
    size = sizeof info;
    EXPECT_EQ(AudioUnitGetProperty(
                  u.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 2, &info, &size),
        kAudioUnitErr_InvalidParameter);
}

// The front unit still renders normally; the error comes from the back unit alone. Only the back
// pulls wet, so a pull count of zero shows that the event was refused before any input was
// requested.
TEST(AUBypassThrough, AnEventForAnotherParameterFailsTheRenderBeforePulling)
{
    Pair p;
    AudioUnitParameterEvent event {};
    event.parameter = 7;
    event.eventType = kParameterEvent_Immediate;
    p.pending.push_back(event);
    RenderedList out;
    EXPECT_EQ(p.render(out, 0, 256), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(p.wet.pullCount, 0u);
}

TEST(AUBypassThrough, CrossfadesAllocateNothing)
{
    Pair p;
    p.link();
    // Room is reserved up front so that push_back in the counted loop does not allocate and spoil
    // the result.
    p.pending.reserve(8);
    RenderedList out;
    ASSERT_EQ(p.render(out, 0, 512), noErr);
    lwtest::AllocationScope scope;
    // Odd slices switch bypass on and even ones off, so each slice carries a real edge and a fade.
    // Offsets run from 64 to 320, which leaves room for all 100 frames.
    for (int slice = 1; slice < 6; ++slice) {
        p.scheduleBypass(slice % 2 ? 1.0f : 0.0f, UInt32(64 * slice));
        ASSERT_EQ(p.render(out, slice * 512.0, 512), noErr);
    }
    EXPECT_EQ(scope.count(), 0u);
}
