// The C interface: client procedures and their supplier adapters, the statuses of the mixer and
// track functions, and tracks fed through it rendering on the null device.

#include "MixerAPI.h"
#include "QZFade.h"
#include "QZModuleChain.h"
#include "QZSupplierUPPWrappers.h"
#include "TrackTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

// ---- Procedures and adapters

struct Recorded {
    // A test points the callback's refcon at one of these. It works both ways: the test sets
    // result and silenceOut before the call to steer the callback, and the callback fills in the
    // other fields for the test to read afterwards.
    void* refcon = nullptr;
    Float64 start = 0;
    UInt32 channels = 0;
    UInt32 frames = 0;
    // Untyped because it holds a Float32** from some callbacks and a Float32* from the interleaved
    // one. It is compared for identity only and never dereferenced.
    const void* buffer = nullptr;
    std::vector<Float32> seenAtCall; // the interleave buffer as the procedure found it
    // Returned by the callback as its status. Zero makes RecordingInterleaved fill its buffer; any
    // other value makes it leave the samples alone.
    OSStatus result = 0;
    Boolean silenceOut = 0;
    // The silence flag as it arrived, kept apart from silenceOut so that a test can check the two
    // directions separately.
    Boolean silenceIn = 0;
};

OSStatus RecordingSupplier(
    void* refcon, Float64 start, UInt32 channels, UInt32 frames, Float32** buffers, Boolean* issilence)
{
    // The whole record is replaced, so result and silenceOut are carried over from the old one.
    // The incoming flag has to be captured here, because the next statement overwrites *issilence
    // with the outgoing one. No samples are written, which lets callers pass a frame count larger
    // than their buffer.
    auto* r = static_cast<Recorded*>(refcon);
    *r = Recorded { refcon, start, channels, frames, buffers, {}, r->result, r->silenceOut, *issilence };
    *issilence = r->silenceOut;
    return r->result;
}

// Fills the buffer with a running index, so a sample's value tells which frame and channel it
// belongs to once the adapter has spread it over separate buffers.
OSStatus RecordingInterleaved(void* refcon, Float64 start, UInt32 channels, UInt32 frames, Float32* buffer)
{
    auto* r = static_cast<Recorded*>(refcon);
    r->refcon = refcon;
    r->start = start;
    r->channels = channels;
    r->frames = frames;
    r->buffer = buffer;
    // Must come before the fill below: this copy is what shows whether the adapter handed over
    // zeros or leftovers from an earlier call.
    r->seenAtCall.assign(buffer, buffer + size_t(channels) * frames);
    if (r->result == 0)
        for (UInt32 i = 0; i < channels * frames; ++i)
            buffer[i] = Float32(i); // frame i, channel c holds i * channels + c
    return r->result;
}

// Doubles the time and ignores the refcon, so a time of 4.0 gives 8.0 and a null refcon is fine.
Float32 Ramp(void*, Float64 time)
{
    return Float32(time * 2);
}

// Here the silence flag comes by value, so it can only be recorded; unlike RecordingSupplier there
// is no way to answer with one.
OSStatus ModuleCallback(
    void* refcon, Float64 time, UInt32 count, UInt32 frames, Float32** buffers, Boolean silent)
{
    auto* r = static_cast<Recorded*>(refcon);
    r->refcon = refcon;
    r->start = time;
    r->channels = count;
    r->frames = frames;
    r->buffer = buffers;
    r->silenceIn = silent;
    return r->result;
}

TEST(MixerAPIProceduresTests, NewReturnsTheProcedureAndInvokePassesArgumentsThrough)
{
    // Creating a UPP hands back the very function pointer, which is why the results can be
    // compared with plain function addresses and why the tests can pass those addresses directly
    // wherever a UPP is expected.
    EXPECT_EQ(NewQZAudioSupplierUPP(&RecordingSupplier), &RecordingSupplier);
    EXPECT_EQ(NewQZInterleavedAudioSupplierUPP(&RecordingInterleaved), &RecordingInterleaved);
    EXPECT_EQ(NewQZParameterCustomRampUPP(&Ramp), &Ramp);
    DisposeQZAudioSupplierUPP(&RecordingSupplier);

    Recorded r;
    // Neither value is a default, so finding 7 and 1 after the call shows that the status and the
    // flag came from the procedure.
    r.result = 7;
    r.silenceOut = 1;
    Float32 sample = 0;
    Float32* buffers[1] = { &sample };
    Boolean silence = 0;
    // Three frames are announced over a single sample. That works because RecordingSupplier only
    // notes the buffer pointer and touches no audio.
    EXPECT_EQ(InvokeQZAudioSupplierUPP(&r, 12.5, 1, 3, buffers, &silence, &RecordingSupplier), 7);
    EXPECT_EQ(r.refcon, &r);
    EXPECT_EQ(r.start, 12.5);
    EXPECT_EQ(r.channels, 1u);
    EXPECT_EQ(r.frames, 3u);
    EXPECT_EQ(r.buffer, buffers);
    EXPECT_EQ(silence, 1);
    EXPECT_EQ(InvokeQZParameterCustomRampUPP(nullptr, 4.0, &Ramp), 8.0f);

    EXPECT_EQ(NewQZModuleCallbackUPP(&ModuleCallback), &ModuleCallback);
    Recorded m;
    m.result = -3;
    // The negative status checks that the sign survives the call. The silence argument goes in as
    // 1 and must be found in silenceIn, whose default is 0.
    EXPECT_EQ(InvokeQZModuleCallbackUPP(&m, 256.0, 1, 9, buffers, 1, &ModuleCallback), -3);
    EXPECT_EQ(m.refcon, &m);
    EXPECT_EQ(m.start, 256.0);
    EXPECT_EQ(m.channels, 1u);
    EXPECT_EQ(m.frames, 9u);
    EXPECT_EQ(m.buffer, buffers);
    EXPECT_EQ(m.silenceIn, 1);
}

