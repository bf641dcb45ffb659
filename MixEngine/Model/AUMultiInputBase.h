#pragma once
// The base of the units that build buses from up to 256 inputs: it walks the inputs connected
// through the connection property and hands each one to the unit's handler. Inputs fed by a
// render callback are not rendered. Formats of zero channels are refused.

#include "AUBase.h"
#include "KnownZeroOutput.h"

class AUScoper;

#include <atomic>

class AUMultiInputBase : public AUBase
{
public:
    static constexpr UInt32 kInputBusCount = 256;

    // Made on the stack by one render; its output list is the output element's.
    class InputBusHandler
    {
    public:
        virtual ~InputBusHandler() = default;
        // Returns how many bus indices the input consumed.
        virtual UInt32 ProcessInput(
            UInt32 bus, AUInputElement& input, UInt32 frames, bool inputSilent, bool firstAudible)
            = 0;
        // A bus without a connection; returns how many bus indices to advance.
        virtual UInt32 SkipInput(UInt32 bus) = 0;
        virtual void Finish(bool allSilent) = 0;

        // Whether the handler mixes a settled strip's slice in with its gains (ProcessSteady);
        // otherwise such strips are pulled through their render flow.
        static constexpr bool kMixesSteadySlices = false;

        AudioBufferList* mOutput = nullptr;
    };

    explicit AUMultiInputBase(ComponentInstance instance);

    // Waits until the render thread is outside the input walk, then connects.
    OSStatus ConnectInput(const AudioUnitConnection& connection) override;
    bool CanChangeElementCount(AudioUnitScope scope) override { return scope == kAudioUnitScope_Input; }
    bool CanChangeStreamFormat(AudioUnitScope, AudioUnitElement) override { return true; }
    bool AcceptsFormat(
        AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format) override;

protected:
    // Render thread: walks the connected inputs through handler. A template over the handler's
    // final class, so that its calls are direct; defined beside the units that use it.
    template <class Handler>
    OSStatus RenderInputs(
        Handler& handler, AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames);

private:
    std::atomic<bool> mInputConnected[kInputBusCount] {};
    // The scoper whose output 0 feeds a connected bus: a skipped strip's slice is answered
    // through it without entering its render flow.
    std::atomic<AUScoper*> mInputScoper[kInputBusCount] {};
    std::atomic<bool> mRendering { false };
    // One past the highest connected bus: the walk past it only zeroes the output's channels.
    std::atomic<UInt32> mConnectedEnd { 0 };
};

// 'uniT': sums its audible inputs at unity gain into one output.
class AUUnityMixer final : public AUMultiInputBase
{
public:
    class BusHandler;
    using AUMultiInputBase::AUMultiInputBase;
    OSStatus RenderSlice(
        AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames) override;
    AudioUnitRenderProc FastRenderProcedure() const override;

private:
    KnownZeroOutput mSilentOutput; // an all-silent output is cleared once
};

// 'objn': joins its inputs side by side: the channels of the input at bus k become output
// channels k, k + 1 …, by reference.
class AUOutputBusJoiner : public AUMultiInputBase
{
public:
    class BusHandler;
    using AUMultiInputBase::AUMultiInputBase;
    OSStatus RenderSlice(
        AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames) override;

private:
    KnownZeroOutput mSilentOutput; // silent inputs' channels are cleared once
};
