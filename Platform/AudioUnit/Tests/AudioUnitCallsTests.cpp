// The Audio Unit calls on the platform's own units: properties and their errors, render errors,
// render notifications, pass-through rendering, format conversion, parameter listeners and the
// graph edit lock around offline render.

#include <AudioUnit/AudioUnit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

namespace
{

// The units' own sample layout: 32-bit floats, not interleaved. Each channel has its own buffer,
// so the bytes per packet and per frame stay 4 whatever the number of channels.
AudioStreamBasicDescription canonical(Float64 rate, UInt32 channels)
{
    return { rate, kAudioFormatLinearPCM, kAudioFormatFlagsAudioUnitCanonical, 4, 1, 4, channels, 32, 0 };
}

// Opens the first system unit of this type and subtype. A failure is recorded without ending the
// test, and the caller then gets whatever OpenAComponent left in u, null at the start.
AudioUnit open(OSType type, OSType subtype)
{
    ComponentDescription d { type, subtype, kAudioUnitManufacturer_System, 0, 0 };
    AudioUnit u = nullptr;
    EXPECT_EQ(noErr, OpenAComponent(FindNextComponent(nullptr, &d), &u));
    return u;
}

// A buffer list with one mono buffer per channel, together with the memory behind it. The list is
// of variable length, so it lives in raw bytes sized for the channel count. Its pointers lead into
// samples, so a copy of the object would still point at the first one's memory.
struct Planar {
    explicit Planar(UInt32 channels, UInt32 frames, bool withMemory = true)
        : samples(size_t(channels) * frames)
        , storage(AudioBufferListByteSize(channels))
    {
        list()->mNumberBuffers = channels;
        // Channel c starts at c × frames: with 2 channels of 64 frames, channel 1 starts at sample
        // 64. Without memory the data pointers are null, which asks the unit to supply buffers of
        // its own.
        for (UInt32 c = 0; c < channels; ++c)
            list()->mBuffers[c]
                = { 1, frames * 4, withMemory ? samples.data() + size_t(c) * frames : nullptr };
    }
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(storage.data()); }
    // Reads through the list and not through samples, so it also finds the memory a unit has put
    // there during a render.
    const Float32* channel(UInt32 c) const
    {
        return static_cast<const Float32*>(
            reinterpret_cast<const AudioBufferList*>(storage.data())->mBuffers[c].mData);
    }
    std::vector<Float32> samples;
    std::vector<unsigned char> storage;
};

// A render callback giving channel c the value (c + 1) × 0.1 + sample time / 1000.
OSStatus ramp(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, UInt32, UInt32 frames,
    AudioBufferList* data)
{
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
        auto* out = static_cast<Float32*>(data->mBuffers[c].mData);
        // The value depends on the sample time alone, so a test can tell which channel and which
        // instant a sample came from: at time 2000, channel 1 holds 0.2 + 2063 / 1000 = 2.263 in
        // frame 63.
        for (UInt32 i = 0; i < frames; ++i)
            out[i] = Float32((c + 1) * 0.1 + (ts->mSampleTime + i) / 1000.0);
    }
    return noErr;
}

// Renders the same instant twice, first into the caller's buffers and then with null data
// pointers; both must give the callback's values, the second in memory the unit provides.
TEST(AudioUnitCalls, GenericOutputPassesItsInputAndLendsItsMemory)
{
    AudioUnit u = open(kAudioUnitType_Output, kAudioUnitSubType_GenericOutput);
    AURenderCallbackStruct cb { ramp, nullptr };
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            u, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb));
    ASSERT_EQ(noErr, AudioUnitInitialize(u));
    AudioTimeStamp ts {};
    ts.mSampleTime = 2000;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    for (bool callerMemory : { true, false }) {
        Planar out(2, 64, callerMemory);
        AudioUnitRenderActionFlags flags = 0;
        // The list is read while the unit is still open, since lent memory belongs to the unit.
        ASSERT_EQ(noErr, AudioUnitRender(u, &flags, &ts, 0, 64, out.list()));
        ASSERT_NE(nullptr, out.channel(0));
        EXPECT_FLOAT_EQ(0.1f + 2.0f, out.channel(0)[0]);
        EXPECT_FLOAT_EQ(0.2f + 2.063f, out.channel(1)[63]);
    }
    CloseComponent(u);
}