TEST(MixerAPIProceduresTests, PlainAdapterPassesSilenceBothWaysAndFailsOnNonZero)
{
    // One row per call: the first three members are what goes in, the last two what Supply must
    // return and leave in the caller's flag.
    struct Case {
        OSStatus result;
        Boolean silenceOut;
        bool silenceIn;
        bool supplied;
        bool silenceAfter;
    };
    const Case cases[] = {
        { 0, 0, true, true, false },
        { 0, 5, false, true, true }, // any non-zero value counts as silence
        { -1, 0, false, false, false },
    };
    for (const Case& c : cases) {
        Recorded r;
        r.result = c.result;
        r.silenceOut = c.silenceOut;
        QZAudioSupplierUPPWrapper wrapper(&RecordingSupplier, &r);
        Float32 sample = 0;
        Float32* buffers[1] = { &sample };
        bool silence = c.silenceIn;
        EXPECT_EQ(wrapper.Supply(64.0, 1, 16, buffers, &silence), c.supplied);
        // The adapter converts between the C++ bool and the C Boolean, so the procedure must see
        // exactly 1 or 0. In the other direction the second row's 5 has to come back as plain
        // true.
        EXPECT_EQ(r.silenceIn, c.silenceIn ? 1 : 0);
        EXPECT_EQ(silence, c.silenceAfter);
        EXPECT_EQ(r.start, 64.0);
    }
}

// With one channel, interleaved and separate layouts are the same, so the adapter needs no buffer
// of its own and no copy.
TEST(MixerAPIProceduresTests, OneChannelInterleavedSupplierWritesStraightIntoTheTrackBuffer)
{
    Recorded r;
    QZInterleavedAudioSupplierUPPWrapper wrapper(&RecordingInterleaved, &r, 1);
    EXPECT_EQ(wrapper.GetInterleaveBuffer(), nullptr);
    // The fill value -1 can't be produced by the procedure, so an unwritten sample would stand
    // out.
    std::vector<Float32> out(8, -1.0f);
    Float32* buffers[1] = { out.data() };
    bool silence = true;
    ASSERT_TRUE(wrapper.Supply(0, 1, 8, buffers, &silence));
    // The same address proves that the procedure wrote in place. With one channel, sample 7 then
    // holds 7 * 1 + 0 = 7.
    EXPECT_EQ(r.buffer, out.data());
    EXPECT_EQ(out[7], 7.0f);
    EXPECT_TRUE(silence); // left untouched
}

TEST(MixerAPIProceduresTests, InterleavedSupplierDeInterleavesEveryChannelCount)
{
    for (UInt32 channels : { 2u, 3u, 6u }) {
        Recorded r;
        QZInterleavedAudioSupplierUPPWrapper wrapper(&RecordingInterleaved, &r, channels);
        // The buffer is sized in samples, not frames: 2048 frames for each channel, so 4096, 6144
        // and 12288 for the three counts tried.
        EXPECT_EQ(wrapper.GetCapacity(), channels * 2048u);
        // 37 is not a multiple of 2, 3 or 4, so a copy loop working in blocks would have a
        // remainder to handle as well.
        const UInt32 frames = 37;
        std::vector<std::vector<Float32>> out(channels, std::vector<Float32>(frames, -1.0f));
        std::vector<Float32*> buffers;
        for (auto& b : out)
            buffers.push_back(b.data());
        bool silence = false;
        ASSERT_TRUE(wrapper.Supply(0, channels, frames, buffers.data(), &silence));
        // With 3 channels, frame 5 of channel 2 must hold 5 * 3 + 2 = 17. A swapped channel or a
        // wrong stride gives another number.
        for (UInt32 c = 0; c < channels; ++c)
            for (UInt32 i = 0; i < frames; ++i)
                ASSERT_EQ(out[c][i], Float32(i * channels + c)) << channels << " channels, " << c << ":" << i;
    }
}

