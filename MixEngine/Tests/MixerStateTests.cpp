// Saved mixes: what a mixer's state holds, which states it refuses, and that a restored mix
// keeps its buses, tracks, solo and mute.

#include "MixerAPI.h"
#include "QZModule.h"
#include "QZModuleChain.h"
#include "QZParameter.h"
#include "QZTrackList.h"
#include "TestEffects.h"
#include "TestSuppliers.h"
#include "TrackTestSupport.h"

#include <CoreFoundation/CFScoped.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{

using tracktest::ErrorText;

// Features go in before the mix format, and the result is a stereo 48 kHz mixer. The feature word
// is the only thing that differs between the sources in these tests, because saving and restoring
// are both checked against it.
std::unique_ptr<QZMixer> NewMixer(UInt32 features)
{
    auto mixer = std::make_unique<QZMixer>();
    mixer->Initialize(features);
    mixer->SetMixFormat(2, 48000.0, false);
    return mixer;
}

// A null bus puts the track in the mixer's main list instead of an output bus. The supplier comes
// from new and nothing here deletes it, so the track has to take it over in SetInput.
QZTrack* AddTrack(QZMixer& mixer, QZOutputBus* bus, Float32 value)
{
    QZTrack* track = mixer.CreateTrack(0x3F, bus);
    track->SetInputFormat(2, 48000.0);
    track->SetInput(new tracktest::ConstantSupplier(value), true);
    return track;
}

// Follows the Create rule: the caller owns the returned number and has to release it, which the
// tests do by wrapping it in CFScoped at once.
CFNumberRef NewNumber(SInt32 value)
{
    return CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
}

class MixerState : public tracktest::SteppedMixer
{
};

// Clearing 0x08 (0x37) drops the pre-level inserts and clearing 0x10 (0x2F) the post-level ones;
// either loss alone makes saving fail with -50. 0x1A has both chains but sets 0x02 without 0x01,
// so mute lacks the level it depends on. 0x19 has 0x01, 0x08 and 0x10, which is enough.
TEST_F(MixerState, SavingNeedsBothMasterChainsAndTheLevellerForItsLevelModule)
{
    struct Case {
        const char* what;
        UInt32 features;
        SInt32 status;
    };
    for (const Case c : { Case { "every public feature", 0x3F, 0 },
             Case { "no pre-level inserts", 0x37, -50 }, Case { "no post-level inserts", 0x2F, -50 },
             Case { "mute without level", 0x1A, -50 }, Case { "level without mute or balance", 0x19, 0 } }) {
        auto mixer = NewMixer(c.features);
        SInt32 status = 0;
        CFDictionaryRef state = nullptr;
        status = QZMixerCopyState(mixer.get(), &state);
        EXPECT_EQ(status, c.status) << c.what;
        if (status != 0) {
            // The C++ method reports the same refusal by throwing, and its text names the failed
            // check. The CFRelease matters only if CopyState unexpectedly succeeds: the state is
            // then freed and the comparison fails.
            EXPECT_EQ(ErrorText([&] { CFRelease(mixer->CopyState()); }), "CheckFeatures(features)") << c.what;
        }
        // CFRelease must not be given null, and a refused save leaves state at its initial null.
        if (state != nullptr)
            CFRelease(state);
    }
}

