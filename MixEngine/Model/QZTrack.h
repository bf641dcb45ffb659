#pragma once
// One input stream of a mixer: a supplier delivers samples (through a rate converter when its
// rate is not the mix rate) into the track's own graph: input, optional leveller, pre-level
// inserts, level and mute, post-level inserts, pan, and the scoper that switches the track on and
// off at exact samples. Built and configured on the client's thread, one call at a time; the
// render thread enters only through the input unit's render callback and the render hooks.

#include "QZAudioSupplier.h"
#include "QZFade.h"
#include "QZFeatureMasks.h"
#include "QZGraphOwner.h"

#include <AudioUnit/AudioUnit.h>
#include <CoreFoundation/CoreFoundation.h>

#include <memory>

class QZMixer;
class QZModule;
class QZModuleChain;
class QZParameter;

// The model's names for the level and pan bits of QZFeatureMasks.h.
enum : UInt32 {
    kQZTrackFeatureLevelMask = kQZTrackFeatureLevellerMask,
    kQZTrackFeatureMuteMask = kQZTrackFeatureLevelModuleMask,
    kQZTrackFeaturePanMask = kQZTrackFeaturePannerMask,
};

class QZTrack : public QZGraphOwner
{
public:
    using QZAudioSupplier = ::QZAudioSupplier;
    static constexpr UInt32 kPoolLimit = 12;

    explicit QZTrack(QZMixer* mixer);
    ~QZTrack() override;

    // A pooled track with exactly these features, else a new one.
    static QZTrack* AcquireTrack(UInt32 features, QZMixer* mixer);
    // Back to the pool for its features (at most kPoolLimit wait), else deleted.
    void ReleaseTrack();
    static void PurgeTrackPool();
    static UInt32 CountPooledTracks(UInt32 features);
    virtual bool IsRecyclable() const { return true; }
    // Send tracks sum their sources in a module of their own; a plain track has none.
    virtual bool HasNoSummingInputModule() const { return true; }

    UInt32 CheckFeatures(UInt32 required) const;
    UInt32 GetFeatures() const { return mFeatures; }
    void InitWithFeatures(UInt32 features);

    QZMixer* GetMixer() const { return mMixer; }
    QZModule* GetInputModule() const { return mInputModule.get(); }
    QZModule* GetScoper() const { return mScoper.get(); }
    QZModule* GetLevelModule() const { return mLevelModule.get(); }
    QZModule* GetPanModule() const { return mPanModule.get(); }
    QZModule* GetLevellerModule() const { return mLevellerModule.get(); }
    QZModuleChain* GetPreLevelInserts() const { return mPreLevelInserts.get(); }
    QZModuleChain* GetPostLevelInserts() const { return mPostLevelInserts.get(); }
    QZModule* GetTrackProcessingModule() const;

    // Zero values are ignored.
    void SetInputFormat(UInt32 channels, Float64 sampleRate);
    void SetInputSampleRate(Float64 rate);
    void SetInputChannelCount(UInt32 channels);
    Float64 GetInputSampleRate() const { return mInputSampleRate; }
    UInt32 GetInputChannelCount() const { return mInputChannelCount; }
    void Reconfigure();
    virtual void UpdateFormats();
    void ConfigureOutput(UInt32 outputChannels);
    void SetOutputChannelCount(UInt32 channels);
    void UpdateRateConverter();

    // Null removes the input. Safe while the mixer plays: the old supplier is deleted (when
    // owned) only once no render cycle can be inside it.
    void SetInput(QZAudioSupplier* supplier, bool owns);
    QZAudioSupplier* GetSupplier() const { return mSupplier; }
    bool GetOwnsSupplier() const { return mOwnsSupplier; }

    // Sample times of the mixer's timeline, floored; 0 means at once.
    void SetEnabled(bool enabled);
    void EnableAtTime(Float64 time);
    void DisableAtTime(Float64 time);
    // Gain fades before the panner; length in frames, curve kQZFade…; start floored.
    void FadeIn(Float64 start, UInt32 length, UInt32 curve);
    void FadeOut(Float64 start, UInt32 length, UInt32 curve);

