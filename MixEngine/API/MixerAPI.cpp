/*
 * Exposes the mixing engine's C++ objects as plain C functions that return an OSStatus. The usual
 * call runs its body inside a guard, checks the out-pointers, calls the object's method, and
 * returns a QZError thrown on the way as its status. The functions that read a format or a
 * parameter range, build a stream description or pass a property to an audio unit return directly,
 * without a guard. Supplier callbacks written in C reach a track through two adapter classes,
 * which turn the engine's Supply call into a call of the client's function. Handles are the
 * objects' own pointers, so callers must pass live ones.
 */
#include "MixerAPI.h"

#include "AUSurroundPanner.h"
#include "CInterfaceGuards.h"
#include "InProcessRegistration.h"
#include "QZError.h"
#include "QZFade.h"
#include "QZMixer.h"
#include "QZModule.h"
#include "QZModuleChain.h"
#include "QZParameter.h"
#include "QZSupplierUPPWrappers.h"
#include "QZTrack.h"
#include "QZTrackList.h"
#include "QZTransport.h"
#include "VectorKernels.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace
{

constexpr OSStatus kFormatNotSupported = -10868; // kAudioUnitErr_FormatNotSupported

// Every function but the direct ones runs its body in one of these.
using qzapi::Guarded;
using qzapi::GuardedCreation;

// A removal or lookup that finds nothing.
void RequireFound(bool found, const char* expression, UInt32 line)
{
    // Must be called inside a guard body, since the throw is what turns into the status -1. The
    // caller passes its own __LINE__, because one written here would name this helper instead of
    // the call that failed.
    if (!found)
        throw QZError(-1, expression, __FILE__, line);
}

} // namespace

// Makes the New, Dispose and Invoke functions of one callback type. The callback value is the
// plain function pointer: New returns its argument and Dispose has nothing to free. Params must
// end with a parameter named upp, because the Invoke body calls that name, and Args lists the
// others in the order the callback expects.
#define QZ_DEFINE_UPP(Type, Result, Params, Args)                                                            \
    extern "C" Type New##Type(Type proc)                                                                     \
    {                                                                                                        \
        return proc;                                                                                         \
    }                                                                                                        \
    extern "C" void Dispose##Type(Type) { }                                                                  \
    extern "C" Result Invoke##Type Params                                                                    \
    {                                                                                                        \
        return upp Args;                                                                                     \
    }

QZ_DEFINE_UPP(QZAudioSupplierUPP, OSStatus,
    (void* refcon, Float64 startframe, UInt32 channels, UInt32 frames, Float32** buffers, Boolean* issilence,
        QZAudioSupplierUPP upp),
    (refcon, startframe, channels, frames, buffers, issilence))
QZ_DEFINE_UPP(QZInterleavedAudioSupplierUPP, OSStatus,
    (void* refcon, Float64 startframe, UInt32 channels, UInt32 frames, Float32* buffer,
        QZInterleavedAudioSupplierUPP upp),
    (refcon, startframe, channels, frames, buffer))
QZ_DEFINE_UPP(QZParameterCustomRampUPP, Float32,
    (void* refcon, Float64 sampletime, QZParameterCustomRampUPP upp), (refcon, sampletime))
QZ_DEFINE_UPP(
    QZValueNotifierUPP, void, (void* refcon, Float32 value, QZValueNotifierUPP upp), (refcon, value))
QZ_DEFINE_UPP(
    QZLocateObserverUPP, void, (void* refcon, Float64 time, QZLocateObserverUPP upp), (refcon, time))
QZ_DEFINE_UPP(QZMixerCallbackUPP, void,
    (void* refcon, Float64 scheduledtime, Float64 calltime, Float64 cyclestart, Float64 cycleend,
        QZMixerCallbackUPP upp),
    (refcon, scheduledtime, calltime, cyclestart, cycleend))
QZ_DEFINE_UPP(QZTransportStopNotifierUPP, void, (void* refcon, QZTransportStopNotifierUPP upp), (refcon))
QZ_DEFINE_UPP(
    QZTransportOverloadNotifierUPP, void, (void* refcon, QZTransportOverloadNotifierUPP upp), (refcon))
QZ_DEFINE_UPP(QZModuleCallbackUPP, OSStatus,
    (void* refcon, Float64 sampletime, UInt32 buffercount, UInt32 frames, Float32** buffers,
        Boolean outputissilence, QZModuleCallbackUPP upp),
    (refcon, sampletime, buffercount, frames, buffers, outputissilence))

bool QZAudioSupplierUPPWrapper::Supply(
    Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence)
{
    // The C callback takes a Boolean and the engine a bool, so the flag goes through a local. It
    // starts with the caller's value, so a supplier that never writes it leaves the engine's flag
    // as it was.
    Boolean silence = *isSilence ? 1 : 0;
    const OSStatus status
        = InvokeQZAudioSupplierUPP(mRefcon, startFrame, channels, frames, buffers, &silence, mProc);
    *isSilence = silence != 0;
    return status == 0;
}

// Capacity is counted in samples, not frames: 2 channels give 4096 samples, room for 2048 frames,
// and 6 channels give 12288.
QZInterleavedAudioSupplierUPPWrapper::QZInterleavedAudioSupplierUPPWrapper(
    QZInterleavedAudioSupplierUPP proc, void* refcon, UInt32 channels)
    : mProc(proc)
    , mRefcon(refcon)
    , mCapacity(channels * 2048u)
    , mChannels(channels)
{
    // Mono needs no scratch buffer, because Supply lets the callback write straight into the
    // caller's channel. With 0 channels the capacity is 0 and calloc may return null, which is not
    // taken as an allocation failure.
    if (channels != 1) {
        mBuffer = static_cast<Float32*>(std::calloc(mCapacity, sizeof(Float32)));
        if (mBuffer == nullptr && mCapacity != 0)
            throw std::bad_alloc();
    }
}

QZInterleavedAudioSupplierUPPWrapper::~QZInterleavedAudioSupplierUPPWrapper()
{
    std::free(mBuffer);
}

void QZInterleavedAudioSupplierUPPWrapper::Reserve(UInt32 channels, UInt32 frames)
{
    // The product is formed in 64 bits so that large channel and frame counts cannot wrap to a
    // small number and pass the capacity test. An adapter made for 2 channels holds 4096 samples;
    // 4096 frames need 8192 and make it grow.
    const UInt64 wanted = UInt64(channels) * frames;
    if (channels == 1 || wanted <= mCapacity)
        return;
    // The track reserves its largest slice when the adapter is installed, so a render never gets
    // here; a request larger than any announced one still gets a buffer rather than an overrun.
    auto* grown = static_cast<Float32*>(std::calloc(size_t(wanted), sizeof(Float32)));
    // On failure the old buffer and capacity still belong together, and Supply's own capacity test
    // then refuses the slice.
    if (grown == nullptr)
        return;
    // The old samples are not carried over, since Supply has the callback fill the buffer anew
    // each time.
    std::free(mBuffer);
    mBuffer = grown;
    mCapacity = UInt32(wanted);
}

