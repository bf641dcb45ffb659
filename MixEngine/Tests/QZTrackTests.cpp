// Tracks in a mixer on the null device: features, formats, the rate converter coming and going,
// mute and solo, the pool, the track lists, and what the mix plays.

#include "QZMixer.h"
#include "QZModule.h"
#include "QZParameter.h"
#include "QZRateConvertingSupplier.h"
#include "QZTrack.h"
#include "TestSuppliers.h"
#include "TrackTestSupport.h"

#include <AllocationCounter.h>

#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/NullDevice.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using tracktest::ConstantSupplier;
using tracktest::ErrorText;
using tracktest::kFrames;

class TrackMixer : public tracktest::SteppedMixer
{
protected:
    // The last frame of channel 0 after one device cycle.
    Float32 Play()
    {
        Step(samples.data());
        return samples[kFrames - 1];
    }

    // Reads what the level unit really applies, 1 for silent and 0 for audible. This differs from
    // the track's own mute parameter, because a solo elsewhere also sets it.
    Float32 MuteValue(QZTrack* track)
    {
        return track->GetLevelModule()->FindParameter(1, kAudioUnitScope_Global, 0)->GetCurrentValue();
    }

    // Sized once with the fixture, so that Play itself needs no allocation. The allocation test
    // below depends on this.
    std::vector<Float32> samples = std::vector<Float32>(kFrames);
};

} // namespace

TEST_F(TrackMixer, FeatureMasksAreCheckedAndBuildTheirUnits)
{
    const std::string longText
        = "(features & ~(kQZTrackFeaturesAllMask | kQZTrackFeatureQZPPrivateStereoOptMask | "
          "kQZTrackFeatureQZPPrivateMultiplexEffectsMask | "
          "kQZTrackFeatureQZPPrivatePreferStereoEffectsMask | "
          "kQZTrackFeatureQZPPreFaderLevellerMask)) == 0";
    // ErrorText yields the text of the condition that failed. 0x400 lies outside the accepted
    // masks, and the count of 0 shows that the refused track was not left in a list.
    EXPECT_EQ(ErrorText([&] { mixer->CreateTrack(0x400, nullptr); }), longText);
    EXPECT_EQ(mixer->CountTracks(), 0u);

    struct Case {
        UInt32 features;
        bool level, pan, leveller, pre, post, levelParameter;
    };
    // Either 0x004 or 0x008 is enough to build the level module, but the level parameter needs
    // 0x004. The mask 0x008 therefore has a level module and still throws when asked for the
    // parameter.
    for (const Case c : {
             Case { 0x3FF, true, true, true, true, true, true },
             Case { 0x008, true, false, false, false, false, false },
             Case { 0x004, true, false, false, false, false, true },
             Case { 0x000, false, false, false, false, false, false },
         }) {
        QZTrack* track = mixer->CreateTrack(c.features, nullptr);
        EXPECT_EQ(track->GetLevelModule() != nullptr, c.level) << c.features;
        EXPECT_EQ(track->GetPanModule() != nullptr, c.pan) << c.features;
        EXPECT_EQ(track->GetLevellerModule() != nullptr, c.leveller) << c.features;
        EXPECT_EQ(track->GetPreLevelInserts() != nullptr, c.pre) << c.features;
        EXPECT_EQ(track->GetPostLevelInserts() != nullptr, c.post) << c.features;
        if (c.levelParameter)
            EXPECT_NE(track->GetLevelParameter(), nullptr);
        else
            EXPECT_EQ(ErrorText([&] { track->GetLevelParameter(); }), "CheckFeatures(features)");
        EXPECT_TRUE(mixer->RemoveTrack(track));
    }
}

TEST_F(TrackMixer, OutputChannelsNeedAPannerToDifferFromTheInput)
{
    QZTrack* plain = mixer->CreateTrack(0x0C, nullptr);
    plain->SetInputChannelCount(1);
    // Without a panner nothing in the track can turn one channel into two, so the output count has
    // to equal the input count. The mask 0x1C adds the bit 0x10, which brings the pan module.
    EXPECT_EQ(ErrorText([&] { plain->SetOutputChannelCount(2); }), "numchannels == mInputChannelCount");
    QZTrack* panned = mixer->CreateTrack(0x1C, nullptr);
    panned->SetInputChannelCount(1);
    panned->SetOutputChannelCount(2);
    // The change of channel count happens at the panner: its output is stereo while the input
    // module still delivers mono.
    EXPECT_EQ(panned->GetPanModule()->GetOutputFormat().mChannelsPerFrame, 2u);
    EXPECT_EQ(panned->GetInputModule()->GetOutputFormat().mChannelsPerFrame, 1u);
}