    bool IsMuted() const { return mMuted; }
    bool IsSoloed() const { return mSoloed; }
    void SetMuted(bool muted);
    void SetSoloed(bool soloed);
    // Writes the effective mute to the level unit; the mixer calls it when its solo count moves.
    void UpdateMute();
    QZParameter* GetMuteParameter() const { return mMuteParameter.get(); }
    QZParameter* GetSoloParameter() const { return mSoloParameter.get(); }
    QZParameter* GetLevelParameter() const;

    void SetMaximumFramesPerSlice(UInt32 frames); // only grows
    UInt32 GetMaximumFramesPerSlice() const { return mMaxFramesPerSlice; }
    Float64 GetLatencyOrTailSeconds(UInt32 kind) const;
    UInt32 GetLatencyFrames() const;
    UInt32 GetTailFrames() const;
    void SetRenderQuality(UInt32 quality);

    void SetUserData(CFTypeRef data);
    CFTypeRef CopyUserData() const; // retained, or null

    void Reset() override;

    // Saved state: a new dictionary for the caller. RestoreState runs on a fresh track (no
    // features yet) and stops at the first missing (-1701) or mistyped (-1703) value.
    virtual CFMutableDictionaryRef CopyState();
    virtual void RestoreState(CFDictionaryRef state, CFMutableDictionaryRef context);
    // A return track for a state with "return-tag", else a plain track.
    static QZTrack* CreateTrackFromState(
        QZMixer* mixer, CFDictionaryRef state, CFMutableDictionaryRef context);
    // A restored solo waits until the mixer holds the track: the mixer calls this after adding.
    void ApplyRestoredSolo();

protected:
    // A module ahead of the input unit, installed in this track's graph by its owner (return
    // tracks sum their sends there); not owned. Set before the track is built.
    void SetSourceModule(QZModule* source) { mSourceModule = source; }
    QZModule* GetSourceModule() const { return mSourceModule; }

private:
    class TrackParameter;
    class StripSkip;
    static OSStatus InputRenderProc(void* refCon, AudioUnitRenderActionFlags* flags,
        const AudioTimeStamp* timeStamp, UInt32 bus, UInt32 frames, AudioBufferList* data);
    void BuildFeatureModules(UInt32 features);
    void InstallModules();
    void AttachRenderHooks();
    void PrepareForReuse();
    void SetMuteValue(Float32 value);
    QZModule* LastModuleBeforePan() const;
    // Swaps the render thread's supplier under the graph edit lock.
    void ExchangeSupplier(QZAudioSupplier* supplier, bool owns);
    void SetScoperTime(AudioUnitPropertyID property, Float64 time);

    QZMixer* mMixer;
    UInt32 mFeatures = 0;
    bool mMuted = false;
    bool mSoloed = false;
    std::unique_ptr<QZParameter> mMuteParameter;
    std::unique_ptr<QZParameter> mSoloParameter;
    std::unique_ptr<QZModule> mInputModule;
    std::unique_ptr<QZModule> mScoper;
    std::unique_ptr<QZModule> mLevellerModule;
    std::unique_ptr<QZModuleChain> mPreLevelInserts;
    std::unique_ptr<QZModule> mLevelModule;
    std::unique_ptr<QZModuleChain> mPostLevelInserts;
    std::unique_ptr<QZModule> mPanModule;
    Float64 mInputSampleRate = 0.0;
    UInt32 mInputChannelCount = 1;
    QZAudioSupplier* mSupplier = nullptr;
    bool mOwnsSupplier = false;
    CFTypeRef mUserData = nullptr;
    UInt32 mMaxFramesPerSlice = 0;
    QZFadeList mFades;
    QZModule* mSourceModule = nullptr;
    bool mRestoredSolo = false;
    std::unique_ptr<StripSkip> mStripSkip;
};