// Collects interleaved samples from the callback and spreads them over the engine's separate
// channel buffers. The callback has no silence argument, so the engine's flag stays as it was
// passed in.
bool QZInterleavedAudioSupplierUPPWrapper::Supply(
    Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* /*isSilence*/)
{
    // With one channel the interleaved and the separate layouts are the same, so no copy is
    // needed.
    if (channels == 1)
        return InvokeQZInterleavedAudioSupplierUPP(mRefcon, startFrame, 1, frames, buffers[0], mProc) == 0;

    Reserve(channels, frames);
    if (UInt64(channels) * frames > mCapacity)
        return false; // the buffer could not grow: the slice goes unsupplied
    if (InvokeQZInterleavedAudioSupplierUPP(mRefcon, startFrame, channels, frames, mBuffer, mProc) != 0)
        return false;
    if (channels == 2) {
        VectorDeInterleave2(mBuffer, buffers[0], buffers[1], frames);
        return true;
    }
    // Sample i of channel c sits at i * channels + c: with 6 channels, frame 2 of channel 1 is
    // read from index 13.
    for (UInt32 c = 0; c < channels; ++c)
        for (UInt32 i = 0; i < frames; ++i)
            buffers[c][i] = mBuffer[size_t(i) * channels + c];
    return true;
}

extern "C" OSStatus QZStreamFormatBuildDescription(UInt32 channels, Float64 samplerate, UInt32 sampletype,
    Boolean bigendian, Boolean interleaved, UInt16 bitspersample, AudioStreamBasicDescription* format)
{
    if (format == nullptr)
        return paramErr;
    // The sample size must be a whole number of bytes, as it is divided by 8 below: 24 bits pass
    // and give 3 bytes, 20 bits are refused.
    if (bitspersample % 8 != 0)
        return kFormatNotSupported;
    if (sampletype == kQZSamplesAreFloat && bitspersample % 32 != 0)
        return kFormatNotSupported;

    const UInt32 bytesPerSample = bitspersample / 8u;
    AudioFormatFlags flags = kAudioFormatFlagIsPacked;
    if (!interleaved)
        flags |= kAudioFormatFlagIsNonInterleaved;
    // A sample type that is neither of the two sets no flag, which Core Audio reads as unsigned
    // integer samples.
    if (sampletype == kQZSamplesAreFloat)
        flags |= kAudioFormatFlagIsFloat;
    else if (sampletype == kQZSamplesAreSignedInteger)
        flags |= kAudioFormatFlagIsSignedInteger;
    if (bigendian)
        flags |= kAudioFormatFlagIsBigEndian;

    format->mSampleRate = samplerate;
    format->mFormatID = kAudioFormatLinearPCM;
    format->mFormatFlags = flags;
    // When channels are not interleaved each buffer carries one channel, and Core Audio counts the
    // bytes of one buffer only. 16-bit stereo is 4 bytes a frame interleaved and 2 otherwise,
    // while mChannelsPerFrame is 2 in both cases.
    format->mBytesPerFrame = interleaved ? bytesPerSample * channels : bytesPerSample;
    format->mBytesPerPacket = format->mBytesPerFrame;
    format->mFramesPerPacket = 1;
    format->mChannelsPerFrame = channels;
    format->mBitsPerChannel = bitspersample;
    format->mReserved = 0;
    return 0;
}

extern "C" OSStatus QZGetPrivateAudioUnitDescription(OSType subtype, ComponentDescription* description)
{
    // The first call registers the private units.
    return GuardedCreation([&] {
        // Checked before the assignment, so a null description fails the call without looking up
        // the manufacturer. The last two zeros are the flags and the flags mask.
        QZ_REQUIRE(description != NULL);
        *description = { kInProcessAudioUnitType, subtype, FindInProcessManufacturer(), 0, 0 };
    });
}

// ---- Mixers

extern "C" OSStatus QZMixerCreate(UInt32 features, QZMixer** mixer)
{
    return GuardedCreation([&] {
        QZ_REQUIRE(mixer != NULL);
        // Held by the smart pointer until Initialize has succeeded: if that throws, the mixer is
        // destroyed and the caller's pointer stays as it was.
        auto made = std::make_unique<QZMixer>();
        made->Initialize(features);
        *mixer = made.release();
    });
}

extern "C" OSStatus QZMixerDestroy(QZMixer* mixer)
{
    return Guarded([&] { delete mixer; });
}

extern "C" OSStatus QZMixerCopyUserData(QZMixer* mixer, CFTypeRef* data)
{
    return Guarded([&] {
        QZ_REQUIRE(data != NULL);
        *data = mixer->CopyUserData();
    });
}

extern "C" OSStatus QZMixerSetUserData(QZMixer* mixer, CFTypeRef data)
{
    return Guarded([&] { mixer->SetUserData(data); });
}

extern "C" OSStatus QZMixerReset(QZMixer* mixer)
{
    return Guarded([&] { mixer->Reset(); });
}

extern "C" OSStatus QZMixerDestroyTrack(QZMixer* mixer, QZTrack* track)
{
    return Guarded([&] {
        // The mixer's removal hands the track back to the pool.
        RequireFound(mixer->RemoveTrack(track), "mixer->RemoveTrack(track)", __LINE__);
    });
}

extern "C" OSStatus QZMixerCountTracks(QZMixer* mixer, UInt32* count)
{
    return Guarded([&] {
        QZ_REQUIRE(count != NULL);
        *count = mixer->CountTracks();
    });
}

extern "C" OSStatus QZMixerGetIndexedTrack(QZMixer* mixer, UInt32 index, QZTrack** track)
{
    return Guarded([&] {
        QZ_REQUIRE(track != NULL);
        *track = mixer->GetIndexedTrack(index);
    });
}

extern "C" OSStatus QZMixerRouteTrack(QZMixer* mixer, QZTrack* track, QZOutputBus* bus)
{
    return Guarded([&] { mixer->RouteTrack(track, bus); });
}

extern "C" OSStatus QZMixerGetTrackOutputBus(QZMixer* mixer, QZTrack* track, QZOutputBus** bus)
{
    return Guarded([&] {
        QZ_REQUIRE(bus != NULL);
        *bus = mixer->GetTrackOutputBus(track);
        // Tested after the call, so a track without a bus is an error and not a success with null.
        // By then *bus has already been set to null.
        QZ_REQUIRE(*bus != NULL);
    });
}

extern "C" OSStatus QZMixerGetMixFormat(QZMixer* mixer, UInt32* channels, Float64* samplerate)
{
    // Both out-pointers are optional, and passing neither is still a success. There is no guard,
    // and the status is 0 on every path.
    const AudioStreamBasicDescription& format = mixer->GetMixFormat();
    if (channels != nullptr)
        *channels = format.mChannelsPerFrame;
    if (samplerate != nullptr)
        *samplerate = format.mSampleRate;
    return 0;
}