// Growth must not carry old audio along: the first call fills the buffer exactly, the second needs
// twice the room, and the recorded view of the second call must be all zeros.
TEST(MixerAPIProceduresTests, InterleaveBufferGrowsZeroFilledBeforeTheProcedureRuns)
{
    Recorded r;
    QZInterleavedAudioSupplierUPPWrapper wrapper(&RecordingInterleaved, &r, 3);
    EXPECT_EQ(wrapper.GetCapacity(), 6144u);
    std::vector<std::vector<Float32>> out(3, std::vector<Float32>(4096));
    Float32* buffers[3] = { out[0].data(), out[1].data(), out[2].data() };
    bool silence = false;
    ASSERT_TRUE(wrapper.Supply(0, 3, 2048, buffers, &silence)); // dirties the old buffer
    ASSERT_TRUE(wrapper.Supply(0, 3, 4096, buffers, &silence));
    // 3 channels * 4096 frames = 12288 samples, double the 6144 the adapter started with.
    EXPECT_EQ(wrapper.GetCapacity(), 12288u);
    ASSERT_EQ(r.seenAtCall.size(), 12288u);
    for (Float32 v : r.seenAtCall)
        ASSERT_EQ(v, 0.0f);
    // The last sample of the last channel is 12287, which shows the de-interleaving ran over the
    // grown length. Float32 holds whole numbers of this size exactly.
    EXPECT_EQ(out[2][4095], Float32(4095 * 3 + 2));
}

TEST(MixerAPIProceduresTests, FailingInterleavedProcedureLeavesTheTrackBuffersUntouched)
{
    Recorded r;
    // On failure RecordingInterleaved writes nothing, so if the adapter de-interleaved anyway,
    // whatever its own buffer held would replace the 0.5 values checked below.
    r.result = -1;
    QZInterleavedAudioSupplierUPPWrapper wrapper(&RecordingInterleaved, &r, 2);
    std::vector<Float32> left(16, 0.5f), right(16, 0.5f);
    Float32* buffers[2] = { left.data(), right.data() };
    bool silence = false;
    EXPECT_FALSE(wrapper.Supply(0, 2, 16, buffers, &silence));
    EXPECT_EQ(left, std::vector<Float32>(16, 0.5f));
    EXPECT_EQ(right, std::vector<Float32>(16, 0.5f));
}

// ---- Mixers and tracks

OSStatus ConstantSupplier(void*, Float64, UInt32 channels, UInt32 frames, Float32** buffers, Boolean*)
{
    // Every sample is the same non-zero value, so the rendered output depends only on what the
    // mixer does to the track. The silence flag is left as it came.
    for (UInt32 c = 0; c < channels; ++c)
        for (UInt32 i = 0; i < frames; ++i)
            buffers[c][i] = 0.5f;
    return 0;
}

// Adds track creation through the C interface to a mixer whose cycles run only when a test calls
// Step, which makes the rendered positions predictable.
class MixerAPITests : public tracktest::SteppedMixer
{
protected:
    QZMixer* Mixer() { return mixer.get(); }
    // The mixer holds the track, so callers don't free it. Tracks start disabled by default and
    // render silence until enabled. A failed creation is reported by EXPECT, which doesn't stop
    // the test, and the returned pointer may then be null.
    QZTrack* NewTrack(UInt32 features, bool startdisabled = true)
    {
        QZTrack* track = nullptr;
        EXPECT_EQ(QZMixerCreateTrack(Mixer(), &ConstantSupplier, nullptr, 2, 48000.0, startdisabled, features,
                      nullptr, &track),
            0);
        return track;
    }
    // Runs exactly one cycle and returns its last sample, so a change that takes effect partway
    // through the cycle is already visible in the result.
    Float32 RenderOne()
    {
        std::vector<Float32> out(tracktest::kFrames);
        Step(out.data());
        return out.back();
    }
};

TEST_F(MixerAPITests, RequiredOutPointersGivenAsNullAreRefused)
{
    // Created with a full set of feature bits so that the getters in the table have something to
    // find, leaving the null pointer as the reason for refusal.
    QZTrack* track = NewTrack(0x3F);
    // Each call is wrapped with its name so that one loop can run them all and a failure says
    // which function gave the wrong status. The lambdas refer to the local track, so they must run
    // while it exists.
    const std::vector<std::pair<const char*, std::function<OSStatus()>>> calls = {
        { "QZMixerCreate", [] { return QZMixerCreate(0, nullptr); } },
        { "QZMixerCopyUserData", [&] { return QZMixerCopyUserData(Mixer(), nullptr); } },
        { "QZMixerCountTracks", [&] { return QZMixerCountTracks(Mixer(), nullptr); } },
        { "QZMixerGetIndexedTrack", [&] { return QZMixerGetIndexedTrack(Mixer(), 0, nullptr); } },
        { "QZMixerGetTrackOutputBus", [&] { return QZMixerGetTrackOutputBus(Mixer(), track, nullptr); } },
        { "QZMixerGetPlaybackSpeed", [&] { return QZMixerGetPlaybackSpeed(Mixer(), nullptr); } },
        { "QZMixerGetTransport", [&] { return QZMixerGetTransport(Mixer(), nullptr); } },
        { "QZMixerGetOutputUnit", [&] { return QZMixerGetOutputUnit(Mixer(), nullptr); } },
        { "QZMixerGetGraph", [&] { return QZMixerGetGraph(Mixer(), nullptr); } },
        { "QZMixerCreateOutputBus", [&] { return QZMixerCreateOutputBus(Mixer(), 0, 1, nullptr); } },
        { "QZMixerCountOutputBusses", [&] { return QZMixerCountOutputBusses(Mixer(), nullptr); } },
        { "QZMixerGetDownMix", [&] { return QZMixerGetDownMix(Mixer(), nullptr); } },
        { "QZTrackGetMute", [&] { return QZTrackGetMute(track, nullptr); } },
        { "QZTrackGetSolo", [&] { return QZTrackGetSolo(track, nullptr); } },
        { "QZTrackCopyUserData", [&] { return QZTrackCopyUserData(track, nullptr); } },
        { "QZTrackGetLevelModule", [&] { return QZTrackGetLevelModule(track, nullptr); } },
        { "QZTrackGetOutputModule", [&] { return QZTrackGetOutputModule(track, nullptr); } },
        { "QZTrackGetLevelParameter", [&] { return QZTrackGetLevelParameter(track, nullptr); } },
        { "QZTrackGetPostLevelInserts", [&] { return QZTrackGetPostLevelInserts(track, nullptr); } },
    };
    // Counted before and after the refused calls, then used as the base for the two creations at
    // the end, which must add exactly two.
    UInt32 tracksBefore = 0;
    ASSERT_EQ(QZMixerCountTracks(Mixer(), &tracksBefore), 0);
    for (const auto& [name, call] : calls)
        EXPECT_EQ(call(), -50) << name;
    UInt32 tracksAfter = 0;
    ASSERT_EQ(QZMixerCountTracks(Mixer(), &tracksAfter), 0);
    EXPECT_EQ(tracksAfter, tracksBefore);

    // A track's out-pointer is optional: the mixer holds the track.
    EXPECT_EQ(QZMixerCreateTrack(Mixer(), &ConstantSupplier, nullptr, 2, 48000, 1, 0, nullptr, nullptr), 0);
    // A null procedure is accepted at creation too; the track is made and counted like the other
    // one.
    EXPECT_EQ(QZMixerCreateInterleavedTrack(Mixer(), nullptr, nullptr, 2, 48000, 1, 0, nullptr, nullptr), 0);
    ASSERT_EQ(QZMixerCountTracks(Mixer(), &tracksAfter), 0);
    EXPECT_EQ(tracksAfter, tracksBefore + 2);
}

