#pragma once
// The engine's handle on one Audio Unit in a graph owner's graph: an effect chosen by the user
// or one of the engine's own units. It installs the unit as a node, wires its input buses, sets
// formats and the maximum slice, owns a QZParameter per global parameter of the unit, saves and
// restores its state as a dictionary, and carries the meters and client callbacks that watch its
// signal on the render thread. A slave module is a further instance of the same component that
// runs beside it; most setters pass on to the slaves.
//
// Configured on client threads, one call at a time per owner; the render thread reaches a
// module only through the hooks on its render hook point.

#include "QZRenderHook.h"

#include <AudioUnit/AudioUnit.h>
#include <CoreFoundation/CoreFoundation.h>

#include <map>
#include <memory>
#include <vector>

class QZGraphOwner;
class QZParameter;
class QZMixer;

// Called on the render thread after the unit rendered; its status is the client's own business.
typedef OSStatus (*QZModuleCallbackUPP)(
    void* refCon, Float64 sampleTime, UInt32 numberBuffers, UInt32 frames, Float32** data, Boolean silent);

// A short-lived instance of a component, for asking it something while no module is installed.
class TemporaryAudioUnit
{
public:
    // -2005 "component != 0" when nothing matches; the open's status; -2005 "mUnit != NULL".
    TemporaryAudioUnit(const ComponentDescription& description, bool initialize);
    ~TemporaryAudioUnit();
    TemporaryAudioUnit(const TemporaryAudioUnit&) = delete;
    TemporaryAudioUnit& operator=(const TemporaryAudioUnit&) = delete;
    AudioUnit Get() const { return mUnit; }

private:
    AudioUnit mUnit = nullptr;
    bool mInitialized = false;
};

class QZModule
{
public:
    enum : UInt32 {
        kCapabilityTailTime = 0x1,
        kCapabilityBypass = 0x2,
        kCapabilityChannelConfigurations = 0x4,
    };
    static constexpr UInt32 kMaxMeteredChannels = 256;
    static constexpr UInt32 kLevelRecords = 8;

    class LevelsCollector;
    class PeakValuesCollector;
    class ModuleCallback;

    QZModule();
    virtual ~QZModule();
    QZModule(const QZModule&) = delete;
    QZModule& operator=(const QZModule&) = delete;

    void SetDescription(const ComponentDescription& description);
    void SetDescriptionFromState(CFDictionaryRef state);
    // A module (or, for a state with "return-to-tag", a send module) for a saved state; its
    // values are restored later by RestoreState, once it sits in its chain.
    static QZModule* CreateModuleFromState(
        QZMixer* mixer, CFDictionaryRef state, CFMutableDictionaryRef context);
    using SendModuleFactory
        = QZModule* (*)(QZMixer* mixer, CFDictionaryRef state, CFMutableDictionaryRef context);
    // Installed by the sends at start-up.
    static void SetSendModuleFactory(SendModuleFactory factory);

    const ComponentDescription& GetDescription() const { return mDescription; }
    UInt32 GetCapabilities() const { return mCapabilities; }
    CFStringRef CopyComponentName(); // retained for the caller, or null
    CFStringRef CopyComponentInfo();

    virtual void LoadParameters();
    virtual void Install(QZGraphOwner* owner, QZModule* upstream);
    virtual void Uninstall();
    virtual void CopyInputFormatToOutput();
    virtual void SetMaximumFramesPerSlice(UInt32 frames);
    virtual void Reset();
    virtual CFMutableDictionaryRef CopyState();

    bool IsInstalled() const { return mIsInstalled; }
    AudioUnit GetUnit() const { return mUnit; }
    AUNode GetNode() const { return mNode; }
    QZGraphOwner* GetGraphOwner() const { return mGraphOwner; }
    QZModule* GetSlaveModule() const { return mSlaveModule; }
    void SetSlaveModule(QZModule* slave) { mSlaveModule = slave; }
    QZRenderHookPoint& GetRenderHookPoint() { return mHookPoint; }

    bool GetInputBusIsConnected(UInt32 bus) const;
    void ConnectFrom(QZModule* upstream, UInt32 upstreamOutputBus);
    void ReconnectFrom(QZModule* upstream, UInt32 upstreamOutputBus = 0);
    // Behind upstream, with its input format passed to its output; returns this module, the
    // next one's upstream.
    QZModule* FollowWithFormat(QZModule* upstream);
    void ConnectInputBus(UInt32 inInputBusElement, QZModule* upstream);
    void DisconnectInputBus(UInt32 anInputBusElement);
    void SetInputBusConnected(UInt32 bus, bool connected) { mConnectedInputs[bus] = connected; }
    // The status of setting the sample rate is returned, not thrown.
    OSStatus ConnectNodes(QZModule* that, UInt32 inputbus, UInt32 inOutputBus);