extern "C" OSStatus QZMixerSetMixFormat(QZMixer* mixer, UInt32 channels, Float64 samplerate)
{
    return Guarded([&] { mixer->SetMixFormat(channels, samplerate, false); });
}

extern "C" OSStatus QZMixerGetPlaybackSpeed(QZMixer* mixer, Float32* speedscale)
{
    return Guarded([&] {
        QZ_REQUIRE(speedscale != NULL);
        // A stored speed of 0 is reported as 1, so a caller never reads 0, while 0.5 comes back as
        // 0.5. QZMixerSetPlaybackSpeed does no such mapping and passes its value on as given.
        const Float32 stored = mixer->GetPlaybackSpeed();
        *speedscale = stored == 0.0f ? 1.0f : stored;
    });
}

extern "C" OSStatus QZMixerSetPlaybackSpeed(QZMixer* mixer, Float32 speedscale)
{
    return Guarded([&] { mixer->SetPlaybackSpeed(speedscale); });
}

extern "C" OSStatus QZMixerSetSampleRateConverterQuality(QZMixer* mixer, UInt32 quality)
{
    return Guarded([&] { mixer->SetRenderQuality(quality); });
}

extern "C" OSStatus QZMixerGetTransport(QZMixer* mixer, QZTransport** transport)
{
    return Guarded([&] {
        QZ_REQUIRE(transport != NULL);
        *transport = mixer->GetTransport();
    });
}

extern "C" OSStatus QZMixerGetOverallLevelModule(QZMixer* mixer, QZModule** module)
{
    return Guarded([&] {
        QZ_REQUIRE(module != NULL);
        *module = mixer->GetOverallLevelModule();
    });
}

extern "C" OSStatus QZMixerGetOverallBalanceModule(QZMixer* mixer, QZModule** module)
{
    return Guarded([&] {
        QZ_REQUIRE(module != NULL);
        *module = mixer->GetOverallBalanceModule();
    });
}

extern "C" OSStatus QZMixerGetOverallLevelParameter(QZMixer* mixer, QZParameter** param)
{
    return Guarded([&] {
        QZ_REQUIRE(param != NULL);
        *param = mixer->GetOverallLevelParameter();
    });
}

extern "C" OSStatus QZMixerGetOverallLevelSecondParameter(QZMixer* mixer, QZParameter** param)
{
    // What is handed out as the second level parameter is the mixer's mute parameter.
    return Guarded([&] {
        QZ_REQUIRE(param != NULL);
        *param = mixer->GetOverallMuteParameter();
    });
}

extern "C" OSStatus QZMixerGetPreLevelInserts(QZMixer* mixer, QZModuleChain** inserts)
{
    return Guarded([&] {
        QZ_REQUIRE(inserts != NULL);
        *inserts = mixer->GetPreLevelInserts();
    });
}

extern "C" OSStatus QZMixerGetPostLevelInserts(QZMixer* mixer, QZModuleChain** inserts)
{
    return Guarded([&] {
        QZ_REQUIRE(inserts != NULL);
        *inserts = mixer->GetPostLevelInserts();
    });
}

extern "C" OSStatus QZMixerSetOutputDevice(
    QZMixer* mixer, OSType devicesubtype, OSType devicemanufacturer, AudioDeviceID deviceid)
{
    return Guarded([&] { mixer->SetOutputDevice(devicesubtype, devicemanufacturer, deviceid); });
}

extern "C" OSStatus QZMixerGetOutputDevice(
    QZMixer* mixer, OSType* devicesubtype, OSType* devicemanufacturer, AudioDeviceID* deviceid)
{
    return Guarded([&] { mixer->GetOutputDevice(devicesubtype, devicemanufacturer, deviceid); });
}

extern "C" OSStatus QZMixerGetOutputUnit(QZMixer* mixer, AudioUnit* unit)
{
    return Guarded([&] {
        QZ_REQUIRE(unit != NULL);
        mixer->GetOutputUnit(unit);
    });
}

extern "C" OSStatus QZMixerScheduleCallback(
    QZMixer* mixer, QZMixerCallbackUPP proc, void* refcon, Float64 time, Boolean beforerender)
{
    return Guarded([&] {
        // The time is rounded down to a whole sample, 480.9 to 480, as the times of parameter
        // events are further down. Comparing beforerender with 0 accepts any nonzero Boolean as
        // true.
        mixer->GetCallbackQueue().PostCallback(proc, refcon, std::floor(time), beforerender != 0, true);
    });
}

extern "C" OSStatus QZMixerGetLatencyAndTail(QZMixer* mixer, Float64* totallatency, Float64* totaltail)
{
    return Guarded([&] {
        QZ_REQUIRE((totallatency != NULL) || (totaltail != NULL));
        if (totallatency != nullptr)
            *totallatency = mixer->GetLatency();
        if (totaltail != nullptr)
            *totaltail = mixer->GetTailTime();
    });
}

extern "C" OSStatus QZMixerGetGraph(QZMixer* mixer, AUGraph* graph)
{
    return Guarded([&] {
        QZ_REQUIRE(graph != NULL);
        *graph = mixer->GetGraph();
    });
}

extern "C" OSStatus QZMixerCreateOutputBus(
    QZMixer* mixer, UInt32 startchannel, UInt32 numchannels, QZOutputBus** bus)
{
    return Guarded([&] {
        QZ_REQUIRE(bus != NULL);
        *bus = mixer->CreateOutputBus(startchannel, numchannels);
    });
}

extern "C" OSStatus QZMixerDestroyOutputBus(QZMixer* mixer, QZOutputBus* bus)
{
    return Guarded([&] { mixer->DestroyOutputBus(bus); });
}

extern "C" OSStatus QZMixerCountOutputBusses(QZMixer* mixer, UInt32* count)
{
    return Guarded([&] {
        QZ_REQUIRE(count != NULL);
        *count = mixer->CountOutputBusses();
    });
}

extern "C" OSStatus QZMixerGetIndexedOutputBus(QZMixer* mixer, UInt32 index, QZOutputBus** bus)
{
    return Guarded([&] {
        QZ_REQUIRE(bus != NULL);
        *bus = mixer->GetIndexedOutputBus(index);
    });
}

extern "C" OSStatus QZMixerGetOutputBusInfo(
    QZMixer* /*mixer*/, QZOutputBus* bus, UInt32* startchannelp, UInt32* numchannelsp)
{
    return Guarded([&] {
        // The answer comes from the bus alone; the mixer argument plays no part. As with latency
        // and tail, one out-pointer may be null but not both.
        QZ_REQUIRE((startchannelp != NULL) || (numchannelsp != NULL));
        if (startchannelp != nullptr)
            *startchannelp = bus->GetStartChannel();
        if (numchannelsp != nullptr)
            *numchannelsp = bus->GetChannelCount();
    });
}

extern "C" OSStatus QZMixerSetDownMix(QZMixer* mixer, UInt32 channels, const Float32* mixmap)
{
    return Guarded([&] { mixer->SetDownMix(channels, mixmap); });
}

