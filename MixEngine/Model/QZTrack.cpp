/*
 * Builds one mixer strip from its feature mask and keeps it rendering while its input, formats and
 * parameters change. Audio is pulled from the scoper back through the optional pan, inserts, level
 * and leveller units to the input unit, whose callback asks the supplier, with a rate converter in
 * between when client and mix rates differ. A shortcut on the scoper can answer for a settled
 * strip without that walk. Supplier swaps take the graph edit lock and move the change count the
 * shortcut compares. A new track needs InitWithFeatures or RestoreState before use, and released
 * tracks are pooled by mask.
 */
#include "QZTrack.h"

#include "AUScoper.h"
#include "InProcessRegistration.h"
#include "ModelUtilities.h"
#include "QZError.h"
#include "QZMixer.h"
#include "QZModule.h"
#include "QZModuleChain.h"
#include "QZParameter.h"
#include "QZRateConvertingSupplier.h"
#include "QZReturnTrack.h"
#include "StripEpoch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

// The client's handles on mute and solo: values set here run the track's mute and solo rules.
class QZTrack::TrackParameter : public QZParameter
{
public:
    TrackParameter(QZTrack& track, const char* name, bool solo)
        : QZParameter(nullptr, 0, name, kAudioUnitParameterUnit_Boolean, 0.0f, 1.0f, 0.0f,
            kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable)
        , mTrack(track)
        , mSolo(solo)
    {
    }

    Float32 GetCurrentValue() override
    {
        return (mSolo ? mTrack.IsSoloed() : mTrack.IsMuted()) ? 1.0f : 0.0f;
    }
    void SetCurrentValue(Float32 value) override
    {
        // Any value but 0 counts as on, so 0.25 mutes as fully as 1 does.
        if (mSolo)
            mTrack.SetSoloed(value != 0.0f);
        else
            mTrack.SetMuted(value != 0.0f);
    }
    // The rules touch the mixer's solo count and every track: never from the render thread.
    void SetValue(Float32, UInt32) override { }

private:
    QZTrack& mTrack;
    bool mSolo;
};

// Skips the walk of the strip over a silent slice while every unit of it is settled: the
// supplier is still asked each slice, into memory of the skip's own, and the scoper outputs
// silence. Settled means each unit and each hook would leave everything as it is over silence,
// which is asked once, after a whole silent slice, and holds until the change count moves. The
// skip's supplier writes into the mixer's scratch, which its tracks share.
// Over sound the same holds when each unit would only scale the slice and each hook would do
// nothing: asked once, after a whole slice of sound, the units' gains are kept, and while the
// change count stays the mixer mixes each slice in with them as it is supplied, into the mixer's
// sound scratch. Silence or a failed supply then goes to the walk.
// Sound coming back is handed to the input unit as it was supplied. Render thread, but for
// SetUnits and Reserve, which run under the graph edit lock.
class alignas(64) QZTrack::StripSkip final : public AUScoper::StripShortcut
{
public:
    explicit StripSkip(QZTrack& track)
        : mTrack(track)
    {
    }

    // The strip's units; none when one of them is not the engine's own.
    void SetUnits(std::initializer_list<const QZModule*> modules)
    {
        Disarm();
        mUnits.clear();
        for (const QZModule* module : modules) {
            if (module == nullptr)
                continue;
            AUBase* unit = InProcessUnitOf(module->GetUnit());
            if (unit == nullptr) {
                // An empty list is what IsSettled takes as "cannot be judged", so one unit from
                // outside the engine keeps the whole strip on the ordinary walk.
                mUnits.clear();
                return;
            }
            mUnits.push_back(unit);
        }
    }

    void Reserve(UInt32 channels, UInt32 frames)
    {
        // Both shortcuts and a slice waiting to be taken depend on the old channel spacing, so
        // they are dropped before it changes. Channel c starts at c * mFrames: with 2 channels of
        // 512 frames the scratch holds 1024 samples and channel 1 starts at sample 512. The
        // channel count is capped because the pointer arrays in SkipSlice and SupplySteady have
        // kMaxChannels entries.
        Disarm();
        mSupplied.samples = nullptr;
        mChannels = std::min<UInt32>(channels, QZRateConvertingSupplier::kMaxChannels);
        mFrames = frames;
        if (mTrack.mMixer != nullptr)
            mTrack.mMixer->ReserveStripScratch(size_t(mChannels) * mFrames);
    }

    bool SkipSlice(const AudioTimeStamp& timeStamp, UInt32 frames) override
    {
        // A slice supplied ahead but not taken by the input unit is dropped here, so that it
        // cannot turn up in a later walk.
        mSupplied.samples = nullptr;
        mLastSupplySilent = false;
        const std::uint64_t epoch = stripepoch::Current();
        // The supplier and the mixer as they were when the strip settled: a swap of either moves
        // the change count, and the track's own memory is not waited for.
        QZAudioSupplier* supplier = mSupplier;
        Float32* scratch
            = mArmed && mMixer != nullptr ? mMixer->GetStripScratch(size_t(mChannels) * mFrames) : nullptr;
        // Anything that differs from the settled state sends the slice to the walk. The change
        // count kept here is the one at the start of the slice; SliceRendered compares it again at
        // the end, so an edit made during the walk stops the strip from arming on what it saw
        // halfway.
        if (!mArmed || epoch != mEpoch || supplier == nullptr || scratch == nullptr || frames > mFrames
            || mChannels == 0) {
            Disarm();
            mEpoch = epoch;
            return false;
        }
        Float32* buffers[QZRateConvertingSupplier::kMaxChannels];
        for (UInt32 c = 0; c < mChannels; ++c)
            buffers[c] = scratch + size_t(c) * mFrames;
        QZMixer& mixer = *mMixer;
        // When the scratch is known to hold zeros the supplier is told so. A silent answer then
        // leaves the scratch counted as zero without another clear, so a supplier that reports
        // silence there must have left the zeros in place.
        const bool overZeros = mixer.IsStripScratchZero();
        bool silent = false;
        const OSStatus status = Supply(*supplier, timeStamp, frames, buffers, overZeros, silent);
        if (status == noErr && silent) {
            // Zeros where this slice went; an earlier one may have left sound beside them.
            if (!overZeros)
                mixer.ClearStripScratch();
            UnitsMissSlices();
            return true;
        }
        // The scratch is shared, so the mixer has to know it may hold sound before another track
        // takes it for zeros. This covers a failed supply too, which may have written part of the
        // slice before it gave up.
        mixer.NoteStripScratchWritten(size_t(mChannels) * mFrames);
        // Sound, or a failure: the whole strip renders what was supplied.
        Disarm();
        // The supplier has already moved past this slice and must not be asked for it twice. The
        // samples and the status wait here, marked with their time and length, until the input
        // unit's callback collects them through TakeSupplied.
        mSupplied = { scratch, silent, status, timeStamp.mSampleTime, frames };
        return false;
    }