TEST_F(TrackMixer, RateConverterFollowsTheInputRate)
{
    QZTrack* track = mixer->CreateTrack(0x0C, nullptr);
    track->SetInputChannelCount(2);
    auto* client = new ConstantSupplier(0.5f);
    track->SetInput(client, true);
    track->SetInputSampleRate(48000.0);
    EXPECT_EQ(track->GetSupplier(), client);

    // A rate other than the mix's 48000 puts a converter between client and track. The track owns
    // the converter, and the converter takes over the client together with its owns flag.
    track->SetInputSampleRate(44100.0);
    auto* converter = dynamic_cast<QZRateConvertingSupplier*>(track->GetSupplier());
    ASSERT_NE(converter, nullptr);
    EXPECT_TRUE(track->GetOwnsSupplier());
    EXPECT_EQ(converter->GetChainedSupplier(), client);
    EXPECT_TRUE(converter->GetOwnsChainedSupplier());
    EXPECT_EQ(converter->GetOutputSampleRate(), 48000.0);

    // A new input keeps the converter and becomes its chained supplier.
    ConstantSupplier borrowed(0.25f);
    // The first client was handed over as owned, so its pointer is not used again after this
    // replacement. The new one lives on the stack and is passed with false, which must survive
    // inside the converter.
    track->SetInput(&borrowed, false);
    EXPECT_EQ(track->GetSupplier(), converter);
    EXPECT_EQ(converter->GetChainedSupplier(), &borrowed);
    EXPECT_FALSE(converter->GetOwnsChainedSupplier());

    // Equal rates again: the client's supplier with its own owns flag.
    track->SetInputSampleRate(48000.0);
    EXPECT_EQ(track->GetSupplier(), &borrowed);
    EXPECT_FALSE(track->GetOwnsSupplier());
    // The mixer and its track outlive this function's locals, so the borrowed supplier is detached
    // before it goes out of scope.
    track->SetInput(nullptr, false);
}

TEST_F(TrackMixer, MuteAndSoloFollowTheMixersSoloCount)
{
    QZTrack* a = mixer->CreateTrack(0x0C, nullptr);
    QZTrack* b = mixer->CreateTrack(0x0C, nullptr);
    // This track has no level parameter (bit 0x004 is off), yet it must follow mute and solo like
    // the others.
    QZTrack* c = mixer->CreateTrack(0x08, nullptr);

    a->SetSoloed(true);
    EXPECT_EQ(mixer->GetSoloCount(), 1u);
    EXPECT_EQ(MuteValue(a), 0.0f);
    EXPECT_EQ(MuteValue(b), 1.0f) << "another track soloed silences an unsoloed one";
    EXPECT_EQ(MuteValue(c), 1.0f);
    // Writing through the parameter must have the same effect as SetMuted. Mute wins over the
    // track's own solo: the unit goes to 1 although the track is soloed.
    a->GetMuteParameter()->SetCurrentValue(1.0f);
    EXPECT_EQ(MuteValue(a), 1.0f) << "muting a soloed track keeps it silent";
    EXPECT_EQ(a->GetMuteParameter()->GetCurrentValue(), 1.0f);
    a->SetMuted(false);

    // The solo parameter must also reach the mixer's count, which goes from 1 to 2 here. Each
    // track adds to the count once, so clearing a's solo below leaves 1 and a falls silent behind
    // b.
    b->GetSoloParameter()->SetCurrentValue(1.0f);
    EXPECT_EQ(mixer->GetSoloCount(), 2u);
    EXPECT_EQ(MuteValue(b), 0.0f);
    a->SetSoloed(false);
    EXPECT_EQ(MuteValue(a), 1.0f) << "b is still soloed";
    EXPECT_EQ(MuteValue(c), 1.0f);
    b->SetSoloed(false);
    EXPECT_EQ(mixer->GetSoloCount(), 0u);
    for (QZTrack* t : { a, b, c })
        EXPECT_EQ(MuteValue(t), 0.0f);

    // An unchanged value writes nothing: a value put on the unit by hand stays.
    QZParameter* muteOnUnit = c->GetLevelModule()->FindParameter(1, kAudioUnitScope_Global, 0);
    // 0.5 is neither of the values that mute and solo write. If the calls below wrote to the unit,
    // it would read 0 afterwards.
    muteOnUnit->SetCurrentValue(0.5f);
    c->SetMuted(false);
    c->SetSoloed(false);
    EXPECT_EQ(muteOnUnit->GetCurrentValue(), 0.5f);

    // A soloed track leaves the mixer unsoloed.
    c->SetSoloed(true);
    // Removal has to give back the track's share of the solo count. Otherwise the count would stay
    // at 1 and a would remain silenced by a track that is gone.
    EXPECT_TRUE(mixer->RemoveTrack(c));
    EXPECT_EQ(mixer->GetSoloCount(), 0u);
    EXPECT_EQ(MuteValue(a), 0.0f);
}

