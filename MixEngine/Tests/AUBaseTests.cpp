// The Audio Unit base through the Component Manager and the fast-dispatch functions, with a small
// unit that scales its input by its global parameter 0.

#include "AUBase.h"

#include "AllocationCounter.h"

#include <AudioUnit/ComponentDispatch.h>
#include <CoreFoundation/CFScoped.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace
{

// Opens a small gain unit through the Component Manager and checks what the Audio Unit base
// answers for properties, parameters, connections, notifications and renders. In a render,
// RampSource or a connected unit fills the input, ScaleUnit::RenderSlice multiplies it by global
// parameter 0, and the result is read back through the list in CallerBuffers. File-level variables
// steer how a unit opens and initialises and count its calls. OpenUnit resets the two that steer,
// so a test sets a failure after it has built its OpenUnit, and it zeroes a counter before relying
// on it. Each new slice needs a new sample time, because a repeated one is not rendered again.
constexpr UInt32 kFrames = 512;

// What the next open of a test unit does: build normally, or throw during construction.
enum class OpenFault { none, allocation, status32, status16, other };
// Read in the ScaleUnit constructor, so it has to be set before OpenAComponent runs. OpenUnit puts
// it back to none before opening.
OpenFault gOpenFault = OpenFault::none;
// What ScaleUnit::Initialize returns. It is read at the call, not at the open, so a test can
// change it on a unit that is already open.
OSStatus gInitializeResult = noErr;
// Counts over all ScaleUnit instances. OpenUnit leaves it alone, so a test that reads it sets it
// to zero first.
int gInitializeCalls = 0;
int gRenderSliceCalls = 0;

// The unit under test: one input element, one output element and a gain. It overrides little, so
// the other answers the tests see come from the base.
class ScaleUnit : public AUBase
{
public:
    explicit ScaleUnit(ComponentInstance instance)
        : AUBase(instance, 1, 1)
    {
        // The throw comes after the AUBase part is complete, so unwinding runs the base's
        // destructor before the entry point sees the exception.
        switch (gOpenFault) {
        case OpenFault::allocation:
            throw std::bad_alloc();
        case OpenFault::status32:
            // OSStatus and OSErr are integer types of different widths, and a handler for one does
            // not catch the other, so the 32-bit and 16-bit cases are separate paths.
            throw OSStatus(-10868);
        case OpenFault::status16:
            throw OSErr(-2005);
        case OpenFault::other:
            throw std::runtime_error("other");
        case OpenFault::none:
            break;
        }
        // Setting a value here is what gives the unit its parameters. The tests then find a list
        // of two IDs, 0 and 3, and get kAudioUnitErr_InvalidParameter for ID 4.
        GetElement(kAudioUnitScope_Global, 0).SetParameter(0, 1.0f);
        GetElement(kAudioUnitScope_Global, 0).SetParameter(3, 0.5f);
    }
    OSStatus Initialize() override
    {
        // Counted before the result is returned, so a failed attempt counts too.
        ++gInitializeCalls;
        return gInitializeResult;
    }
    // Accepts every change, so a format refused in the tests was refused by the base and not by
    // this unit.
    bool CanChangeStreamFormat(AudioUnitScope, AudioUnitElement) override { return true; }
    OSStatus RenderSlice(
        AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 frames) override
    {
        // Counted before the fetch, so slices that fail for want of an input are included.
        ++gRenderSliceCalls;
        AUInputElement& input = GetInput(0);
        // The fetch has to come before the input's buffer list is read, since it brings in this
        // slice's samples. On an error, such as an input with no source, the slice ends with the
        // output untouched.
        const OSStatus status = input.FetchInput(flags, timeStamp, 0, frames);
        if (status != noErr)
            return status;
        // Read once per slice, so the gain is constant across it. Scheduled ramps are not applied
        // here.
        const float gain = GetElement(kAudioUnitScope_Global, 0).GetParameter(0);
        AudioBufferList& in = input.GetBuffer().GetBufferList();
        AudioBufferList& out = GetOutput(0).GetBuffer().GetBufferList();
        // Each buffer holds one channel, so a buffer has exactly as many samples as there are
        // frames. The output's buffer count drives the loop, and the input must have at least as
        // many buffers.
        for (UInt32 b = 0; b < out.mNumberBuffers; ++b) {
            const auto* source = static_cast<const float*>(in.mBuffers[b].mData);
            auto* destination = static_cast<float*>(out.mBuffers[b].mData);
            for (UInt32 i = 0; i < frames; ++i)
                destination[i] = source[i] * gain;
        }
        return noErr;
    }
};

Component ScaleComponent()
{
    // The static local registers the component on the first call only; later calls return the same
    // one, however many units are opened.
    static Component component = [] {
        ComponentDescription d { 'aufx', 'scal', 'lwts', 0, 0 };
        return RegisterComponent(&d, AUEntry<ScaleUnit>, 1, nullptr, nullptr, nullptr);
    }();
    return component;
}

// A source whose output is a ramp 0, 1, 2 … per channel.
OSStatus RampSource(
    void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames, AudioBufferList* data)
{
    // The ramp starts again at 0 on every pull and ignores the time stamp, so the expected output
    // at frame i is simply i times the gain, whichever slice is rendered.
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
        for (UInt32 i = 0; i < frames; ++i)
            static_cast<float*>(data->mBuffers[b].mData)[i] = float(i);
    return noErr;
}

// Holds one open unit for the length of a test: opened in the constructor with both steering
// variables reset, closed in the destructor.
struct OpenUnit {
    AudioUnit unit = nullptr;
    OpenUnit()
    {
        gOpenFault = OpenFault::none;
        gInitializeResult = noErr;
        // EXPECT and not ASSERT, because the ASSERT macros contain a return statement that a
        // constructor does not allow.
        EXPECT_EQ(OpenAComponent(ScaleComponent(), &unit), noErr);
    }
    ~OpenUnit() { CloseComponent(unit); }
    // The instance storage holds the address of the C++ object itself, which gives tests access to
    // elements and state that the C functions do not show. Valid only while the unit is open.
    ScaleUnit& object() { return *reinterpret_cast<ScaleUnit*>(GetComponentInstanceStorage(unit)); }
    OSStatus feedFromRamp()
    {
        AURenderCallbackStruct callback { RampSource, nullptr };
        return AudioUnitSetProperty(
            unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback, sizeof callback);
    }
};

// A stereo non-interleaved buffer list the caller owns (or not, with null data).
struct CallerBuffers {
    // Two channels back to back: channel 0 at 0 to 511, channel 1 from 512. The fill of -1 cannot
    // come out of a ramp scaled by a positive gain, so a sample nobody wrote stands out.
    std::vector<float> samples = std::vector<float>(2 * kFrames, -1.0f);
    // Raw bytes, because AudioBufferList is declared with a single trailing buffer and a list of
    // two needs more room than its sizeof. The alignment makes the cast below valid.
    alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(2)] {};
    // Points into this same object, so a copy would still refer to the storage of the object it
    // was copied from.
    AudioBufferList* list = reinterpret_cast<AudioBufferList*>(storage);
    // Call it again before a render that needs a fresh list: a render given null data writes the
    // unit's own pointers into the list. With memory, frames must not exceed kFrames, or channel 0
    // would run into channel 1 and channel 1 past the end of the vector.
    void prepare(bool withMemory, UInt32 frames = kFrames)
    {
        list->mNumberBuffers = 2;
        for (UInt32 b = 0; b < 2; ++b)
            list->mBuffers[b] = { 1, frames * 4, withMemory ? samples.data() + b * kFrames : nullptr };
    }
};