    bool SupplySteady(const AudioTimeStamp& timeStamp, UInt32 frames, SteadySlice& slice) override
    {
        mSupplied.samples = nullptr;
        mLastSupplySilent = false;
        const std::uint64_t epoch = stripepoch::Current();
        QZAudioSupplier* supplier = mSupplier;
        Float32* scratch
            = mSteady && mMixer != nullptr ? mMixer->GetSoundScratch(size_t(mChannels) * mFrames) : nullptr;
        // Besides the tests SkipSlice makes, the slice must fit the smallest unit of the strip:
        // the mixer applies the gains in one go, and a longer slice is one that some unit would
        // have refused.
        if (!mSteady || epoch != mEpoch || supplier == nullptr || scratch == nullptr || frames > mFrames
            || frames > mSteadyFrames) {
            Disarm();
            mEpoch = epoch;
            return false;
        }
        Float32* buffers[QZRateConvertingSupplier::kMaxChannels];
        for (UInt32 c = 0; c < mChannels; ++c)
            buffers[c] = scratch + size_t(c) * mFrames;
        bool silent = false;
        const OSStatus status = Supply(*supplier, timeStamp, frames, buffers, false, silent);
        if (status == noErr && !silent) {
            // mFrames is the distance between channels, not the number of valid frames: a slice of
            // 256 in a reserve of 512 still has channel 1 at sample 512. The samples stay in the
            // mixer's scratch and the gains in this object; neither is copied.
            slice = { scratch, mFrames, &mGains };
            UnitsMissSlices();
            return true;
        }
        // Silence, or a failure: the strip is walked with what was supplied.
        Disarm();
        mSupplied = { scratch, silent, status, timeStamp.mSampleTime, frames };
        return false;
    }

    bool SliceRendered(bool outputSilent) override
    {
        // Runs after a walked slice and decides whether the next ones can go without the walk. The
        // count must still be the one noted when the slice began, or the units may have been asked
        // about a state that did not produce this output.
        if (stripepoch::Current() != mEpoch || !IsSettled())
            return false;
        if (mLastSupplySilent) {
            if (outputSilent
                && IsSettledFor(&AUBase::IsSteadyOverSilence, QZRenderHookPoint::IsIdleNotification)) {
                Arm();
                mArmed = true;
            }
            // False even when the silent shortcut has just been armed: the result speaks only for
            // the sound shortcut, whose gains are ready when it is true.
            return false;
        }
        // Sound went in; the gains must tell what came out, silence included (a muted strip).
        if (!IsSettledFor(nullptr, QZRenderHookPoint::IsIdleOverSoundNotification) || !SteadyGainsOfUnits()
            || mGains.silent != outputSilent)
            return false;
        Arm();
        mSteady = true;
        return true;
    }

    // The input unit's callback: hands on a slice supplied ahead for this time, if there is one.
    bool TakeSupplied(Float64 sampleTime, UInt32 frames, Float32* const* buffers, UInt32 count, bool& silent,
        OSStatus& status)
    {
        // Only the very slice that was fetched ahead will do. For another time or length this
        // returns false, and the callback asks the supplier in the ordinary way.
        if (mSupplied.samples == nullptr || mSupplied.sampleTime != sampleTime || mSupplied.frames != frames)
            return false;
        const Float32* samples = mSupplied.samples;
        // Cleared at once so that a second pull for the same time does not get the slice again.
        mSupplied.samples = nullptr;
        const UInt32 copied = std::min(count, mChannels);
        for (UInt32 c = 0; c < copied; ++c)
            std::memcpy(buffers[c], samples + size_t(c) * mFrames, frames * sizeof(Float32));
        // The unit may ask for more channels than were reserved; the extra ones get zeros, not
        // whatever their buffers held before. Asked for 4 with 2 reserved, channels 2 and 3 are
        // cleared.
        for (UInt32 c = copied; c < count; ++c)
            std::memset(buffers[c], 0, frames * sizeof(Float32));
        silent = mSupplied.silent;
        status = mSupplied.status;
        return true;
    }

    void NoteSupply(bool silent) { mLastSupplySilent = silent; }

private:
    void Disarm()
    {
        // The supplier and mixer pointers keep their old values and may go out of date. They are
        // followed only while mArmed or mSteady is set, so both flags must fall together.
        mArmed = false;
        mSteady = false;
        mReadsNext = nullptr;
    }
    void Arm()
    {
        // The caller sets mArmed or mSteady afterwards, as the two cases share everything else. A
        // walk has just ended, so the units did render, and the first shortcut answer has to tell
        // them that they now miss slices.
        mSupplier = mTrack.mSupplier;
        mMixer = mTrack.mMixer;
        mReadsNext = mSupplier;
        mUnitsRendered = true;
    }
    // The units behind the scoper miss the slices the shortcut answers: the first walked slice
    // after them renders whatever its time. Told once, at the first answer after a walked slice;
    // the scoper itself renders every slice.
    void UnitsMissSlices()
    {
        if (!mUnitsRendered)
            return;
        // Stops one short of the end, where the scoper stands: of a full strip's seven units the
        // first six are told. Writing u + 1 < size() also keeps an empty list from wrapping
        // around, as size() - 1 would.
        for (size_t u = 0; u + 1 < mUnits.size(); ++u)
            mUnits[u]->ForgetLastRender();
        mUnitsRendered = false;
    }
    // The supplier's status as the input unit's callback would return it.
    OSStatus Supply(QZAudioSupplier& supplier, const AudioTimeStamp& timeStamp, UInt32 frames,
        Float32** buffers, bool overZeros, bool& silent) const
    {
        // Exceptions end here, because the callers run on the render thread. A refusal becomes
        // paramErr and a QZError keeps its own status, just as InputRenderProc would answer, so a
        // failure looks the same whether it was met ahead or in the walk.
        try {
            const bool supplied = overZeros
                ? supplier.SupplyOverZeros(timeStamp.mSampleTime, mChannels, frames, buffers, &silent)
                : supplier.Supply(timeStamp.mSampleTime, mChannels, frames, buffers, &silent);
            return supplied ? OSStatus(noErr) : OSStatus(paramErr);
        } catch (const QZError& error) {
            return error.mStatus;
        } catch (...) {
            return paramErr;
        }
    }
    // What any shortcut needs: the engine's own units, and no effect insert, which may hold tails
    // and state of its own.
    bool IsSettled() const
    {
        // A source module feeds the input unit in place of the callback, so asking the supplier
        // could not stand in for that strip.
        if (mUnits.empty() || mTrack.mSourceModule != nullptr || mTrack.mSupplier == nullptr
            || mChannels == 0)
            return false;
        for (const QZModuleChain* chain : { mTrack.mPreLevelInserts.get(), mTrack.mPostLevelInserts.get() })
            if (chain != nullptr && chain->CountModules() != 0)
                return false;
        return true;
    }
    // Every unit steady by steady (when given) and every render notification idle by idle.
    bool IsSettledFor(bool (AUBase::*steady)() const, bool (*idle)(AURenderCallback, void*)) const
    {
        // Units are asked through a pointer to member, so one loop serves both cases. For sound,
        // steady is null: SteadyGainsOfUnits puts its own question to the units, and only the
        // render notifications are left to check here.
        for (const AUBase* unit : mUnits)
            if ((steady != nullptr && !(unit->*steady)()) || !unit->EveryRenderNotification(idle))
                return false;
        return true;
    }
    // The gains of the units in signal order, into mGains; false when one would do more. Behind
    // a unit that silences the slice (a mute), the units need only be steady over silence.
    bool SteadyGainsOfUnits()
    {
        // Starts the gains afresh for this channel count. A false result can leave them half
        // built, so SliceRendered sets mSteady only after a true one.
        if (!mGains.Begin(mChannels))
            return false;
        mSteadyFrames = mFrames;
        // Signal order matters: once a unit has silenced the slice, those after it see only
        // silence and are asked the easier question. A unit placed before the mute must still be
        // able to state its gains.
        for (const AUBase* unit : mUnits) {
            if (mGains.silent ? !unit->IsSteadyOverSilence() : !unit->AddSteadyGains(mGains))
                return false;
            // The smallest limit counts: a reserve of 1024 with units that take 1024, 1024 and 512
            // gives 512, and SupplySteady sends longer slices to the walk.
            mSteadyFrames = std::min(mSteadyFrames, unit->GetMaxFramesPerSlice());
        }
        return true;
    }