// Provokes five different failures in a row, then checks that the stored error is the first of
// them and not the latest.
TEST(AudioUnitCalls, RenderErrorsAreReportedAndKeptUntilRead)
{
    AudioUnit u = open(kAudioUnitType_Output, kAudioUnitSubType_GenericOutput);
    AudioTimeStamp ts {};
    // Room for 2048 frames, so that the request for 1025 below is refused for the unit's limit and
    // not for want of memory.
    Planar out(2, 2048);
    AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(kAudioUnitErr_Uninitialized, AudioUnitRender(u, &flags, &ts, 0, 64, out.list()));
    ASSERT_EQ(noErr, AudioUnitInitialize(u));
    // Initialized now, but the input has neither a callback nor a connection.
    EXPECT_EQ(kAudioUnitErr_NoConnection, AudioUnitRender(u, &flags, &ts, 0, 64, out.list()));
    EXPECT_EQ(kAudioUnitErr_TooManyFramesToProcess, AudioUnitRender(u, &flags, &ts, 0, 1025, out.list()));
    EXPECT_EQ(kAudioUnitErr_InvalidElement, AudioUnitRender(u, &flags, &ts, 1, 64, out.list()));
    EXPECT_EQ(paramErr, AudioUnitRender(u, &flags, nullptr, 0, 64, out.list()));
    // The first failure is kept until read; reading clears it.
    OSStatus last = 0;
    UInt32 size = sizeof last;
    // Reading has a side effect: this call answers the stored error and resets it, so the same
    // call right after it finds 0.
    ASSERT_EQ(noErr,
        AudioUnitGetProperty(u, kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, 0, &last, &size));
    EXPECT_EQ(kAudioUnitErr_Uninitialized, last);
    ASSERT_EQ(noErr,
        AudioUnitGetProperty(u, kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, 0, &last, &size));
    EXPECT_EQ(0, last);
    CloseComponent(u);
}

// Goes through the property calls' answers on a mixer: sizes, unknown properties, elements and
// scopes, short buffers, refused formats, and a rate change that shows up in the stream format.
TEST(AudioUnitCalls, PropertyErrorsAndSizes)
{
    AudioUnit u = open(kAudioUnitType_Mixer, kAudioUnitSubType_MatrixMixer);
    UInt32 size = 0;
    Boolean writable = false;
    ASSERT_EQ(noErr,
        AudioUnitGetPropertyInfo(
            u, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 0, &size, &writable));
    EXPECT_EQ(16u, size); // x86-64 AudioUnitConnection
    EXPECT_TRUE(writable);
    ASSERT_EQ(noErr,
        AudioUnitGetPropertyInfo(
            u, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &size, nullptr));
    // Two pointers of 8 bytes, the callback and its refCon. A null writable pointer is accepted.
    EXPECT_EQ(16u, size);
    AudioStreamBasicDescription f {};
    // The size goes in as the buffer's capacity and comes out as the bytes written. A failed call
    // sets it to 0, as checked below, so it has to be set again before each further call.
    size = sizeof f;
    EXPECT_EQ(
        kAudioUnitErr_InvalidProperty, AudioUnitGetProperty(u, 9999, kAudioUnitScope_Global, 0, &f, &size));
    EXPECT_EQ(0u, size);
    size = sizeof f;
    EXPECT_EQ(kAudioUnitErr_InvalidElement,
        AudioUnitGetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 5, &f, &size));
    size = sizeof f;
    EXPECT_EQ(kAudioUnitErr_InvalidScope,
        AudioUnitGetProperty(u, kAudioUnitProperty_StreamFormat, 7, 0, &f, &size));
    EXPECT_EQ(paramErr,
        AudioUnitGetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, nullptr));
    // A short buffer receives the first bytes and keeps its size.
    Float64 rate = 0;
    // Only 4 of the description's 40 bytes fit. They are half of its leading Float64, so rate
    // holds no usable number and just the size is checked.
    size = 4;
    ASSERT_EQ(noErr,
        AudioUnitGetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &rate, &size));
    EXPECT_EQ(4u, size);
    // Formats: canonical only; interleaved integers are refused.
    AudioStreamBasicDescription ints { 44100, kAudioFormatLinearPCM,
        kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 4, 1, 4, 2, 16, 0 };
    EXPECT_EQ(kAudioUnitErr_FormatNotSupported,
        AudioUnitSetProperty(
            u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &ints, sizeof ints));
    // The same refused description with a size of 0 answers paramErr, not the format error.
    EXPECT_EQ(paramErr,
        AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &ints, 0));
    // Setting the rate alone rewrites the rate in the output's stream format and leaves its two
    // channels as they were.
    Float64 newRate = 96000;
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            u, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &newRate, sizeof newRate));
    size = sizeof f;
    ASSERT_EQ(noErr,
        AudioUnitGetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, &size));
    EXPECT_EQ(96000.0, f.mSampleRate);
    EXPECT_EQ(2u, f.mChannelsPerFrame);
    CloseComponent(u);
}