TEST_F(TrackMixer, TwelveTracksWaitPerFeatureMask)
{
    std::vector<QZTrack*> tracks;
    // One more than the pool keeps for a mask: of the 13 tracks removed, 12 stay and the last
    // finds no room.
    for (int i = 0; i < 13; ++i)
        tracks.push_back(mixer->CreateTrack(0x1C, nullptr));
    QZTrack* other = mixer->CreateTrack(0x0C, nullptr);
    for (QZTrack* track : tracks)
        mixer->RemoveTrack(track);
    mixer->RemoveTrack(other);
    EXPECT_EQ(QZTrack::CountPooledTracks(0x1C), 12u);
    // Each mask has its own pool, so the full one for 0x1C does not keep this track out. The pools
    // are static, not per mixer, so the count of 1 also needs no more than one 0x0C track waiting
    // when the test starts.
    EXPECT_EQ(QZTrack::CountPooledTracks(0x0C), 1u);
    // Reused only for the same mask, and only when handed out again.
    QZTrack* again = mixer->CreateTrack(0x1C, nullptr);
    EXPECT_EQ(QZTrack::CountPooledTracks(0x1C), 11u);
    EXPECT_EQ(again->GetMixer(), mixer.get());
    EXPECT_FALSE(again->IsMuted());
}

TEST_F(TrackMixer, TrackListsTakeTheSmallestFreeInput)
{
    QZTrack* t0 = mixer->CreateTrack(0x1C, nullptr);
    QZTrack* t1 = mixer->CreateTrack(0x0C, nullptr);
    QZTrack* t2 = mixer->CreateTrack(0x0C, nullptr);
    QZMixer::TrackList& main = mixer->GetMainList();
    for (UInt32 i = 0; i < 3; ++i)
        EXPECT_EQ(main.GetEntry(i).input, i);
    // Removing t1 frees input 1 while 0 and 2 stay in use. The next track takes that gap instead
    // of input 3, and the list remains ordered by input.
    mixer->RemoveTrack(t1);
    QZTrack* t3 = mixer->CreateTrack(0x0C, nullptr);
    EXPECT_EQ(main.GetEntry(1).track, t3);
    EXPECT_EQ(main.GetEntry(1).input, 1u);

    QZOutputBus* bus = mixer->CreateOutputBus(0, 2);
    // The buses reach the mix through one joiner, which sits after the main tracks. With inputs 0
    // to 2 taken it gets 3, and it has to give that input up when a fourth main track arrives.
    EXPECT_EQ(mixer->GetOutputBusJoinerMixInput(), 3u);
    QZTrack* t4 = mixer->CreateTrack(0x0C, nullptr);
    EXPECT_EQ(mixer->GetOutputBusJoinerMixInput(), 4u) << "the joiner moves up";

    // A null bus stands for the main list. Routing a track to the list it is already on throws,
    // for the main list as well as for a bus.
    EXPECT_EQ(ErrorText([&] { mixer->RouteTrack(t0, nullptr); }), "foundonlist != routetolist");
    mixer->RouteTrack(t0, bus);
    EXPECT_EQ(mixer->GetTrackOutputBus(t0), bus);
    EXPECT_EQ(ErrorText([&] { mixer->RouteTrack(t0, bus); }), "foundonlist != routetolist");
    EXPECT_EQ(mixer->CountTracks(), 4u);
    // With t0 moved away the main list holds t3, t2 and t4 at positions 0 to 2, so the bus's track
    // is number 3. An index equal to the count is already out of range and throws.
    EXPECT_EQ(mixer->GetIndexedTrack(3), t0) << "bus tracks come after the main list";
    EXPECT_EQ(ErrorText([&] { mixer->GetIndexedTrack(mixer->CountTracks()); }), "track != NULL");
    UInt32 index = 99;
    EXPECT_EQ(mixer->FindTrack(t4, &index), &main);
    // The index is the position in the list, not the mixer input: t4 is third in the list although
    // it took input 3.
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(t3, t1) << "the pooled track came back";
    // Acquired directly, this track knows the mixer but is on none of its lists. RemoveTrack
    // answers false and does not take it, so the test has to delete it.
    QZTrack* stray = QZTrack::AcquireTrack(0x10, mixer.get());
    EXPECT_EQ(mixer->FindTrack(stray, &index), nullptr);
    EXPECT_FALSE(mixer->RemoveTrack(stray));
    delete stray;
    (void)t2;
    mixer->DestroyOutputBus(bus);
    EXPECT_EQ(mixer->CountTracks(), 3u) << "the bus's track left with it";
}