    // What a skipped slice reads comes first, within the two lines the mixer asks ahead.
    bool mArmed = false;
    bool mSteady = false; // armed for sound: mGains hold
    // What the supplier said of the slice being walked. SkipSlice and SupplySteady set it to false
    // first, so a supply that fails is not taken for silence.
    bool mLastSupplySilent = false;
    bool mUnitsRendered = false; // the units rendered a slice since the shortcut last answered one
    UInt32 mChannels = 0;
    UInt32 mFrames = 0;
    std::uint64_t mEpoch = 0; // the change count the strip settled at, or the slice started at
    QZAudioSupplier* mSupplier = nullptr; // the track's, while armed
    QZMixer* mMixer = nullptr; // the track's, while armed
    struct {
        const Float32* samples; // mChannels runs of mFrames in one of the mixer's scratches; null: none
        bool silent;
        OSStatus status;
        Float64 sampleTime;
        UInt32 frames;
    } mSupplied {};
    UInt32 mSteadyFrames = 0; // the most frames every unit takes
    // Handed out by address in SteadySlice, so it must not be rebuilt while mSteady is set.
    SteadyGains mGains;
    QZTrack& mTrack;
    std::vector<AUBase*> mUnits; // upstream first, the scoper last
};

namespace
{

// Free tracks by their exact feature mask, so that a reused track already has the units it needs.
// The pool is constructed before the exit handler is registered, and exit work runs in reverse
// order, so the purge deletes the tracks while the map still exists; the map itself holds plain
// pointers and would free none of them.
std::map<UInt32, std::vector<QZTrack*>>& TrackPool()
{
    static std::map<UInt32, std::vector<QZTrack*>> pool;
    static const bool purgeAtExit = std::atexit(QZTrack::PurgeTrackPool) == 0;
    (void)purgeAtExit;
    return pool;
}

std::unique_ptr<QZModule> NewUnit(OSType subtype)
{
    return QZMixer::NewPrivateModule(subtype);
}

} // namespace

QZTrack::QZTrack(QZMixer* mixer)
    : mMixer(mixer)
    , mMuteParameter(std::make_unique<TrackParameter>(*this, "mute", false))
    , mSoloParameter(std::make_unique<TrackParameter>(*this, "solo", true))
    , mFades(mixer)
{
    // Only the two ends of the strip are made here. The units between them depend on the feature
    // mask, and the scoper is installed later because its upstream is not known until they exist.
    mInputModule = NewUnit('pass');
    mInputModule->Install(this, nullptr);
    mScoper = NewUnit('scop');
    mStripSkip = std::make_unique<StripSkip>(*this);
}

QZTrack::~QZTrack()
{
    if (mUserData != nullptr)
        CFRelease(mUserData);
    if (mOwnsSupplier)
        delete mSupplier;
    // The strip comes down from the output end back to the input. The scoper goes first as it may
    // hold a plain pointer to mStripSkip, which is freed with the other members after this body.
    mScoper.reset();
    mPanModule.reset();
    mPostLevelInserts.reset();
    mLevelModule.reset();
    mPreLevelInserts.reset();
    mLevellerModule.reset();
    mInputModule.reset();
}

// The caller gets ownership and gives it back through ReleaseTrack. A pooled track keeps its
// units, hooks and parameter queue but comes back disabled, with no mixer and no frame limit, so
// the track and its fades are both given the new mixer here.
QZTrack* QZTrack::AcquireTrack(UInt32 features, QZMixer* mixer)
{
    auto found = TrackPool().find(features);
    if (found != TrackPool().end() && !found->second.empty()) {
        QZTrack* track = found->second.back();
        found->second.pop_back();
        track->mMixer = mixer;
        track->mFades.SetMixer(mixer);
        return track;
    }
    auto track = std::make_unique<QZTrack>(mixer);
    track->InitWithFeatures(features);
    return track.release();
}

// The track may be gone when this returns, so the caller must drop its pointer. kPoolLimit counts
// for each feature mask separately.
void QZTrack::ReleaseTrack()
{
    // Also on a failure path: a track that cannot be pooled is deleted, never lost.
    try {
        std::vector<QZTrack*>& pool = TrackPool()[mFeatures];
        if (IsRecyclable() && pool.size() < kPoolLimit) {
            // Room is made first so that push_back cannot fail on a track that has already been
            // stripped. If PrepareForReuse throws, the track is not in the pool yet and the delete
            // below is its only end.
            pool.reserve(pool.size() + 1);
            PrepareForReuse();
            pool.push_back(this);
            return;
        }
    } catch (...) {
    }
    delete this;
}

