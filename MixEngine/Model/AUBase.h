#pragma once
// The framework base of the private Audio Units: selector dispatch, initialisation, the standard
// properties, parameter storage, listeners and render notifications, the render flow around a
// unit's processing, stream-format negotiation and the saved class info. A unit class states its
// elements, its own properties and parameters, and its processing (RenderSlice).
//
// Threads: DispatchRender, FastRender and the render notifications run on the render thread and
// allocate nothing (but a callback-fed input asked for more frames than it was sized for);
// everything else runs on the thread that configures the graph. No locks: the host orders
// configuration and rendering. Failures inside are thrown as 32-bit statuses.

#include "AUElement.h"
#include "ComponentBase.h"
#include "SteadyGains.h"

#include <AudioUnit/AudioUnitProperties.h>
#include <CoreFoundation/CoreFoundation.h>

#include <vector>

class AUBase : public ComponentBase, public AUElementCreator
{
public:
    AUBase(ComponentInstance instance, UInt32 inputCount, UInt32 outputCount, UInt32 groupCount = 0);
    ~AUBase() override;

    void FinishConstruction() override { BuildElements(); }
    virtual OSStatus Initialize() { return noErr; }
    virtual void Uninitialize() { }
    virtual OSStatus Reset(AudioUnitScope scope, AudioUnitElement element);
    virtual OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        UInt32& outSize, Boolean& outWritable);
    virtual OSStatus GetProperty(
        AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData);
    virtual OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size);
    virtual OSStatus AddPropertyListener(
        AudioUnitPropertyID id, AudioUnitPropertyListenerProc procedure, void* refCon);
    // Removes every registration of procedure for id, whatever its refcon.
    virtual OSStatus RemovePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc procedure);
    virtual OSStatus AddRenderNotification(AURenderCallback procedure, void* refCon);
    virtual OSStatus RemoveRenderNotification(AURenderCallback procedure, void* refCon);
    virtual OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
        AudioUnitParameterValue& outValue);
    virtual OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
        AudioUnitParameterValue value, UInt32 bufferOffset);
    // Immediate events are applied at once; every event is kept for the slice being rendered.
    virtual OSStatus ScheduleParameters(const AudioUnitParameterEvent* events, UInt32 count);
    // Renders once per sample time, whichever output bus asks. Inline, for FastRenderOf.
    virtual OSStatus RenderOutputBus(
        AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32, UInt32 frames)
    {
        if (timeStamp.mSampleTime == mLastRenderSampleTime)
            return noErr;
        mLastRenderSampleTime = timeStamp.mSampleTime;
        return RenderSlice(flags, timeStamp, frames);
    }
    virtual OSStatus RenderSlice(
        AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames);
    virtual bool CanChangeElementCount(AudioUnitScope) { return false; }
    virtual OSStatus ConnectInput(const AudioUnitConnection& connection);
    virtual OSStatus SetInputRenderCallback(
        AudioUnitPropertyID id, AudioUnitElement element, AURenderCallback procedure, void* refCon);
    // outIDs may be null: only the count is asked.
    virtual OSStatus ListParameters(AudioUnitScope scope, AudioUnitParameterID* outIDs, UInt32& outCount);
    virtual OSStatus DescribeParameter(
        AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo);
    // outInfo is owned by the caller.
    virtual OSStatus CopyClassInfo(CFPropertyListRef& outInfo);
    virtual OSStatus ApplyClassInfo(CFPropertyListRef info);
    virtual OSStatus ParameterValueStrings(AudioUnitScope, AudioUnitParameterID, CFArrayRef&)
    {
        return kAudioUnitErr_InvalidProperty;
    }
    virtual OSStatus FactoryPresets(CFArrayRef&) { return kAudioUnitErr_InvalidProperty; }
    virtual OSStatus SelectFactoryPreset(const AUPreset&) { return kAudioUnitErr_InvalidProperty; }
    virtual Float64 LatencySeconds() { return 0.0; }
    virtual Float64 ReservedSeconds() { return 0.0; }
    virtual Float64 TailTimeSeconds() { return 0.0; }
    virtual bool HasTailTime() { return false; }
    virtual bool CanChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element) = 0;
    // Returns the number of entries of a static table, 0 for none.
    virtual UInt32 ChannelConfigurations(const AUChannelInfo** outTable)
    {
        *outTable = nullptr;
        return 0;
    }
    // Float, packed, native-endian, non-interleaved 32-bit linear PCM.
    virtual bool AcceptsFormat(
        AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format);
    virtual const AudioStreamBasicDescription& ElementStreamFormat(
        AudioUnitScope scope, AudioUnitElement element);
    virtual OSStatus ApplyStreamFormat(AudioUnitScope scope, AudioUnitElement element,
        const AudioStreamBasicDescription& oldFormat, const AudioStreamBasicDescription& newFormat);
    AUElement* MakeElement(AudioUnitScope scope, UInt32 index) override;
    virtual void ResizeAllBuffers();

    // AUElementCreator
    bool IsInitialized() const override { return mInitialized; }
    UInt32 GetMaxFramesPerSlice() const override { return mMaxFramesPerSlice; }

    void BuildElements();
    void NotifyPropertyListeners(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);
    void SetMaxFramesPerSlice(UInt32 frames);
    void SetElementCount(AudioUnitScope scope, UInt32 count);

    // Throw -10866 for a scope above 3 and -10877 for a missing element. Inline: every render
    // looks up its elements.
    AUElementScope& GetScope(AudioUnitScope scope)
    {
        if (scope > kAudioUnitScope_Group) [[unlikely]]
            ThrowStatus(kAudioUnitErr_InvalidScope);
        return mScopes[scope];
    }
    AUElement& GetElement(AudioUnitScope scope, AudioUnitElement element)
    {
        AUElement* found = GetScope(scope).GetElement(element);
        if (!found) [[unlikely]]
            ThrowStatus(kAudioUnitErr_InvalidElement);
        return *found;
    }
    AUInputElement& GetInput(AudioUnitElement element)
    {
        return static_cast<AUInputElement&>(GetElement(kAudioUnitScope_Input, element));
    }
    AUOutputElement& GetOutput(AudioUnitElement element)
    {
        return static_cast<AUOutputElement&>(GetElement(kAudioUnitScope_Output, element));
    }
    // Render thread, for the units that hand their one input on: pulls input 0 for output bus 0
    // and sets outList to what it filled. -10876 for another bus or an input without a source;
    // -1 thrown when the source filled nothing.
    OSStatus PullInputZero(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList*& outList)
    {
        if (bus != 0)
            return kAudioUnitErr_NoConnection;
        AUInputElement& input = GetInput(0);
        if (input.GetInputKind() == AUInputElement::kNoInput)
            return kAudioUnitErr_NoConnection;
        const OSStatus status = input.FetchInput(flags, timeStamp, 0, frames);
        if (status == noErr)
            outList = &input.GetBuffer().GetPreparedList();
        return status;
    }

    OSStatus DispatchInitialize();
    void DispatchUninitialize();
    OSStatus DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        UInt32& outSize, Boolean& outWritable);
    OSStatus DispatchGetProperty(
        AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData);
    OSStatus DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size);
    // Render thread. Returns every failure as a status; only non-status exceptions pass on.
    OSStatus DispatchRender(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus,
        UInt32 frames, AudioBufferList& data);

    const std::vector<AudioUnitParameterEvent>& GetScheduledParameterEvents() const
    {
        return mScheduledEvents;
    }
    Float64 GetLastRenderSampleTime() const { return mLastRenderSampleTime; }
    // The next slice renders whatever its sample time.
    void ForgetLastRender() { mLastRenderSampleTime = -1.0; }
    // For a unit whose slice was answered without its render flow: a second pull repeats it.
    void NoteRendered(Float64 sampleTime) { mLastRenderSampleTime = sampleTime; }
    bool HasRenderNotifications() const { return !mRenderNotifications.empty(); }
    // Whether pass(procedure, refCon) holds for every render notification.
    template <class Pass> bool EveryRenderNotification(Pass pass) const
    {
        for (const RenderNotification& n : mRenderNotifications)
            if (!pass(n.procedure, n.refCon))
                return false;
        return true;
    }
    // Whether a silent slice would leave the unit as it is: false unless a class knows better.
    virtual bool IsSteadyOverSilence() const { return false; }
    // Render thread, between slices: whether the next slice of sound would only be scaled by
    // gains, the unit left as it is; if so, adds them to gains, whose channels are the unit's
    // input. False unless a class knows better.
    virtual bool AddSteadyGains(SteadyGains&) const { return false; }

    // The fast-dispatch functions handed out through property 5; unit is the instance storage.
    static OSStatus FastGetParameter(void* unit, AudioUnitParameterID id, AudioUnitScope scope,
        AudioUnitElement element, AudioUnitParameterValue* outValue);
    static OSStatus FastSetParameter(void* unit, AudioUnitParameterID id, AudioUnitScope scope,
        AudioUnitElement element, AudioUnitParameterValue value, UInt32 bufferOffset);
    static OSStatus FastRender(void* unit, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
        UInt32 bus, UInt32 frames, AudioBufferList* data);
    // FastRender made for one unit class, whose RenderOutputBus it calls directly (defined in
    // AURenderFlow.h). A class hands it out through FastRenderProcedure only for objects of
    // exactly that class: a subclass may render otherwise.
    template <class Unit>
    static OSStatus FastRenderOf(void* unit, AudioUnitRenderActionFlags* flags,
        const AudioTimeStamp* timeStamp, UInt32 bus, UInt32 frames, AudioBufferList* data);
    // The render procedure handed out through property 5. Control threads.
    virtual AudioUnitRenderProc FastRenderProcedure() const { return &FastRender; }