extern "C" OSStatus QZMixerGetDownMix(QZMixer* mixer, UInt32* channels)
{
    return Guarded([&] {
        // Without a down mixer the count is reported as 0, so a caller can tell that no down mix
        // is set without a separate query.
        QZ_REQUIRE(channels != NULL);
        *channels = mixer->GetDownMixer() == nullptr ? 0 : mixer->GetDownMixChannels();
    });
}

// ---- Tracks

namespace
{

// Shared by both track creation calls, which differ only in the supplier they build. That comes in
// as a callable and not as a finished object, so the allocation happens inside the try block and a
// failure there also undoes the track.
template <class MakeSupplier>
void CreateTrackWith(QZMixer* mixer, UInt32 channels, Float64 samplerate, Boolean startdisabled,
    UInt32 features, QZOutputBus* bus, QZTrack** track, MakeSupplier&& makeSupplier)
{
    // The out-pointer is optional: the mixer holds the track either way.
    QZTrack* made = mixer->CreateTrack(features, bus);
    try {
        // Format, then input, then enabling: the enable call is made only once both are in place.
        // With startdisabled set it is left out, and the caller can enable the track later.
        made->SetInputFormat(channels, samplerate);
        made->SetInput(makeSupplier(), true);
        if (!startdisabled)
            made->SetEnabled(true);
    } catch (...) {
        // Takes the half-made track out again, which the mixer would otherwise keep. The bare
        // rethrow keeps the exception's type, which lets GuardedCreation tell a QZError from a
        // bad_alloc.
        mixer->RemoveTrack(made);
        throw;
    }
    if (track != nullptr)
        *track = made;
}

// Switches a track on or off at a time, with an optional fade. The curve comes before the length
// here, the reverse of FadeOnly; both are UInt32, so the compiler will not catch a swap.
void EnableOrDisable(QZTrack* track, bool enable, Float64 time, UInt32 curvetype, UInt32 fadelength)
{
    const Float64 start = std::floor(time);
    // A fade-in begins at the enable time, while a fade-out is placed to end at the disable time:
    // time 1000 and length 200 fade out from 800 and switch off at 1000. The subtraction is done
    // in Float64, so it cannot wrap like an unsigned one.
    if (curvetype != kQZFadeNone) {
        QZ_REQUIRE(fadelength != 0);
        if (enable)
            track->FadeIn(start, fadelength, curvetype);
        else
            track->FadeOut(std::floor(time - fadelength), fadelength, curvetype);
    }
    // A start of 0 means at once, and because of the rounding so does any time from 0 up to but
    // not including 1. Other times are handed to the track as timed changes.
    if (start == 0.0)
        track->SetEnabled(enable);
    else if (enable)
        track->EnableAtTime(start);
    else
        track->DisableAtTime(start);
}

// Asks just for the fade and makes no enable or disable call. Here time is the start of a fade-out
// as well: time 1000 with length 200 starts at 1000, where QZTrackDisable would start at 800.
void FadeOnly(QZTrack* track, bool fadeIn, Float64 time, UInt32 fadelength, UInt32 curvetype)
{
    QZ_REQUIRE(curvetype != kQZFadeNone);
    QZ_REQUIRE(fadelength != 0);
    if (fadeIn)
        track->FadeIn(std::floor(time), fadelength, curvetype);
    else
        track->FadeOut(std::floor(time), fadelength, curvetype);
}

} // namespace

extern "C" OSStatus QZMixerCreateTrack(QZMixer* mixer, QZAudioSupplierUPP supplier, void* refcon,
    UInt32 channels, Float64 samplerate, Boolean startdisabled, UInt32 features, QZOutputBus* bus,
    QZTrack** track)
{
    return GuardedCreation([&] {
        // The lambda is run by CreateTrackWith after the track exists and its format is set. If
        // allocating the adapter fails, the track is removed and the caller gets -108.
        CreateTrackWith(mixer, channels, samplerate, startdisabled, features, bus, track,
            [&] { return new QZAudioSupplierUPPWrapper(supplier, refcon); });
    });
}

extern "C" OSStatus QZMixerCreateInterleavedTrack(QZMixer* mixer, QZInterleavedAudioSupplierUPP supplier,
    void* refcon, UInt32 channels, Float64 samplerate, Boolean startdisabled, UInt32 features,
    QZOutputBus* bus, QZTrack** track)
{
    return GuardedCreation([&] {
        // The channel count goes to the adapter as well as to the track's format, so that the
        // scratch buffer is sized for that format from the start.
        CreateTrackWith(mixer, channels, samplerate, startdisabled, features, bus, track,
            [&] { return new QZInterleavedAudioSupplierUPPWrapper(supplier, refcon, channels); });
    });
}

extern "C" OSStatus QZTrackSetInputFormat(QZTrack* track, UInt32 channels, Float64 samplerate)
{
    return Guarded([&] { track->SetInputFormat(channels, samplerate); });
}

extern "C" OSStatus QZTrackSetInput(
    QZTrack* track, QZAudioSupplierUPP supplier, void* refcon, UInt32 channels, Float64 samplerate)
{
    return Guarded([&] {
        // The format is changed first, so if the track refuses it the call ends before the input
        // is replaced. This runs in Guarded, where an allocation failure ends the program instead
        // of becoming -108 as in the creation calls.
        track->SetInputFormat(channels, samplerate);
        track->SetInput(new QZAudioSupplierUPPWrapper(supplier, refcon), true);
    });
}

extern "C" OSStatus QZTrackSetInterleavedInput(
    QZTrack* track, QZInterleavedAudioSupplierUPP supplier, void* refcon, UInt32 channels, Float64 samplerate)
{
    return Guarded([&] {
        track->SetInputFormat(channels, samplerate);
        track->SetInput(new QZInterleavedAudioSupplierUPPWrapper(supplier, refcon, channels), true);
    });
}

extern "C" OSStatus QZTrackGetMute(QZTrack* track, Boolean* mute)
{
    return Guarded([&] {
        QZ_REQUIRE(mute != NULL);
        *mute = track->IsMuted();
    });
}

extern "C" OSStatus QZTrackSetMute(QZTrack* track, Boolean mute)
{
    // Goes through the same getter as QZTrackGetMuteParameter, with 1 for on and 0 for off; any
    // nonzero Boolean counts as on. Solo works the same way with its own parameter.
    return Guarded([&] { track->GetMuteParameter()->SetCurrentValue(mute ? 1.0f : 0.0f); });
}

extern "C" OSStatus QZTrackGetSolo(QZTrack* track, Boolean* solo)
{
    return Guarded([&] {
        QZ_REQUIRE(solo != NULL);
        *solo = track->IsSoloed();
    });
}

extern "C" OSStatus QZTrackSetSolo(QZTrack* track, Boolean solo)
{
    return Guarded([&] { track->GetSoloParameter()->SetCurrentValue(solo ? 1.0f : 0.0f); });
}