// What the callbacks below saw, in the order of the calls, so that a test can check order and
// number together.
struct Notes {
    std::vector<AudioUnitPropertyID> properties;
    std::vector<AudioUnitRenderActionFlags> renderFlags;
};

void propertyChanged(void* refCon, AudioUnit, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement)
{
    static_cast<Notes*>(refCon)->properties.push_back(id);
}

OSStatus renderNote(
    void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*)
{
    // The flags are read without a null check: the unit has to pass a valid pointer even when
    // AudioUnitRender was given none, as the notification test does.
    static_cast<Notes*>(refCon)->renderFlags.push_back(*flags);
    return noErr;
}

// Connects two units and checks that the destination's input takes over the source's format, that
// listeners hear of both changes, and that the input's format can then no longer be set directly.
TEST(AudioUnitCalls, ConnectionsPropagateFormatsAndTellListeners)
{
    AudioUnit source = open(kAudioUnitType_Output, kAudioUnitSubType_GenericOutput);
    AudioUnit dest = open(kAudioUnitType_Mixer, kAudioUnitSubType_MatrixMixer);
    // Set on the source's input and later expected at the destination's input, so the format has
    // to pass through the source to its output and then over the connection.
    const AudioStreamBasicDescription six = canonical(48000, 6);
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            source, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &six, sizeof six));
    Notes notes;
    ASSERT_EQ(
        noErr, AudioUnitAddPropertyListener(dest, kAudioUnitProperty_StreamFormat, propertyChanged, &notes));
    ASSERT_EQ(noErr,
        AudioUnitAddPropertyListener(dest, kAudioUnitProperty_MakeConnection, propertyChanged, &notes));
    AudioUnitConnection c { source, 0, 0 };
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            dest, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 0, &c, sizeof c));
    AudioStreamBasicDescription f {};
    UInt32 size = sizeof f;
    ASSERT_EQ(noErr,
        AudioUnitGetProperty(dest, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, &size));
    EXPECT_EQ(6u, f.mChannelsPerFrame);
    EXPECT_EQ(48000.0, f.mSampleRate);
    // The new format is announced before the connection itself, and each just once.
    EXPECT_EQ((std::vector<AudioUnitPropertyID> {
                  kAudioUnitProperty_StreamFormat, kAudioUnitProperty_MakeConnection }),
        notes.properties);
    // A connected input's format belongs to its source.
    EXPECT_EQ(kAudioUnitErr_PropertyNotWritable,
        AudioUnitSetProperty(
            dest, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &six, sizeof six));
    // Only the format listener is removed by hand; the other one is still registered when the unit
    // closes.
    ASSERT_EQ(noErr, AudioUnitRemovePropertyListener(dest, kAudioUnitProperty_StreamFormat, propertyChanged));
    // The destination goes first, since its connection refers to the source.
    CloseComponent(dest);
    CloseComponent(source);
}