void QZTrack::PurgeTrackPool()
{
    for (auto& [features, tracks] : TrackPool())
        for (QZTrack* track : tracks)
            delete track;
    TrackPool().clear();
}

UInt32 QZTrack::CountPooledTracks(UInt32 features)
{
    auto found = TrackPool().find(features);
    return found == TrackPool().end() ? 0 : UInt32(found->second.size());
}

// Takes the track back to the state a new client expects while leaving its units installed. The
// mixer is let go last, because the steps before it still work on a track that belongs to one.
void QZTrack::PrepareForReuse()
{
    ExchangeSupplier(nullptr, false);
    SetUserData(nullptr);
    const bool trueBypass = (mFeatures & kQZTrackFeatureTrueBypassMask) != 0;
    const bool multiplex = (mFeatures & kQZTrackFeatureQZPPrivateMultiplexEffectsMask) != 0;
    const bool stereoOpt = (mFeatures & kQZTrackFeatureQZPPrivateStereoOptMask) != 0;
    const bool preferStereo = (mFeatures & kQZTrackFeatureQZPPrivatePreferStereoEffectsMask) != 0;
    for (QZModuleChain* chain : { mPreLevelInserts.get(), mPostLevelInserts.get() }) {
        if (chain == nullptr)
            continue;
        chain->RemoveAllModules();
        chain->ResetOptions(trueBypass, multiplex, stereoOpt, preferStereo);
    }
    for (QZModule* module : { mLevellerModule.get(), mLevelModule.get(), mPanModule.get() }) {
        if (module == nullptr)
            continue;
        module->SetUserData(nullptr);
        // Only meters a client turned on are there to remove.
        try {
            module->DisableLevelMetering();
        } catch (const QZError&) {
        }
        try {
            module->DisablePeakMetering();
        } catch (const QZError&) {
        }
        for (UInt32 i = 0, n = module->CountParameters(); i < n; ++i) {
            QZParameter* parameter = module->GetIndexedParameter(i);
            // Holds nest, so they are released until none is left; one release would leave a
            // parameter held that a client had taken twice.
            while (parameter->GetHoldCount() > 0)
                parameter->Release();
            parameter->SetCurrentValue(parameter->GetInfo().defaultValue);
        }
    }
    // Set directly, not through SetMuted and SetSoloed: the loop above has already put the level
    // unit's parameters back to their defaults, and the mixer's solo count is left as it is.
    mMuted = false;
    mSoloed = false;
    mRestoredSolo = false;
    Reset();
    SetEnabled(false);
    // SetMaximumFramesPerSlice ignores a request that is not above the old one. Without this zero
    // a track that had served 1024 frames would return at once when its next mixer asked for 512.
    mMaxFramesPerSlice = 0;
    mFades.SetMixer(nullptr);
    mMixer = nullptr;
}

UInt32 QZTrack::CheckFeatures(UInt32 required) const
{
    // Every required bit must be there, not just one of them: with features 0x4, a call for 0xC
    // leaves 0x4 after the mask and fails with -50.
    if ((mFeatures & required) != required)
        throw QZError(paramErr, "CheckFeatures(features)", __FILE__, __LINE__);
    return required;
}

// The order is fixed: units must exist to be installed, and the hooks need units that belong to
// this track. RestoreState goes through the same three steps itself, with the saved values set in
// between.
void QZTrack::InitWithFeatures(UInt32 features)
{
    BuildFeatureModules(features);
    InstallModules();
    AttachRenderHooks();
}

void QZTrack::BuildFeatureModules(UInt32 features)
{
    // Unknown bits are refused before anything is built, so a mask from a damaged state leaves no
    // half-made strip and no odd key for the pool.
    QZ_REQUIRE(
        (features
            & ~(kQZTrackFeaturesAllMask | kQZTrackFeatureQZPPrivateStereoOptMask
                | kQZTrackFeatureQZPPrivateMultiplexEffectsMask
                | kQZTrackFeatureQZPPrivatePreferStereoEffectsMask | kQZTrackFeatureQZPPreFaderLevellerMask))
        == 0);
    mFeatures = features;
    const bool trueBypass = (features & kQZTrackFeatureTrueBypassMask) != 0;
    const bool multiplex = (features & kQZTrackFeatureQZPPrivateMultiplexEffectsMask) != 0;
    const bool stereoOpt = (features & kQZTrackFeatureQZPPrivateStereoOptMask) != 0;
    const bool preferStereo = (features & kQZTrackFeatureQZPPrivatePreferStereoEffectsMask) != 0;
    if (features & kQZTrackFeatureQZPPreFaderLevellerMask)
        mLevellerModule = NewUnit('vol ');
    if (features & kQZTrackFeaturePreLevelInsertsMask)
        mPreLevelInserts = std::make_unique<QZModuleChain>(trueBypass, multiplex, stereoOpt, preferStereo);
    // One unit serves level and mute, so mLevelModule also exists in a track that has mute alone.
    // Code that needs a level the client may use has to test the feature bit, as GetLevelParameter
    // does, not the pointer.
    if (features & (kQZTrackFeatureLevelMask | kQZTrackFeatureMuteMask))
        mLevelModule = NewUnit('vol ');
    if (features & kQZTrackFeaturePostLevelInsertsMask)
        mPostLevelInserts = std::make_unique<QZModuleChain>(trueBypass, multiplex, stereoOpt, preferStereo);
    if (features & kQZTrackFeaturePanMask)
        mPanModule = NewUnit('pan*');
}

void QZTrack::InstallModules()
{
    // Connects what was built in signal order, each part to the one before it: input, leveller,
    // pre-level inserts, level, post-level inserts, pan, scoper. ConfigureOutput and
    // LastModuleBeforePan rely on the same order, so a new stage has to be added to all three.
    GraphUpdateScope batch(this);
    QZModule* upstream = mInputModule.get();
    if (mLevellerModule) {
        mLevellerModule->Install(this, upstream);
        upstream = mLevellerModule.get();
    }
    if (mPreLevelInserts) {
        mPreLevelInserts->Install(this, upstream);
        upstream = mPreLevelInserts->GetTailModule();
    }
    if (mLevelModule) {
        mLevelModule->Install(this, upstream);
        upstream = mLevelModule.get();
    }
    if (mPostLevelInserts) {
        mPostLevelInserts->Install(this, upstream);
        upstream = mPostLevelInserts->GetTailModule();
    }
    if (mPanModule) {
        mPanModule->Install(this, upstream);
        upstream = mPanModule.get();
    }
    mScoper->Install(this, upstream);
    // Parts the track lacks arrive as null and are passed over. An insert chain is represented by
    // its tail module, which is enough because IsSettled turns down a chain that holds any effect.
    mStripSkip->SetUnits({ mInputModule.get(), mLevellerModule.get(),
        mPreLevelInserts ? mPreLevelInserts->GetTailModule() : nullptr, mLevelModule.get(),
        mPostLevelInserts ? mPostLevelInserts->GetTailModule() : nullptr, mPanModule.get(), mScoper.get() });
    if (auto* scoper = dynamic_cast<AUScoper*>(InProcessUnitOf(mScoper->GetUnit())))
        scoper->SetStripShortcut(mStripSkip.get());
}