extern "C" OSStatus QZTrackGetMuteParameter(QZTrack* track, QZParameter** param)
{
    return Guarded([&] {
        QZ_REQUIRE(param != NULL);
        *param = track->GetMuteParameter();
    });
}

extern "C" OSStatus QZTrackGetSoloParameter(QZTrack* track, QZParameter** param)
{
    return Guarded([&] {
        QZ_REQUIRE(param != NULL);
        *param = track->GetSoloParameter();
    });
}

extern "C" OSStatus QZTrackCopyUserData(QZTrack* track, CFTypeRef* data)
{
    return Guarded([&] {
        QZ_REQUIRE(data != NULL);
        *data = track->CopyUserData();
    });
}

extern "C" OSStatus QZTrackSetUserData(QZTrack* track, CFTypeRef data)
{
    return Guarded([&] { track->SetUserData(data); });
}

extern "C" OSStatus QZTrackGetLevelModule(QZTrack* track, QZModule** module)
{
    return Guarded([&] {
        QZ_REQUIRE(module != NULL);
        *module = track->GetLevelModule();
    });
}

extern "C" OSStatus QZTrackGetPanModule(QZTrack* track, QZModule** module)
{
    return Guarded([&] {
        QZ_REQUIRE(module != NULL);
        *module = track->GetPanModule();
    });
}

extern "C" OSStatus QZTrackGetOutputModule(QZTrack* track, QZModule** module)
{
    return Guarded([&] {
        QZ_REQUIRE(module != NULL);
        *module = nullptr;
        QZModuleChain* inserts = track->GetPostLevelInserts();
        // The output module is the last one in the post-level chain. *module is nulled before this
        // test, so a track without that chain leaves the caller with null and not a stale pointer.
        QZ_REQUIRE(inserts != NULL);
        *module = inserts->GetTailModule();
    });
}

extern "C" OSStatus QZTrackGetLevelParameter(QZTrack* track, QZParameter** param)
{
    return Guarded([&] {
        QZ_REQUIRE(param != NULL);
        *param = track->GetLevelParameter();
    });
}

extern "C" OSStatus QZTrackGetPreLevelInserts(QZTrack* track, QZModuleChain** inserts)
{
    return Guarded([&] {
        QZ_REQUIRE(inserts != NULL);
        *inserts = track->GetPreLevelInserts();
    });
}

extern "C" OSStatus QZTrackGetPostLevelInserts(QZTrack* track, QZModuleChain** inserts)
{
    return Guarded([&] {
        QZ_REQUIRE(inserts != NULL);
        *inserts = track->GetPostLevelInserts();
    });
}

extern "C" OSStatus QZTrackGetLatencyAndTail(QZTrack* track, Float64* totallatency, Float64* totaltail)
{
    return Guarded([&] {
        QZ_REQUIRE((totallatency != NULL) || (totaltail != NULL));
        if (totallatency != nullptr)
            *totallatency = track->GetLatencyFrames();
        if (totaltail != nullptr)
            *totaltail = track->GetTailFrames();
    });
}

extern "C" OSStatus QZTrackEnable(QZTrack* track, Float64 time, UInt32 curvetype, UInt32 fadelength)
{
    return Guarded([&] { EnableOrDisable(track, true, time, curvetype, fadelength); });
}

extern "C" OSStatus QZTrackDisable(QZTrack* track, Float64 time, UInt32 curvetype, UInt32 fadelength)
{
    return Guarded([&] { EnableOrDisable(track, false, time, curvetype, fadelength); });
}

extern "C" OSStatus QZTrackEnableWithCurve(QZTrack* track, Float64 time, UInt32 fadelength, UInt32 curvetype)
{
    return Guarded([&] { FadeOnly(track, true, time, fadelength, curvetype); });
}

extern "C" OSStatus QZTrackDisableWithCurve(QZTrack* track, Float64 time, UInt32 fadelength, UInt32 curvetype)
{
    // Goes no further than the fade-out: the disabling calls that QZTrackDisable makes in
    // EnableOrDisable are not part of this path.
    return Guarded([&] { FadeOnly(track, false, time, fadelength, curvetype); });
}

// ---- Transport

extern "C" OSStatus QZTransportTranslateTime(
    QZTransport* transport, UInt64 hosttime, Float64* starttime, Float64* endtime)
{
    return Guarded([&] {
        // Locals take the result, so the caller's variables are untouched when the host time
        // cannot be translated and the status is -1.
        Float64 first = 0, last = 0;
        RequireFound(transport->TranslateTime(hosttime, first, last), "TranslateTime", __LINE__);
        // Either out-pointer may be null. If first is 512 and last is 1023, the caller gets 512
        // and 1024, and the difference is the 512 frames.
        if (starttime != nullptr)
            *starttime = first;
        if (endtime != nullptr)
            *endtime = last + 1.0; // start + frames: one past the last sample
    });
}

extern "C" OSStatus QZTransportSetStartTime(QZTransport* transport, Float64 frame)
{
    // The frame goes on without rounding, unlike the times of parameter events and mixer
    // callbacks, which are floored in this layer.
    return Guarded([&] { transport->SetStartTime(frame); });
}

extern "C" OSStatus QZTransportSetEndTime(QZTransport* transport, Float64 frame)
{
    return Guarded([&] { transport->SetEndTime(frame); });
}

extern "C" OSStatus QZTransportGetStartTime(QZTransport* transport, Float64* frame)
{
    return Guarded([&] {
        QZ_REQUIRE(frame != NULL);
        *frame = transport->GetStartTime();
    });
}

extern "C" OSStatus QZTransportStart(QZTransport* transport)
{
    return Guarded([&] { transport->Start(); });
}

extern "C" OSStatus QZTransportStop(QZTransport* transport)
{
    return Guarded([&] { transport->Stop(); });
}

extern "C" OSStatus QZTransportIsPlaying(QZTransport* transport, Boolean* playing)
{
    return Guarded([&] {
        QZ_REQUIRE(playing != NULL);
        *playing = transport->IsPlaying();
    });
}

extern "C" OSStatus QZTransportAddStopNotifier(
    QZTransport* transport, QZTransportStopNotifierUPP notifier, void* refcon)
{
    return Guarded([&] {
        QZ_REQUIRE(notifier != NULL);
        transport->AddStopNotifier(notifier, refcon);
    });
}

extern "C" OSStatus QZTransportRemoveStopNotifier(
    QZTransport* transport, QZTransportStopNotifierUPP notifier, void* refcon)
{
    return Guarded([&] {
        QZ_REQUIRE(notifier != NULL);
        // Both the callback and its refcon are passed for the match, so a caller has to keep the
        // pair it registered. Finding nothing is reported as -1.
        RequireFound(transport->RemoveStopNotifier(notifier, refcon), "RemoveStopNotifier", __LINE__);
    });
}

extern "C" OSStatus QZTransportAddOverloadNotifier(
    QZTransport* transport, QZTransportOverloadNotifierUPP notifier, void* refcon)
{
    return Guarded([&] {
        QZ_REQUIRE(notifier != NULL);
        transport->AddOverloadNotifier(notifier, refcon);
    });
}