TEST_F(MixerAPITests, NewMixerReportsItsDefaultsAndRefusesBadFeatures)
{
    QZMixer* made = nullptr;
    ASSERT_EQ(QZMixerCreate(0, &made), 0);
    UInt32 channels = 0;
    Float64 rate = 0;
    Float32 speed = 0;
    EXPECT_EQ(QZMixerGetMixFormat(made, &channels, &rate), 0);
    // Both outputs are optional here, in contrast to the single-output getters, which refuse null.
    EXPECT_EQ(QZMixerGetMixFormat(made, nullptr, nullptr), 0);
    EXPECT_EQ(QZMixerGetPlaybackSpeed(made, &speed), 0);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(rate, 44100.0);
    EXPECT_EQ(speed, 1.0f);
    // Starts at a value that differs from the expected 0, so the check fails if the getter returns
    // success without writing.
    UInt32 downmix = 99;
    EXPECT_EQ(QZMixerGetDownMix(made, &downmix), 0);
    EXPECT_EQ(downmix, 0u);
    EXPECT_EQ(QZMixerSetSampleRateConverterQuality(made, 3), -50);
    EXPECT_EQ(QZMixerSetSampleRateConverterQuality(made, 2), 0);
    QZParameter* param = nullptr;
    // This mixer was made with no feature bits, so it has no second level parameter to give.
    EXPECT_EQ(QZMixerGetOverallLevelSecondParameter(made, &param), -50);
    EXPECT_EQ(QZMixerDestroy(made), 0);
    EXPECT_EQ(QZMixerDestroy(nullptr), 0);

    for (UInt32 features : { 0x10u, 0x200u }) {
        // A made-up address used purely as a marker and never dereferenced. It must still be there
        // afterwards, because a refused creation doesn't write to its out-pointer.
        auto* untouched = reinterpret_cast<QZMixer*>(0x1234);
        QZMixer* out = untouched;
        EXPECT_EQ(QZMixerCreate(features, &out), -50) << features;
        EXPECT_EQ(out, untouched) << features;
    }
    ASSERT_EQ(QZMixerCreate(0x2, &made), 0);
    EXPECT_EQ(QZMixerGetOverallLevelSecondParameter(made, &param), -50); // needs the level bit too
    EXPECT_EQ(QZMixerDestroy(made), 0);
}

TEST_F(MixerAPITests, TrackLookupsAndRemovalsReportWhatTheyFind)
{
    QZTrack* track = NewTrack(0);
    QZTrack* found = nullptr;
    EXPECT_EQ(QZMixerGetIndexedTrack(Mixer(), 0, &found), 0);
    EXPECT_EQ(found, track);
    // The mixer has one track, so index 1 equals the count and is already out of range.
    EXPECT_EQ(QZMixerGetIndexedTrack(Mixer(), 1, &found), -50);
    // The marker shows that this getter clears its out-pointer even when it returns an error,
    // unlike QZMixerCreate, which leaves it alone.
    QZOutputBus* bus = reinterpret_cast<QZOutputBus*>(0x1);
    EXPECT_EQ(QZMixerGetTrackOutputBus(Mixer(), track, &bus), -50); // main list
    EXPECT_EQ(bus, nullptr);
    QZModule* module = reinterpret_cast<QZModule*>(0x1);
    EXPECT_EQ(QZTrackGetOutputModule(track, &module), -50); // made without a post-level chain
    EXPECT_EQ(module, nullptr);
    QZParameter* param = nullptr;
    EXPECT_EQ(QZTrackGetLevelParameter(track, &param), -50);
    EXPECT_EQ(QZMixerDestroyTrack(Mixer(), track), 0);
    // The mixer no longer holds the track, so a second removal reports -1, the not-found status,
    // and not the -50 given for bad arguments.
    EXPECT_EQ(QZMixerDestroyTrack(Mixer(), track), -1);

    QZTrack* full = NewTrack(0x3F);
    EXPECT_EQ(QZTrackGetOutputModule(full, &module), 0);
    EXPECT_NE(module, nullptr);
}

