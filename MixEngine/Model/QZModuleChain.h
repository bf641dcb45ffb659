#pragma once
// An ordered insert chain of effect modules inside one graph owner: a track's inserts, a
// preprocessor's, the mixer's master inserts. Each module sits in an element that may wrap it in
// true bypass (a 'byth' unit in front of every module and one at the end of the chain, switched
// sample-accurately) and in multiplexing (an effect that cannot take the stream's channel count
// runs as several instances over groups of two or six channels, between a splitter and a merger
// matrix mixer). Every change rewires the owner's graph inside one update bracket.
//
// All operations run on the client's thread; bypass changes are parameter changes at a buffer
// offset, taken by the render thread at its next cycle.

#include "QZModule.h"

#include <atomic>
#include <memory>
#include <vector>

class QZGraphOwner;
class QZModuleChain;

// Carries bypass edges to a bypass unit's next slice. The unit takes an edge's sample offset
// only from events scheduled in its own pre-render notification, so the client thread leaves
// each edge here and the render thread schedules it there. Lock-free both ways. While the
// owner's graph is down the value is set at once, for the unit to start in as it comes up.
class QZBypassEdgeHook : public QZRenderHook
{
public:
    explicit QZBypassEdgeHook(QZModule* bypassUnit);
    void Post(AudioUnitParameterID parameter, Float32 value, UInt32 frame);
    void PreRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList* buffers) override;
    UInt32 GetPhases() const override { return kPreRenderPhase; }
    bool IsIdleOverSilence() const override
    {
        return mPending[0].load(std::memory_order_relaxed) == 0
            && mPending[1].load(std::memory_order_relaxed) == 0;
    }
    bool IsIdleOverSound() const override { return IsIdleOverSilence(); }

private:
    QZModule* mUnit;
    std::atomic<UInt64> mPending[2] {}; // capture and bypass: valid bit, frame, value bits
};

class QZModuleChainElement
{
public:
    QZModuleChainElement(QZModuleChain& chain, QZModule* module, const AudioStreamBasicDescription& format);
    // Destroys the element's own units; the client's module is the client's.
    virtual ~QZModuleChainElement();
    QZModuleChainElement(const QZModuleChainElement&) = delete;
    QZModuleChainElement& operator=(const QZModuleChainElement&) = delete;

    virtual QZModule* GetModule() const { return mInstances.front(); }
    virtual QZModule* GetOutputModule() const { return IsMultiplexed() ? mMerger : mInstances.front(); }
    virtual QZModule* GetBypassModule() const { return mBypassModule; }
    QZBypassEdgeHook* GetBypassEdges() const { return mBypassEdges.get(); }
    // The largest value among the instances, in seconds.
    virtual Float64 GetLatencyOrTail(UInt32 kind) const;

    bool IsMultiplexed() const { return mSplitter != nullptr; }
    UInt32 GetNumBuses() const { return mNumBuses; }
    const std::vector<QZModule*>& GetInstances() const { return mInstances; }
    QZModule* GetSplitter() const { return mSplitter; }
    QZModule* GetMerger() const { return mMerger; }
    bool CanRunStereo() const { return mCanRunStereo; }
    bool CanRunSix() const { return mCanRunSix; }

    // Every unit of the element: bypass unit, splitter, instances, merger.
    std::vector<QZModule*> Units() const;
    void Install(QZGraphOwner* owner);
    void Uninstall();
    void SetBusCounts();
    void Wire(QZModule* upstream);
    void DisconnectInputs();
    void ApplyFormat(const AudioStreamBasicDescription& format);
    void UpdateMatrices();

    bool mBypassed = false;
    UInt32 mGroupingValue = 0;
    void* mGroupingData = nullptr;

private:
    QZModule* mBypassModule = nullptr;
    std::unique_ptr<QZBypassEdgeHook> mBypassEdges;
    QZModule* mSplitter = nullptr;
    std::vector<QZModule*> mInstances;
    QZModule* mMerger = nullptr;
    UInt32 mNumBuses = 1;
    bool mCanRunStereo = false;
    bool mCanRunSix = false;
    bool mOnStereoPannerTrack = false;
    bool mMultiplex = false;
    bool mStereoOptimisation = false;
    bool mPreferStereo = false;
};