extern "C" OSStatus QZTransportRemoveOverloadNotifier(
    QZTransport* transport, QZTransportOverloadNotifierUPP notifier, void* refcon)
{
    return Guarded([&] {
        QZ_REQUIRE(notifier != NULL);
        RequireFound(transport->RemoveOverloadNotifier(notifier, refcon), "RemoveOverloadNotifier", __LINE__);
    });
}

extern "C" OSStatus QZTransportAddLocateObserver(
    QZTransport* transport, QZLocateObserverUPP proc, void* refcon)
{
    return Guarded([&] { transport->AddLocateObserver(proc, refcon); });
}

extern "C" OSStatus QZTransportRemoveLocateObserver(
    QZTransport* transport, QZLocateObserverUPP proc, void* refcon)
{
    return Guarded([&] {
        RequireFound(transport->RemoveLocateObserver(proc, refcon), "RemoveLocateObserver", __LINE__);
    });
}

extern "C" OSStatus QZTransportAddRenderObserver(
    QZTransport* transport, QZLocateObserverUPP proc, void* refcon)
{
    // Render observers are the transport's time observers. They share the callback type of the
    // locate observers but are added and removed through separate calls, so the remove call has to
    // match the add.
    return Guarded([&] { transport->AddTimeObserver(proc, refcon); });
}

extern "C" OSStatus QZTransportRemoveRenderObserver(
    QZTransport* transport, QZLocateObserverUPP proc, void* refcon)
{
    return Guarded(
        [&] { RequireFound(transport->RemoveTimeObserver(proc, refcon), "RemoveTimeObserver", __LINE__); });
}

// ---- Parameters

extern "C" OSStatus QZParameterCopyName(QZParameter* param, CFStringRef* name)
{
    return Guarded([&] {
        QZ_REQUIRE(name != NULL);
        *name = param->CopyName();
    });
}

extern "C" OSStatus QZParameterGetRangeInfo(QZParameter* param, Float32* minvalue, Float32* maxvalue,
    Float32* defaultvalue, AudioUnitParameterUnit* unit)
{
    return QZParameterGetRangeInfoWithFlags(param, minvalue, maxvalue, defaultvalue, unit, nullptr);
}

extern "C" OSStatus QZParameterGetRangeInfoWithFlags(QZParameter* param, Float32* minvalue, Float32* maxvalue,
    Float32* defaultvalue, AudioUnitParameterUnit* unit, AudioUnitParameterOptions* flags)
{
    // Each out-pointer is optional and gets its field only when given, so a caller can ask for
    // just one. The status is 0 on every path.
    const AudioUnitParameterInfo& info = param->GetInfo();
    if (minvalue != nullptr)
        *minvalue = info.minValue;
    if (maxvalue != nullptr)
        *maxvalue = info.maxValue;
    if (defaultvalue != nullptr)
        *defaultvalue = info.defaultValue;
    if (unit != nullptr)
        *unit = info.unit;
    if (flags != nullptr)
        *flags = info.flags;
    return 0;
}

extern "C" OSStatus QZParameterIsRealtime(QZParameter* param, Boolean* isrealtime)
{
    return Guarded([&] {
        QZ_REQUIRE(isrealtime != NULL);
        *isrealtime = param->IsRealtime();
    });
}

extern "C" OSStatus QZParameterHasValueNames(QZParameter* param, Boolean* hasnames)
{
    return Guarded([&] {
        QZ_REQUIRE(hasnames != NULL);
        *hasnames = param->HasValueNames();
    });
}

extern "C" OSStatus QZParameterCopyValueNames(QZParameter* param, CFArrayRef* names)
{
    return Guarded([&] {
        QZ_REQUIRE(names != NULL);
        *names = param->CopyValueNames();
    });
}

extern "C" OSStatus QZParameterGetCurrentValue(QZParameter* param, Float32* value)
{
    return Guarded([&] {
        QZ_REQUIRE(value != NULL);
        *value = param->GetCurrentValue();
    });
}

extern "C" OSStatus QZParameterGetCurrentValueFromAudioUnit(QZParameter* param, Float32* value)
{
    return Guarded([&] {
        QZ_REQUIRE(value != NULL);
        // The refresh must come before the read, as the value returned is the parameter's current
        // one after it. QZParameterGetCurrentValue reads without this refresh.
        param->GetCurrentValueFromAudioUnit();
        *value = param->GetCurrentValue();
    });
}

extern "C" OSStatus QZParameterSetCurrentValue(QZParameter* param, Float32 value)
{
    return Guarded([&] { param->SetCurrentValue(value); });
}

extern "C" OSStatus QZParameterSyncWithAudioUnit(QZParameter* param)
{
    return Guarded([&] { param->SyncWithAudioUnit(); });
}

extern "C" OSStatus QZParameterRetain(QZParameter* param)
{
    return Guarded([&] { param->Retain(); });
}

extern "C" OSStatus QZParameterRelease(QZParameter* param)
{
    return Guarded([&] { param->Release(); });
}

extern "C" OSStatus QZParameterPostValueAtTime(QZParameter* param, Float32 value, Float64 time)
{
    // Event times are whole samples, rounded down: 1000.9 becomes 1000 and -0.5 becomes -1.
    return Guarded([&] { param->PostValueAtTime(value, std::floor(time)); });
}

extern "C" OSStatus QZParameterPostRamp(
    QZParameter* param, Float32 startvalue, Float64 starttime, Float32 endvalue, Float64 endtime)
{
    // Both ends are rounded down separately, so a ramp from 10.2 to 20.9 is posted as 10 to 20,
    // and one that starts and ends within the same sample gets equal times.
    return Guarded(
        [&] { param->PostRamp(startvalue, std::floor(starttime), endvalue, std::floor(endtime)); });
}

extern "C" OSStatus QZParameterPostCustomRamp(
    QZParameter* param, QZParameterCustomRampUPP proc, void* refcon, Float64 starttime, Float64 endtime)
{
    return Guarded(
        [&] { param->PostRampWithFunction(proc, refcon, std::floor(starttime), std::floor(endtime)); });
}

extern "C" OSStatus QZParameterFlushRamps(QZParameter* param, Float64 time)
{
    // Rounded the same way as the posted times, so a flush given the time of an earlier post names
    // the same sample.
    return Guarded([&] { param->FlushRamps(std::floor(time)); });
}

extern "C" OSStatus QZParameterAddValueNotifier(QZParameter* param, QZValueNotifierUPP proc, void* refcon)
{
    return Guarded([&] { param->AddValueNotifier(proc, refcon); });
}

extern "C" OSStatus QZParameterRemoveValueNotifier(QZParameter* param, QZValueNotifierUPP proc, void* refcon)
{
    return Guarded(
        [&] { RequireFound(param->RemoveValueNotifier(proc, refcon), "RemoveValueNotifier", __LINE__); });
}

// ---- Modules

