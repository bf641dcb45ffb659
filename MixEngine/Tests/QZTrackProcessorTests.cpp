// The track processor: one track's processing module rendered on demand in slices of the unit's
// maximum, with the channel count of its bus and automation from its own queue.

#include "MixerAPI.h"
#include "QZMixer.h"
#include "QZModule.h"
#include "QZTrack.h"
#include "QZTrackProcessor.h"
#include "TestSuppliers.h"
#include "TrackTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using tracktest::ConstantSupplier;
using tracktest::ErrorText;

class TrackProcessor : public tracktest::SteppedMixer
{
protected:
    // The supplier is passed with the owns flag true, so the test keeps no pointer to it and never
    // deletes it. Enabling comes last, when format and input are in place.
    QZTrack* AddTrack(Float32 value, QZOutputBus* bus = nullptr)
    {
        QZTrack* track = mixer->CreateTrack(0x0C, bus);
        track->SetInputFormat(2, 48000.0);
        track->SetInput(new ConstantSupplier(value), true);
        track->SetEnabled(true);
        return track;
    }
};

OSStatus CountSlices(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp, UInt32,
    UInt32 frames, AudioBufferList*)
{
    // A render notify is called both before and after a render. Counting the post-render calls
    // alone gives one entry per slice, with the slice's own start time and length.
    if ((*flags & kAudioUnitRenderAction_PostRender) != 0)
        static_cast<std::vector<std::pair<Float64, UInt32>>*>(refCon)->emplace_back(
            stamp->mSampleTime, frames);
    return noErr;
}

TEST_F(TrackProcessor, RendersInSlicesOfTheUnitsMaximumAndAdvancesTime)
{
    QZTrack* track = AddTrack(0.5f);
    AudioUnit unit = track->GetTrackProcessingModule()->GetUnit();
    // An audio unit refuses a new maximum slice size while it is initialized, so the track is
    // uninitialized around the change and initialized again before anything renders.
    track->Uninitialize();
    const UInt32 maxFrames = 512;
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                  &maxFrames, sizeof maxFrames),
        noErr);
    track->Initialize();
    ASSERT_EQ(track->GetTrackProcessingModule()->GetMaximumFramesPerSlice(), 512u);
    std::vector<std::pair<Float64, UInt32>> slices;
    ASSERT_EQ(AudioUnitAddRenderNotify(unit, CountSlices, &slices), noErr);

    QZTrackProcessor* processor = nullptr;
    ASSERT_EQ(QZTrackProcessorCreate(track, 3000.0, &processor), noErr);
    // The supplier plays 0.5, so a -1 left in either buffer would mean a sample the render did not
    // reach.
    std::vector<Float32> left(1000, -1.0f), right(1000, -1.0f);
    Float32* buffers[] = { left.data(), right.data() };
    // Zero frames are refused in two ways: the C function returns -50, while the method throws
    // with the failed condition as its text. The empty slice list then shows that the unit was
    // never asked to render.
    EXPECT_EQ(QZTrackProcessorRender(processor, 0, buffers), -50);
    EXPECT_EQ(ErrorText([&] { processor->Render(0, buffers); }), "frames > 0");
    EXPECT_TRUE(slices.empty());

    ASSERT_EQ(QZTrackProcessorRender(processor, 1000, buffers), noErr);
    EXPECT_EQ(processor->GetCurrentTime(), 4000.0);
    // 1000 frames at a maximum of 512 split into 512 and 488. The second slice starts at 3000 +
    // 512 = 3512, and the clock ends at 3512 + 488 = 4000.
    const std::vector<std::pair<Float64, UInt32>> expected { { 3000.0, 512 }, { 3512.0, 488 } };
    EXPECT_EQ(slices, expected);
    EXPECT_FLOAT_EQ(left[0], 0.5f);
    EXPECT_FLOAT_EQ(right[999], 0.5f);
    // The notify holds a pointer to the local vector, so it is taken off the unit before that
    // vector goes out of scope.
    EXPECT_EQ(AudioUnitRemoveRenderNotify(unit, CountSlices, &slices), noErr);
    EXPECT_EQ(QZTrackProcessorDestroy(processor), noErr);
    EXPECT_EQ(QZTrackProcessorDestroy(nullptr), noErr);
}

TEST_F(TrackProcessor, ChannelCountIsTheBussOrTheMixs)
{
    EXPECT_EQ(QZTrackProcessor(AddTrack(0.25f), 0.0).GetChannelCount(), 2u);
    mixer->SetMixFormat(6, 48000.0, false);
    QZOutputBus* quad = mixer->CreateOutputBus(0, 4);
    struct Case {
        QZOutputBus* bus;
        UInt32 channels;
    };
    // The mix now has 6 channels and the bus 4, so the two answers cannot be confused. The tracks'
    // input stays stereo in both cases.
    for (const Case& c : { Case { quad, 4 }, Case { nullptr, 6 } }) {
        QZTrackProcessor processor(AddTrack(0.25f, c.bus), 0.0);
        EXPECT_EQ(processor.GetChannelCount(), c.channels);
        std::vector<std::vector<Float32>> samples(c.channels, std::vector<Float32>(64, -1.0f));
        std::vector<Float32*> buffers;
        for (auto& channel : samples)
            buffers.push_back(channel.data());
        // Render writes one buffer per channel of the processor. The check afterwards accepts
        // silence as well as sound: it asks whether the last frame of each channel was written,
        // not what it holds.
        processor.Render(64, buffers.data());
        for (const auto& channel : samples)
            EXPECT_NE(channel[63], -1.0f);
    }
}

TEST_F(TrackProcessor, PostedRampIsAppliedAtItsSamples)
{
    QZTrack* track = AddTrack(1.0f);
    QZTrackProcessor* processor = nullptr;
    ASSERT_EQ(QZTrackProcessorCreate(track, 0.0, &processor), noErr);
    std::vector<Float32> left(1000), right(1000);
    Float32* buffers[] = { left.data(), right.data() };
    ASSERT_EQ(QZTrackProcessorRender(processor, 512, buffers), noErr); // settles the level at 1
    // Ramp times are on the processor's own clock, which stands at 512 after the first render. The
    // ramp therefore starts on the first sample of the next block and falls by 1/1000 per sample:
    // left[256] should be near 0.744.
    ASSERT_EQ(
        QZTrackProcessorPostParameterRamp(processor, track->GetLevelParameter(), 1.0f, 512.0, 0.0f, 1512.0),
        noErr);
    ASSERT_EQ(QZTrackProcessorRender(processor, 1000, buffers), noErr);
    for (UInt32 k : { 0u, 256u, 511u, 700u, 999u })
        EXPECT_NEAR(left[k], 1.0 - k / 1000.0, 0.01) << k;

    // A value posted past the next block waits for it.
    ASSERT_EQ(QZTrackProcessorPostParameterValue(processor, track->GetLevelParameter(), 1.0f, 2000.0), noErr);
    // The clock is at 1512, so these 488 frames end just before 2000. The value stamped 2000
    // belongs to the first sample of the block after, and the level stays at the ramp's end until
    // then.
    ASSERT_EQ(QZTrackProcessorRender(processor, 488, buffers), noErr);
    EXPECT_NEAR(left[487], 0.0, 0.01);
    ASSERT_EQ(QZTrackProcessorRender(processor, 512, buffers), noErr);
    EXPECT_NEAR(left[511], 1.0, 0.01);
    QZTrackProcessorDestroy(processor);
}

} // namespace