// Checks that a notification is called once before and once after a render, and no longer after
// its removal.
TEST(AudioUnitCalls, RenderNotificationsSurroundTheRender)
{
    AudioUnit u = open(kAudioUnitType_Output, kAudioUnitSubType_GenericOutput);
    AURenderCallbackStruct cb { ramp, nullptr };
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            u, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb));
    ASSERT_EQ(noErr, AudioUnitInitialize(u));
    Notes notes;
    ASSERT_EQ(noErr, AudioUnitAddRenderNotify(u, renderNote, &notes));
    // Adding the same procedure and refCon again succeeds but must change nothing; a second
    // registration would leave four entries below instead of two.
    ASSERT_EQ(noErr, AudioUnitAddRenderNotify(u, renderNote, &notes)); // once only
    AudioTimeStamp ts {};
    Planar out(2, 32);
    ASSERT_EQ(noErr, AudioUnitRender(u, nullptr, &ts, 0, 32, out.list()));
    EXPECT_EQ((std::vector<AudioUnitRenderActionFlags> {
                  kAudioUnitRenderAction_PreRender, kAudioUnitRenderAction_PostRender }),
        notes.renderFlags);
    ASSERT_EQ(noErr, AudioUnitRemoveRenderNotify(u, renderNote, &notes));
    ASSERT_EQ(noErr, AudioUnitRender(u, nullptr, &ts, 0, 32, out.list()));
    // The second render added nothing: the two entries are those of the first.
    EXPECT_EQ(2u, notes.renderFlags.size());
    CloseComponent(u);
}

// Converts a 440 Hz mono sine at 44.1 kHz to stereo at 48 kHz and compares the result with the
// same sine computed directly at the output rate.
TEST(AudioUnitCalls, ConverterUnitChangesRateAndChannels)
{
    AudioUnit u = open(kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter);
    const AudioStreamBasicDescription in = canonical(44100, 1), out = canonical(48000, 2);
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &in, sizeof in));
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &out, sizeof out));
    // The phase comes from the sample time at the input rate, so the sine stays continuous however
    // many frames the converter asks for at a time. A lambda without captures converts to the
    // plain function pointer the struct needs.
    AURenderCallbackStruct cb {
        [](void*, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, UInt32, UInt32 frames,
            AudioBufferList* data) -> OSStatus {
            auto* o = static_cast<Float32*>(data->mBuffers[0].mData);
            for (UInt32 i = 0; i < frames; ++i)
                o[i]
                    = Float32(0.5 * std::sin(2 * std::numbers::pi * 440.0 * (ts->mSampleTime + i) / 44100.0));
            return noErr;
        },
        nullptr
    };
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            u, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb));
    ASSERT_EQ(noErr, AudioUnitInitialize(u));
    std::vector<Float32> left, right;
    AudioTimeStamp ts {};
    // 20 blocks of 512 make 10240 output frames, about 0.21 seconds. The time advances in output
    // samples, and the converter works out the input time for the callback.
    for (int i = 0; i < 20; ++i) {
        Planar o(2, 512);
        ASSERT_EQ(noErr, AudioUnitRender(u, nullptr, &ts, 0, 512, o.list()));
        left.insert(left.end(), o.channel(0), o.channel(0) + 512);
        right.insert(right.end(), o.channel(1), o.channel(1) + 512);
        ts.mSampleTime += 512;
    }
    double err = 0;
    // The first 2048 frames, four blocks, are left out, so the start of the conversion does not
    // count. Sample i is compared with the sine at exactly i / 48000 seconds: a delay of a single
    // sample would already exceed the tolerance.
    for (size_t i = 2048; i < left.size(); ++i) {
        const double ideal = 0.5 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / 48000.0);
        err = std::max(err, std::fabs(left[i] - ideal));
        // Exact equality, because both output channels must be copies of the one input channel.
        EXPECT_EQ(left[i], right[i]);
    }
    EXPECT_LT(err, 1e-3);
    CloseComponent(u);
}