private:
    [[noreturn]] static void ThrowStatus(OSStatus status);
    bool IsStreamFormatWritable(AudioUnitScope scope, AudioUnitElement element);
    OSStatus SetStreamFormatProperty(
        AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format);
    template <class Unit>
    OSStatus RenderWithNotifications(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
        UInt32 bus, UInt32 frames, AudioBufferList& data);
    // DispatchRender's body, inlined into FastRender too: one call less per unit and slice.
    template <class Unit>
    OSStatus RenderRecordingError(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
        UInt32 bus, UInt32 frames, AudioBufferList& data);
    void CallRenderNotifications(AudioUnitRenderActionFlags flags, const AudioTimeStamp& timeStamp,
        UInt32 bus, UInt32 frames, AudioBufferList& data);

    struct RenderNotification {
        AURenderCallback procedure;
        void* refCon;
    };
    struct PropertyListener {
        AudioUnitPropertyID id;
        AudioUnitPropertyListenerProc procedure;
        void* refCon;
    };

    bool mElementsBuilt = false;
    bool mBuffersSized = false;
    bool mInitializationAttempted = false;
    bool mInitialized = false;
    UInt32 mInputCount;
    UInt32 mOutputCount;
    UInt32 mGroupCount;
    AUElementScope mScopes[4];
    std::vector<RenderNotification> mRenderNotifications;
    Float64 mLastRenderSampleTime = -1.0;
    UInt32 mMaxFramesPerSlice = 0;
    OSStatus mLastRenderError = noErr;
    SInt32 mCurrentPresetNumber = -1;
    CFStringRef mCurrentPresetName = nullptr;
    std::vector<AudioUnitParameterEvent> mScheduledEvents;
    std::vector<PropertyListener> mPropertyListeners;
    HostCallbackInfo mHostCallbacks {};
    ComponentDescription mDescription {};
};

// The Audio Unit selectors and the component ones, for an entry routine.
ComponentResult AUBaseComponentDispatch(ComponentParameters* params, ComponentBase* unit);

// The entry routine of a unit class whose constructor takes the component instance.
template <class Unit> ComponentResult AUEntry(ComponentParameters* params, Handle storage)
{
    return ComponentEntry(
        params, storage, [](ComponentInstance instance) -> ComponentBase* { return new Unit(instance); },
        AUBaseComponentDispatch);
}