TEST_F(MixerState, RestoringRefusesMissingMistypedAndMismatchedValues)
{
    // One track in the main list and one in a one-channel bus starting at channel 1, so a
    // successful restore has to rebuild both places to count two tracks.
    auto source = NewMixer(0x1F);
    AddTrack(*source, nullptr, 0.25f);
    QZOutputBus* bus = source->CreateOutputBus(1, 1);
    AddTrack(*source, bus, 0.5f);
    CFScoped<CFMutableDictionaryRef> saved(source->CopyState());
    ASSERT_TRUE(saved);

    using Edit = std::function<void(CFMutableDictionaryRef)>;
    // The edits capture keys and values as plain pointers without retaining them. CFSTR keys are
    // constant; the numbers and arrays belong to CFScoped locals, which have to live until the
    // last case has run.
    auto remove = [](CFStringRef key) -> Edit {
        return [key](CFMutableDictionaryRef d) { CFDictionaryRemoveValue(d, key); };
    };
    auto set = [](CFStringRef key, CFTypeRef value) -> Edit {
        return [key, value](CFMutableDictionaryRef d) { CFDictionarySetValue(d, key, value); };
    };
    // An edit of the first track's state, or of the transport's.
    auto inFirstTrack = [](Edit edit) -> Edit {
        // A mutable copy of a dictionary is shallow, so its tracks array is still the one in
        // saved. The track and the array are therefore copied, edited and stored back; changing
        // them in place would carry one case's damage into the next.
        return [edit](CFMutableDictionaryRef d) {
            auto tracks = static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("tracks")));
            CFScoped<CFMutableDictionaryRef> track(CFDictionaryCreateMutableCopy(
                nullptr, 0, static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(tracks, 0))));
            edit(track.get());
            CFScoped<CFMutableArrayRef> edited(CFArrayCreateMutableCopy(nullptr, 0, tracks));
            CFArraySetValueAtIndex(edited.get(), 0, track.get());
            CFDictionarySetValue(d, CFSTR("tracks"), edited.get());
        };
    };
    auto inTransport = [](Edit edit) -> Edit {
        // Same copy, edit and store back as for a track, but the transport sits directly in the
        // state, so there is one level less to copy.
        return [edit](CFMutableDictionaryRef d) {
            CFScoped<CFMutableDictionaryRef> transport(CFDictionaryCreateMutableCopy(
                nullptr, 0, static_cast<CFDictionaryRef>(CFDictionaryGetValue(d, CFSTR("transport")))));
            edit(transport.get());
            CFDictionarySetValue(d, CFSTR("transport"), transport.get());
        };
    };
    // A CFNumber can hold NaN and infinity, so such values pass the presence and type checks and
    // have to be refused for their value, with -50 instead of -1703.
    const double nanValue = NAN, infinity = INFINITY;
    CFScoped<CFNumberRef> notANumber(CFNumberCreate(nullptr, kCFNumberFloat64Type, &nanValue));
    CFScoped<CFNumberRef> infinite(CFNumberCreate(nullptr, kCFNumberFloat64Type, &infinity));
    // 2^31-1 still fits an SInt32 and so converts exactly; only a range check can stop it. 257 is
    // the first count above the limit of 256.
    CFScoped<CFNumberRef> mostChannels(NewNumber(2147483647));
    CFScoped<CFNumberRef> tooManyChannels(NewNumber(257));
    // As a feature word, 7 is 0x01, 0x02 and 0x04: neither 0x08 nor 0x10 is set, so both master
    // chains are missing.
    CFScoped<CFNumberRef> seven(NewNumber(7));
    CFScoped<CFNumberRef> one(NewNumber(1));
    CFScoped<CFNumberRef> zero(NewNumber(0));
    const void* oneValue = one.get();
    CFScoped<CFArrayRef> shortBalance(CFArrayCreate(nullptr, &oneValue, 1, &kCFTypeArrayCallBacks));
    // The saved balance with its first value replaced.
    auto balanceWith = [&](CFNumberRef first) -> Edit {
        // Replaces only the first value and keeps the array's length, so the refusal comes from
        // the value and not from the length check.
        return [first](CFMutableDictionaryRef d) {
            auto balance = static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("overall-balance")));
            CFScoped<CFMutableArrayRef> edited(CFArrayCreateMutableCopy(nullptr, 0, balance));
            CFArraySetValueAtIndex(edited.get(), 0, first);
            CFDictionarySetValue(d, CFSTR("overall-balance"), edited.get());
        };
    };
    const void* notDictionary = CFSTR("track");
    CFScoped<CFArrayRef> badTracks(CFArrayCreate(nullptr, &notDictionary, 1, &kCFTypeArrayCallBacks));
    // The features column is read only when status is 0, which is why the failing rows leave it at
    // 0.
    struct Case {
        const char* what;
        Edit edit;
        SInt32 status;
        UInt32 features; // of the restored mixer
    };
    // -1701 means a key is absent, -1703 a value of the wrong type, and -50 a value of the right
    // type that is not acceptable. Keys have to match the saved ones to the letter: removing an
    // absent key does nothing, so with another spelling of mixer-featues that row would restore
    // 0x1F, not 0x3F.
    const std::vector<Case> cases = {
        { "as saved", [](CFMutableDictionaryRef) {}, 0, 0x1F },
        { "no mixer-featues: every public feature", remove(CFSTR("mixer-featues")), 0, 0x3F },
        { "no master chains", set(CFSTR("mixer-featues"), seven.get()), -50, 0 },
        { "balance of another length", set(CFSTR("overall-balance"), shortBalance.get()), -50, 0 },
        { "no transport", remove(CFSTR("transport")), -1701, 0 },
        { "no mix-sample-rate", remove(CFSTR("mix-sample-rate")), -1701, 0 },
        { "no mix-channels", remove(CFSTR("mix-channels")), -1701, 0 },
        { "no overall-level", remove(CFSTR("overall-level")), -1701, 0 },
        { "mix-channels as text", set(CFSTR("mix-channels"), CFSTR("4")), -1703, 0 },
        { "transport as a number", set(CFSTR("transport"), one.get()), -1703, 0 },
        { "a track that is text", set(CFSTR("tracks"), badTracks.get()), -1703, 0 },
        { "no channels at all", set(CFSTR("mix-channels"), zero.get()), -50, 0 },
        { "more than 256 channels", set(CFSTR("mix-channels"), tooManyChannels.get()), -50, 0 },
        { "a track of 2^31-1 channels", inFirstTrack(set(CFSTR("input-channels"), mostChannels.get())), -50,
            0 },
        { "a track of 257 channels", inFirstTrack(set(CFSTR("input-channels"), tooManyChannels.get())), -50,
            0 },
        { "a track of no channels", inFirstTrack(set(CFSTR("input-channels"), zero.get())), -50, 0 },
        { "a track rate that is NaN", inFirstTrack(set(CFSTR("input-sample-rate"), notANumber.get())), -50,
            0 },
        { "a track level that is NaN", inFirstTrack(set(CFSTR("level"), notANumber.get())), -50, 0 },
        { "an infinite track level", inFirstTrack(set(CFSTR("level"), infinite.get())), -50, 0 },
        { "an overall level that is NaN", set(CFSTR("overall-level"), notANumber.get()), -50, 0 },
        { "a balance value that is NaN", balanceWith(notANumber.get()), -50, 0 },
        { "an infinite balance value", balanceWith(infinite.get()), -50, 0 },
        { "a transport location that is NaN", inTransport(set(CFSTR("current-location"), notANumber.get())),
            -50, 0 },
        { "an infinite transport location", inTransport(set(CFSTR("current-location"), infinite.get())), -50,
            0 },
    };
    for (const Case& c : cases) {
        CFScoped<CFMutableDictionaryRef> state(CFDictionaryCreateMutableCopy(nullptr, 0, saved.get()));
        c.edit(state.get());
        // A marker that is never dereferenced. Starting from null could not tell an untouched
        // result from one that was cleared on failure.
        QZMixer* restored = reinterpret_cast<QZMixer*>(0x1);
        EXPECT_EQ(QZMixerCreateFromState(state.get(), &restored), c.status) << c.what;
        if (c.status != 0) {
            EXPECT_EQ(restored, reinterpret_cast<QZMixer*>(0x1)) << c.what << ": written on failure";
            continue;
        }
        EXPECT_EQ(restored->GetFeatures(), c.features) << c.what;
        EXPECT_EQ(restored->CountTracks(), 2u) << c.what;
        EXPECT_EQ(QZMixerDestroy(restored), 0);
    }
}