TEST_F(MixerAPITests, EnableAndDisableRefuseBadFadesAndLeaveTheTrackAsItWas)
{
    QZTrack* track = NewTrack(0);
    mixer->Start();
    // The supplier delivers 0.5, so zero here comes from the track being disabled and gives the
    // refused calls a state to preserve.
    EXPECT_EQ(RenderOne(), 0.0f);
    struct Refused {
        const char* name;
        std::function<OSStatus()> call;
    };
    // The WithCurve functions refuse kQZFadeNone whatever the length, while the plain form refuses
    // a real fade of length 0.
    const Refused refused[] = {
        { "linear, length 0", [&] { return QZTrackEnable(track, 0.0, kQZFadeLinear, 0); } },
        { "curve none", [&] { return QZTrackEnableWithCurve(track, 0.0, 50, kQZFadeNone); } },
        { "curve none, length 0", [&] { return QZTrackDisableWithCurve(track, 0.0, 0, kQZFadeNone); } },
    };
    for (const Refused& r : refused)
        EXPECT_EQ(r.call(), -50) << r.name;
    EXPECT_EQ(RenderOne(), 0.0f); // still disabled

    // In the plain form kQZFadeNone means an immediate switch, so length 0 is valid here although
    // the curve form rejects the same pair.
    EXPECT_EQ(QZTrackEnable(track, 0.0, kQZFadeNone, 0), 0);
    EXPECT_GT(RenderOne(), 0.0f);
}

TEST_F(MixerAPITests, DisableWithFadeEndsAtTheDisableTime)
{
    QZTrack* track = NewTrack(0, false);
    mixer->Start();
    EXPECT_GT(RenderOne(), 0.0f);
    // One cycle has been rendered, so the next sample to come out is at time kFrames. The
    // collected output starts there, and index i stands for time now + i.
    const Float64 now = tracktest::kFrames;
    const Float64 end = now + 1000.0;
    // The time given is where the fade ends, not where it begins: the 50 frames lie before it.
    ASSERT_EQ(QZTrackDisable(track, end, kQZFadeLinear, 50), 0);
    std::vector<Float32> out;
    for (int i = 0; i < 4; ++i) {
        std::vector<Float32> cycle(tracktest::kFrames);
        Step(cycle.data());
        out.insert(out.end(), cycle.begin(), cycle.end());
    }
    // As indexes into out these are 950 and 1000. Sample 949 must still be at full level, 975 lies
    // halfway down the fade, and 1001 must be silent. The four cycles have to reach past that last
    // index.
    const size_t fadeStart = size_t(end - 50 - now), disableAt = size_t(end - now);
    const Float32 full = out[0];
    EXPECT_GT(full, 0.0f);
    EXPECT_EQ(out[fadeStart - 1], full);
    EXPECT_LT(out[fadeStart + 25], full);
    EXPECT_GT(out[fadeStart + 25], 0.0f);
    EXPECT_EQ(out[disableAt + 1], 0.0f);
}

void CountCall(void* refcon)
{
    // The refcon is the int to count in, and its address doubles as the identity by which the
    // notifier is removed.
    ++*static_cast<int*>(refcon);
}
void RecordTime(void* refcon, Float64 time)
{
    // Appends to the test's vector, which therefore has to outlive any call made while the
    // observer is registered.
    static_cast<std::vector<Float64>*>(refcon)->push_back(time);
}

TEST_F(MixerAPITests, TransportFloorsTheStartAndTellsLocateObservers)
{
    QZTransport* transport = nullptr;
    ASSERT_EQ(QZMixerGetTransport(Mixer(), &transport), 0);
    std::vector<Float64> located;
    ASSERT_EQ(QZTransportAddLocateObserver(transport, &RecordTime, &located), 0);
    // The fraction is dropped before the value is stored and before observers are told, so both
    // the getter and the observer see 100.0.
    ASSERT_EQ(QZTransportSetStartTime(transport, 100.7), 0);
    Float64 start = 0;
    ASSERT_EQ(QZTransportGetStartTime(transport, &start), 0);
    EXPECT_EQ(start, 100.0);
    EXPECT_EQ(located, std::vector<Float64> { 100.0 });
    EXPECT_EQ(QZTransportRemoveLocateObserver(transport, &RecordTime, &located), 0);
    EXPECT_EQ(QZTransportRemoveLocateObserver(transport, &RecordTime, &located), -1);
    // The pair was never added as a render observer, so there is nothing to remove.
    EXPECT_EQ(QZTransportRemoveRenderObserver(transport, &RecordTime, &located), -1);
    EXPECT_EQ(QZTransportGetStartTime(transport, nullptr), -50);
    EXPECT_EQ(QZTransportIsPlaying(transport, nullptr), -50);
}

