// The mixer's saved state: one dictionary holding the strip, the transport, the mix format and
// every track (tracks and chains write their own entries).

#include "ModelUtilities.h"
#include "QZError.h"
#include "QZMixer.h"
#include "QZModule.h"
#include "QZModuleChain.h"
#include "QZParameter.h"
#include "QZSendModule.h"
#include "QZTrack.h"
#include "QZTransport.h"

#include <CoreFoundation/CFScoped.h>

#include <cmath>
#include <vector>

namespace
{

using namespace modelutil;

// RestoreState asks for this limit before it consults the output device. SetMaximumFramesPerSlice
// ignores a smaller request, so a higher limit already in force stays.
constexpr UInt32 kRestoredMaximumFrames = 1024;

// Entries go in list order, and RestoreState adds tracks in array order, so the order of a list
// survives a save. The scoped holder gives up its reference at the end of each pass, so the array
// has to keep its own.
void AppendTrackStates(CFMutableArrayRef array, const QZMixerLists::TrackList& list)
{
    for (UInt32 i = 0; i < list.CountTracks(); ++i) {
        CFScoped<CFMutableDictionaryRef> trackState(list.GetEntry(i).track->CopyState());
        CFTypeRef typeref = trackState.get();
        QZ_REQUIRE(typeref != NULL);
        CFArrayAppendValue(array, typeref);
    }
}

// The caller owns the result. CopyState hands it straight to SetCreatedValue without releasing it,
// so a new caller that keeps the number must release it.
CFNumberRef NewFloat64Number(Float64 value)
{
    CFNumberRef num = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &value);
    QZ_REQUIRE_STATUS(num != NULL, -108);
    return num;
}

} // namespace

// The caller owns the returned dictionary. Empty chains, empty track lists and absent strip units
// leave no key, and RestoreState tests for those keys before it reads them.
CFMutableDictionaryRef QZMixer::CopyState()
{
    // Both chains are used below without a null test, so a mixer built without either of them is
    // refused here.
    CheckFeatures(kQZMixerFeaturePreLevelInsertsMask | kQZMixerFeaturePostLevelInsertsMask);
    // The level unit also exists when only the muter feature was asked for, so its presence alone
    // does not prove the leveller feature.
    if (mLevelModule)
        CheckFeatures(kQZMixerFeatureLevellerMask);
    CFScoped<CFMutableDictionaryRef> state(NewDictionary());
    // "mixer-featues" is how saved mixes have always spelled it.
    SetCreatedValue(state.get(), CFSTR("mixer-featues"), NewSInt32Number(SInt32(mFeatures)));
    if (mPreLevelInserts->CountModules() != 0)
        SetCreatedValue(state.get(), CFSTR("overall-pre-fader-inserts"), mPreLevelInserts->CopyState());
    if (mPostLevelInserts->CountModules() != 0)
        SetCreatedValue(state.get(), CFSTR("overall-post-fader-inserts"), mPostLevelInserts->CopyState());
    if (mMainList.CountTracks() != 0)
        AppendTrackStates(NewArrayForKey(state.get(), CFSTR("tracks")), mMainList);
    if (!mOutputBuses.empty()) {
        CFMutableArrayRef buses = NewArrayForKey(state.get(), CFSTR("output-busses"));
        // A bus without tracks is left out, and leaves no gap.
        for (const QZOutputBus* bus : mOutputBuses) {
            if (bus->CountTracks() == 0)
                continue;
            CFScoped<CFMutableDictionaryRef> busState(NewDictionary());
            // Start is a zero-based mix channel and valence is the width: a bus on the third and
            // fourth channels is saved as start 2, valence 2.
            SetCreatedValue(
                busState.get(), CFSTR("bus-start"), NewSInt32Number(SInt32(bus->GetStartChannel())));
            SetCreatedValue(
                busState.get(), CFSTR("bus-valence"), NewSInt32Number(SInt32(bus->GetChannelCount())));
            AppendTrackStates(NewArrayForKey(busState.get(), CFSTR("tracks")), *bus);
            CFArrayAppendValue(buses, busState.get());
        }
    }
    // Rate and channel count are the whole saved format. On restore the other fields come from the
    // mixer's current mMixFormat.
    SetCreatedValue(state.get(), CFSTR("mix-sample-rate"), NewFloat64Number(mMixFormat.mSampleRate));
    SetCreatedValue(
        state.get(), CFSTR("mix-channels"), NewSInt32Number(SInt32(mMixFormat.mChannelsPerFrame)));
    SetCreatedValue(state.get(), CFSTR("transport"), mTransport->CopyState());
    if (mLevelModule) {
        SetCreatedValue(state.get(), CFSTR("overall-level"),
            NewFloat32Number(mLevelModule->GetIndexedParameter(0)->GetCurrentValue()));
        // Parameter 1 of the level unit is the mute. Any value but 0 is saved as true and comes
        // back as exactly 1.
        if ((mFeatures & kQZMixerFeatureMuterMask) != 0)
            CFDictionarySetValue(state.get(), CFSTR("overall-mute"),
                mLevelModule->GetIndexedParameter(1)->GetCurrentValue() != 0.0f ? kCFBooleanTrue
                                                                                : kCFBooleanFalse);
    }
    // One number per balance parameter, in index order. RestoreState refuses an array whose length
    // differs from the unit's parameter count.
    if (mBalanceModule && mBalanceModule->CountParameters() != 0) {
        CFMutableArrayRef balance = NewArrayForKey(state.get(), CFSTR("overall-balance"));
        for (UInt32 i = 0; i < mBalanceModule->CountParameters(); ++i) {
            CFScoped<CFNumberRef> value(
                NewFloat32Number(mBalanceModule->GetIndexedParameter(i)->GetCurrentValue()));
            CFArrayAppendValue(balance, value.get());
        }
    }
    if (mUserData != nullptr)
        CFDictionarySetValue(state.get(), CFSTR("user-data"), mUserData);
    return state.release();
}