// A stamp in which only the sample time is marked valid; that is the field the tests vary to ask
// for a new slice.
AudioTimeStamp At(Float64 sampleTime)
{
    AudioTimeStamp stamp {};
    stamp.mSampleTime = sampleTime;
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    return stamp;
}

// Keeps the property IDs in the order they were announced. Record is static because the listener
// API takes a plain function pointer; the log itself travels as the refCon.
struct ListenerLog {
    std::vector<AudioUnitPropertyID> ids;
    static void Record(void* refCon, AudioUnit, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement)
    {
        static_cast<ListenerLog*>(refCon)->ids.push_back(id);
    }
    int count(AudioUnitPropertyID id) const { return int(std::count(ids.begin(), ids.end(), id)); }
};

} // namespace

TEST(AUBase, FailedInitializationIsNotRetriedUntilUninitialized)
{
    OpenUnit u;
    gInitializeResult = -10868;
    gInitializeCalls = 0;
    EXPECT_EQ(AudioUnitInitialize(u.unit), -10868);
    // The second attempt gets a different code from the first and does not reach Initialize, which
    // is why the count stays at 1.
    EXPECT_EQ(AudioUnitInitialize(u.unit), kAudioUnitErr_FailedInitialization);
    EXPECT_EQ(gInitializeCalls, 1);
    EXPECT_FALSE(u.object().IsInitialized());
    // Uninitializing clears the remembered failure, even though the unit never became initialised.
    EXPECT_EQ(AudioUnitUninitialize(u.unit), noErr);
    gInitializeResult = noErr;
    EXPECT_EQ(AudioUnitInitialize(u.unit), noErr);
    EXPECT_EQ(AudioUnitInitialize(u.unit), noErr);
    // Two calls for four attempts: the first failure and the first success. The attempt after the
    // failure and the one on an initialised unit are answered without calling Initialize.
    EXPECT_EQ(gInitializeCalls, 2);
}

