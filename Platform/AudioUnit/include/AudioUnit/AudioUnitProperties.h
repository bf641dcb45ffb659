/*
 * Gives a host and a unit a shared vocabulary for AudioUnitGetProperty and AudioUnitSetProperty:
 * an id says what is meant, a scope and element say where, and a structure carries the value. The
 * value travels as an untyped pointer plus a byte count, so the compiler cannot check that the
 * structure passed belongs to the id. Both sides must therefore agree on each number and each
 * field offset. C++ builds pin the main structure sizes at the end of the header, so a changed
 * field stops the build instead of corrupting a call.
 */
#pragma once
// Property ids, scopes and the structures the properties carry.

#include <AudioUnit/AUComponent.h>
#pragma GCC system_header

#ifdef __cplusplus
extern "C" {
#endif

// A scope is only half an address; the element picks the bus within it. feedPreview, for example,
// sets the format and the callback on input scope, element 0.
enum {
    kAudioUnitScope_Global = 0,
    kAudioUnitScope_Input = 1,
    kAudioUnitScope_Output = 2,
    kAudioUnitScope_Group = 3
};

// The numbers are the contract between separately built hosts and units, so keep the gaps (7, 10,
// 17) and never renumber.
enum {
    kAudioUnitProperty_ClassInfo = 0,
    kAudioUnitProperty_MakeConnection = 1,
    kAudioUnitProperty_SampleRate = 2,
    kAudioUnitProperty_ParameterList = 3,
    kAudioUnitProperty_ParameterInfo = 4,
    // The element carries a selector here: asking with element kAudioUnitRenderSelect (0x000E) is
    // how a caller obtains an AudioUnitRenderProc.
    kAudioUnitProperty_FastDispatch = 5,
    kAudioUnitProperty_CPULoad = 6,
    kAudioUnitProperty_StreamFormat = 8,
    kAudioUnitProperty_SRCAlgorithm = 9,
    kAudioUnitProperty_ElementCount = 11,
    // Both names equal 11, so a switch over property ids can have a case for only one of them.
    kAudioUnitProperty_BusCount = kAudioUnitProperty_ElementCount,
    kAudioUnitProperty_Latency = 12,
    kAudioUnitProperty_SupportedNumChannels = 13,
    kAudioUnitProperty_MaximumFramesPerSlice = 14,
    kAudioUnitProperty_SetExternalBuffer = 15,
    kAudioUnitProperty_ParameterValueStrings = 16,
    kAudioUnitProperty_GetUIComponentList = 18,
    kAudioUnitProperty_AudioChannelLayout = 19,
    kAudioUnitProperty_TailTime = 20,
    kAudioUnitProperty_BypassEffect = 21,
    kAudioUnitProperty_LastRenderError = 22,
    kAudioUnitProperty_SetRenderCallback = 23,
    kAudioUnitProperty_FactoryPresets = 24,
    kAudioUnitProperty_ContextName = 25,
    kAudioUnitProperty_RenderQuality = 26,
    kAudioUnitProperty_HostCallbacks = 27,
    kAudioUnitProperty_CurrentPreset = 28,
    kAudioUnitProperty_InPlaceProcessing = 29,
    kAudioUnitProperty_ElementName = 30,
    kAudioUnitProperty_CocoaUI = 31,
    kAudioUnitProperty_SupportedChannelLayoutTags = 32,
    kAudioUnitProperty_PresentPreset = 36,
    kAudioUnitProperty_OfflineRender = 37,
    kAudioUnitMigrateProperty_FromPlugin = 4000
};

enum {
    kAudioOutputUnitProperty_CurrentDevice = 2000, // AudioDeviceID
    kAudioOutputUnitProperty_IsRunning = 2001, // UInt32
    // One entry per device channel holds the source channel to play there: { 0, 0 } puts channel 0
    // on both device channels, { 0, -1 } leaves the second silent.
    kAudioOutputUnitProperty_ChannelMap = 2002, // SInt32 per device channel; -1 = silence
    kAudioOutputUnitProperty_EnableIO = 2003,
    kAudioOutputUnitProperty_StartTime = 2004,
    kAudioOutputUnitProperty_SetInputCallback = 2005,
    kAudioOutputUnitProperty_HasIO = 2006
};

// Matrix mixer: input bus i, output bus o; a crosspoint is element (in channel << 16) | out
// channel in the global scope, the master volume element 0xFFFFFFFF.
enum { kMatrixMixerParam_Volume = 0, kMatrixMixerParam_Enable = 1 };

// Points on a 0 to 127 scale: Low is 32, Medium 64, High 96.
enum {
    kRenderQuality_Max = 0x7F,
    kRenderQuality_High = 0x60,
    kRenderQuality_Medium = 0x40,
    kRenderQuality_Low = 0x20,
    kRenderQuality_Min = 0
};

// Names no destination unit: that is the unit the property is set on, and destInputNumber is one
// of its input buses.
typedef struct AudioUnitConnection {
    AudioUnit sourceAudioUnit;
    UInt32 sourceOutputNumber;
    UInt32 destInputNumber;
} AudioUnitConnection;

typedef struct AURenderCallbackStruct {
    AURenderCallback inputProc;
    // Handed back as the callback's first argument, so whatever it points to must outlive the
    // callback's installation.
    void* inputProcRefCon;
} AURenderCallbackStruct;

// The four fields together identify one parameter. They take 20 bytes and 4 of padding follow, so
// compare field by field, not with memcmp.
typedef struct AudioUnitParameter {
    AudioUnit mAudioUnit;
    AudioUnitParameterID mParameterID;
    AudioUnitScope mScope;
    AudioUnitElement mElement;
} AudioUnitParameter;

typedef UInt32 AudioUnitParameterUnit;
enum {
    kAudioUnitParameterUnit_Generic = 0,
    kAudioUnitParameterUnit_Indexed = 1,
    kAudioUnitParameterUnit_Boolean = 2,
    kAudioUnitParameterUnit_Percent = 3,
    kAudioUnitParameterUnit_Seconds = 4,
    kAudioUnitParameterUnit_SampleFrames = 5,
    kAudioUnitParameterUnit_Phase = 6,
    kAudioUnitParameterUnit_Rate = 7,
    kAudioUnitParameterUnit_Hertz = 8,
    kAudioUnitParameterUnit_Cents = 9,
    kAudioUnitParameterUnit_RelativeSemiTones = 10,
    kAudioUnitParameterUnit_MIDINoteNumber = 11,
    kAudioUnitParameterUnit_MIDIController = 12,
    kAudioUnitParameterUnit_Decibels = 13,
    kAudioUnitParameterUnit_LinearGain = 14,
    kAudioUnitParameterUnit_Degrees = 15,
    kAudioUnitParameterUnit_EqualPowerCrossfade = 16,
    kAudioUnitParameterUnit_MixerFaderCurve1 = 17,
    kAudioUnitParameterUnit_Pan = 18,
    kAudioUnitParameterUnit_Meters = 19,
    kAudioUnitParameterUnit_AbsoluteCents = 20,
    kAudioUnitParameterUnit_Octaves = 21,
    kAudioUnitParameterUnit_BPM = 22,
    kAudioUnitParameterUnit_Beats = 23,
    kAudioUnitParameterUnit_Milliseconds = 24,
    kAudioUnitParameterUnit_Ratio = 25
};

typedef UInt32 AudioUnitParameterOptions;
// Bits to be combined with OR: readable and writable together give 0xC0000000. The unsigned 1U
// matters for bit 31, which does not fit a signed int.
enum {
    kAudioUnitParameterFlag_CFNameRelease = (1U << 4),
    kAudioUnitParameterFlag_OmitFromPresets = (1U << 13),
    kAudioUnitParameterFlag_PlotHistory = (1U << 14),
    kAudioUnitParameterFlag_MeterReadOnly = (1U << 15),
    kAudioUnitParameterFlag_HasClump = (1U << 20),
    kAudioUnitParameterFlag_ValuesHaveStrings = (1U << 21),
    kAudioUnitParameterFlag_DisplayLogarithmic = (1U << 22),
    kAudioUnitParameterFlag_IsHighResolution = (1U << 23),
    kAudioUnitParameterFlag_NonRealTime = (1U << 24),
    kAudioUnitParameterFlag_CanRamp = (1U << 25),
    kAudioUnitParameterFlag_ExpertMode = (1U << 26),
    kAudioUnitParameterFlag_HasCFNameString = (1U << 27),
    kAudioUnitParameterFlag_IsGlobalMeta = (1U << 28),
    kAudioUnitParameterFlag_IsElementMeta = (1U << 29),
    kAudioUnitParameterFlag_IsReadable = (1U << 30),
    kAudioUnitParameterFlag_IsWritable = (1U << 31)
};

typedef struct AudioUnitParameterInfo {
    char name[52];
    CFStringRef unitName;
    UInt32 clumpID;
    CFStringRef cfNameString;
    AudioUnitParameterUnit unit;
    AudioUnitParameterValue minValue;
    AudioUnitParameterValue maxValue;
    AudioUnitParameterValue defaultValue;
    AudioUnitParameterOptions flags;
} AudioUnitParameterInfo;

// Signed because, by Audio Unit convention, negative counts are wildcards, not channel numbers.
typedef struct AUChannelInfo {
    SInt16 inChannels;
    SInt16 outChannels;
} AUChannelInfo;

typedef struct AUPreset {
    SInt32 presetNumber;
    CFStringRef presetName;
} AUPreset;

typedef OSStatus (*HostCallback_GetBeatAndTempo)(
    void* inHostUserData, Float64* outCurrentBeat, Float64* outCurrentTempo);
typedef OSStatus (*HostCallback_GetMusicalTimeLocation)(void* inHostUserData,
    UInt32* outDeltaSampleOffsetToNextBeat, Float32* outTimeSig_Numerator, UInt32* outTimeSig_Denominator,
    Float64* outCurrentMeasureDownBeat);
typedef OSStatus (*HostCallback_GetTransportState)(void* inHostUserData, Boolean* outIsPlaying,
    Boolean* outTransportStateChanged, Float64* outCurrentSampleInTimeLine, Boolean* outIsCycling,
    Float64* outCycleStartBeat, Float64* outCycleEndBeat);

typedef struct HostCallbackInfo {
    // Passed as the first argument to each of the three procedures below, which return their
    // answers through out pointers.
    void* hostUserData;
    HostCallback_GetBeatAndTempo beatAndTempoProc;
    HostCallback_GetMusicalTimeLocation musicalTimeLocationProc;
    HostCallback_GetTransportState transportStateProc;
} HostCallbackInfo;

// The Cocoa-view property: the bundle's location, then one class name per view (the value's
// size says how many).
typedef struct AudioUnitCocoaViewInfo {
    const struct __CFURL* mCocoaAUViewBundleLocation; // a CFURLRef
    // Declared with one entry but used as a variable-length tail: the view count is (size - 8) /
    // 8, so a 24-byte value names two views.
    CFStringRef mCocoaAUViewClass[1];
} AudioUnitCocoaViewInfo;

typedef struct AudioUnitExternalBuffer {
    Byte* buffer;
    UInt32 size;
} AudioUnitExternalBuffer;

#ifdef __cplusplus
}
static_assert(sizeof(AudioUnitConnection) == 16, "x86-64 layout");
static_assert(sizeof(AURenderCallbackStruct) == 16, "x86-64 layout");
static_assert(sizeof(AudioUnitParameter) == 24, "x86-64 layout");
// 52 bytes of name are padded to 56 to align unitName, clumpID is padded likewise before
// cfNameString, and the fields end at 100, rounded up to 104.
static_assert(sizeof(AudioUnitParameterInfo) == 104, "x86-64 layout");
// Four 4-byte fields plus the union, whose larger member, ramp, takes 16 bytes.
static_assert(sizeof(AudioUnitParameterEvent) == 32, "x86-64 layout");
static_assert(sizeof(AUPreset) == 16, "x86-64 layout");
static_assert(sizeof(HostCallbackInfo) == 32, "x86-64 layout");
static_assert(sizeof(AudioUnitExternalBuffer) == 16, "x86-64 layout");
static_assert(sizeof(AudioUnitCocoaViewInfo) == 16, "x86-64 layout");
static_assert(sizeof(ComponentDescription) == 20, "x86-64 layout");
#endif
