#pragma once
// The root of the mix engine: one graph whose unity mixer sums the main track list and the
// output buses into the master strip (pre-level inserts, down-mix, level and mute, post-level
// inserts, balance, time module), played on one output device. Client threads, one call at a
// time; the render thread reaches the mixer only through the hooks on the strip.

#include "QZEventQueue.h"
#include "QZFade.h"
#include "QZFeatureMasks.h"
#include "QZGraphOwner.h"
#include "QZRenderHook.h"
#include "QZTrackList.h"

#include <AudioUnit/AudioUnit.h>
#include <CoreAudio/AudioHardware.h>
#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>
#include <memory>
#include <vector>

class QZModule;
class QZModuleChain;
class QZParameter;
class QZTrack;
class QZTransport;

class QZMixer : public QZGraphOwner
{
public:
    using TrackList = QZMixerLists::TrackList;
    // The main list: its tracks come before the output-bus joiner's input.
    class MixerTrackList : public TrackList
    {
    public:
        using TrackList::TrackList;
        UInt32 AddTrack(QZTrack* track) override;
    };

    // An engine-private unit ('aumx', subtype), opened but not installed.
    static std::unique_ptr<QZModule> NewPrivateModule(OSType subtype);

    QZMixer();
    ~QZMixer() override;

    void Initialize(UInt32 features);
    UInt32 GetFeatures() const { return mFeatures; }
    void CheckFeatures(UInt32 mask) const;

    QZModule* GetOverallLevelModule() const;
    QZModule* GetOverallBalanceModule() const;
    QZParameter* GetOverallLevelParameter() const;
    QZParameter* GetOverallMuteParameter() const;
    QZModuleChain* GetPreLevelInserts() const;
    QZModuleChain* GetPostLevelInserts() const;
    QZTransport* GetTransport() const { return mTransport.get(); }
    QZModule* GetUnityMixer() const { return mUnityMixer.get(); }
    QZModule* GetTimeModule() const { return mTimeModule.get(); }
    QZModule* GetDownMixer() const { return mDownMixer.get(); }
    // The module that ends the strip before the time module; it carries the render hooks.
    QZModule* GetLastModule() const;
    // The strip in signal order, from the unity mixer to the output unit, chains as their units.
    std::vector<QZModule*> GetStripModules() const;

    const AudioStreamBasicDescription& GetMixFormat() const { return mMixFormat; }
    void SetMixFormat(const AudioStreamBasicDescription& format);
    void SetMixFormat(UInt32 channels, Float64 sampleRate, bool force);
    UInt32 GetMixChannelCount() const { return mMixFormat.mChannelsPerFrame; }
    UInt32 GetOutputChannelCount() const;

    void SetOutputDevice(OSType subtype, OSType manufacturer, AudioDeviceID device);
    void GetOutputDevice(OSType* subtype, OSType* manufacturer, AudioDeviceID* device) const;
    void GetOutputUnit(AudioUnit* unit) const;

    UInt32 GetMaximumFramesPerSlice() const { return mMaxFramesPerSlice; }
    void SetMaximumFramesPerSlice(UInt32 frames); // only grows
    void UpdateMaximumFramesFromDevice();
    // What the output device needs: its buffer size, converted to the mix rate with headroom.
    UInt32 ComputeMaximumFramesFromDevice() const;
    UInt32 GetRenderQuality() const { return mRenderQuality; }
    void SetRenderQuality(UInt32 quality); // 0, 1 or 2
    Float32 GetPlaybackSpeed() const { return mPlaybackSpeed; }
    void SetPlaybackSpeed(Float32 speed);
    // channels 0 removes the down-mixer; map: mix channels × channels coefficients.
    void SetDownMix(UInt32 channels, const Float32* map);
    UInt32 GetDownMixChannels() const;
    // kAudioUnitProperty_Latency or kAudioUnitProperty_TailTime; frames at the mix rate.
    Float64 GetLatency() const { return LatencyOrTail(kAudioUnitProperty_Latency); }
    Float64 GetTailTime() const { return LatencyOrTail(kAudioUnitProperty_TailTime); }

    // Tracks: a pooled or new track with these features, on bus or (null) the main list.
    QZTrack* CreateTrack(UInt32 features, QZOutputBus* bus);
    void AddTrack(QZTrack* track, QZOutputBus* bus);
    // The track goes back to the pool; false when it is not this mixer's.
    bool RemoveTrack(QZTrack* track);
    // Main list first, then each bus in order.
    QZTrack* GetIndexedTrack(UInt32 index) const;
    // The list holding the track, or null; *index its place there.
    TrackList* FindTrack(const QZTrack* track, UInt32* index);
    QZOutputBus* GetTrackOutputBus(const QZTrack* track);
    void RouteTrack(QZTrack* track, QZOutputBus* bus);
    UInt32 CountTracks() const;
    UInt32 GetSoloCount() const { return mSoloTrackCount; }
    void IncrementSoloCount();
    void DecrementSoloCount();

    MixerTrackList& GetMainList() { return mMainList; }
    QZOutputBus* CreateOutputBus(UInt32 startChannel, UInt32 channelCount);
    void DestroyOutputBus(QZOutputBus* bus);
    UInt32 CountOutputBusses() const { return UInt32(mOutputBuses.size()); }
    QZOutputBus* GetIndexedOutputBus(UInt32 index) const;
    QZModule* GetOutputBusJoiner() const { return mOutputBusJoiner.get(); }
    UInt32 GetOutputBusJoinerMixInput() const { return mOutputBusJoinerMixInput; }