class QZModuleChain
{
public:
    QZModuleChain(
        bool supportsTrueBypass, bool multiplexEffects, bool stereoOptimisation, bool preferStereoEffects);
    virtual ~QZModuleChain();
    QZModuleChain(const QZModuleChain&) = delete;
    QZModuleChain& operator=(const QZModuleChain&) = delete;

    void ResetOptions(
        bool supportsTrueBypass, bool multiplexEffects, bool stereoOptimisation, bool preferStereoEffects);
    void SetIsOnStereoPannerTrack(bool onStereoPannerTrack);
    void SetPreferStereoEffects(bool preferStereoEffects);
    bool GetPreferStereoEffects() const { return mPreferStereoEffects; }

    UInt32 CountModules() const { return UInt32(mModules.size()); }
    QZModule* GetModuleAt(UInt32 index) const;
    void AddModule(QZModule* module);
    void InsertModule(QZModule* module, UInt32 index);
    // The module goes back to the client, alive.
    void RemoveModuleAt(UInt32 index);
    bool RemoveModule(QZModule* module);
    void MoveModule(QZModule* module, UInt32 newIndex);
    // Destroys every module of the chain, the clients' included.
    void RemoveAllModules();
    bool IsModuleMultiplexed(QZModule* module) const;
    void SetModuleGrouping(QZModule* module, UInt32 value, void* data);

    void SetBypassForModule(QZModule* module, bool bypassed, Float64 offset);
    bool GetBypassForModule(QZModule* module) const;
    void SetBypassForChain(bool bypassed, Float64 offset);
    bool GetBypassForChain() const { return mChainBypassed; }

    void Install(QZGraphOwner* owner, QZModule* upstream);
    void Uninstall();
    void Connect(QZModule* upstream);
    void Disconnect();
    void Reconnect(QZModule* upstream);
    void PropagateFormat();
    Float64 GetLatencyOrTailSeconds(UInt32 kind) const;
    void SetMaximumFramesPerSlice(UInt32 frames);
    void Reset();
    CFMutableDictionaryRef CopyState() const;
    void RestoreState(QZMixer* mixer, CFDictionaryRef state, CFMutableDictionaryRef context);

    QZModule* GetTailModule() const { return mTailModule; }
    const QZModuleChainElement* GetElementAt(UInt32 index) const { return mModules.at(index); }
    bool IsInstalled() const { return mIsInstalled; }
    bool IsConnected() const { return mIsConnected; }

protected:
    virtual QZModuleChainElement* CreateElement(QZModule* module);

private:
    friend class QZModuleChainElement;

    bool FindModule(QZModule* module, UInt32& index) const;
    QZModule* LowerBypassOf(UInt32 index) const;
    QZBypassEdgeHook* EdgesOf(QZModule* bypassUnit) const;
    void Wire();
    void WireAndFormat();
    void ClearBypassLinks();
    void LinkBypassUnits();
    void DisconnectAll();
    void RefreshElements();
    void ApplyBypassStates();
    void SetTrueBypass(
        QZModuleChainElement* element, bool bypassed, QZModule* lowerbypass, Float64 offset, bool commit);

    std::vector<QZModuleChainElement*> mModules;
    QZGraphOwner* mGraphOwner = nullptr;
    QZModule* mUpstreamModule = nullptr;
    QZModule* mTailModule = nullptr;
    std::unique_ptr<QZBypassEdgeHook> mTailEdges;
    bool mIsInstalled = false;
    bool mIsConnected = false;
    bool mSupportsTrueBypass;
    bool mChainBypassed = false;
    bool mOnStereoPannerTrack = false;
    UInt32 mMaxFramesPerSlice = 0;
    bool mMultiplexEffects;
    bool mStereoOptimisation;
    bool mPreferStereoEffects;
};