TEST_F(MixerAPITests, StopNotifiersAreRemovedOnePairAtATime)
{
    QZTransport* transport = nullptr;
    ASSERT_EQ(QZMixerGetTransport(Mixer(), &transport), 0);
    // The two counters serve only as distinct refcon addresses here; the test never starts or
    // stops the transport.
    int calls = 0, other = 0;
    EXPECT_EQ(QZTransportRemoveStopNotifier(transport, &CountCall, &calls), -1); // never added
    EXPECT_EQ(QZTransportAddStopNotifier(transport, nullptr, &calls), -50);
    EXPECT_EQ(QZTransportRemoveOverloadNotifier(transport, nullptr, &calls), -50);
    // Adding the same pair twice keeps two entries. Each successful removal below takes one of
    // them, so the third finds none and returns -1.
    ASSERT_EQ(QZTransportAddStopNotifier(transport, &CountCall, &calls), 0);
    ASSERT_EQ(QZTransportAddStopNotifier(transport, &CountCall, &calls), 0);
    EXPECT_EQ(QZTransportRemoveStopNotifier(transport, &CountCall, &other), -1); // refcon differs
    EXPECT_EQ(QZTransportRemoveStopNotifier(transport, &CountCall, &calls), 0);
    EXPECT_EQ(QZTransportRemoveStopNotifier(transport, &CountCall, &calls), 0);
    EXPECT_EQ(QZTransportRemoveStopNotifier(transport, &CountCall, &calls), -1);
}

TEST_F(MixerAPITests, TranslateTimeCoversPlayedCyclesOnlyUntilStop)
{
    NewTrack(0, false);
    QZTransport* transport = nullptr;
    ASSERT_EQ(QZMixerGetTransport(Mixer(), &transport), 0);
    ASSERT_EQ(QZTransportStart(transport), 0);
    Boolean playing = 0;
    EXPECT_EQ(QZTransportIsPlaying(transport, &playing), 0);
    EXPECT_TRUE(playing);
    for (int cycle = 0; cycle < 3; ++cycle)
        RenderOne();
    // This comes to 1,010,000,001, one past a round multiple of 10,000,000, so the lookup doesn't
    // depend on which cycle owns an exact boundary.
    const UInt64 hostTime = 1'000'000'000ULL + 10'000'000ULL + 1; // inside the second cycle
    Float64 first = -1, end = -1;
    ASSERT_EQ(QZTransportTranslateTime(transport, hostTime, &first, &end), 0);
    // The answer is the sample range of the whole cycle containing the host time, so its length is
    // one cycle.
    EXPECT_EQ(end - first, Float64(tracktest::kFrames));
    EXPECT_EQ(QZTransportTranslateTime(transport, hostTime, nullptr, nullptr), 0);
    ASSERT_EQ(QZTransportStop(transport), 0);
    // The same host time that was found a moment ago is now unknown: stopping discards the record
    // of played cycles.
    EXPECT_EQ(QZTransportTranslateTime(transport, hostTime, &first, &end), -1);
}

void RecordValue(void* refcon, Float32 value)
{
    static_cast<std::vector<Float32>*>(refcon)->push_back(value);
}