QZModule* QZTrack::LastModuleBeforePan() const
{
    // Looks from the pan back towards the input and takes the first stage that exists. The input
    // unit is the last resort, so the result is not null even for a track with no features.
    if (mPostLevelInserts)
        return mPostLevelInserts->GetTailModule();
    if (mLevelModule)
        return mLevelModule.get();
    if (mPreLevelInserts)
        return mPreLevelInserts->GetTailModule();
    if (mLevellerModule)
        return mLevellerModule.get();
    return mInputModule.get();
}

QZModule* QZTrack::GetTrackProcessingModule() const
{
    return mPanModule ? mPanModule.get() : LastModuleBeforePan();
}

void QZTrack::AttachRenderHooks()
{
    // Fades act ahead of the pan, while queued parameter changes hang on the pan when there is
    // one. This runs once in a track's life: pooled tracks keep their hooks, and a second run
    // would add mFades again.
    LastModuleBeforePan()->GetRenderHookPoint().AddHook(&mFades);
    QZModule* queueUnit = mPanModule ? mPanModule.get() : LastModuleBeforePan();
    QZ_REQUIRE(queueUnit->GetGraphOwner() == this);
    InstallParameterQueue(queueUnit);
}

void QZTrack::SetInputFormat(UInt32 channels, Float64 sampleRate)
{
    // A 0 means "leave as it is" for either value. A new rate concerns only the converter, since
    // the strip itself runs at the mix rate; a new channel count changes the width of the strip as
    // well, so the units are set up before the converter.
    if (sampleRate != 0.0 && sampleRate != mInputSampleRate) {
        mInputSampleRate = sampleRate;
        UpdateRateConverter();
    }
    if (channels != 0 && channels != mInputChannelCount) {
        mInputChannelCount = channels;
        UpdateFormats();
        UpdateRateConverter();
    }
}

void QZTrack::SetInputSampleRate(Float64 rate)
{
    if (rate == 0.0)
        return;
    // Unlike SetInputFormat this does not compare with the old rate; UpdateRateConverter finds out
    // for itself when nothing has to change.
    mInputSampleRate = rate;
    UpdateRateConverter();
}

void QZTrack::SetInputChannelCount(UInt32 channels)
{
    SetInputFormat(channels, 0.0);
}

void QZTrack::Reconfigure()
{
    UpdateFormats();
    UpdateRateConverter();
}

void QZTrack::UpdateFormats()
{
    if (mMixer == nullptr)
        return;
    QZOutputBus* bus = mMixer->GetTrackOutputBus(this);
    ConfigureOutput(bus != nullptr ? bus->GetChannelCount() : mMixer->GetMixChannelCount());
}

void QZTrack::ConfigureOutput(UInt32 outputChannels)
{
    QZ_REQUIRE(mMixer != NULL);
    const Float64 mixRate = mMixer->GetMixFormat().mSampleRate;
    // With a pan unit the strip runs at the input's width and the pan makes the output's; without
    // one, nothing can change the width, so the whole strip takes the output's. A mono input into
    // a stereo bus is 1 channel up to the pan and 2 after it, or 2 all the way when there is no
    // pan.
    const UInt32 n = mPanModule ? mInputChannelCount : outputChannels;
    GraphUpdateScope batch(this);
    AudioStreamBasicDescription format = mInputModule->GetInputFormat();
    format.mSampleRate = mixRate;
    format.mChannelsPerFrame = n;
    // A source module has to produce the new format before the input unit is reconnected to it;
    // without one, the format is set on the input unit directly, for the callback to fill.
    if (mSourceModule != nullptr) {
        mSourceModule->SetOutputFormat(format);
        mInputModule->ReconnectFrom(mSourceModule);
    } else {
        mInputModule->SetInputFormat(format);
    }
    mInputModule->CopyInputFormatToOutput();
    QZModule* upstream = mInputModule.get();
    if (mLevellerModule)
        upstream = mLevellerModule->FollowWithFormat(upstream);
    if (mPreLevelInserts) {
        mPreLevelInserts->Reconnect(upstream);
        upstream = mPreLevelInserts->GetTailModule();
    }
    if (mLevelModule)
        upstream = mLevelModule->FollowWithFormat(upstream);
    if (mPostLevelInserts) {
        mPostLevelInserts->Reconnect(upstream);
        upstream = mPostLevelInserts->GetTailModule();
    }
    if (mPanModule) {
        mPanModule->ReconnectFrom(upstream);
        AudioStreamBasicDescription out = mPanModule->GetInputFormat();
        out.mSampleRate = mixRate;
        out.mChannelsPerFrame = outputChannels;
        mPanModule->SetOutputFormat(out);
        upstream = mPanModule.get();
    }
    mScoper->ReconnectFrom(upstream);
    mScoper->CopyInputFormatToOutput();
    // n is the width of the input unit, which is what the shortcut asks of the supplier in its
    // place; the output width may differ behind a pan.
    mStripSkip->Reserve(n, mMaxFramesPerSlice);
}

void QZTrack::SetOutputChannelCount(UInt32 numchannels)
{
    const UInt32 channels = numchannels;
    if (!mPanModule) {
        // Without a pan the strip cannot turn one width into another, so the only count accepted
        // is the input's own.
        QZ_REQUIRE(numchannels == mInputChannelCount);
        return;
    }
    if (mPanModule->GetOutputFormat().mChannelsPerFrame == channels)
        return;
    GraphUpdateScope batch(this);
    AudioStreamBasicDescription out = mPanModule->GetOutputFormat();
    out.mChannelsPerFrame = channels;
    mPanModule->SetOutputFormat(out);
    mScoper->ReconnectFrom(mPanModule.get());
    mScoper->CopyInputFormatToOutput();
}