TEST_F(TrackMixer, TracksPlayWithLevelMuteSoloAndRate)
{
    struct Case {
        Float64 inputRate;
        OSType where; // 'main' or 'bus '
    };
    // The rates cover a track without a converter and one with it. The bus case checks that level,
    // mute and solo act the same when the track reaches the mix through a bus.
    for (const Case c : { Case { 48000.0, 'main' }, Case { 44100.0, 'main' }, Case { 44100.0, 'bus ' } }) {
        QZOutputBus* bus = c.where == 'bus ' ? mixer->CreateOutputBus(0, 2) : nullptr;
        QZTrack* track = mixer->CreateTrack(0x0C, bus);
        track->SetInputFormat(2, c.inputRate);
        track->SetInput(new ConstantSupplier(0.5f), true);
        track->EnableAtTime(0.7); // floored to 0: at once
        mixer->Start();
        for (int i = 0; i < 8; ++i)
            Play(); // the converter's filter settles on the constant
        EXPECT_NEAR(Play(), 0.5f, 1e-3) << c.inputRate;
        // The constant 0.5 at level 0.5 gives 0.25. The tolerance leaves room for the converter,
        // while the muted cycles must be exactly 0.
        track->GetLevelParameter()->SetCurrentValue(0.5f);
        EXPECT_NEAR(Play(), 0.25f, 1e-3) << c.inputRate;
        track->SetMuted(true);
        EXPECT_EQ(Play(), 0.0f);
        track->SetMuted(false);
        // This track has no input and sits on the main list, so only its solo can matter. In the
        // last case it must silence a track on a bus: the solo count belongs to the mixer, not to
        // one list.
        QZTrack* other = mixer->CreateTrack(0x0C, nullptr);
        other->SetSoloed(true);
        EXPECT_EQ(Play(), 0.0f) << "another track soloed";
        mixer->RemoveTrack(other);
        EXPECT_NEAR(Play(), 0.25f, 1e-3);
        mixer->Stop();
        // The track goes before its bus, because destroying a bus also takes the tracks on it out
        // of the mixer.
        mixer->RemoveTrack(track);
        if (bus != nullptr)
            mixer->DestroyOutputBus(bus);
    }
}

TEST_F(TrackMixer, RenderingAllocatesNothingWithinTheAnnouncedFrames)
{
    QZTrack* track = mixer->CreateTrack(0x1F, nullptr);
    // The input rate differs from the mix rate, so the rate converter runs in every counted cycle
    // too.
    track->SetInputFormat(2, 44100.0);
    track->SetInput(new ConstantSupplier(0.5f), true);
    track->SetEnabled(true);
    mixer->Start();
    Play(); // the first cycle may size buffers
    {
        // Allocations are counted while this object lives. The count is read inside the block, and
        // stopping the mixer stays outside it.
        lwtest::AllocationScope scope;
        for (int i = 0; i < 20; ++i)
            Play();
        EXPECT_EQ(scope.count(), 0u);
    }
    mixer->Stop();
}