// The empty bus is created first, so a saver that kept it would put it at index 0 and move the
// used bus to index 1.
TEST_F(MixerState, BusesWithoutTracksLeaveNoGapAndTracksKeepTheirBus)
{
    auto source = NewMixer(0x3F);
    source->CreateOutputBus(0, 1); // empty: not saved
    QZOutputBus* used = source->CreateOutputBus(1, 1);
    AddTrack(*source, used, 0.5f);
    AddTrack(*source, nullptr, 0.25f);
    CFScoped<CFMutableDictionaryRef> state(source->CopyState());
    auto buses = static_cast<CFArrayRef>(CFDictionaryGetValue(state.get(), CFSTR("output-busses")));
    ASSERT_NE(buses, nullptr);
    ASSERT_EQ(CFArrayGetCount(buses), 1);
    auto bus = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(buses, 0));
    // Starts at a value no bus can have, so a failed read cannot pass for the expected 1.
    SInt32 start = -1;
    CFNumberGetValue(
        static_cast<CFNumberRef>(CFDictionaryGetValue(bus, CFSTR("bus-start"))), kCFNumberSInt32Type, &start);
    EXPECT_EQ(start, 1);

    QZMixer* restored = nullptr;
    ASSERT_EQ(QZMixerCreateFromState(state.get(), &restored), 0);
    ASSERT_EQ(restored->CountOutputBusses(), 1u);
    QZOutputBus* restoredBus = restored->GetIndexedOutputBus(0);
    // The bus is now at index 0 but still begins at channel 1: its position in the list and its
    // start channel are independent.
    EXPECT_EQ(restoredBus->GetStartChannel(), 1u);
    EXPECT_EQ(restoredBus->CountTracks(), 1u);
    EXPECT_EQ(restored->GetMainList().CountTracks(), 1u);
    EXPECT_EQ(restored->GetMixChannelCount(), 2u);
    QZMixerDestroy(restored);
}