// Sets up two input and two output buses, each a mono and a stereo one, and checks how crosspoint,
// input, output and master settings combine into the rendered samples, then how parameter reads
// fail and survive a change of bus count.
TEST(AudioUnitCalls, MatrixMixerRoutesThroughCrosspointsAndVolumes)
{
    AudioUnit m = open(kAudioUnitType_Mixer, kAudioUnitSubType_MatrixMixer);
    // The bus counts come first, so that bus 1 exists in both scopes when the formats and
    // callbacks address it.
    UInt32 two = 2;
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(m, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &two, sizeof two));
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            m, kAudioUnitProperty_ElementCount, kAudioUnitScope_Output, 0, &two, sizeof two));
    // Mono and stereo buses give three channels on each side, numbered across the buses from 0 to
    // 2; 3 is therefore the first invalid channel in the checks below.
    const AudioStreamBasicDescription mono = canonical(44100, 1), stereo = canonical(44100, 2);
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            m, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &mono, sizeof mono));
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            m, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, &stereo, sizeof stereo));
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            m, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &mono, sizeof mono));
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            m, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &stereo, sizeof stereo));
    AURenderCallbackStruct cb { ramp, nullptr };
    for (UInt32 bus = 0; bus < 2; ++bus)
        ASSERT_EQ(noErr,
            AudioUnitSetProperty(
                m, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, bus, &cb, sizeof cb));
    ASSERT_EQ(noErr, AudioUnitInitialize(m));
    // Input channels: 0 = bus 0, 1 and 2 = bus 1 (values 0.1, 0.1, 0.2 at time 0).
    // Output channels: 0 = bus 0, 1 and 2 = bus 1.
    auto set = [&](AudioUnitScope scope, AudioUnitElement element, AudioUnitParameterID id, Float32 v) {
        // In the global scope the element packs a crosspoint as input channel × 65536 + output
        // channel: (2 << 16) | 0 leads input 2 to output 0. The element 0xFFFFFFFF is the master
        // volume. A failing ASSERT leaves just this lambda, and the test goes on.
        ASSERT_EQ(noErr, AudioUnitSetParameter(m, id, scope, element, v, 0));
    };
    set(kAudioUnitScope_Global, (0 << 16) | 0, kMatrixMixerParam_Volume, 1.0f);
    set(kAudioUnitScope_Global, (2 << 16) | 0, kMatrixMixerParam_Volume, 2.0f);
    set(kAudioUnitScope_Global, (1 << 16) | 1, kMatrixMixerParam_Volume, 1.0f);
    set(kAudioUnitScope_Global, (0 << 16) | 2, kMatrixMixerParam_Volume, 1.0f);
    set(kAudioUnitScope_Global, (2 << 16) | 2, kMatrixMixerParam_Volume, 1.0f);
    set(kAudioUnitScope_Input, 2, kMatrixMixerParam_Enable, 0.0f); // input channel 2 off everywhere
    set(kAudioUnitScope_Output, 1, kMatrixMixerParam_Volume, 0.5f);
    set(kAudioUnitScope_Global, 0xFFFFFFFF, kMatrixMixerParam_Volume, 2.0f);
    AudioTimeStamp ts {};
    Planar out0(1, 16), out1(2, 16);
    // Both outputs are rendered at the same time stamp, so the expected values of both come from
    // the inputs at time 0.
    ASSERT_EQ(noErr, AudioUnitRender(m, nullptr, &ts, 0, 16, out0.list()));
    ASSERT_EQ(noErr, AudioUnitRender(m, nullptr, &ts, 1, 16, out1.list()));
    // Master 2 × crosspoint 1 × 0.1 = 0.2. Were input 2 still enabled, its crosspoint would add 2
    // × 2 × 0.2 = 0.8.
    EXPECT_FLOAT_EQ(2.0f * 0.1f, out0.channel(0)[0]); // in 0 only: in 2 is disabled
    // Master 2 × output volume 0.5 × 0.1 = 0.1. The output volume was set for channel 1 alone, so
    // the next channel is not halved.
    EXPECT_FLOAT_EQ(2.0f * 0.5f * 0.1f, out1.channel(0)[0]); // in 1 at output volume 0.5
    EXPECT_FLOAT_EQ(2.0f * 0.1f, out1.channel(1)[0]); // in 0
    // Parameter errors.
    Float32 v = 0;
    // Input channel 3 does not exist, so the crosspoint is an invalid element; the output scope
    // answers the same for its channel 3.
    EXPECT_EQ(kAudioUnitErr_InvalidElement,
        AudioUnitGetParameter(m, kMatrixMixerParam_Volume, kAudioUnitScope_Global, (3 << 16) | 0, &v));
    EXPECT_EQ(kAudioUnitErr_InvalidElement,
        AudioUnitGetParameter(m, kMatrixMixerParam_Volume, kAudioUnitScope_Output, 3, &v));
    EXPECT_EQ(kAudioUnitErr_InvalidParameter, AudioUnitGetParameter(m, 7, kAudioUnitScope_Input, 0, &v));
    EXPECT_EQ(kAudioUnitErr_InvalidScope,
        AudioUnitGetParameter(m, kMatrixMixerParam_Volume, kAudioUnitScope_Group, 0, &v));
    // A crosspoint reads back as it was set: neither the disabled input nor the master volume
    // changes the stored 2.0.
    ASSERT_EQ(
        noErr, AudioUnitGetParameter(m, kMatrixMixerParam_Volume, kAudioUnitScope_Global, (2 << 16) | 0, &v));
    EXPECT_EQ(2.0f, v);
    // More input buses keep the crosspoints already set.
    UInt32 three = 3;
    // The mixer is already initialized here. The added bus enlarges the crosspoint table, and a
    // crosspoint must still be found under the same pair of channels.
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            m, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &three, sizeof three));
    ASSERT_EQ(
        noErr, AudioUnitGetParameter(m, kMatrixMixerParam_Volume, kAudioUnitScope_Global, (2 << 16) | 0, &v));
    EXPECT_EQ(2.0f, v);
    CloseComponent(m);
}

