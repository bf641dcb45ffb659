/*
 * Supplies a gain effect in seven channel and format variants, with helpers to register it, wrap
 * it in a module and capture a thrown QZError. All variants share TestEffect, where the component
 * subtype selects the channel table and the format rule. Audio goes through GainKernel, which
 * reads its gain back from the effect. The first call of Effect does the registration, so it has
 * to precede any attempt to open a variant; NewEffect takes care of that itself. The counters are
 * shared by all instances, so tests need to compare values before and after.
 */
#pragma once
// Test effects registered under the test manufacturer: a gain per channel (parameter 0, linear)
// and an indexed mode parameter with value names and a CF name. The subtype picks what the
// effect declares of its channels, so module and chain tests can ask for each case.

#include "AUEffectBase.h"
#include "QZError.h"
#include "QZModule.h"

#include <AudioUnit/AudioUnit.h>
#include <TestGenerator.h>

#include <atomic>
#include <cstring>
#include <string>

namespace testeffects
{

enum : OSType {
    kStereoOnly = 'fx22', // {(2, 2)}
    kStereoAndSix = 'fx26', // {(2, 2), (6, 6)}
    kAnyChannels = 'fxaa', // {(-1, -1)}
    kStereoOrMatched = 'fx2m', // {(2, 2), (-2, -2)}
    kNoConfigurations = 'fxno', // declares nothing
    kRefusesFormats = 'fxrf', // refuses every stream format but its own default
    kZeroByteCode = 0x66780031, // 'fx', a zero byte, '1': saved as a number
};

// Only kGain changes the sound; the other two exist to be described and listed.
enum : AudioUnitParameterID { kGain = 0, kMode = 1, kNonRealtime = 2 };

// Calls of the unit's Initialize and Uninitialize, over all instances.
inline std::atomic<int> gInitializeCount { 0 };
inline std::atomic<int> gUninitializeCount { 0 };

class GainKernel : public AUKernelBase
{
public:
    using AUKernelBase::AUKernelBase;
    void Process(
        const Float32* source, Float32* destination, UInt32 frames, UInt32 stride, bool& ioSilence) override
    {
        Float32 gain = 1.0f;
        // Read once per call, so the gain is constant within a slice and a change is heard from
        // the next Process call on.
        mOwner.GetParameter(kGain, kAudioUnitScope_Global, 0, gain);
        // Both buffers use the same stride: with stride 2, frame 3 is sample 6. Each sample is
        // read before the same index is written, so source and destination may be the same buffer.
        for (UInt32 i = 0; i < frames; ++i)
            destination[i * stride] = source[i * stride] * gain;
        // Cleared even for silent input or a gain of 0, so this kernel does not report silence.
        ioSilence = false;
    }
};

class TestEffect : public AUEffectBase
{
public:
    TestEffect(ComponentInstance instance)
        : AUEffectBase(instance)
    {
        ComponentDescription description {};
        // All variants are registered with the same entry point, so the instance's own component
        // description is what tells them apart.
        GetComponentInfo(GetComponentFromInstance(instance), &description, nullptr, nullptr, nullptr);
        mSubtype = description.componentSubType;
        AUElement& global = GetElement(kAudioUnitScope_Global, 0);
        // The same value as defaultValue in DescribeParameter; keep the two in step.
        global.SetParameter(kGain, 1.0f);
        global.SetParameter(kMode, 0.0f);
        global.SetParameter(kNonRealtime, 0.0f);
    }
    OSStatus Initialize() override
    {
        // Counted before the base class runs, so a failed initialization counts too.
        ++gInitializeCount;
        return AUEffectBase::Initialize();
    }
    void Uninitialize() override { ++gUninitializeCount; }
    std::unique_ptr<AUKernelBase> CreateKernel() override { return std::make_unique<GainKernel>(*this); }
    OSStatus DescribeParameter(AudioUnitScope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override
    {
        // A plain assignment that drops any earlier flags, so the cases below add theirs with |=.
        // minValue is left as it arrives, and so is defaultValue except for the gain.
        info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
        switch (id) {
        case kGain:
            std::strncpy(info.name, "gain", sizeof info.name);
            info.unit = kAudioUnitParameterUnit_LinearGain;
            info.maxValue = 4.0f;
            info.defaultValue = 1.0f;
            return noErr;
        case kMode:
            std::strncpy(info.name, "mode", sizeof info.name);
            info.cfNameString = CFSTR("Mode of work");
            // Marks cfNameString as valid. The string is a constant and no release flag is set, so
            // the host does not have to release it.
            info.flags |= kAudioUnitParameterFlag_HasCFNameString;
            info.unit = kAudioUnitParameterUnit_Indexed;
            // Values 0 to 2 index the three names returned by ParameterValueStrings.
            info.maxValue = 2.0f;
            return noErr;
        case kNonRealtime:
            std::strncpy(info.name, "quality", sizeof info.name);
            info.flags |= kAudioUnitParameterFlag_NonRealTime;
            info.unit = kAudioUnitParameterUnit_Generic;
            info.maxValue = 1.0f;
            return noErr;
        default:
            return kAudioUnitErr_InvalidParameter;
        }
    }
    OSStatus ParameterValueStrings(AudioUnitScope, AudioUnitParameterID id, CFArrayRef& outStrings) override
    {
        // Counted before the id is checked, so refused requests are included.
        ++valueStringRequests;
        if (id != kMode)
            return kAudioUnitErr_InvalidProperty;
        CFStringRef names[3] = { CFSTR("soft"), CFSTR("medium"), CFSTR("hard") };
        // The array comes from a Create function, so the caller owns it and must release it.
        outStrings = CFArrayCreate(nullptr, reinterpret_cast<const void**>(names), 3, &kCFTypeArrayCallBacks);
        return noErr;
    }
    UInt32 ChannelConfigurations(const AUChannelInfo** outTable) override
    {
        // The tables are static because the caller gets a pointer into them that must outlive this
        // call. The returned count has to match the table's length.
        static const AUChannelInfo stereo[] = { { 2, 2 } };
        static const AUChannelInfo stereoAndSix[] = { { 2, 2 }, { 6, 6 } };
        static const AUChannelInfo any[] = { { -1, -1 } };
        static const AUChannelInfo matched[] = { { 2, 2 }, { -2, -2 } };
        switch (mSubtype) {
        case kStereoOnly:
        case kRefusesFormats:
            *outTable = stereo;
            return 1;
        case kStereoAndSix:
            *outTable = stereoAndSix;
            return 2;
        case kAnyChannels:
            *outTable = any;
            return 1;
        case kStereoOrMatched:
            *outTable = matched;
            return 2;
        // kNoConfigurations and kZeroByteCode end up here, with no table and a count of 0.
        default:
            *outTable = nullptr;
            return 0;
        }
    }
    bool AcceptsFormat(
        AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format) override
    {
        // Only the sample rate decides here: 48000 Hz is refused outright, while a 44100 Hz format
        // still has to pass the base class.
        if (mSubtype == kRefusesFormats && format.mSampleRate != 44100.0)
            return false;
        return AUEffectBase::AcceptsFormat(scope, element, format);
    }

    static inline std::atomic<int> valueStringRequests { 0 };

private:
    OSType mSubtype = 0;
};

// The status and text of the QZError a call throws; status 0 when it throws none.
struct Failure {
    SInt32 status = 0;
    std::string text;
};
// Catches QZError alone; any other exception passes through to the caller.
template <class F> Failure FailureOf(F&& call)
{
    try {
        call();
    } catch (const QZError& error) {
        return { error.mStatus, error.mExpression };
    }
    return {};
}

inline ComponentDescription Description(OSType subtype)
{
    return { kAudioUnitType_Effect, subtype, lwtest::kTestManufacturer, 0, 0 };
}

// Registers every test effect once; returns the description of one.
inline ComponentDescription Effect(OSType subtype)
{
    // A static local is initialized once, even if several threads arrive together, so later calls
    // skip the registration.
    static const bool registered = [] {
        for (OSType s : { kStereoOnly, kStereoAndSix, kAnyChannels, kStereoOrMatched, kNoConfigurations,
                 kRefusesFormats, kZeroByteCode }) {
            const ComponentDescription d = Description(s);
            RegisterComponentWithNames(&d, AUEntry<TestEffect>, "Test gain", "A gain for tests");
        }
        return true;
    }();
    (void)registered;
    return Description(subtype);
}

inline QZModule* NewEffect(OSType subtype)
{
    // The caller owns the module and must delete it. Effect is evaluated as the argument, so the
    // component is registered before SetDescription runs.
    auto* module = new QZModule;
    module->SetDescription(Effect(subtype));
    return module;
}

} // namespace testeffects