// Rebuilds the mixer in order of dependence: strip, strip parameters, transport, mix format,
// insert chains, buses with their tracks, main tracks, and last the return tags.
void QZMixer::RestoreState(CFDictionaryRef state)
{
    QZ_REQUIRE(state != NULL);
    GraphUpdateScope batch(this);
    if (CFTypeRef data = CFDictionaryGetValue(state, CFSTR("user-data")))
        SetUserData(data);
    // The mask was saved as a signed 32-bit number, and the cast back keeps its bits. Without a
    // numeric entry the mixer gets kQZMixerFeaturesAllMask.
    const UInt32 features = HasTypedValue(state, CFSTR("mixer-featues"), CFNumberGetTypeID())
        ? UInt32(GetSInt32Value(state, CFSTR("mixer-featues")))
        : kQZMixerFeaturesAllMask;
    // Creates the level, balance, chain and transport objects that the rest of this method fills
    // in, so it has to come before them.
    Initialize(features);

    // The level is read without first testing for its key. Mute is optional: without a boolean
    // entry the parameter keeps the value it has after Initialize.
    if (mLevelModule) {
        const Float64 level = GetFiniteFloat64Value(state, CFSTR("overall-level"));
        mLevelModule->GetIndexedParameter(0)->SetCurrentValue(Float32(level));
        if ((features & kQZMixerFeatureMuterMask) != 0
            && HasTypedValue(state, CFSTR("overall-mute"), CFBooleanGetTypeID()))
            mLevelModule->GetIndexedParameter(1)->SetCurrentValue(
                CFBooleanGetValue(
                    static_cast<CFBooleanRef>(CFDictionaryGetValue(state, CFSTR("overall-mute"))))
                    ? 1.0f
                    : 0.0f);
    }
    if (mBalanceModule && HasTypedValue(state, CFSTR("overall-balance"), CFArrayGetTypeID())) {
        auto paramsarray = static_cast<CFArrayRef>(CFDictionaryGetValue(state, CFSTR("overall-balance")));
        using ItemCount = unsigned long;
        QZ_REQUIRE(GetOverallBalanceModule()->CountParameters()
            == static_cast<ItemCount>(CFArrayGetCount(paramsarray)));
        // All or nothing: a bad value leaves the balance as it was.
        std::vector<Float32> values;
        // This pass only checks and collects; the parameters are not touched until the loop after
        // it.
        for (CFIndex i = 0; i < CFArrayGetCount(paramsarray); ++i) {
            auto number = static_cast<CFNumberRef>(
                CheckTypedValue(CFArrayGetValueAtIndex(paramsarray, i), CFNumberGetTypeID()));
            const Float64 value = Float64OfNumber(number);
            QZ_REQUIRE(std::isfinite(value));
            values.push_back(Float32(value));
        }
        for (std::size_t i = 0; i < values.size(); ++i)
            mBalanceModule->GetIndexedParameter(UInt32(i))->SetCurrentValue(values[i]);
    }
    mTransport->RestoreState(GetDictionaryValue(state, CFSTR("transport")));

    const Float64 rate = Float64OfNumber(GetNumberValue(state, CFSTR("mix-sample-rate")));
    const UInt32 channels = GetChannelCountValue(state, CFSTR("mix-channels"));
    // NaN fails both comparisons and is refused too. Zero must not get through, because
    // SetMixFormat takes a rate of 0 to mean "keep the present one".
    QZ_REQUIRE(rate > 0.0 && rate < 1.0e7);
    // Must precede the buses, which CreateOutputBus checks against the mix channel count: a bus
    // with start 4 and valence 2 needs at least 6 channels. The true forces the format through the
    // strip even when nothing differs.
    SetMixFormat(channels, rate, true);
    SetMaximumFramesPerSlice(kRestoredMaximumFrames);
    UpdateMaximumFramesFromDevice();

    // Return tracks enter themselves here and sends find them here.
    QZModule::SetSendModuleFactory(QZSendModule::CreateSendModuleFromState);
    // One context is shared by both chains and all tracks, so a send in one place can find a
    // return restored in another.
    CFScoped<CFMutableDictionaryRef> context(NewDictionary());
    // A saved feature mask without both chains is refused here, before the chains are used.
    CheckFeatures(kQZMixerFeaturePreLevelInsertsMask | kQZMixerFeaturePostLevelInsertsMask);
    if (HasTypedValue(state, CFSTR("overall-pre-fader-inserts"), CFDictionaryGetTypeID()))
        mPreLevelInserts->RestoreState(
            this, GetDictionaryValue(state, CFSTR("overall-pre-fader-inserts")), context.get());
    if (HasTypedValue(state, CFSTR("overall-post-fader-inserts"), CFDictionaryGetTypeID()))
        mPostLevelInserts->RestoreState(
            this, GetDictionaryValue(state, CFSTR("overall-post-fader-inserts")), context.get());

    if (HasTypedValue(state, CFSTR("output-busses"), CFArrayGetTypeID())) {
        CFArrayRef buses = GetArrayValue(state, CFSTR("output-busses"));
        for (CFIndex i = 0; i < CFArrayGetCount(buses); ++i) {
            auto busState = static_cast<CFDictionaryRef>(
                CheckTypedValue(CFArrayGetValueAtIndex(buses, i), CFDictionaryGetTypeID()));
            const SInt32 start = GetSInt32Value(busState, CFSTR("bus-start"));
            const SInt32 valence = GetSInt32Value(busState, CFSTR("bus-valence"));
            // Checked while still signed: after the cast to UInt32 a start of -1 would be
            // 4294967295.
            QZ_REQUIRE(start >= 0 && valence > 0);
            CFArrayRef tracks = GetArrayValue(busState, CFSTR("tracks"));
            QZOutputBus* bus = CreateOutputBus(UInt32(start), UInt32(valence));
            for (CFIndex t = 0; t < CFArrayGetCount(tracks); ++t)
                RestoreTrack(static_cast<CFDictionaryRef>(
                                 CheckTypedValue(CFArrayGetValueAtIndex(tracks, t), CFDictionaryGetTypeID())),
                    context.get(), bus);
        }
    }
    if (HasTypedValue(state, CFSTR("tracks"), CFArrayGetTypeID())) {
        CFArrayRef tracks = GetArrayValue(state, CFSTR("tracks"));
        for (CFIndex t = 0; t < CFArrayGetCount(tracks); ++t)
            RestoreTrack(static_cast<CFDictionaryRef>(
                             CheckTypedValue(CFArrayGetValueAtIndex(tracks, t), CFDictionaryGetTypeID())),
                context.get(), nullptr);
    }
    // Runs last, once the chains and all the tracks have been through the context.
    QZSendModule::ResolveReturnTags(context.get());
}

// A track joins the main list first, even one meant for a bus, and is then moved by RouteTrack.
void QZMixer::RestoreTrack(CFDictionaryRef state, CFMutableDictionaryRef context, QZOutputBus* bus)
{
    // The pointer owns the track until AddTrack has succeeded, so a throw there deletes it. After
    // release() the mixer's list holds it, and RemoveTrack gives it up.
    std::unique_ptr<QZTrack> track(QZTrack::CreateTrackFromState(this, state, context));
    AddTrack(track.get(), nullptr);
    QZTrack* added = track.release();
    // RouteTrack refuses a move to the list the track is already on, so it must not be called with
    // a null bus here.
    if (bus != nullptr)
        RouteTrack(added, bus);
    // Solo counts only tracks the mixer holds: a soloed track is soloed once it has joined.
    added->ApplyRestoredSolo();
}