TEST_F(TrackMixer, InputsAndRatesChangeSafelyWhilePlaying)
{
    QZTrack* track = mixer->CreateTrack(0x0C, nullptr);
    track->SetInputFormat(2, 48000.0);
    track->SetEnabled(true);
    // Shared by all the suppliers below, so it shows how many of them were deleted in total,
    // whichever thread or call did it.
    std::atomic<int> deleted { 0 };
    track->SetInput(new ConstantSupplier(0.5f, &deleted), true);
    mixer->Start();
    std::atomic<bool> done { false };
    std::atomic<UInt32> cycles { 0 };
    std::thread device([&] {
        // The thread has its own buffer, so it does not share the fixture's samples with the
        // test's thread.
        std::vector<Float32> samples(kFrames);
        while (!done.load()) {
            // The cycle number is taken before the step, so cycles counts steps begun. Host times
            // rise by a fixed amount: step 3 runs at 1,030,000,000.
            AudioNullDeviceStep(kFrames, 1'000'000'000ULL + cycles.fetch_add(1) * 10'000'000ULL);
            AudioNullDeviceCopyLastOutput(0, samples.data(), kFrames);
        }
    });
    constexpr int kRounds = 200;
    for (int i = 0; i < kRounds; ++i) {
        track->SetInput(new ConstantSupplier(0.5f, &deleted), true);
        // Even rounds bring the converter in and odd rounds take it out. SetInput therefore
        // alternates between replacing the track's direct supplier and replacing the one chained
        // behind the converter, both while the device may be rendering.
        track->SetInputSampleRate(i % 2 == 0 ? 44100.0 : 48000.0);
        // Without this wait the 200 rounds could finish before the device had run at all. Round
        // 190 waits for 19 cycles, so the changes are spread over at least that many.
        if (i % 10 == 0)
            while (cycles.load() < UInt32(i / 10)) // let the device keep pace
                std::this_thread::yield();
    }
    done = true;
    // The join comes before Stop, so no cycle is running when the mixer stops and the last input
    // is released.
    device.join();
    mixer->Stop();
    track->SetInput(nullptr, false);
    // One supplier was set before the loop and 200 in it. Each SetInput deletes the one before,
    // and the final null input deletes the last, which makes 201.
    EXPECT_EQ(deleted.load(), kRounds + 1) << "every replaced supplier was deleted";
    EXPECT_GT(cycles.load(), 0u);
}

TEST_F(TrackMixer, SavedStatesRestore)
{
    QZTrack* source = mixer->CreateTrack(0x1C, nullptr);
    source->SetInputFormat(2, 44100.0);
    source->GetLevelParameter()->SetCurrentValue(0.3f);
    source->SetMuted(true);
    source->SetUserData(CFSTR("row 7"));
    CFMutableDictionaryRef state = source->CopyState();
    ASSERT_NE(state, nullptr);
    // The dictionary keeps ownership of this number, so it is not released here and is valid only
    // as long as the state. Stored as a 32-bit float, 0.3f comes back bit for bit, which the exact
    // comparison below needs.
    auto* level = static_cast<CFNumberRef>(CFDictionaryGetValue(state, CFSTR("level")));
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(CFNumberGetType(level), kCFNumberFloat32Type);

    struct Case {
        const char* what;
        CFStringRef removedKey;
        SInt32 status;
        UInt32 features;
    };
    // The key is spelled "featues" in the saved state and must be matched as written. Without it
    // the restore still succeeds, with the mask 0x3F. Without "solo" it throws -1701.
    for (const Case c :
        { Case { "whole", nullptr, 0, 0x1C }, Case { "without featues", CFSTR("featues"), 0, 0x3F },
            Case { "without solo", CFSTR("solo"), -1701, 0x1C } }) {
        // Each case removes its key from a fresh copy, so the original state stays whole for the
        // next one.
        CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, state);
        if (c.removedKey != nullptr)
            CFDictionaryRemoveValue(copy, c.removedKey);
        auto track = std::make_unique<QZTrack>(mixer.get());
        SInt32 status = 0;
        try {
            track->RestoreState(copy, nullptr);
        } catch (const QZError& error) {
            status = error.mStatus;
        }
        CFRelease(copy);
        EXPECT_EQ(status, c.status) << c.what;
        // A failed restore is not undone: in the case without "solo", the features and the mute
        // read before the error stay on the track.
        EXPECT_EQ(track->GetFeatures(), c.features) << c.what;
        EXPECT_TRUE(track->IsMuted()) << c.what << ": mute comes before solo";
        if (status != 0)
            continue;
        EXPECT_EQ(track->GetLevelParameter()->GetCurrentValue(), 0.3f) << c.what;
        EXPECT_EQ(track->GetInputSampleRate(), 44100.0);
        EXPECT_EQ(track->GetInputChannelCount(), 2u);
        // The caller owns what CopyUserData returns and releases it. The null checks are needed
        // because CFEqual and CFRelease do not accept null.
        CFTypeRef data = track->CopyUserData();
        EXPECT_TRUE(data != nullptr && CFEqual(data, CFSTR("row 7")));
        if (data != nullptr)
            CFRelease(data);
    }
    CFRelease(state);
}