void QZTrack::ExchangeSupplier(QZAudioSupplier* supplier, bool owns)
{
    QZAudioSupplier* old = mSupplier;
    const bool ownedOld = mOwnsSupplier;
    {
        // The render cycle runs inside this lock: once it is ours, no cycle is inside old. The
        // strip's shortcut holds the supplier it settled with: the change count moves around the
        // swap, inside the lock.
        AudioUnitGraphEditScope edit;
        const stripepoch::ChangeScope change;
        mSupplier = supplier;
        mOwnsSupplier = owns;
    }
    // Deleted outside the lock so that the render cycle does not wait for it. Passing the same
    // supplier again with another ownership flag changes only the flag and must not free it.
    if (ownedOld && old != supplier)
        delete old;
}

// Keeps mSupplier either the client's own supplier or a converter of ours with the client's
// chained behind it. A client at 44100 in a 48000 mix gets a converter; when its rate is later set
// to 48000 the converter is taken out and the client's supplier moves back into place. Until the
// mix rate, input rate and channel count are all known, nothing is changed.
void QZTrack::UpdateRateConverter()
{
    if (mMixer == nullptr)
        return;
    const Float64 mixRate = mMixer->GetMixFormat().mSampleRate;
    if (mixRate == 0.0 || mInputSampleRate == 0.0 || mInputChannelCount == 0)
        return;
    auto* converter = dynamic_cast<QZRateConvertingSupplier*>(mSupplier);
    if (converter != nullptr && converter->GetInputSampleRate() == mInputSampleRate
        && converter->GetOutputSampleRate() == mixRate && converter->GetChannelCount() == mInputChannelCount)
        return;
    QZAudioSupplier* client = mSupplier;
    bool ownsClient = mOwnsSupplier;
    // An existing converter is unwrapped first, so that the new one takes the client's supplier
    // and its ownership flag and converters do not pile up.
    if (converter != nullptr) {
        client = converter->GetChainedSupplier();
        ownsClient = converter->GetOwnsChainedSupplier();
    }
    std::unique_ptr<QZRateConvertingSupplier> replacement;
    // Built and sized before the lock is taken: an allocation that fails leaves the old
    // arrangement working, and the render cycle is not held up meanwhile.
    if (mInputSampleRate != mixRate) {
        replacement
            = std::make_unique<QZRateConvertingSupplier>(mInputSampleRate, mixRate, mInputChannelCount);
        if (mMaxFramesPerSlice != 0)
            replacement->SetMaximumFrames(mMaxFramesPerSlice);
    }
    {
        AudioUnitGraphEditScope edit;
        // The strip's shortcut holds the supplier it settled with.
        const stripepoch::ChangeScope change;
        if (replacement) {
            replacement->SetChainedSupplier(client, ownsClient);
            mSupplier = replacement.release();
            mOwnsSupplier = true;
        } else {
            mSupplier = client;
            mOwnsSupplier = ownsClient;
        }
        // The old converter must let go of the client's supplier before it is deleted, or it would
        // take an owned one with it.
        if (converter != nullptr)
            converter->SetChainedSupplier(nullptr, false);
    }
    // After the lock: no render cycle is inside the old converter any more.
    delete converter;
}

void QZTrack::SetInput(QZAudioSupplier* supplier, bool owns)
{
    // Sized before the render cycle can see it, so its first slice already fits. Later growth
    // comes through SetMaximumFramesPerSlice.
    if (supplier != nullptr && mMaxFramesPerSlice != 0) {
        try {
            supplier->SetMaximumFrames(mMaxFramesPerSlice);
        } catch (...) {
            if (owns) // ours from the call on, also when it fails
                delete supplier;
            throw;
        }
    }
    AURenderCallbackStruct callback { supplier != nullptr ? InputRenderProc : nullptr, this };
    // A converter stays where it is and only the supplier behind it is exchanged, since its rates
    // belong to the track's input format and not to the supplier.
    if (auto* converter = dynamic_cast<QZRateConvertingSupplier*>(mSupplier)) {
        QZAudioSupplier* old = converter->GetChainedSupplier();
        const bool ownedOld = converter->GetOwnsChainedSupplier();
        {
            AudioUnitGraphEditScope edit;
            const stripepoch::ChangeScope change;
            converter->SetChainedSupplier(supplier, owns);
        }
        if (ownedOld && old != supplier)
            delete old;
    } else {
        ExchangeSupplier(supplier, owns);
    }
    // The callback follows the supplier, so a new one is in place before the first call can reach
    // it. For null the callback is removed last, and a pull that comes in between gets paramErr
    // from InputRenderProc.
    QZ_THROW_IF_ERROR_TEXT(
        AudioUnitSetProperty(GetInputModule()->GetUnit(), kAudioUnitProperty_SetRenderCallback,
            kAudioUnitScope_Input, 0, &callback, sizeof(callback)),
        "::AudioUnitSetProperty(GetInputModule()->GetUnit(), kAudioUnitProperty_SetRenderCallback, "
        "kAudioUnitScope_Input, 0, &callback, sizeof(callback))");
}

OSStatus QZTrack::InputRenderProc(void* refCon, AudioUnitRenderActionFlags* flags,
    const AudioTimeStamp* timeStamp, UInt32 /*bus*/, UInt32 frames, AudioBufferList* data)
{
    auto* track = static_cast<QZTrack*>(refCon);
    try {
        QZAudioSupplier* supplier = track->mSupplier;
        if (supplier == nullptr)
            return paramErr;
        Float32* buffers[QZRateConvertingSupplier::kMaxChannels];
        const UInt32 count = std::min<UInt32>(data->mNumberBuffers, QZRateConvertingSupplier::kMaxChannels);
        const AudioBuffer* entries = data->mBuffers;
        for (UInt32 i = 0; i < count; ++i)
            buffers[i] = static_cast<Float32*>(entries[i].mData);
        bool isSilence = false;
        OSStatus status = noErr;
        // A slice the shortcut fetched ahead has to be used up first: the supplier has already
        // delivered this time, and asking again would skip or repeat sound.
        if (track->mStripSkip->TakeSupplied(
                timeStamp->mSampleTime, frames, buffers, count, isSilence, status)) {
            if (status != noErr)
                return status;
        } else if (!supplier->Supply(timeStamp->mSampleTime, count, frames, buffers, &isSilence)) {
            return paramErr;
        }
        // Noted only after a successful supply; SliceRendered chooses by it between the silent
        // shortcut and the sound one.
        track->mStripSkip->NoteSupply(isSilence);
        if (isSilence)
            *flags |= kAudioUnitRenderAction_OutputIsSilence;
        else
            *flags &= ~kAudioUnitRenderAction_OutputIsSilence;
        return noErr;
    } catch (const QZError& error) {
        return error.mStatus;
    } catch (...) {
        // A client's supplier may throw anything; the render thread lets nothing through.
        return paramErr;
    }
}

