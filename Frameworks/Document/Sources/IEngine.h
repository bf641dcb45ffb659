#pragma once
// loop::IEngine: the playback engine over one mixer. Declared here because the model calls it;
// the playback engine (Frameworks/Engine) implements it. Operations stand in slot order; those of
// tracks, buses, master inserts, devices and bouncing join in their slots as they are built.
// Positions are beats unless a name says frames or seconds; frames are at the engine sample rate.
//
// The operations beyond the model's own answer what a message to nil would (0, false, empty), so
// the model's test doubles implement only what the model calls.

#include "CSequencedObject.h"
#include "IEngineInsert.h"
#include "IEngineParameter.h"
#include "IEngineRecorder.h"
#include "IEngineTrackBase.h"
#include "IMediaSource.h"

#include <AudioUnit/AUComponent.h>

#include <cstdint>
#include <vector>

struct QZMixer;

namespace loop
{

class IEngine : public rurize::CSharedObject
{
public:
    ~IEngine() noexcept(false) override = default;

    // Always empty: the engine makes no movie audio track.
    virtual IEngineTrackBaseRef getMovieAudioTrack() { return {}; }
    virtual void start() { }
    virtual void stop() { }
    virtual void setEarliestStartHostTime(std::uint64_t /*hostTime*/) { }
    // The file preview on the preview track, at tempo beats per minute; it plays beside the
    // timeline, and stopping one leaves the other playing.
    virtual void startPreviewPlay(float /*tempo*/) { }
    virtual void stopPreviewPlay() { }
    virtual bool isPreviewPlaying() { return false; }
    virtual bool isPlaying() { return false; }
    virtual bool isPreviewOrTimelinePlaying() { return false; }
    virtual void setPlaybackSpeed(float /*speed*/) { }
    virtual float getPlaybackSpeed() { return 0.0f; }
    // Resets the mixer and pushes the sends' values again; only while nothing plays.
    virtual void resetPlayback() { }
    virtual void setLoopPointHintSeconds(double /*seconds*/) { }
    virtual void locate(double /*beat*/) { }
    virtual double getPlayheadLocation() { return 0.0; }
    virtual double getPlayheadLocationSeconds() { return 0.0; }
    virtual void setTempo(float /*beatsPerMinute*/) { }
    virtual void addTempoEvent(float /*beatsPerMinute*/, double /*beat*/) { }
    virtual void setTimeSignature(std::uint32_t /*numerator*/, std::uint32_t /*denominator*/) { }
    // The preview track, made or widened as the output buses need, carrying section's feeder (an
    // empty section adds none); empty when it could not be made.
    virtual IEngineTrackBaseRef getPreviewTrack(const CSequencedObjectRef& /*section*/) { return {}; }
    virtual void setEnableMasterMeter(bool /*on*/) { }
    // Master peak levels in decibels; *count is the room on input, the values written on output.
    virtual void getMeterLevels(std::int32_t* /*count*/, float* /*levels*/) { }
    virtual IEngineParameterRef getMasterGainParameter() { return {}; }
    virtual IEngineParameterRef getMasterLevelParameter() { return {}; }
    // The master row's volume.
    virtual IEngineParameterRef getMasterRowAutomatableGainParameter() = 0;
    // Silences (or sounds again) the whole mix through the master track's mute.
    virtual void setMasterMute(bool /*mute*/) { }
    virtual double getSystemSampleRate() { return 0.0; }
    virtual std::uint32_t numberOfMasterEffects() { return 0; }
    virtual IEngineInsertRef masterEffectAtIndex(std::uint32_t /*index*/) { return {}; }
    virtual std::vector<IEngineInsertRef>* getMasterEffectList() { return nullptr; }
    // Master effects on the engine mixer's pre-level chain, in list order.
    virtual IEngineInsertRef newMasterEffectAtChainStart(const ComponentDescription* /*description*/)
    {
        return {};
    }
    virtual IEngineInsertRef newMasterEffectAtChainEnd(const ComponentDescription* /*description*/)
    {
        return {};
    }
    virtual IEngineInsertRef newMasterEffectAtIndex(
        const ComponentDescription* /*description*/, std::uint32_t /*index*/)
    {
        return {};
    }
    virtual void removeMasterEffect(IEngineInsertRef /*effect*/) { }
    virtual void moveEffectToIndex(IEngineInsertRef /*effect*/, std::uint32_t /*index*/) { }
    virtual double getEngineSampleRate() { return 0.0; }
    virtual double getMixFormatSampleRate() { return 0.0; }
    virtual void setExportSampleRate(double /*rate*/) { }
    virtual double getExportSampleRate() { return 0.0; }
    // Host time at the start of the last render cycle; 0 while stopped.
    virtual std::uint64_t getTransportHostTime() { return 0; }
    virtual bool isOfflineOrReWire() { return false; }
    virtual AudioUnit getOutputUnit() { return nullptr; }
    virtual void setLoopRegion(bool /*enabled*/, double /*start*/, double /*end*/, double /*extra*/) { }
    virtual bool isLoopRegionEnabled() { return false; }
    virtual double getLoopRegionStart() { return 0.0; }
    virtual double getLoopRegionEnd() { return 0.0; }
    virtual double getLoopRegionExtra() { return 0.0; }
    virtual std::uint32_t numberOfOutputJacks() { return 0; }
    virtual void setAuxFlag(bool /*flag*/) { }
    virtual bool getAuxFlag() { return false; }
    virtual std::uint32_t minMixerChannels() { return 0; }
    // Nested: only the outermost pair stops and restarts a running transport. Graph changes run
    // inside one pair (CTransportSuspension).
    virtual void suspendTransport() { }
    virtual void resumeTransport() { }
    virtual std::int64_t getLoopPointHintFrames() { return 0; }
    virtual bool hasConstantTempo() { return false; }
    virtual double beatsToFrames(double /*beat*/) { return 0.0; }
    // *tempo (may be null) receives the tempo in beats per minute at that position.
    virtual double framesToBeats(double /*frames*/, float* /*tempo*/) { return 0.0; }
    virtual double getStartBeat() { return 0.0; }
    virtual QZMixer* getMixer() { return nullptr; }
    virtual bool isPullingManually() { return false; }
    // The engine manager calls it before it drops an engine.
    virtual void prepareForDelete() { }