extern "C" OSStatus QZModuleCreateFromAudioUnit(const ComponentDescription* description, QZModule** module)
{
    return GuardedCreation([&] {
        QZ_REQUIRE(description != NULL);
        QZ_REQUIRE(module != NULL);
        // As with the mixer, the module is owned here until SetDescription has succeeded, so a
        // description it rejects leaves no module behind and *module unchanged.
        auto made = std::make_unique<QZModule>();
        made->SetDescription(*description);
        *module = made.release();
    });
}

extern "C" OSStatus QZModuleDestroy(QZModule* module)
{
    return Guarded([&] { delete module; });
}

extern "C" OSStatus QZModuleCopyUserData(QZModule* module, CFTypeRef* data)
{
    return Guarded([&] {
        QZ_REQUIRE(data != NULL);
        *data = module->CopyUserData();
    });
}

extern "C" OSStatus QZModuleSetUserData(QZModule* module, CFTypeRef data)
{
    return Guarded([&] { module->SetUserData(data); });
}

extern "C" OSStatus QZModuleCopyName(QZModule* module, CFStringRef* name)
{
    return Guarded([&] {
        QZ_REQUIRE(name != NULL);
        *name = module->CopyComponentName();
    });
}

extern "C" OSStatus QZModuleGetComponentDescription(QZModule* module, CFStringRef* description)
{
    // The result is a text from CopyComponentInfo, not the ComponentDescription structure that
    // QZModuleCreateFromAudioUnit takes.
    return Guarded([&] {
        QZ_REQUIRE(description != NULL);
        *description = module->CopyComponentInfo();
    });
}

extern "C" OSStatus QZModuleGetAudioUnit(QZModule* module, AudioUnit* unit)
{
    return Guarded([&] {
        QZ_REQUIRE(unit != NULL);
        *unit = module->GetUnit();
    });
}

extern "C" OSStatus QZModuleGetFeatures(QZModule* module, UInt32* features)
{
    return Guarded([&] {
        QZ_REQUIRE(features != NULL);
        *features = module->GetCapabilities();
    });
}

extern "C" OSStatus QZModuleSupportsBypass(QZModule* module, Boolean* supported)
{
    return Guarded([&] {
        // Tests bit 0x2 of the mask that QZModuleGetFeatures returns whole, so 0x6 gives true and
        // 0x4 false. The comparison with 0 stores a plain 1 or 0, not the bit itself.
        QZ_REQUIRE(supported != NULL);
        *supported = (module->GetCapabilities() & 0x2u) != 0;
    });
}

extern "C" OSStatus QZModuleCountParameters(QZModule* module, UInt32* count)
{
    return Guarded([&] {
        QZ_REQUIRE(count != NULL);
        *count = module->CountParameters();
    });
}

extern "C" OSStatus QZModuleGetIndexedParameter(QZModule* module, UInt32 index, QZParameter** param)
{
    return Guarded([&] {
        QZ_REQUIRE(param != NULL);
        *param = module->GetIndexedParameter(index);
    });
}

extern "C" OSStatus QZModuleGetParameter(QZModule* module, AudioUnitParameterID paramid, AudioUnitScope scope,
    AudioUnitElement element, QZParameter** param)
{
    return Guarded([&] {
        QZ_REQUIRE(param != NULL);
        // A miss shows up as a QZError with paramErr. Only that status leads to reloading the list
        // and a second search; any other error goes straight to the guard. The second search is
        // outside the try block, so if it fails too, its error becomes the status and there is no
        // further retry.
        try {
            *param = module->FindParameter(paramid, scope, element);
        } catch (const QZError& error) {
            if (error.mStatus != paramErr)
                throw;
            // The unit may list more parameters than when the list was built.
            module->LoadParameters();
            *param = module->FindParameter(paramid, scope, element);
        }
    });
}

extern "C" OSStatus QZModuleSetBypass(QZModule* module, Boolean bypass)
{
    return Guarded([&] { module->SetBypass(bypass != 0); });
}

extern "C" OSStatus QZModuleEnableLevelMetering(QZModule* module)
{
    return Guarded([&] { module->EnableLevelMetering(); });
}

extern "C" OSStatus QZModuleDisableLevelMetering(QZModule* module)
{
    return Guarded([&] { module->DisableLevelMetering(); });
}

extern "C" OSStatus QZModuleGetLevels(
    QZModule* module, Float64 fromtime, Float64 totime, UInt32* channels, Float32* levels)
{
    return Guarded([&] {
        QZ_REQUIRE(levels != NULL);
        QZ_REQUIRE(channels != NULL);
        // channels is both input and output: its value goes in as the count, and it is overwritten
        // only after GetLevels has succeeded. On failure the caller still has the count it passed.
        UInt32 written = *channels;
        RequireFound(module->GetLevels(fromtime, totime, written, levels), "GetLevels", __LINE__);
        *channels = written;
    });
}

extern "C" OSStatus QZModuleEnablePeakMetering(QZModule* module)
{
    return Guarded([&] { module->EnablePeakMetering(); });
}

extern "C" OSStatus QZModuleDisablePeakMetering(QZModule* module)
{
    return Guarded([&] { module->DisablePeakMetering(); });
}

extern "C" OSStatus QZModuleGetPeakValues(QZModule* module, UInt32* channels, Float32* levels)
{
    return Guarded([&] {
        QZ_REQUIRE(levels != NULL);
        QZ_REQUIRE(channels != NULL);
        module->GetPeakValues(*channels, levels);
    });
}

extern "C" OSStatus QZModuleGetChannelPeakValue(QZModule* module, UInt32 channel, Float32* level)
{
    return Guarded([&] {
        QZ_REQUIRE(level != NULL);
        *level = module->GetChannelPeakValue(channel);
    });
}

extern "C" OSStatus QZModuleSupportsChannels(
    QZModule* module, UInt32 inchannels, UInt32 outchannels, Boolean* supported)
{
    return Guarded([&] {
        QZ_REQUIRE(supported != NULL);
        // A module without capability bit 0x4 is not asked at all: the call fails with -10879
        // instead of storing false.
        QZ_REQUIRE_STATUS((module->GetCapabilities() & 0x4u) != 0, -10879);
        *supported = module->SupportsChannelConfiguration(SInt16(inchannels), SInt16(outchannels));
    });
}

extern "C" OSStatus QZModuleAddCallback(QZModule* module, QZModuleCallbackUPP proc, void* refcon)
{
    return Guarded([&] { module->AddModuleCallback(proc, refcon); });
}

extern "C" OSStatus QZModuleRemoveCallback(QZModule* module, QZModuleCallbackUPP proc, void* refcon)
{
    return Guarded(
        [&] { RequireFound(module->RemoveModuleCallback(proc, refcon), "RemoveModuleCallback", __LINE__); });
}

extern "C" OSStatus QZModuleSetAudioUnitProperty(QZModule* module, AudioUnitPropertyID id,
    AudioUnitScope scope, AudioUnitElement element, const void* data, UInt32 size)
{
    // Passes the module's own status through without a guard, so the caller sees the code exactly
    // as SetAudioUnitProperty returned it.
    return module->SetAudioUnitProperty(id, scope, element, data, size);
}