void QZTrack::SetScoperTime(AudioUnitPropertyID property, Float64 time)
{
    QZ_THROW_IF_ERROR(mScoper->SetAudioUnitProperty(property, kAudioUnitScope_Input, 0, &time, sizeof(time)));
}

void QZTrack::SetEnabled(bool enabled)
{
    // -1 stands for "at once", where EnableAtTime and DisableAtTime pass a frame.
    SetScoperTime(enabled ? kAudioUnitProperty_EnableTime : kAudioUnitProperty_DisableTime, -1.0);
}

void QZTrack::EnableAtTime(Float64 time)
{
    // Times are cut to whole frames, and frame 0 means now: 0.7 becomes 0 and enables at once,
    // while 480.9 is scheduled for frame 480.
    const Float64 frame = std::floor(time);
    if (frame == 0.0)
        SetEnabled(true);
    else
        SetScoperTime(kAudioUnitProperty_EnableTime, frame);
}

void QZTrack::DisableAtTime(Float64 time)
{
    const Float64 frame = std::floor(time);
    if (frame == 0.0)
        SetEnabled(false);
    else
        SetScoperTime(kAudioUnitProperty_DisableTime, frame);
}

void QZTrack::FadeIn(Float64 start, UInt32 length, UInt32 curve)
{
    mFades.FadeIn(std::floor(start), length, curve);
}

void QZTrack::FadeOut(Float64 start, UInt32 length, UInt32 curve)
{
    mFades.FadeOut(std::floor(start), length, curve);
}

void QZTrack::SetMuteValue(Float32 value)
{
    if (!mLevelModule)
        return;
    // Without a level unit, or a mute parameter on it, the request is dropped and only the track's
    // flag remembers it.
    QZParameter* mute = mLevelModule->FindParameter(1, kAudioUnitScope_Global, 0);
    if (mute != nullptr)
        mute->SetCurrentValue(value);
}

void QZTrack::UpdateMute()
{
    // A track is silent when it is muted itself or when others are soloed and it is not: with a
    // solo count of 1, the soloed track gives 0 and an unsoloed one gives 1. mMuted keeps what the
    // client chose, so the choice returns when the solos end. The count is read at the time of the
    // call, so this has to run again when another track moves it to or from 0.
    const bool soloedElsewhere = mMixer != nullptr && mMixer->GetSoloCount() != 0 && !mSoloed;
    SetMuteValue(mMuted || soloedElsewhere ? 1.0f : 0.0f);
}

void QZTrack::SetMuted(bool muted)
{
    if (muted == mMuted)
        return;
    mMuted = muted;
    UpdateMute();
}

void QZTrack::SetSoloed(bool soloed)
{
    if (soloed == mSoloed)
        return;
    QZ_REQUIRE(mMixer != NULL);
    // The mixer refuses a count it cannot hold before the flag changes.
    if (soloed)
        mMixer->IncrementSoloCount();
    else
        mMixer->DecrementSoloCount();
    mSoloed = soloed;
    // The count moved while mSoloed still held the old value, so the mute is worked out again now
    // that both agree.
    UpdateMute();
}

QZParameter* QZTrack::GetLevelParameter() const
{
    CheckFeatures(kQZTrackFeatureLevelMask);
    return mLevelModule->FindParameter(0, kAudioUnitScope_Global, 0);
}

void QZTrack::SetMaximumFramesPerSlice(UInt32 frames)
{
    // The limit only grows; a smaller request leaves the larger buffers in use.
    if (frames <= mMaxFramesPerSlice)
        return;
    if (mSourceModule != nullptr)
        mSourceModule->SetMaximumFramesPerSlice(frames);
    mInputModule->SetMaximumFramesPerSlice(frames);
    if (mLevellerModule)
        mLevellerModule->SetMaximumFramesPerSlice(frames);
    if (mPreLevelInserts)
        mPreLevelInserts->SetMaximumFramesPerSlice(frames);
    if (mLevelModule)
        mLevelModule->SetMaximumFramesPerSlice(frames);
    if (mPostLevelInserts)
        mPostLevelInserts->SetMaximumFramesPerSlice(frames);
    if (mPanModule)
        mPanModule->SetMaximumFramesPerSlice(frames);
    mScoper->SetMaximumFramesPerSlice(frames);
    if (mSupplier != nullptr)
        mSupplier->SetMaximumFrames(frames);
    // Recorded after every part has accepted it, so that a call that throws halfway can be
    // repeated and is not turned away by the test at the top.
    mMaxFramesPerSlice = frames;
    AudioUnitGraphEditScope edit;
    mStripSkip->Reserve(mInputModule->GetInputFormat().mChannelsPerFrame, frames);
}

Float64 QZTrack::GetLatencyOrTailSeconds(UInt32 kind) const
{
    // Only inserts and the supplier add to the sum; the track's own units count as having neither
    // latency nor tail. kind is the property that chooses between the two.
    Float64 seconds = 0.0;
    if (mPreLevelInserts)
        seconds += mPreLevelInserts->GetLatencyOrTailSeconds(kind);
    if (mPostLevelInserts)
        seconds += mPostLevelInserts->GetLatencyOrTailSeconds(kind);
    if (mSupplier != nullptr)
        seconds += mSupplier->GetLatency(kind);
    return seconds;
}

UInt32 QZTrack::GetLatencyFrames() const
{
    const Float64 rate = mMixer != nullptr ? mMixer->GetMixFormat().mSampleRate : 0.0;
    // Rounded up so that a part of a frame is not lost: 0.0101 s at 44100 is 445.41 frames and
    // gives 446. Without a mixer the rate is 0 and so is the result.
    return UInt32(std::ceil(GetLatencyOrTailSeconds(kAudioUnitProperty_Latency) * rate));
}

UInt32 QZTrack::GetTailFrames() const
{
    const Float64 rate = mMixer != nullptr ? mMixer->GetMixFormat().mSampleRate : 0.0;
    return UInt32(std::ceil(GetLatencyOrTailSeconds(kAudioUnitProperty_TailTime) * rate));
}

void QZTrack::SetRenderQuality(UInt32 quality)
{
    // Passed on but not kept, so a supplier or converter put in later has to be told again.
    if (mSupplier != nullptr)
        mSupplier->SetQuality(quality);
}

void QZTrack::SetUserData(CFTypeRef data)
{
    modelutil::ReplaceRetained(mUserData, data);
}

CFTypeRef QZTrack::CopyUserData() const
{
    return modelutil::CopyRetained(mUserData);
}