    // The master row's effects as one chain; beat is where a bypass takes effect while the
    // timeline plays.
    virtual void setMasterEffectsBypass(bool /*bypass*/, double /*beat*/) { }
    virtual void setMasterEffectsOnSurround(bool /*on*/) { }
    // Seconds the mix rings on after its input stops.
    virtual double getMixTailTime(bool /*flag*/) { return 0.0; }

    // Tracks and output buses. An empty output bus parks the track on the main bus; a bus of 0
    // channels takes its width from the hardware layout list.
    virtual IEngineTrackBaseRef newTrack(const CSequencedObjectRef& /*section*/, std::uint32_t /*channels*/,
        const IEngineTrackBaseRef& /*outputBus*/)
    {
        return {};
    }
    virtual void deleteTrack(IEngineTrackBaseRef /*track*/) { }
    virtual IEngineTrackBaseRef newOutputBus(std::uint32_t /*channels*/) { return {}; }
    virtual void deleteOutputBus(IEngineTrackBaseRef /*bus*/) { }
    virtual void setMainOutputBus(IEngineTrackBaseRef /*bus*/) { }
    virtual IEngineTrackBaseRef getMainOutputBus() { return {}; }
    virtual void setPreviewTrackSolo(bool /*on*/) { }

    // Send buses: return tracks of channels channels on outputBus (empty: the main output bus).
    virtual IEngineTrackBaseRef newSendBus(
        std::int32_t /*channels*/, const IEngineTrackBaseRef& /*outputBus*/)
    {
        return {};
    }
    virtual void deleteSendBus(IEngineTrackBaseRef /*bus*/) { }
    // Every track, then the preview track, reloads the feeders that play source.
    virtual void reloadSectionsForAudioSource(const IMediaSourceRef& /*source*/) { }
    // Every track plays section as a one-shot from now on.
    virtual void convertAudioSectionToOneShot(const CSequencedObjectRef& /*section*/) { }

    // Output device and rates. subtype: the output unit's, 'ahal' for a device or 'rewr'.
    virtual void setOutputDevice(std::uint32_t /*device*/, std::uint32_t /*subtype*/) { }
    virtual std::uint32_t getOutputDevice() { return 0; }
    // Seconds.
    virtual float engineGetOutputDeviceLatency() { return 0.0f; }
    // The rate asked for; the mixer takes the device's own rate where the device keeps it.
    virtual void setSystemSampleRate(double /*rate*/) { }
    // The rate every track takes its input at, and the sample-rate-converting cache converts to.
    virtual void setEngineSampleRate(double /*rate*/) { }
    virtual void setPlaybackChannelBitmap(std::uint32_t /*bitmap*/) { }
    virtual void sumEachOutputBusToMono(bool /*mono*/, bool /*attenuate*/) { }
    // Whether a section cued exactly where the previous one ended plays on from it; on for a new
    // engine.
    virtual void setAdjacentSectionOption(bool /*on*/) { }

    // ---- Engine recorder: taps the first output bus, made on the first request (the arguments
    // of later ones are unused); released early by releaseEngineRecorder, else with the engine.
    virtual IEngineRecorderRef getEngineRecorder(
        EngineRecorderCallback /*callback*/, void* /*refcon*/, const AudioStreamBasicDescription* /*format*/)
    {
        return {};
    }
    virtual void releaseEngineRecorder(IEngineRecorderRef /*recorder*/) { }
    virtual bool hasEngineRecorder() { return false; }
};

using IEngineRef = rurize::CSharedObjectRef<IEngine>;

} // namespace loop