    // Where a skipped track's supplier writes its slice: one room for all the mixer's tracks,
    // which render one after another, so that it stays in cache. Grows under the graph edit lock;
    // the render thread gets null when it is smaller than asked.
    void ReserveStripScratch(size_t samples);
    Float32* GetStripScratch(size_t samples)
    {
        return samples <= mStripScratch.size() ? mStripScratch.data() : nullptr;
    }
    // The same room for the sound a settled track mixes in with its gains, apart from the
    // silence above; reserved with it.
    Float32* GetSoundScratch(size_t samples)
    {
        return samples <= mSoundScratch.size() ? mSoundScratch.data() : nullptr;
    }
    // Render thread: whether the scratch holds only zeros; what a supplier wrote there other than
    // a slice it flagged silent, and the clearing of it.
    bool IsStripScratchZero() const { return mStripScratchWritten == 0; }
    void NoteStripScratchWritten(size_t samples)
    {
        mStripScratchWritten = std::max(mStripScratchWritten, std::min(samples, mStripScratch.size()));
    }
    void ClearStripScratch();

    void Start();
    void Stop();
    void AddStoppedListener();
    void Reset() override;

    void SetUserData(CFTypeRef data);
    CFTypeRef CopyUserData() const; // retained, or null

    // Saved state (QZMixer+State.cpp). CopyState: a new dictionary for the caller; needs both
    // master insert chains, and the leveller when the level module exists (-50). RestoreState
    // runs on a freshly constructed mixer in place of Initialize and stops at the first missing
    // (-1701) or mistyped (-1703) value, keeping what it built so far.
    CFMutableDictionaryRef CopyState();
    void RestoreState(CFDictionaryRef state);

    QZCallbackEventQueue& GetCallbackQueue() { return *mCallbackQueue; }

    // Offline processing and slaving (QZMixer+Processing.cpp, QZMixerProcessing.h). Client
    // thread; the transport should be stopped while processing.
    class ProcessingFormatter;
    class PullListener;
    // Null format: the mix format with the output channel count. Replaces a running formatter.
    void StartProcessing(
        const AudioStreamBasicDescription* format, UInt32 startChannel, const UInt16* clusterMap);
    void StartProcessingForOutputBusses(const AudioStreamBasicDescription& format);
    void StopProcessing();
    // frames in: wanted, out: delivered; false once the end was passed or pulling failed.
    bool Process(AudioBufferList& buffers, UInt32& frames, Float64* time);
    const AudioStreamBasicDescription& GetProcessingFormat() const;
    ProcessingFormatter* GetProcessingFormatter() const { return mProcessingFormatter.get(); }
    // Called on the slave: its strip becomes masterTrack's input (channelCount 0: the rest).
    void SlaveToTrack(QZTrack* masterTrack, UInt32 startChannel, UInt32 channelCount, Float64 offset);
    PullListener* GetPullListener() const { return mPullListener.get(); }
    bool IsRenderQualitySet() const { return !mQualityUnset; }
    // Control thread: keeps a fade whose track left while its activation was still queued, until
    // the queue is gone.
    void AdoptAbandonedFade(QZFade* fade) { mAbandonedFades.emplace_back(fade); }

private:
    static void StoppedListenerHelper(void* refCon, AudioUnit unit, AudioUnitPropertyID property,
        AudioUnitScope scope, AudioUnitElement element);
    void RewireStrip();
    void UpdateAllMutes();
    std::vector<QZTrack*> AllTracks() const;
    void ApplyRenderQuality();
    void ConnectJoiner();
    void DisconnectJoiner();
    void CheckBusRange(UInt32 startChannel, UInt32 channelCount) const;
    Float64 LatencyOrTail(AudioUnitPropertyID kind) const;
    QZModule* ModuleBeforeDownMix() const;
    void RestoreTrack(CFDictionaryRef state, CFMutableDictionaryRef context, QZOutputBus* bus);

    UInt32 mFeatures = 0;
    std::unique_ptr<QZModule> mUnityMixer;
    std::unique_ptr<QZModule> mLevelModule;
    std::unique_ptr<QZModule> mBalanceModule;
    std::unique_ptr<QZModuleChain> mPreLevelInserts;
    std::unique_ptr<QZModuleChain> mPostLevelInserts;
    MixerTrackList mMainList;
    UInt32 mSoloTrackCount = 0;
    AudioStreamBasicDescription mMixFormat {};
    UInt32 mMaxFramesPerSlice = 0;
    Float32 mPlaybackSpeed = 0.0f;
    std::unique_ptr<QZModule> mTimeModule;
    std::unique_ptr<QZModule> mOutputModule;
    QZRenderHookPoint mGraphRenderPoint;
    std::unique_ptr<QZTransport> mTransport;
    std::unique_ptr<QZCallbackEventQueue> mCallbackQueue;
    std::vector<std::unique_ptr<QZFade>> mAbandonedFades;
    UInt32 mRenderQuality = 0;
    bool mQualityUnset = true;
    bool mStoppedListenerInstalled = false;
    std::vector<QZOutputBus*> mOutputBuses; // owned
    std::unique_ptr<QZModule> mOutputBusJoiner;
    UInt32 mOutputBusJoinerMixInput = 0;
    std::unique_ptr<QZModule> mDownMixer;
    CFTypeRef mUserData = nullptr;
    std::unique_ptr<ProcessingFormatter> mProcessingFormatter;
    std::unique_ptr<PullListener> mPullListener;
    std::vector<Float32> mStripScratch;
    size_t mStripScratchWritten = 0; // the scratch's first samples that may hold anything but zeros
    std::vector<Float32> mSoundScratch;
};