extern "C" OSStatus QZModuleReset(QZModule* module, AudioUnitScope scope, AudioUnitElement element)
{
    return module->ResetScope(scope, element);
}

extern "C" OSStatus QZModuleGetAudioUnitPropertyInfo(QZModule* module, AudioUnitPropertyID id,
    AudioUnitScope scope, AudioUnitElement element, UInt32* size, Boolean* writable)
{
    return AudioUnitGetPropertyInfo(module->GetUnit(), id, scope, element, size, writable);
}

extern "C" OSStatus QZModuleGetAudioUnitProperty(QZModule* module, AudioUnitPropertyID id,
    AudioUnitScope scope, AudioUnitElement element, void* data, UInt32* size)
{
    // size works both ways, by the rules of AudioUnitGetProperty: on entry the room at data in
    // bytes, on return the bytes written. The caller must set it before each call.
    return AudioUnitGetProperty(module->GetUnit(), id, scope, element, data, size);
}

extern "C" OSStatus QZModuleSetPanAlgorithm(QZModule* panmodule, Boolean crosspan)
{
    return Guarded([&] {
        // The unit is given a UInt32, so the Boolean is first turned into one of the two algorithm
        // constants; passing the Boolean itself would give the wrong size.
        const UInt32 data = crosspan ? kPanAlgorithm_Cross : kPanAlgorithm_Default;
        QZ_THROW_IF_ERROR_TEXT(AudioUnitSetProperty(panmodule->GetUnit(), kAudioUnitProperty_PanAlgorithm,
                                   kAudioUnitScope_Global, 0, &data, sizeof(data)),
            "::AudioUnitSetProperty(panmodule->GetUnit(), kAudioUnitProperty_PanAlgorithm, "
            "kAudioUnitScope_Global, 0, &data, sizeof(data))");
    });
}

extern "C" OSStatus QZModuleGetPanAlgorithm(QZModule* panmodule, Boolean* crosspan)
{
    return Guarded([&] {
        QZ_REQUIRE(crosspan != NULL);
        // Only the cross algorithm is reported as true; the default and any other value read as
        // false.
        UInt32 data = 0;
        UInt32 size = sizeof(data);
        QZ_THROW_IF_ERROR_TEXT(AudioUnitGetProperty(panmodule->GetUnit(), kAudioUnitProperty_PanAlgorithm,
                                   kAudioUnitScope_Global, 0, &data, &size),
            "::AudioUnitGetProperty(panmodule->GetUnit(), kAudioUnitProperty_PanAlgorithm, "
            "kAudioUnitScope_Global, 0, &data, &size)");
        *crosspan = data == kPanAlgorithm_Cross;
    });
}

extern "C" OSStatus QZGetEffectComponentDescription(ComponentDescription* description)
{
    return Guarded([&] {
        // A description for searching, not for one unit: the type is set, and zero for subtype,
        // manufacturer, flags and mask matches any effect in a Component Manager lookup.
        QZ_REQUIRE(description != NULL);
        *description = { kAudioUnitType_Effect, 0, 0, 0, 0 };
    });
}

// ---- Insert chains

extern "C" OSStatus QZModuleChainAddModule(QZModuleChain* chain, QZModule* module)
{
    return Guarded([&] { chain->AddModule(module); });
}

extern "C" OSStatus QZModuleChainAddModuleAtIndex(QZModuleChain* chain, QZModule* module, UInt32 index)
{
    return Guarded([&] { chain->InsertModule(module, index); });
}

extern "C" OSStatus QZModuleChainRemoveModule(QZModuleChain* chain, QZModule* module)
{
    // The chain's false answer, for a module it does not find, becomes -1; adding, inserting and
    // moving report trouble only through a thrown QZError.
    return Guarded([&] { RequireFound(chain->RemoveModule(module), "RemoveModule", __LINE__); });
}

extern "C" OSStatus QZModuleChainMoveModule(QZModuleChain* chain, QZModule* module, UInt32 newindex)
{
    return Guarded([&] { chain->MoveModule(module, newindex); });
}

extern "C" OSStatus QZModuleChainCountModules(QZModuleChain* chain, UInt32* count)
{
    return Guarded([&] {
        QZ_REQUIRE(count != NULL);
        *count = chain->CountModules();
    });
}

extern "C" OSStatus QZModuleChainGetIndexedModule(QZModuleChain* chain, UInt32 index, QZModule** module)
{
    return Guarded([&] {
        QZ_REQUIRE(module != NULL);
        *module = chain->GetModuleAt(index);
    });
}

extern "C" OSStatus QZModuleChainSetBypassForModule(
    QZModuleChain* chain, QZModule* module, Boolean bypass, Float64 time)
{
    // The time reaches the chain unrounded, in contrast to the floored times of parameter events.
    return Guarded([&] { chain->SetBypassForModule(module, bypass != 0, time); });
}

extern "C" OSStatus QZModuleChainGetBypassForModule(QZModuleChain* chain, QZModule* module, Boolean* bypass)
{
    return Guarded([&] {
        QZ_REQUIRE(bypass != NULL);
        *bypass = chain->GetBypassForModule(module);
    });
}

extern "C" OSStatus QZModuleChainSetBypassForChain(QZModuleChain* chain, Boolean bypass, Float64 time)
{
    return Guarded([&] { chain->SetBypassForChain(bypass != 0, time); });
}

extern "C" OSStatus QZModuleChainGetBypassForChain(QZModuleChain* chain, Boolean* bypass)
{
    return Guarded([&] {
        QZ_REQUIRE(bypass != NULL);
        *bypass = chain->GetBypassForChain();
    });
}

extern "C" OSStatus QZModuleChainSetIsOnStereoPannerTrack(QZModuleChain* chain, Boolean onstereopannertrack)
{
    return Guarded([&] { chain->SetIsOnStereoPannerTrack(onstereopannertrack != 0); });
}

extern "C" OSStatus QZModuleChainSetIsOnSurroundTrack(QZModuleChain* chain, Boolean onsurround)
{
    // Callers pass their stereo-effects preference as this flag, so it maps straight through.
    return Guarded([&] { chain->SetPreferStereoEffects(onsurround != 0); });
}

extern "C" OSStatus QZModuleChainModuleHasSlave(QZModuleChain* /*chain*/, QZModule* module, Boolean* hasslave)
{
    // The module itself is asked for its slave and the chain argument is not used, so the answer
    // does not depend on which chain is passed.
    return Guarded([&] {
        QZ_REQUIRE(hasslave != NULL);
        *hasslave = module->GetSlaveModule() != nullptr;
    });
}

extern "C" OSStatus QZModuleChainSetSlaveModuleMode(
    QZModuleChain* chain, QZModule* module, UInt32 mode, void* data)
{
    // mode and data go to the chain as they are; neither is checked here, so how data is read
    // depends on the chain.
    return Guarded([&] { chain->SetModuleGrouping(module, mode, data); });
}