TEST(AUBase, ElementCountInitializesTheUnit)
{
    OpenUnit u;
    UInt32 count = 0, size = sizeof count;
    // Nothing has initialised the unit yet; this read of the property does it as a side effect.
    EXPECT_EQ(AudioUnitGetProperty(
                  u.unit, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &count, &size),
        noErr);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(u.object().IsInitialized());
    // Two channels of 1024 frames at 4 bytes, 8192 bytes in all: the default slice limit is 1024
    // frames.
    EXPECT_EQ(u.object().GetOutput(0).GetBuffer().GetMemorySize(), 2u * 1024 * 4);
}

TEST(AUBase, TooManyFramesIsReportedOnceUntilRead)
{
    OpenUnit u;
    ListenerLog log;
    AudioUnitAddPropertyListener(u.unit, kAudioUnitProperty_LastRenderError, ListenerLog::Record, &log);
    ASSERT_EQ(AudioUnitInitialize(u.unit), noErr);
    CallerBuffers caller;
    // One frame over the default limit of 1024. The data pointers are null because the caller's
    // vector has room for only 512 frames a channel.
    caller.prepare(false, 1025);
    AudioTimeStamp stamp = At(0);
    EXPECT_EQ(
        AudioUnitRender(u.unit, nullptr, &stamp, 0, 1025, caller.list), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(
        AudioUnitRender(u.unit, nullptr, &stamp, 0, 1025, caller.list), kAudioUnitErr_TooManyFramesToProcess);
    // Two failed renders but one announcement: while the first error is unread, the next is not
    // announced.
    EXPECT_EQ(log.count(kAudioUnitProperty_LastRenderError), 1);
    OSStatus last = 0;
    UInt32 size = sizeof last;
    EXPECT_EQ(AudioUnitGetProperty(
                  u.unit, kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, 0, &last, &size),
        noErr);
    EXPECT_EQ(last, kAudioUnitErr_TooManyFramesToProcess);
    // Reading the error clears it, so the second read gives noErr and the next failure is
    // announced again.
    EXPECT_EQ(AudioUnitGetProperty(
                  u.unit, kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, 0, &last, &size),
        noErr);
    EXPECT_EQ(last, noErr);
    // Without an input the slice fails with -10876, reported again now that the error was read.
    caller.prepare(true);
    EXPECT_EQ(AudioUnitRender(u.unit, nullptr, &stamp, 0, kFrames, caller.list), kAudioUnitErr_NoConnection);
    EXPECT_EQ(log.count(kAudioUnitProperty_LastRenderError), 2);
}

TEST(AUBase, RendersIntoTheCallersMemoryOrLendsItsOwn)
{
    OpenUnit u;
    ASSERT_EQ(u.feedFromRamp(), noErr);
    ASSERT_EQ(AudioUnitInitialize(u.unit), noErr);
    ASSERT_EQ(AudioUnitSetParameter(u.unit, 0, kAudioUnitScope_Global, 0, 2.0f, 0), noErr);
    CallerBuffers caller;
    caller.prepare(true);
    AudioTimeStamp stamp = At(0);
    gRenderSliceCalls = 0;
    ASSERT_EQ(AudioUnitRender(u.unit, nullptr, &stamp, 0, kFrames, caller.list), noErr);
    // Index 522 is frame 10 of channel 1, so ramp value 10 times gain 2 gives 20.
    EXPECT_EQ(caller.samples[kFrames + 10], 20.0f);

    caller.prepare(false);
    // A new time is needed here; with the old one the base would take this for the slice it
    // already rendered.
    stamp = At(512);
    ASSERT_EQ(AudioUnitRender(u.unit, nullptr, &stamp, 0, kFrames, caller.list), noErr);
    ASSERT_NE(caller.list->mBuffers[1].mData, nullptr);
    // The unit replaced the null pointer with its own memory. The last frame is 511 times 2, that
    // is 1022.
    EXPECT_EQ(static_cast<float*>(caller.list->mBuffers[1].mData)[511], 1022.0f);
    // The same slice pulled again is not rendered again.
    ASSERT_EQ(AudioUnitRender(u.unit, nullptr, &stamp, 0, kFrames, caller.list), noErr);
    // Three renders, two slices: the one at 0 and the one at 512.
    EXPECT_EQ(gRenderSliceCalls, 2);
}

TEST(AUBase, SteadyRenderingAllocatesNothing)
{
    OpenUnit u;
    ASSERT_EQ(u.feedFromRamp(), noErr);
    ASSERT_EQ(AudioUnitInitialize(u.unit), noErr);
    AudioUnitRenderProc fast = nullptr;
    UInt32 size = sizeof fast;
    // The element argument carries the selector whose direct function is wanted. The function
    // returned takes the C++ object as its first argument, not the component instance.
    ASSERT_EQ(AudioUnitGetProperty(u.unit, kAudioUnitProperty_FastDispatch, kAudioUnitScope_Global,
                  kAudioUnitRenderSelect, &fast, &size),
        noErr);
    ASSERT_EQ(size, sizeof(void*));
    CallerBuffers caller;
    AudioUnitEnterRenderCycle();
    // Opened after the buffers are built, because their vector allocates and would otherwise be
    // counted.
    lwtest::AllocationScope scope;
    for (int i = 0; i < 8; ++i) {
        AudioTimeStamp stamp = At(i * kFrames);
        // Even passes supply memory and odd ones let the unit lend its own, so both ways are
        // covered by the allocation count.
        caller.prepare(i % 2 == 0);
        EXPECT_EQ(AudioUnitRender(u.unit, nullptr, &stamp, 0, kFrames, caller.list), noErr);
        // The fractions give each of the three pulls its own time, for example 512, 512.5 and
        // 512.75 in the second pass, so none is answered with the previous slice.
        stamp.mSampleTime += 0.5;
        caller.prepare(true);
        EXPECT_EQ(fast(&u.object(), nullptr, &stamp, 0, kFrames, caller.list), noErr);
        stamp.mSampleTime += 0.25;
        EXPECT_EQ(
            componentdispatch::call(u.unit, kAudioUnitRenderSelect, u.unit,
                static_cast<AudioUnitRenderActionFlags*>(nullptr), &stamp, UInt32(0), kFrames, caller.list),
            noErr);
    }
    EXPECT_EQ(scope.count(), 0u);
    AudioUnitLeaveRenderCycle();
}

TEST(AUBase, PartialParameterListCopiesOnlyWhatFits)
{
    OpenUnit u;
    UInt32 size = 0;
    ASSERT_EQ(AudioUnitGetPropertyInfo(
                  u.unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, nullptr),
        noErr);
    EXPECT_EQ(size, 8u);
    // 99 is not an ID of this unit, so it shows which entries were left untouched.
    AudioUnitParameterID ids[2] = { 99, 99 };
    // The size goes in as the room available and comes back as the bytes written. Four bytes hold
    // one of the two IDs, so the second entry must keep its 99.
    size = 4;
    ASSERT_EQ(
        AudioUnitGetProperty(u.unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids, &size),
        noErr);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(ids[0], 0u);
    EXPECT_EQ(ids[1], 99u);
    // No room at all is an error, not an empty copy.
    size = 0;
    EXPECT_EQ(
        AudioUnitGetProperty(u.unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids, &size),
        paramErr);
}

TEST(AUBase, ConnectionKeepsTheFormatWhenOnlyZeroFieldsDiffer)
{
    OpenUnit source, destination;
    AudioStreamBasicDescription format = source.object().GetOutput(0).GetStreamFormat();
    format.mSampleRate = 0; // a wildcard
    format.mChannelsPerFrame = 2;
    ListenerLog log;
    AudioUnitAddPropertyListener(
        destination.unit, kAudioUnitProperty_StreamFormat, ListenerLog::Record, &log);
    AudioUnitAddPropertyListener(
        destination.unit, kAudioUnitProperty_MakeConnection, ListenerLog::Record, &log);
    // Set on the source's element directly, not through the property, so the zero rate reaches the
    // connection as it is. The destination then keeps its 44100 and announces no format change.
    source.object().GetOutput(0).SetStreamFormat(format);
    AudioUnitConnection connection { source.unit, 0, 0 };
    ASSERT_EQ(AudioUnitSetProperty(destination.unit, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input,
                  0, &connection, sizeof connection),
        noErr);
    EXPECT_EQ(destination.object().GetInput(0).GetStreamFormat().mSampleRate, 44100.0);
    EXPECT_EQ(log.count(kAudioUnitProperty_StreamFormat), 0);
    EXPECT_EQ(log.count(kAudioUnitProperty_MakeConnection), 1);
    // A connected input's format is not writable.
    Boolean writable = true;
    AudioUnitGetPropertyInfo(
        destination.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, nullptr, &writable);
    EXPECT_FALSE(writable);

    // A real difference is applied; an interleaved source is refused.
    format.mSampleRate = 48000;
    source.object().GetOutput(0).SetStreamFormat(format);
    ASSERT_EQ(AudioUnitSetProperty(destination.unit, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input,
                  0, &connection, sizeof connection),
        noErr);
    EXPECT_EQ(destination.object().GetInput(0).GetStreamFormat().mSampleRate, 48000.0);
    // Clearing the flag makes the source's format interleaved, which a connection does not accept.
    format.mFormatFlags &= ~UInt32(kAudioFormatFlagIsNonInterleaved);
    source.object().GetOutput(0).SetStreamFormat(format);
    EXPECT_EQ(AudioUnitSetProperty(destination.unit, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input,
                  0, &connection, sizeof connection),
        kAudioUnitErr_FormatNotSupported);
}

TEST(AUBase, RemovingAListenerRemovesEveryRefCon)
{
    OpenUnit u;
    ListenerLog a, b;
    AudioUnitAddPropertyListener(u.unit, kAudioUnitProperty_MaximumFramesPerSlice, ListenerLog::Record, &a);
    AudioUnitAddPropertyListener(u.unit, kAudioUnitProperty_MaximumFramesPerSlice, ListenerLog::Record, &b);
    UInt32 frames = 256;
    AudioUnitSetProperty(
        u.unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames, sizeof frames);
    // Two registrations of the same function with different refCons are separate listeners, so one
    // change gives two records.
    EXPECT_EQ(
        a.count(kAudioUnitProperty_MaximumFramesPerSlice) + b.count(kAudioUnitProperty_MaximumFramesPerSlice),
        2);
    // Removal names only the property and the function, with no refCon, so this one call drops
    // both registrations.
    EXPECT_EQ(AudioUnitRemovePropertyListener(
                  u.unit, kAudioUnitProperty_MaximumFramesPerSlice, ListenerLog::Record),
        noErr);
    AudioUnitSetProperty(
        u.unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames, sizeof frames);
    EXPECT_EQ(a.ids.size() + b.ids.size(), 2u);
}

TEST(AUBase, AnswersTheSelectorsAndSizesOfTheBase)
{
    OpenUnit u;
    struct CanDo {
        SInt16 selector;
        ComponentResult answer;
    };
    // An answer of 1 means the unit handles the selector and 0 that it does not. Selector 12 is
    // among the zeros, and calling it directly just below gives badComponentSelector, in
    // agreement.
    for (const CanDo c : { CanDo { 1, 1 }, { 4, 1 }, { 14, 1 }, { 17, 1 }, { 8, 0 }, { 12, 0 }, { -1, 1 },
             { -4, 1 }, { -5, 0 } })
        EXPECT_EQ(CallComponentCanDo(u.unit, c.selector), c.answer) << c.selector;
    EXPECT_EQ(componentdispatch::call(u.unit, 12, u.unit), badComponentSelector);
    EXPECT_EQ(GetComponentVersion(u.unit), 1);

    struct Size {
        AudioUnitPropertyID id;
        UInt32 size;
    };
    // The x86-64 sizes: pointers 8, connection 16, callback 16, preset 16, info 104, host 32.
    for (const Size s : { Size { kAudioUnitProperty_ClassInfo, 8 }, { kAudioUnitProperty_MakeConnection, 16 },
             { kAudioUnitProperty_ParameterInfo, 104 }, { kAudioUnitProperty_FastDispatch, 8 },
             { kAudioUnitProperty_StreamFormat, 40 }, { kAudioUnitProperty_ParameterValueStrings, 8 },
             { kAudioUnitProperty_SetRenderCallback, 16 }, { kAudioUnitProperty_FactoryPresets, 8 },
             { kAudioUnitProperty_HostCallbacks, 32 }, { kAudioUnitProperty_CurrentPreset, 16 } }) {
        UInt32 size = 0;
        EXPECT_EQ(AudioUnitGetPropertyInfo(u.unit, s.id, kAudioUnitScope_Global, 0, &size, nullptr), noErr)
            << s.id;
        EXPECT_EQ(size, s.size) << s.id;
    }
    UInt32 size = 0;
    // The scope exists but has a single input, so element 3 is the part at fault. The two checks
    // after it get a wrong scope and an unknown property, each with its own error.
    EXPECT_EQ(AudioUnitGetPropertyInfo(
                  u.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 3, &size, nullptr),
        kAudioUnitErr_InvalidElement);
    EXPECT_EQ(AudioUnitGetPropertyInfo(
                  u.unit, kAudioUnitProperty_Latency, kAudioUnitScope_Output, 0, &size, nullptr),
        kAudioUnitErr_InvalidScope);
    EXPECT_EQ(AudioUnitGetPropertyInfo(u.unit, 64000, kAudioUnitScope_Global, 0, &size, nullptr),
        kAudioUnitErr_InvalidProperty);

    // Parameters through the Component Manager and through the fast functions.
    AudioUnitParameterValue value = 0;
    EXPECT_EQ(AudioUnitGetParameter(u.unit, 3, kAudioUnitScope_Global, 0, &value), noErr);
    EXPECT_EQ(value, 0.5f);
    EXPECT_EQ(
        AudioUnitGetParameter(u.unit, 4, kAudioUnitScope_Global, 0, &value), kAudioUnitErr_InvalidParameter);
    // Parameter 3 was set only on the global element, yet the answer concerns element 7: the
    // element is looked up before the parameter.
    EXPECT_EQ(
        AudioUnitGetParameter(u.unit, 3, kAudioUnitScope_Input, 7, &value), kAudioUnitErr_InvalidElement);
    EXPECT_EQ(AudioUnitGetParameter(u.unit, 3, 4, 0, &value), kAudioUnitErr_InvalidScope);
    // The fast functions take the object pointer where the others take the component instance, and
    // a null one is answered with paramErr.
    EXPECT_EQ(AUBase::FastSetParameter(&u.object(), 3, kAudioUnitScope_Global, 0, 0.125f, 0), noErr);
    EXPECT_EQ(AUBase::FastGetParameter(&u.object(), 3, kAudioUnitScope_Global, 0, &value), noErr);
    EXPECT_EQ(value, 0.125f);
    EXPECT_EQ(AUBase::FastGetParameter(&u.object(), 3, 9, 0, &value), kAudioUnitErr_InvalidScope);
    EXPECT_EQ(AUBase::FastGetParameter(nullptr, 3, 0, 0, &value), paramErr);

    // Scheduled events: immediate ones land at once, every one is kept for the slice.
    AudioUnitParameterEvent events[2] {};
    events[0].parameter = 3;
    events[0].eventType = kParameterEvent_Immediate;
    events[0].eventValues.immediate.value = 0.75f;
    events[1].parameter = 0;
    events[1].eventType = kParameterEvent_Ramped;
    // A ramp is only kept, not applied: parameter 0 still reads 1, the value from the constructor,
    // and not 9.
    events[1].eventValues.ramp.endValue = 9.0f;
    EXPECT_EQ(AudioUnitScheduleParameters(u.unit, events, 2), noErr);
    AudioUnitGetParameter(u.unit, 3, kAudioUnitScope_Global, 0, &value);
    EXPECT_EQ(value, 0.75f);
    AudioUnitGetParameter(u.unit, 0, kAudioUnitScope_Global, 0, &value);
    EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(u.object().GetScheduledParameterEvents().size(), 2u);

    EXPECT_EQ(AudioUnitAddRenderNotify(u.unit, nullptr, nullptr), paramErr);
    EXPECT_EQ(AudioUnitReset(u.unit, kAudioUnitScope_Global, 0), noErr);
    EXPECT_EQ(AudioUnitSetProperty(
                  u.unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, nullptr, 4),
        paramErr);
}

TEST(AUBase, RenderNotificationsSurroundTheRenderLastRegisteredFirst)
{
    OpenUnit u;
    ASSERT_EQ(u.feedFromRamp(), noErr);
    ASSERT_EQ(AudioUnitInitialize(u.unit), noErr);
    // Static so that the lambdas can use it without a capture; only a lambda with no capture
    // converts to the plain function pointer the API takes.
    static std::vector<std::pair<int, AudioUnitRenderActionFlags>> calls;
    calls.clear();
    auto first = [](void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32,
                     AudioBufferList*) -> OSStatus {
        // The flags are copied at the time of the call, as the same variable may hold something
        // else by the next one. The render below passes null flags, so the base has to supply a
        // variable of its own.
        calls.emplace_back(1, *flags);
        return noErr;
    };
    auto second = [](void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32,
                      AudioBufferList*) -> OSStatus {
        calls.emplace_back(2, *flags);
        return noErr;
    };
    AudioUnitAddRenderNotify(u.unit, first, nullptr);
    AudioUnitAddRenderNotify(u.unit, second, nullptr);
    AudioUnitAddRenderNotify(u.unit, second, nullptr); // already listed
    CallerBuffers caller;
    caller.prepare(true);
    AudioTimeStamp stamp = At(0);
    ASSERT_EQ(AudioUnitRender(u.unit, nullptr, &stamp, 0, kFrames, caller.list), noErr);
    // Flag 4 marks the calls before the slice and 8 those after it, with the later registration
    // first both times. The repeated registration adds nothing, or there would be six entries.
    const std::vector<std::pair<int, AudioUnitRenderActionFlags>> expected
        = { { 2, 4 }, { 1, 4 }, { 2, 8 }, { 1, 8 } };
    EXPECT_EQ(calls, expected);
    // One removal is enough although the function was added twice. What remains is the first
    // function, called before and after the slice.
    AudioUnitRemoveRenderNotify(u.unit, second, nullptr);
    calls.clear();
    stamp = At(512);
    AudioUnitRender(u.unit, nullptr, &stamp, 0, kFrames, caller.list);
    EXPECT_EQ(calls.size(), 2u);
}

TEST(AUBaseEntry, MapsEveryFailureOfAnOpenAndLeavesNothingBehind)
{
    struct Case {
        OpenFault fault;
        ComponentResult status;
    };
    const Case cases[] = { { OpenFault::allocation, -108 }, { OpenFault::status32, -10868 },
        { OpenFault::status16, -2005 }, { OpenFault::other, -1 } };
    for (const Case& c : cases) {
        gOpenFault = c.fault;
        AudioUnit unit = nullptr;
        // OpenAComponent returns a 16-bit OSErr, so the expected status is narrowed the same way;
        // -10868 fits in 16 bits and comes through unchanged.
        EXPECT_EQ(OpenAComponent(ScaleComponent(), &unit), OSErr(c.status));
        EXPECT_EQ(unit, nullptr);
    }
    gOpenFault = OpenFault::none;
    componentdispatch::Block<0> close;
    close.what = kAudioUnitInitializeSelect;
    // A request to initialise with null storage has no object to act on, so the entry point
    // answers paramErr.
    EXPECT_EQ(AUEntry<ScaleUnit>(close.get(), nullptr), paramErr);
}

TEST(AUBase, ConnectedInputRendersTheSourceIntoBorrowedBuffers)
{
    OpenUnit source, destination;
    ASSERT_EQ(source.feedFromRamp(), noErr);
    ASSERT_EQ(AudioUnitInitialize(source.unit), noErr);
    AudioUnitConnection connection { source.unit, 0, 0 };
    ASSERT_EQ(AudioUnitSetProperty(destination.unit, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input,
                  0, &connection, sizeof connection),
        noErr);
    ASSERT_EQ(AudioUnitInitialize(destination.unit), noErr);
    // With a connected source the input allocates no sample memory and uses the source's buffers.
    EXPECT_FALSE(destination.object().GetInput(0).OwnsSampleMemory());
    AudioUnitSetParameter(source.unit, 0, kAudioUnitScope_Global, 0, 3.0f, 0);
    AudioUnitSetParameter(destination.unit, 0, kAudioUnitScope_Global, 0, 0.5f, 0);
    CallerBuffers caller;
    caller.prepare(true);
    AudioTimeStamp stamp = At(0);
    AudioUnitEnterRenderCycle();
    lwtest::AllocationScope scope;
    EXPECT_EQ(AudioUnitRender(destination.unit, nullptr, &stamp, 0, kFrames, caller.list), noErr);
    EXPECT_EQ(scope.count(), 0u);
    AudioUnitLeaveRenderCycle();
    // Both gains act in turn: 100 times 3 times 0.5 is 150. Below, frame 7 of channel 1 gives 7
    // times 1.5, that is 10.5.
    EXPECT_EQ(caller.samples[100], 150.0f);
    EXPECT_EQ(caller.samples[kFrames + 7], 10.5f);

    // Dropping the connection leaves the input without a source.
    connection.sourceAudioUnit = nullptr;
    // A connection with a null source unit is how the property removes one; the next render then
    // fails in FetchInput.
    ASSERT_EQ(AudioUnitSetProperty(destination.unit, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input,
                  0, &connection, sizeof connection),
        noErr);
    stamp = At(512);
    EXPECT_EQ(AudioUnitRender(destination.unit, nullptr, &stamp, 0, kFrames, caller.list),
        kAudioUnitErr_NoConnection);
}

TEST(AUBase, GlobalPropertiesOfTheBase)
{
    OpenUnit u;
    // The sample rate is set through the element's format and announced as a format change.
    ListenerLog log;
    AudioUnitAddPropertyListener(u.unit, kAudioUnitProperty_StreamFormat, ListenerLog::Record, &log);
    Float64 rate = 96000;
    EXPECT_EQ(AudioUnitSetProperty(
                  u.unit, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &rate, sizeof rate),
        noErr);
    EXPECT_EQ(u.object().GetOutput(0).GetStreamFormat().mSampleRate, 96000.0);
    EXPECT_EQ(AudioUnitSetProperty(
                  u.unit, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &rate, sizeof rate),
        noErr);
    // Setting the same rate a second time succeeds but changes nothing, so only the first is
    // announced.
    EXPECT_EQ(log.count(kAudioUnitProperty_StreamFormat), 1);
    AudioStreamBasicDescription format = u.object().GetOutput(0).GetStreamFormat();
    // Only the sample width changes; the other fields still describe 32-bit float samples, and the
    // base refuses the result.
    format.mBitsPerChannel = 16;
    EXPECT_EQ(AudioUnitSetProperty(
                  u.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, sizeof format),
        kAudioUnitErr_FormatNotSupported);
    // 20 bytes is half of the 40-byte format, so the call fails on its size with paramErr before
    // the content matters.
    EXPECT_EQ(
        AudioUnitSetProperty(u.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, 20),
        paramErr);

    // No table of channel configurations and no tail: the base has no such property.
    UInt32 size = 0;
    EXPECT_EQ(AudioUnitGetPropertyInfo(u.unit, kAudioUnitProperty_SupportedNumChannels, 0, 0, &size, nullptr),
        kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(AudioUnitGetPropertyInfo(u.unit, kAudioUnitProperty_TailTime, 0, 0, &size, nullptr),
        kAudioUnitErr_InvalidProperty);

    // Host callbacks come back as given.
    HostCallbackInfo callbacks {};
    callbacks.hostUserData = &u;
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0,
                  &callbacks, sizeof callbacks),
        noErr);
    HostCallbackInfo back {};
    size = sizeof back;
    EXPECT_EQ(AudioUnitGetProperty(
                  u.unit, kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0, &back, &size),
        noErr);
    EXPECT_EQ(back.hostUserData, &u);

    // The current preset: a name is required, factory numbers must be selectable.
    CFScoped<CFStringRef> name(CFStringCreateWithCString(nullptr, "Mine", kCFStringEncodingUTF8));
    AUPreset preset { -1, name.get() };
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Global, 0,
                  &preset, sizeof preset),
        noErr);
    AUPreset current {};
    size = sizeof current;
    EXPECT_EQ(AudioUnitGetProperty(
                  u.unit, kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Global, 0, &current, &size),
        noErr);
    EXPECT_EQ(current.presetName, name.get());
    EXPECT_EQ(current.presetNumber, -1);
    // A number of 0 or more names a factory preset, and this unit offers none, so 2 is refused
    // even with a valid name.
    preset.presetNumber = 2;
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Global, 0,
                  &preset, sizeof preset),
        kAudioUnitErr_InvalidPropertyValue);
    preset = { -1, nullptr };
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Global, 0,
                  &preset, sizeof preset),
        kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(AudioUnitSetProperty(
                  u.unit, kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Input, 0, &preset, sizeof preset),
        kAudioUnitErr_InvalidScope);

    // External memory: only while initialised, only 16-byte aligned, only when large enough.
    alignas(16) static UInt8 block[2 * 1024 * 4 + 16];
    AudioUnitExternalBuffer external { block, sizeof block - 16 };
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_SetExternalBuffer, kAudioUnitScope_Output, 0,
                  &external, sizeof external),
        kAudioUnitErr_Uninitialized);
    ASSERT_EQ(AudioUnitInitialize(u.unit), noErr);
    // Four bytes off a 16-byte boundary: enough for a float, but not for the alignment the base
    // demands.
    external.buffer = block + 4;
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_SetExternalBuffer, kAudioUnitScope_Output, 0,
                  &external, sizeof external),
        paramErr);
    external.buffer = block;
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_SetExternalBuffer, kAudioUnitScope_Output, 0,
                  &external, sizeof external),
        noErr);
    // The output renders straight into the given block; its address is the one handed in, not that
    // of a copy.
    EXPECT_EQ(u.object().GetOutput(0).GetBuffer().GetSampleMemory(), block);

    // The element count of a scope the unit cannot change.
    UInt32 count = 2;
    EXPECT_EQ(AudioUnitSetProperty(
                  u.unit, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &count, sizeof count),
        kAudioUnitErr_PropertyNotWritable);
}
