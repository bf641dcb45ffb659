#pragma once
// 'tee<': the unit of a send. Its one input is pulled once per render time and copied to both
// outputs: output 0 continues the sending track's chain, output 1 feeds the send track. It also
// shows the global parameters of two linked engine units (the send's level unit, then its pan
// unit) as its own, so that a send module's parameters are the send's level and pan.
//
// The output that asks first for a render time gets the pulled input's own buffers, after they
// were copied into the ring; the other output, and any output asking again, gets a copy from the
// ring in memory of its own. The ring itself is never handed out, so its samples stay as pulled.
//
// Threads: RenderOutputBus runs on the render thread and allocates nothing (the ring is sized
// for the maximum frames per slice ahead of time); linking, formats and the ring's size change
// on the control thread while the graph is down.

#include "AUBase.h"

enum : AudioUnitPropertyID {
    kAudioUnitProperty_SendLevelUnit = 64015,
    kAudioUnitProperty_SendPanUnit = 64016,
};

class AUSendSplitter : public AUBase
{
public:
    static constexpr UInt32 kRingSize = 4;

    explicit AUSendSplitter(ComponentInstance instance);
    ~AUSendSplitter() override;

    void FinishConstruction() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        UInt32& outSize, Boolean& outWritable) override;
    OSStatus GetProperty(
        AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size) override;
    OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
        AudioUnitParameterValue& outValue) override;
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
        AudioUnitParameterValue value, UInt32 bufferOffset) override;
    // Render thread. Bus 0 or 1; a time already pulled is served from the ring.
    OSStatus RenderOutputBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus,
        UInt32 frames) override;
    OSStatus ListParameters(AudioUnitScope scope, AudioUnitParameterID* outIDs, UInt32& outCount) override;
    OSStatus DescribeParameter(
        AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo) override;
    bool CanChangeStreamFormat(AudioUnitScope, AudioUnitElement) override { return true; }
    // Output 1 follows output 0; a new channel count resizes the ring.
    OSStatus ApplyStreamFormat(AudioUnitScope scope, AudioUnitElement element,
        const AudioStreamBasicDescription& oldFormat, const AudioStreamBasicDescription& newFormat) override;
    // Sizes the ring for the input's format and the maximum frames per slice, and empties it.
    void ResizeAllBuffers() override;
    // Outputs hand on buffers: the pulled input's, or the splitter's own copy from the ring.
    AUElement* MakeElement(AudioUnitScope scope, UInt32 index) override;

private:
    struct RingEntry {
        AUElementBuffer buffers;
        Float64 sampleTime = -1.0;
        UInt32 frames = 0;
        bool silent = false;
    };
    struct LinkedUnit {
        ComponentInstance instance = nullptr;
        AUBase* unit = nullptr;
        UInt32 parameterCount = 0;
    };

    static void MaximumFramesChanged(void* refCon, AudioUnit unit, AudioUnitPropertyID property,
        AudioUnitScope scope, AudioUnitElement element);
    OSStatus SetLinkedUnit(LinkedUnit& slot, ComponentInstance instance);
    void EmptyRing();
    // The linked unit that answers for one of our global parameter ids, and its own id there.
    AUBase* LinkedParameterOwner(AudioUnitParameterID id, AudioUnitParameterID& ownID) const;

    RingEntry mRing[kRingSize];
    AUElementBuffer mOutputCopies[2];
    UInt32 mRingIndex = 0;
    bool mBusy = false;
    LinkedUnit mLevel;
    LinkedUnit mPan;
};