TEST_F(MixerAPITests, ParameterAnswersWithoutTheirOptionalPointersAndCountHolds)
{
    // Bit 0x4 is enough to give the track a level parameter; a track made with features 0 is
    // refused one.
    QZTrack* track = NewTrack(0x4);
    QZParameter* level = nullptr;
    ASSERT_EQ(QZTrackGetLevelParameter(track, &level), 0);
    EXPECT_EQ(QZParameterGetRangeInfo(level, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(QZParameterGetRangeInfoWithFlags(level, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // Seeded the wrong way round, so the comparison below holds only if the call wrote to them.
    Float32 minValue = 1, maxValue = 0;
    EXPECT_EQ(QZParameterGetRangeInfo(level, &minValue, &maxValue, nullptr, nullptr), 0);
    EXPECT_LT(minValue, maxValue);

    Boolean hasNames = 1;
    CFArrayRef names = reinterpret_cast<CFArrayRef>(0x1);
    EXPECT_EQ(QZParameterHasValueNames(level, &hasNames), 0);
    EXPECT_EQ(QZParameterCopyValueNames(level, &names), 0);
    EXPECT_FALSE(hasNames);
    EXPECT_EQ(names, nullptr);

    // Retains are counted, and a release without a matching retain is refused instead of taking
    // the count below zero.
    EXPECT_EQ(QZParameterRelease(level), -50); // never retained
    EXPECT_EQ(QZParameterRetain(level), 0);
    EXPECT_EQ(QZParameterRelease(level), 0);
    EXPECT_EQ(QZParameterRelease(level), -50);

    std::vector<Float32> heard;
    ASSERT_EQ(QZParameterSetCurrentValue(level, 0.25f), 0);
    ASSERT_EQ(QZParameterAddValueNotifier(level, &RecordValue, &heard), 0);
    ASSERT_EQ(QZParameterSetCurrentValue(level, 0.5f), 0);
    // Adding the notifier reports the current value at once, hence 0.25 first, then 0.5 from the
    // later change.
    EXPECT_EQ(heard, (std::vector<Float32> { 0.25f, 0.5f }));
    EXPECT_EQ(QZParameterRemoveValueNotifier(level, &RecordValue, &heard), 0);
    EXPECT_EQ(QZParameterRemoveValueNotifier(level, &RecordValue, &heard), -1);

    const std::vector<std::pair<const char*, std::function<OSStatus()>>> nullOuts = {
        { "CopyName", [&] { return QZParameterCopyName(level, nullptr); } },
        { "IsRealtime", [&] { return QZParameterIsRealtime(level, nullptr); } },
        { "HasValueNames", [&] { return QZParameterHasValueNames(level, nullptr); } },
        { "CopyValueNames", [&] { return QZParameterCopyValueNames(level, nullptr); } },
        { "GetCurrentValue", [&] { return QZParameterGetCurrentValue(level, nullptr); } },
        { "GetCurrentValueFromAudioUnit",
            [&] { return QZParameterGetCurrentValueFromAudioUnit(level, nullptr); } },
    };
    for (const auto& [name, call] : nullOuts)
        EXPECT_EQ(call(), -50) << name;
}

TEST_F(MixerAPITests, PostedValuesLandInTheirCycleUnlessTheParameterIsHeld)
{
    QZTrack* track = NewTrack(0x4, false);
    QZParameter* level = nullptr;
    ASSERT_EQ(QZTrackGetLevelParameter(track, &level), 0);
    QZTransport* transport = nullptr;
    ASSERT_EQ(QZMixerGetTransport(Mixer(), &transport), 0);
    std::vector<Float64> cycleStarts;
    ASSERT_EQ(QZTransportAddRenderObserver(transport, &RecordTime, &cycleStarts), 0);
    ASSERT_EQ(QZTransportStart(transport), 0);
    // The level of an untouched track, used as the reference for the comparisons below.
    const Float32 full = RenderOne();
    ASSERT_GT(full, 0.0f);
    ASSERT_FALSE(cycleStarts.empty());

    const Float64 next = cycleStarts.back(); // observers hear where the next cycle starts
    ASSERT_EQ(QZParameterPostValueAtTime(level, 0.0f, next + 99.9), 0);
    std::vector<Float32> out(tracktest::kFrames);
    Step(out.data());
    // The level unit glides across the slice the value lands in.
    EXPECT_LT(out.back(), full);
    // By the following cycle the glide is over and the posted 0 holds to the last sample.
    EXPECT_EQ(RenderOne(), 0.0f);

    // The level moves gradually after a change, so several cycles are run before the output is
    // compared for exact equality.
    const auto settled = [&] {
        Float32 last = 0;
        for (int cycle = 0; cycle < 8; ++cycle)
            last = RenderOne();
        return last;
    };
    ASSERT_EQ(QZParameterSetCurrentValue(level, 1.0f), 0);
    ASSERT_EQ(settled(), full);
    ASSERT_EQ(QZParameterRetain(level), 0);
    // Time 0.0 is already behind the transport, so an unheld parameter would take the value
    // without further waiting.
    ASSERT_EQ(QZParameterPostValueAtTime(level, 0.0f, 0.0), 0);
    EXPECT_EQ(settled(), full); // held: the posted value is ignored
    // Holding blocks posted values only; a value set directly still takes effect.
    ASSERT_EQ(QZParameterSetCurrentValue(level, 0.0f), 0);
    EXPECT_EQ(settled(), 0.0f);
    EXPECT_EQ(QZParameterRelease(level), 0);
}

void ThrowingNotifier(void* refcon, Float32)
{
    // Throws only when given a non-null refcon, so the same procedure can be registered harmlessly
    // first.
    if (refcon != nullptr)
        throw std::runtime_error("not a QZError");
}

TEST_F(MixerAPITests, AnExceptionOtherThanQZErrorEndsTheProcess)
{
    QZTrack* track = NewTrack(0);
    QZParameter* mute = nullptr;
    ASSERT_EQ(QZTrackGetMuteParameter(track, &mute), 0);
    // In this style GoogleTest starts the test program afresh for the death test, so the setup
    // above runs again in the child and the exception ends that process, not this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int armed = 0;
    // With a null refcon the notifier returns normally, which shows that adding and removing it
    // works and that the death below comes from the throw.
    ASSERT_EQ(QZParameterAddValueNotifier(mute, &ThrowingNotifier, nullptr), 0);
    ASSERT_EQ(QZParameterRemoveValueNotifier(mute, &ThrowingNotifier, nullptr), 0);
    // The empty pattern accepts any error output; only the death itself is checked.
    EXPECT_DEATH(
        {
            QZParameterAddValueNotifier(mute, &ThrowingNotifier, &armed); // called at once with the value
        },
        "");
}

TEST_F(MixerAPITests, ChainModulesStayTheClientsAndIndexesAreChecked)
{
    QZTrack* track = NewTrack(0x3F);
    QZModuleChain* chain = nullptr;
    ASSERT_EQ(QZTrackGetPreLevelInserts(track, &chain), 0);
    ComponentDescription description {};
    ASSERT_EQ(QZGetPrivateAudioUnitDescription('pass', &description), 0);
    QZModule* module = nullptr;
    EXPECT_EQ(QZModuleCreateFromAudioUnit(nullptr, &module), -50);
    EXPECT_EQ(QZModuleCreateFromAudioUnit(&description, nullptr), -50);
    ASSERT_EQ(QZModuleCreateFromAudioUnit(&description, &module), 0);

    // The chain is empty, so index 0 is the one valid place. Index 1 would leave a gap and is
    // refused.
    EXPECT_EQ(QZModuleChainAddModuleAtIndex(chain, module, 1), -50); // count + 1
    ASSERT_EQ(QZModuleChainAddModuleAtIndex(chain, module, 0), 0); // count: appends
    UInt32 count = 0;
    QZModule* found = nullptr;
    EXPECT_EQ(QZModuleChainCountModules(chain, &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(QZModuleChainGetIndexedModule(chain, 0, &found), 0);
    EXPECT_EQ(found, module);
    EXPECT_EQ(QZModuleChainGetIndexedModule(chain, 1, &found), -50);
    EXPECT_EQ(QZModuleChainModuleHasSlave(chain, module, nullptr), -50);
    Boolean hasSlave = 1;
    EXPECT_EQ(QZModuleChainModuleHasSlave(chain, module, &hasSlave), 0);
    EXPECT_FALSE(hasSlave);
    for (Boolean flag : { Boolean(1), Boolean(0) }) { // the flag is the stereo-effects preference
        EXPECT_EQ(QZModuleChainSetIsOnSurroundTrack(chain, flag), 0);
        // Read from the C++ object directly, which shows what the flag passed through the C
        // function really changes.
        EXPECT_EQ(chain->GetPreferStereoEffects(), flag != 0);
    }

    mixer->Start();
    // Renders once with the module in the chain, so the later removal happens on a chain that is
    // already running.
    RenderOne();
    ASSERT_EQ(QZModuleChainRemoveModule(chain, module), 0);
    EXPECT_EQ(QZModuleChainRemoveModule(chain, module), -1);
    RenderOne(); // the chain renders without it while the client still holds it
    UInt32 features = 0;
    EXPECT_EQ(QZModuleGetFeatures(module, &features), 0);
    // An ASSERT, because the status expected from the channel query below depends on this bit
    // being clear.
    ASSERT_EQ(features & 0x4u, 0u); // the pass-through unit lists no channel configurations
    Boolean supported = 1;
    EXPECT_EQ(QZModuleSupportsChannels(module, 2, 2, &supported), -10879);
    EXPECT_TRUE(supported); // left as it was
    // Removal from the chain didn't destroy the module, so the client still has to do it, and does
    // so after the last use.
    EXPECT_EQ(QZModuleDestroy(module), 0);
    EXPECT_EQ(QZModuleDestroy(nullptr), 0);
}

TEST_F(MixerAPITests, PeakMeteringAnswersForEveryChannelAsked)
{
    QZTrack* track = NewTrack(0x4, false);
    QZModule* level = nullptr;
    ASSERT_EQ(QZTrackGetLevelModule(track, &level), 0);
    EXPECT_EQ(QZModuleDisablePeakMetering(level), -50); // never enabled
    ASSERT_EQ(QZModuleEnablePeakMetering(level), 0);
    mixer->Start();
    RenderOne();
    Float32 peak = -1;
    // Channel 300 is far beyond the track's two, yet the call succeeds and writes 0. The -1 seed
    // shows that the value was written.
    EXPECT_EQ(QZModuleGetChannelPeakValue(level, 300, &peak), 0);
    EXPECT_EQ(peak, 0.0f);
    EXPECT_EQ(QZModuleGetChannelPeakValue(level, 0, &peak), 0);
    // Channel 0 carries the supplier's constant 0.5, so the peak is exactly that.
    EXPECT_EQ(peak, 0.5f);
    EXPECT_EQ(QZModuleGetChannelPeakValue(level, 0, nullptr), -50);
    UInt32 channels = 1;
    Float32 peaks[1] = { -1 };
    EXPECT_EQ(QZModuleGetPeakValues(level, nullptr, peaks), -50);
    EXPECT_EQ(QZModuleGetPeakValues(level, &channels, nullptr), -50);
    EXPECT_EQ(QZModuleDisablePeakMetering(level), 0);
}

} // namespace

// A playback engine's stop resets the mixer while the device cycles; under ThreadSanitizer a reset
// that does not hold the graph edit lock shows as a race with the cycle.
TEST_F(MixerAPITests, ResetWhileTheDeviceCyclesLeavesTheMixerRendering)
{
    NewTrack(0, false);
    mixer->Start();
    // Atomic because this thread sets it while the other one polls it.
    std::atomic<bool> stop { false };
    std::thread resetter([&] {
        while (!stop)
            EXPECT_EQ(QZMixerReset(Mixer()), 0);
    });
    std::vector<Float32> out(tracktest::kFrames);
    // The cycles run on this thread while the other keeps resetting, so the two overlap many
    // times. Nothing here may return early: destroying a thread that has not been joined would end
    // the process.
    for (int i = 0; i < 200; ++i)
        Step(out.data());
    // Must precede the join, or the resetter would loop for ever. After the join no reset can
    // interfere with the final render.
    stop = true;
    resetter.join();
    EXPECT_GT(RenderOne(), 0.0f);
}