// The calls of all listeners in one list. The object's address tells which registration was
// called.
struct Heard {
    std::vector<std::pair<void*, Float32>> calls;
};

void heard(void* refCon, void* object, const AudioUnitParameter*, AudioUnitParameterValue value)
{
    static_cast<Heard*>(refCon)->calls.push_back({ object, value });
}

// Two listeners watch the same parameter and report into the same record. A change made through
// one of them must reach the other alone, while a notification without a sender reaches both.
TEST(AudioUnitCalls, ParameterListenersHearEveryoneButTheSender)
{
    AudioUnit m = open(kAudioUnitType_Mixer, kAudioUnitSubType_MatrixMixer);
    Heard h;
    AUParameterListenerRef a = nullptr, b = nullptr;
    // No run loop is given and the interval is 0; the checks follow each change directly, so the
    // calls must have arrived by the time the change returns.
    ASSERT_EQ(noErr, AUListenerCreate(heard, &h, nullptr, nullptr, 0.0f, &a));
    ASSERT_EQ(noErr, AUListenerCreate(heard, &h, nullptr, nullptr, 0.0f, &b));
    // The mixer's master volume, the same element as in the routing test.
    const AudioUnitParameter p { m, kMatrixMixerParam_Volume, kAudioUnitScope_Global, 0xFFFFFFFF };
    // Only the addresses of these two matter; their values are not used.
    int objectA = 0, objectB = 0;
    ASSERT_EQ(noErr, AUListenerAddParameter(a, &objectA, &p));
    ASSERT_EQ(noErr, AUListenerAddParameter(b, &objectB, &p));
    // Sent by listener a for objectA, so that pair is left out and only objectB hears of it, with
    // the new value.
    ASSERT_EQ(noErr, AUParameterSet(a, &objectA, &p, 0.75f, 0));
    ASSERT_EQ(1u, h.calls.size());
    EXPECT_EQ(&objectB, h.calls[0].first);
    EXPECT_EQ(0.75f, h.calls[0].second);
    Float32 v = 0;
    ASSERT_EQ(
        noErr, AudioUnitGetParameter(m, kMatrixMixerParam_Volume, kAudioUnitScope_Global, 0xFFFFFFFF, &v));
    EXPECT_EQ(0.75f, v);
    // With neither sender nor object nobody is left out: one call from before and two new ones
    // make 3.
    ASSERT_EQ(noErr, AUParameterListenerNotify(nullptr, nullptr, &p));
    EXPECT_EQ(3u, h.calls.size());
    ASSERT_EQ(noErr, AUListenerDispose(b));
    // With b disposed of, only a is called, which makes 4.
    ASSERT_EQ(noErr, AUParameterListenerNotify(nullptr, nullptr, &p));
    EXPECT_EQ(4u, h.calls.size());
    AUListenerDispose(a);
    CloseComponent(m);
}