void QZTrack::Reset()
{
    mScoper->Reset();
    if (mLevelModule)
        mLevelModule->Reset();
    if (mPanModule)
        mPanModule->Reset();
    if (mPreLevelInserts)
        mPreLevelInserts->Reset();
    if (mPostLevelInserts)
        mPostLevelInserts->Reset();
    if (mLevellerModule)
        mLevellerModule->Reset();
    mInputModule->Reset();
    if (mSourceModule != nullptr)
        mSourceModule->Reset();
    QZGraphOwner::Reset();
    mFades.DropActiveFades();
    // PrepareForReuse comes here after the supplier has been taken out, so null is an ordinary
    // case.
    if (mSupplier != nullptr)
        mSupplier->Reset();
}

namespace
{

CFNumberRef NewFloat64Number(Float64 value)
{
    CFNumberRef num = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &value);
    // The caller owns the number; a failed allocation throws, so null does not reach the
    // dictionary.
    QZ_REQUIRE_STATUS(num != NULL, -108);
    return num;
}

CFBooleanRef BooleanOf(bool value)
{
    return value ? kCFBooleanTrue : kCFBooleanFalse;
}

} // namespace

CFMutableDictionaryRef QZTrack::CopyState()
{
    using namespace modelutil;
    // The caller owns the result. Insert chains without modules leave their key out, and
    // RestoreState treats a missing key as an empty chain. On a QZError the half-filled dictionary
    // is released before the error goes on.
    CFMutableDictionaryRef newdict = NewDictionary();
    try {
        // "featues" is how saved mixes have always spelled it.
        SetCreatedValue(newdict, CFSTR("featues"), NewSInt32Number(SInt32(mFeatures)));
        if (mPreLevelInserts && mPreLevelInserts->CountModules() != 0)
            SetCreatedValue(newdict, CFSTR("pre-fader-inserts"), mPreLevelInserts->CopyState());
        if (mPostLevelInserts && mPostLevelInserts->CountModules() != 0)
            SetCreatedValue(newdict, CFSTR("post-fader-inserts"), mPostLevelInserts->CopyState());
        SetCreatedValue(newdict, CFSTR("input-sample-rate"), NewFloat64Number(mInputSampleRate));
        SetCreatedValue(newdict, CFSTR("input-channels"), NewSInt32Number(SInt32(mInputChannelCount)));
        if (mUserData != nullptr)
            CFDictionarySetValue(newdict, CFSTR("input-user-data"), mUserData);
        if (mLevelModule) {
            const Float32 level
                = mLevelModule->FindParameter(0, kAudioUnitScope_Global, 0)->GetCurrentValue();
            SetCreatedValue(newdict, CFSTR("level"), NewFloat32Number(level));
        }
        if (mPanModule)
            SetCreatedValue(newdict, CFSTR("panner"), mPanModule->CopyState());
        CFDictionarySetValue(newdict, CFSTR("mute"), BooleanOf(mMuted));
        CFDictionarySetValue(newdict, CFSTR("solo"), BooleanOf(mSoloed));
    } catch (const QZError& error) {
        CFRelease(newdict);
        QZ_RETHROW(error);
    }
    return newdict;
}

void QZTrack::RestoreState(CFDictionaryRef state, CFMutableDictionaryRef context)
{
    using namespace modelutil;
    // A state without the mask is read as a track with all the standard features.
    const UInt32 features = HasTypedValue(state, CFSTR("featues"), CFNumberGetTypeID())
        ? UInt32(GetSInt32Value(state, CFSTR("featues")))
        : kQZTrackFeaturesAllMask;
    BuildFeatureModules(features);
    if (CFTypeRef data = CFDictionaryGetValue(state, CFSTR("input-user-data")))
        SetUserData(data);
    Float64 level = 0.0;
    // The level and the panner's dictionary are fetched before the units are installed, so a state
    // that lacks them fails while the graph is still untouched.
    if (mLevelModule)
        level = GetFiniteFloat64Value(state, CFSTR("level"));
    if (mPanModule) {
        CFDictionaryRef panner = GetDictionaryValue(state, CFSTR("panner"));
        InstallModules();
        mPanModule->RestoreState(panner);
    } else {
        InstallModules();
    }
    if (mLevelModule)
        mLevelModule->FindParameter(0, kAudioUnitScope_Global, 0)->SetCurrentValue(Float32(level));
    SetMuted(CFBooleanGetValue(CFBooleanRef(GetTypedValue(state, CFSTR("mute"), CFBooleanGetTypeID()))));
    // Only remembered here: a solo applied now would count while other tracks are still being
    // restored. ApplyRestoredSolo does it later.
    mRestoredSolo
        = CFBooleanGetValue(CFBooleanRef(GetTypedValue(state, CFSTR("solo"), CFBooleanGetTypeID())));
    const Float64 rate = Float64OfNumber(GetNumberValue(state, CFSTR("input-sample-rate")));
    QZ_REQUIRE(rate >= 0.0 && rate < 1.0e7); // 0: a track whose input was never set
    const UInt32 channels = GetChannelCountValue(state, CFSTR("input-channels"));
    SetInputFormat(channels, rate);
    AttachRenderHooks();
    // Run again although SetInputFormat may have done it: when the saved channel count equals the
    // one the track started with, that call leaves the units as they were.
    UpdateFormats();
    UpdateRateConverter();
    // Inserts come after the formats, so their modules enter a chain whose connections already
    // have the right rate and width. context goes along for the modules to record what must be
    // matched up once all tracks exist.
    if (mPreLevelInserts && HasTypedValue(state, CFSTR("pre-fader-inserts"), CFDictionaryGetTypeID()))
        mPreLevelInserts->RestoreState(
            mMixer, GetDictionaryValue(state, CFSTR("pre-fader-inserts")), context);
    if (mPostLevelInserts && HasTypedValue(state, CFSTR("post-fader-inserts"), CFDictionaryGetTypeID()))
        mPostLevelInserts->RestoreState(
            mMixer, GetDictionaryValue(state, CFSTR("post-fader-inserts")), context);
    SetEnabled(true);
}

QZTrack* QZTrack::CreateTrackFromState(QZMixer* mixer, CFDictionaryRef state, CFMutableDictionaryRef context)
{
    // Return tracks get the first look at the state; null means it describes an ordinary one. The
    // smart pointer frees the track if restoring it throws, and the caller owns what is returned.
    std::unique_ptr<QZTrack> track(QZReturnTrack::CreateReturnTrackFromState(mixer, state));
    if (!track)
        track = std::make_unique<QZTrack>(mixer);
    track->RestoreState(state, context);
    return track.release();
}

void QZTrack::ApplyRestoredSolo()
{
    if (!mRestoredSolo)
        return;
    // Cleared first, so a second call does not solo a track the client has since unsoloed.
    mRestoredSolo = false;
    SetSoloed(true);
}