    AudioStreamBasicDescription GetStreamFormat(AudioUnitScope scope, AudioUnitElement inBusElement) const;
    AudioStreamBasicDescription GetInputFormat(AudioUnitElement element = 0) const;
    AudioStreamBasicDescription GetOutputFormat(AudioUnitElement element = 0) const;
    void SetStreamFormat(
        AudioUnitScope scope, const AudioStreamBasicDescription& format, AudioUnitElement inBusElement);
    void SetInputFormat(const AudioStreamBasicDescription& format) { SetInputFormat(0, format); }
    void SetInputFormat(AudioUnitElement element, const AudioStreamBasicDescription& format);
    void SetOutputFormat(const AudioStreamBasicDescription& format) { SetOutputFormat(0, format); }
    void SetOutputFormat(AudioUnitElement element, const AudioStreamBasicDescription& format);
    UInt32 GetMaximumFramesPerSlice() const;
    void SetBypass(bool bypassed);
    bool GetBypass() const;
    Float64 GetGlobalFloat64Property(AudioUnitPropertyID property) const;
    OSStatus SetAudioUnitProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size);
    OSStatus ResetScope(AudioUnitScope scope, AudioUnitElement element);
    // Fresh from the unit, without the cache.
    std::vector<AUChannelInfo> CopyChannelConfigurations();
    bool SupportsChannelConfiguration(SInt16 inputChannels, SInt16 outputChannels);

    UInt32 CountParameters();
    QZParameter* GetIndexedParameter(UInt32 index);
    QZParameter* FindParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element);
    bool GetParameterValue(
        AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, Float32& value) const;
    // Any thread, the render thread included: AUParameterSet allocates nothing.
    void SetParameterValue(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
        Float32 value, UInt32 bufferOffset);
    void SetParameterValueOnSlaves(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
        Float32 value, UInt32 bufferOffset);
    void RefreshParameterValues();
    void ReadParameterValuesFromUnits();
    void DiscardPendingParameterEvents();

    void RestoreState(CFDictionaryRef state);
    void SetUserData(CFTypeRef data);
    CFTypeRef CopyUserData() const;

    // Meters and callbacks: see QZModule+Meters.cpp.
    void EnableLevelMetering();
    void DisableLevelMetering();
    bool GetLevels(Float64 startTime, Float64 endTime, UInt32& ioCount, Float32* outLevels) const;
    void EnablePeakMetering();
    void DisablePeakMetering();
    void GetPeakValues(UInt32& ioCount, Float32* outValues);
    Float32 GetChannelPeakValue(UInt32 channel);
    void AddModuleCallback(QZModuleCallbackUPP procedure, void* refCon);
    bool RemoveModuleCallback(QZModuleCallbackUPP procedure, void* refCon);
    void RemoveAllModuleCallbacks();

protected:
    CFMutableDictionaryRef CopyState(bool withDescription);
    // The unit's parameter list changed: the next question loads it again. Parameters handed
    // out before are gone.
    void ForgetParameters();

private:
    bool GetInputBusIsConnected() const; // bus 0
    void FillCapabilities();
    void FetchComponentTexts();
    void ResetMeters();

    ComponentDescription mDescription {};
    CFStringRef mComponentName = nullptr;
    CFStringRef mComponentInfo = nullptr;
    std::unique_ptr<LevelsCollector> mLevelsCollector;
    std::unique_ptr<PeakValuesCollector> mPeakValuesCollector;
    QZGraphOwner* mGraphOwner = nullptr;
    AUNode mNode = 0;
    AudioUnit mUnit = nullptr;
    std::vector<QZParameter*> mParameters;
    bool mParametersLoaded = false;
    bool mIsInstalled = false;
    std::map<UInt32, bool> mConnectedInputs;
    QZModule* mSlaveModule = nullptr;
    UInt32 mCapabilities = 0;
    QZRenderHookPoint mHookPoint;
    CFTypeRef mUserData = nullptr;
    std::vector<ModuleCallback*> mModuleCallbacks;
};
