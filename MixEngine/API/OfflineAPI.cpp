/*
 * Offline pulling of a mixer's output, slaving one mixer to a track of another, and rendering a
 * single track are exposed here as C calls. Each function forwards to the C++ object it is given
 * and turns a QZError into a returned status. A client repeats QZMixerProcess until it returns
 * -39, which marks the end of the output. The calls that make an object write the caller's pointer
 * as their last step, so a failed creation leaves that pointer as it was.
 */
#include "MixerAPI.h"

#include "CInterfaceGuards.h"
#include "InProcessRegistration.h"
#include "QZError.h"
#include "QZMixer.h"
#include "QZMixerProcessing.h"
#include "QZModule.h"
#include "QZParameter.h"
#include "QZTrack.h"
#include "QZTrackProcessor.h"

#include <memory>

using qzapi::Guarded;
using qzapi::GuardedCreation;

extern "C" OSStatus QZMixerStartProcessing(
    QZMixer* mixer, const AudioStreamBasicDescription* dstformat, UInt32 startchannel)
{
    // The null argument is the channel map; this variant picks its output by first channel alone,
    // while the map variant passes 0 as the first channel.
    return Guarded([&] { mixer->StartProcessing(dstformat, startchannel, nullptr); });
}

extern "C" OSStatus QZMixerStartProcessingWithChannelMap(
    QZMixer* mixer, const AudioStreamBasicDescription* dstformat, const UInt16* clustermap)
{
    return Guarded([&] { mixer->StartProcessing(dstformat, 0, clustermap); });
}

extern "C" OSStatus QZMixerStartProcessingForOutputBusses(
    QZMixer* mixer, const AudioStreamBasicDescription* dstformat)
{
    return Guarded([&] {
        // Checked here because the next line dereferences the pointer to pass a reference.
        QZ_REQUIRE(dstformat != NULL);
        mixer->StartProcessingForOutputBusses(*dstformat);
    });
}

extern "C" OSStatus QZMixerStopProcessing(QZMixer* mixer)
{
    return Guarded([&] { mixer->StopProcessing(); });
}

extern "C" OSStatus QZMixerProcess(QZMixer* mixer, AudioBufferList* buffer, UInt32* packets, Float64* time)
{
    return Guarded([&] {
        QZ_REQUIRE(buffer != NULL);
        QZ_REQUIRE(packets != NULL);
        // Process always gets a valid place for the time, so the caller may pass null. The copy is
        // made before the end is tested, so the time is delivered along with -39 too.
        Float64 reached = 0.0;
        const bool beforeEnd = mixer->Process(*buffer, *packets, &reached);
        if (time != nullptr)
            *time = reached;
        // The end is reported on the call after the last frame: the one that finds nothing left.
        if (!beforeEnd || (*packets == 0 && mixer->GetProcessingFormatter()->IsDrained()))
            throw QZError(-39, "processing reached its end", __FILE__, __LINE__);
    });
}

extern "C" OSStatus QZMixerGetProcessingFormat(QZMixer* mixer, AudioStreamBasicDescription* format)
{
    return Guarded([&] {
        QZ_REQUIRE(format != NULL);
        *format = mixer->GetProcessingFormat();
    });
}

extern "C" OSStatus QZMixerCreateSlaveTrack(QZMixer* mastermixer, QZMixer* slavemixer, Float64 offset,
    UInt32 startchannel, UInt32 numchannels, Boolean startdisabled, UInt32 features, QZOutputBus* bus,
    QZTrack** track)
{
    return GuardedCreation([&] {
        QZ_REQUIRE(track != NULL);
        QZ_REQUIRE(slavemixer != mastermixer);
        // The sum is taken in 64 bits, because in 32 bits a start of 4294967295 plus 2 channels
        // would wrap to 1 and pass. With an 8-channel slave mix, start 6 and 2 channels pass (8 >=
        // 8), while 3 channels fail (8 >= 9).
        if (!(UInt64(slavemixer->GetMixFormat().mChannelsPerFrame) >= UInt64(startchannel) + numchannels))
            throw QZError(paramErr,
                "slavemixer->GetMixFormat().mChannelsPerFrame >= (startchannel + numchannels)", __FILE__,
                __LINE__);
        // From here the master mixer holds the new track, so a failure below has to take it out
        // again before the error goes on to the caller.
        QZTrack* made = mastermixer->CreateTrack(features, bus);
        try {
            slavemixer->SlaveToTrack(made, startchannel, numchannels, offset);
            // Enabled only once the slave is connected, so a failed connection never leaves an
            // enabled track.
            if (!startdisabled)
                made->SetEnabled(true);
        } catch (...) {
            mastermixer->RemoveTrack(made);
            throw;
        }
        *track = made;
    });
}

extern "C" OSStatus QZTrackProcessorCreate(QZTrack* track, Float64 starttime, QZTrackProcessor** processor)
{
    return GuardedCreation([&] {
        // Tested before the allocation, so no processor is made that could not be handed back.
        QZ_REQUIRE(processor != NULL);
        *processor = new QZTrackProcessor(track, starttime);
    });
}

extern "C" OSStatus QZTrackProcessorDestroy(QZTrackProcessor* processor)
{
    // Deleting null does nothing, so a null processor returns 0.
    return Guarded([&] { delete processor; });
}

extern "C" OSStatus QZTrackProcessorRender(QZTrackProcessor* processor, UInt32 frames, Float32** buffers)
{
    return Guarded([&] { processor->Render(frames, buffers); });
}

extern "C" OSStatus QZTrackProcessorPostParameterValue(
    QZTrackProcessor* processor, QZParameter* param, Float32 value, Float64 time)
{
    // The queue takes the time before the value, the reverse of this function's own parameters.
    return Guarded([&] { processor->ParameterQueue().PostValue(param, time, value); });
}

extern "C" OSStatus QZTrackProcessorPostParameterRamp(QZTrackProcessor* processor, QZParameter* param,
    Float32 startvalue, Float64 starttime, Float32 endvalue, Float64 endtime)
{
    return Guarded(
        [&] { processor->ParameterQueue().PostRamp(param, startvalue, starttime, endvalue, endtime); });
}

extern "C" OSStatus QZModuleCreateInlineExportModule(QZModule** module)
{
    return GuardedCreation([&] {
        QZ_REQUIRE(module != NULL);
        // The unique_ptr frees the module if setting its description throws; release gives it to
        // the caller.
        auto made = std::make_unique<QZModule>();
        made->SetDescription({ kInProcessAudioUnitType, '>exp', FindInProcessManufacturer(), 0, 0 });
        *module = made.release();
    });
}