// The solo is on the first track, so the tracks after it must come out silenced although only one
// of them was muted itself.
TEST_F(MixerState, AMixWhoseFirstTrackIsSoloedReloadsWithTheOthersSilenced)
{
    auto source = NewMixer(0x3F);
    QZTrack* soloed = AddTrack(*source, nullptr, 0.25f);
    QZTrack* muted = AddTrack(*source, nullptr, 0.5f);
    AddTrack(*source, nullptr, 0.125f);
    soloed->SetSoloed(true);
    muted->SetMuted(true);
    CFScoped<CFMutableDictionaryRef> state(source->CopyState());

    QZMixer* restored = nullptr;
    ASSERT_EQ(QZMixerCreateFromState(state.get(), &restored), 0);
    EXPECT_EQ(restored->GetSoloCount(), 1u);
    struct Expected {
        bool soloed, muted;
        Float32 muteValue; // the level unit's mute: the effective mute
    };
    // The third track shows the difference between the two mutes: its own flag is false, yet its
    // level unit is muted at 1.0 because another track is soloed. The soloed track stays at 0.0.
    const Expected expected[] = { { true, false, 0.0f }, { false, true, 1.0f }, { false, false, 1.0f } };
    for (UInt32 i = 0; i < 3; ++i) {
        QZTrack* track = restored->GetIndexedTrack(i);
        EXPECT_EQ(track->IsSoloed(), expected[i].soloed) << i;
        EXPECT_EQ(track->IsMuted(), expected[i].muted) << i;
        // Parameter 1 of the level module is its mute, and it holds the combined result of mute
        // and solo, not just the track's own flag.
        EXPECT_EQ(track->GetLevelModule()->GetIndexedParameter(1)->GetCurrentValue(), expected[i].muteValue)
            << i;
    }
    QZMixerDestroy(restored);
}

} // namespace