// Checks both sides of the graph edit lock: outside a render cycle a render waits for the lock's
// holder, inside one it goes ahead while another thread holds the lock.
TEST(AudioUnitCalls, OfflineRenderWaitsForAGraphEdit)
{
    AudioUnit u = open(kAudioUnitType_Output, kAudioUnitSubType_GenericOutput);
    AURenderCallbackStruct cb { ramp, nullptr };
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            u, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb));
    ASSERT_EQ(noErr, AudioUnitInitialize(u));
    std::atomic<bool> rendered { false };
    // Taken before the thread starts, so its render cannot get in first.
    AudioUnitGraphEditLock();
    std::thread offline([&] {
        AudioTimeStamp ts {};
        Planar out(2, 64);
        EXPECT_EQ(noErr, AudioUnitRender(u, nullptr, &ts, 0, 64, out.list()));
        // Set after the render has returned, so it stays false for as long as the render waits.
        rendered = true;
    });
    // Long enough for a render that does not wait to finish and be noticed. A thread that starts
    // late only leaves the flag false, so a slow machine cannot make this check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(rendered.load());
    AudioUnitGraphEditUnlock();
    // Joining makes sure the render is over before the flag is read again.
    offline.join();
    EXPECT_TRUE(rendered.load());
    // Inside a render cycle (the I/O thread holds the lock through its try-lock) a render takes
    // no lock: it never waits for another thread.
    std::atomic<bool> held { false }, release { false };
    // A second thread has to hold the lock here, so that the render on this one meets a lock that
    // is not its own.
    std::thread editor([&] {
        AudioUnitGraphEditLock();
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        AudioUnitGraphEditUnlock();
    });
    // Without this wait the render could run before the editor has the lock, and the test would
    // prove nothing.
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    AudioUnitEnterRenderCycle();
    AudioTimeStamp ts {};
    Planar out(2, 64);
    // The editor lets go only after release is set further down, so a render that took the lock
    // would hang the test here instead of failing a check.
    EXPECT_EQ(noErr, AudioUnitRender(u, nullptr, &ts, 0, 64, out.list()));
    AudioUnitLeaveRenderCycle();
    // Has to come before the join, since the editor loops until it sees the flag.
    release = true;
    editor.join();
    CloseComponent(u);
}

} // namespace
