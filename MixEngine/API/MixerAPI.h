#pragma once
// The mix engine's C interface. Every function returns an OSStatus: 0 on success, -50 for a
// missing out-pointer or a broken precondition; nothing is thrown to the caller.

#include <AudioToolbox/AUGraph.h>
#include <AudioUnit/AudioUnit.h>
#include <AudioUnit/Components.h>
#include <CoreAudio/AudioHardware.h>
#include <CoreAudio/CoreAudioTypes.h>
#include <CoreFoundation/CoreFoundation.h>
#include <MacTypes.h>

// Handles are the model objects themselves; the interface keeps no table and checks none.
#ifdef __cplusplus
class QZMixer;
class QZTrack;
class QZTransport;
class QZModule;
class QZModuleChain;
class QZParameter;
class QZOutputBus;
#else
typedef struct QZMixer QZMixer;
typedef struct QZTrack QZTrack;
typedef struct QZTransport QZTransport;
typedef struct QZModule QZModule;
typedef struct QZModuleChain QZModuleChain;
typedef struct QZParameter QZParameter;
typedef struct QZOutputBus QZOutputBus;
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Client procedures. New returns the procedure itself, Dispose does nothing, Invoke calls the
// handle (always its last argument) with the leading arguments.
typedef OSStatus (*QZAudioSupplierUPP)(
    void* refcon, Float64 startframe, UInt32 channels, UInt32 frames, Float32** buffers, Boolean* issilence);
typedef OSStatus (*QZInterleavedAudioSupplierUPP)(
    void* refcon, Float64 startframe, UInt32 channels, UInt32 frames, Float32* buffer);
typedef Float32 (*QZParameterCustomRampUPP)(void* refCon, Float64 sampleTime);
typedef void (*QZValueNotifierUPP)(void* refCon, Float32 value);
typedef void (*QZLocateObserverUPP)(void* refCon, Float64 time);
typedef void (*QZMixerCallbackUPP)(
    void* refCon, Float64 scheduledTime, Float64 callTime, Float64 cycleStart, Float64 cycleEnd);
typedef void (*QZTransportStopNotifierUPP)(void* refcon);
typedef void (*QZTransportOverloadNotifierUPP)(void* refcon);
// The model calls module callbacks for their effect only: no result.
typedef void (*QZModuleCallbackUPP)(
    void* refCon, Float64 sampleTime, UInt32 numberBuffers, UInt32 frames, void* const* data, Boolean silent);

QZAudioSupplierUPP NewQZAudioSupplierUPP(QZAudioSupplierUPP proc);
void DisposeQZAudioSupplierUPP(QZAudioSupplierUPP upp);
OSStatus InvokeQZAudioSupplierUPP(void* refcon, Float64 startframe, UInt32 channels, UInt32 frames,
    Float32** buffers, Boolean* issilence, QZAudioSupplierUPP upp);

QZInterleavedAudioSupplierUPP NewQZInterleavedAudioSupplierUPP(QZInterleavedAudioSupplierUPP proc);
void DisposeQZInterleavedAudioSupplierUPP(QZInterleavedAudioSupplierUPP upp);
OSStatus InvokeQZInterleavedAudioSupplierUPP(void* refcon, Float64 startframe, UInt32 channels, UInt32 frames,
    Float32* buffer, QZInterleavedAudioSupplierUPP upp);

QZParameterCustomRampUPP NewQZParameterCustomRampUPP(QZParameterCustomRampUPP proc);
void DisposeQZParameterCustomRampUPP(QZParameterCustomRampUPP upp);
Float32 InvokeQZParameterCustomRampUPP(void* refcon, Float64 sampletime, QZParameterCustomRampUPP upp);

QZValueNotifierUPP NewQZValueNotifierUPP(QZValueNotifierUPP proc);
void DisposeQZValueNotifierUPP(QZValueNotifierUPP upp);
void InvokeQZValueNotifierUPP(void* refcon, Float32 value, QZValueNotifierUPP upp);

QZLocateObserverUPP NewQZLocateObserverUPP(QZLocateObserverUPP proc);
void DisposeQZLocateObserverUPP(QZLocateObserverUPP upp);
void InvokeQZLocateObserverUPP(void* refcon, Float64 time, QZLocateObserverUPP upp);

QZMixerCallbackUPP NewQZMixerCallbackUPP(QZMixerCallbackUPP proc);
void DisposeQZMixerCallbackUPP(QZMixerCallbackUPP upp);
void InvokeQZMixerCallbackUPP(void* refcon, Float64 scheduledtime, Float64 calltime, Float64 cyclestart,
    Float64 cycleend, QZMixerCallbackUPP upp);

QZTransportStopNotifierUPP NewQZTransportStopNotifierUPP(QZTransportStopNotifierUPP proc);
void DisposeQZTransportStopNotifierUPP(QZTransportStopNotifierUPP upp);
void InvokeQZTransportStopNotifierUPP(void* refcon, QZTransportStopNotifierUPP upp);

QZTransportOverloadNotifierUPP NewQZTransportOverloadNotifierUPP(QZTransportOverloadNotifierUPP proc);
void DisposeQZTransportOverloadNotifierUPP(QZTransportOverloadNotifierUPP upp);
void InvokeQZTransportOverloadNotifierUPP(void* refcon, QZTransportOverloadNotifierUPP upp);

QZModuleCallbackUPP NewQZModuleCallbackUPP(QZModuleCallbackUPP proc);
void DisposeQZModuleCallbackUPP(QZModuleCallbackUPP upp);
void InvokeQZModuleCallbackUPP(void* refcon, Float64 sampletime, UInt32 buffercount, UInt32 frames,
    void* const* buffers, Boolean outputissilence, QZModuleCallbackUPP upp);

// Sample types of QZStreamFormatBuildDescription; any other value means unsigned integers.
enum { kQZSamplesAreFloat = 0, kQZSamplesAreSignedInteger = 1 };

// Fills a linear-PCM description. Bytes per frame are bitspersample / 8, times the channel count
// when interleaved. -50 for a NULL format; -10868 when the bits are not whole bytes, or float
// samples are not a multiple of 32 bits; the description is left untouched on failure.
OSStatus QZStreamFormatBuildDescription(UInt32 channels, Float64 samplerate, UInt32 sampletype,
    Boolean bigendian, Boolean interleaved, UInt16 bitspersample, AudioStreamBasicDescription* format);

// Fills the component description of one of the engine's own units: {'aumx', subtype, the
// engine's manufacturer, 0, 0}. -50 for a NULL description.
OSStatus QZGetPrivateAudioUnitDescription(OSType subtype, ComponentDescription* description);

// Mixers. Features are the kQZMixerFeature… bits.
OSStatus QZMixerCreate(UInt32 features, QZMixer** mixer);
OSStatus QZMixerDestroy(QZMixer* mixer);
OSStatus QZMixerCopyUserData(QZMixer* mixer, CFTypeRef* data);
OSStatus QZMixerSetUserData(QZMixer* mixer, CFTypeRef data);
OSStatus QZMixerReset(QZMixer* mixer);
OSStatus QZMixerDestroyTrack(QZMixer* mixer, QZTrack* track);
OSStatus QZMixerCountTracks(QZMixer* mixer, UInt32* count);
OSStatus QZMixerGetIndexedTrack(QZMixer* mixer, UInt32 index, QZTrack** track);
OSStatus QZMixerRouteTrack(QZMixer* mixer, QZTrack* track, QZOutputBus* bus);
OSStatus QZMixerGetTrackOutputBus(QZMixer* mixer, QZTrack* track, QZOutputBus** bus);
OSStatus QZMixerGetMixFormat(QZMixer* mixer, UInt32* channels, Float64* samplerate);
OSStatus QZMixerSetMixFormat(QZMixer* mixer, UInt32 channels, Float64 samplerate);
OSStatus QZMixerGetPlaybackSpeed(QZMixer* mixer, Float32* speedscale);
OSStatus QZMixerSetPlaybackSpeed(QZMixer* mixer, Float32 speedscale);
OSStatus QZMixerSetSampleRateConverterQuality(QZMixer* mixer, UInt32 quality);
OSStatus QZMixerGetTransport(QZMixer* mixer, QZTransport** transport);
OSStatus QZMixerGetOverallLevelModule(QZMixer* mixer, QZModule** module);
OSStatus QZMixerGetOverallBalanceModule(QZMixer* mixer, QZModule** module);
OSStatus QZMixerGetOverallLevelParameter(QZMixer* mixer, QZParameter** param);
OSStatus QZMixerGetOverallLevelSecondParameter(QZMixer* mixer, QZParameter** param);
OSStatus QZMixerGetPreLevelInserts(QZMixer* mixer, QZModuleChain** inserts);
OSStatus QZMixerGetPostLevelInserts(QZMixer* mixer, QZModuleChain** inserts);
OSStatus QZMixerSetOutputDevice(
    QZMixer* mixer, OSType devicesubtype, OSType devicemanufacturer, AudioDeviceID deviceid);
OSStatus QZMixerGetOutputDevice(
    QZMixer* mixer, OSType* devicesubtype, OSType* devicemanufacturer, AudioDeviceID* deviceid);
OSStatus QZMixerGetOutputUnit(QZMixer* mixer, AudioUnit* unit);
OSStatus QZMixerGetGraph(QZMixer* mixer, AUGraph* graph);
OSStatus QZMixerCreateOutputBus(QZMixer* mixer, UInt32 startchannel, UInt32 numchannels, QZOutputBus** bus);
OSStatus QZMixerDestroyOutputBus(QZMixer* mixer, QZOutputBus* bus);
OSStatus QZMixerCountOutputBusses(QZMixer* mixer, UInt32* count);
OSStatus QZMixerGetIndexedOutputBus(QZMixer* mixer, UInt32 index, QZOutputBus** bus);
OSStatus QZMixerGetOutputBusInfo(QZMixer* mixer, QZOutputBus* bus, UInt32* startchannel, UInt32* numchannels);
OSStatus QZMixerSetDownMix(QZMixer* mixer, UInt32 channels, const Float32* mixmap);
OSStatus QZMixerGetDownMix(QZMixer* mixer, UInt32* channels);

// Tracks. A NULL bus is the mixer's main list.
OSStatus QZMixerCreateTrack(QZMixer* mixer, QZAudioSupplierUPP supplier, void* refcon, UInt32 channels,
    Float64 samplerate, Boolean startdisabled, UInt32 features, QZOutputBus* bus, QZTrack** track);
OSStatus QZMixerCreateInterleavedTrack(QZMixer* mixer, QZInterleavedAudioSupplierUPP supplier, void* refcon,
    UInt32 channels, Float64 samplerate, Boolean startdisabled, UInt32 features, QZOutputBus* bus,
    QZTrack** track);
OSStatus QZTrackSetInputFormat(QZTrack* track, UInt32 channels, Float64 samplerate);
OSStatus QZTrackSetInput(
    QZTrack* track, QZAudioSupplierUPP supplier, void* refcon, UInt32 channels, Float64 samplerate);
OSStatus QZTrackSetInterleavedInput(QZTrack* track, QZInterleavedAudioSupplierUPP supplier, void* refcon,
    UInt32 channels, Float64 samplerate);
OSStatus QZTrackGetMute(QZTrack* track, Boolean* mute);
OSStatus QZTrackSetMute(QZTrack* track, Boolean mute);
OSStatus QZTrackGetSolo(QZTrack* track, Boolean* solo);
OSStatus QZTrackSetSolo(QZTrack* track, Boolean solo);
OSStatus QZTrackGetMuteParameter(QZTrack* track, QZParameter** param);
OSStatus QZTrackGetSoloParameter(QZTrack* track, QZParameter** param);
OSStatus QZTrackCopyUserData(QZTrack* track, CFTypeRef* data);
OSStatus QZTrackSetUserData(QZTrack* track, CFTypeRef data);
OSStatus QZTrackGetLevelModule(QZTrack* track, QZModule** module);
OSStatus QZTrackGetPanModule(QZTrack* track, QZModule** module);
// -50 with *module NULL for a track made without a post-level chain.
OSStatus QZTrackGetOutputModule(QZTrack* track, QZModule** module);
OSStatus QZTrackGetLevelParameter(QZTrack* track, QZParameter** param);
OSStatus QZTrackGetPreLevelInserts(QZTrack* track, QZModuleChain** inserts);
OSStatus QZTrackGetPostLevelInserts(QZTrack* track, QZModuleChain** inserts);
// Times are sample frames of the mixer's timeline, floored; 0 means at once. Curves are kQZFade….
OSStatus QZTrackEnable(QZTrack* track, Float64 time, UInt32 curvetype, UInt32 fadelength);
OSStatus QZTrackDisable(QZTrack* track, Float64 time, UInt32 curvetype, UInt32 fadelength);
OSStatus QZTrackEnableWithCurve(QZTrack* track, Float64 time, UInt32 fadelength, UInt32 curvetype);
OSStatus QZTrackDisableWithCurve(QZTrack* track, Float64 time, UInt32 fadelength, UInt32 curvetype);

// The transport of a mixer. Times are sample frames.
OSStatus QZTransportTranslateTime(
    QZTransport* transport, UInt64 hosttime, Float64* starttime, Float64* endtime);
OSStatus QZTransportSetStartTime(QZTransport* transport, Float64 frame);
OSStatus QZTransportSetEndTime(QZTransport* transport, Float64 frame);
OSStatus QZTransportGetStartTime(QZTransport* transport, Float64* frame);
OSStatus QZTransportStart(QZTransport* transport);
OSStatus QZTransportStop(QZTransport* transport);
OSStatus QZTransportIsPlaying(QZTransport* transport, Boolean* playing);
OSStatus QZTransportAddStopNotifier(
    QZTransport* transport, QZTransportStopNotifierUPP notifier, void* refcon);
OSStatus QZTransportRemoveStopNotifier(
    QZTransport* transport, QZTransportStopNotifierUPP notifier, void* refcon);
OSStatus QZTransportAddOverloadNotifier(
    QZTransport* transport, QZTransportOverloadNotifierUPP notifier, void* refcon);
OSStatus QZTransportRemoveOverloadNotifier(
    QZTransport* transport, QZTransportOverloadNotifierUPP notifier, void* refcon);
OSStatus QZTransportAddLocateObserver(QZTransport* transport, QZLocateObserverUPP proc, void* refcon);
OSStatus QZTransportRemoveLocateObserver(QZTransport* transport, QZLocateObserverUPP proc, void* refcon);
OSStatus QZTransportAddRenderObserver(QZTransport* transport, QZLocateObserverUPP proc, void* refcon);
OSStatus QZTransportRemoveRenderObserver(QZTransport* transport, QZLocateObserverUPP proc, void* refcon);

// Parameters. Posted times are sample frames, floored.
OSStatus QZParameterCopyName(QZParameter* param, CFStringRef* name);
OSStatus QZParameterGetRangeInfo(QZParameter* param, Float32* minvalue, Float32* maxvalue,
    Float32* defaultvalue, AudioUnitParameterUnit* unit);
OSStatus QZParameterGetRangeInfoWithFlags(QZParameter* param, Float32* minvalue, Float32* maxvalue,
    Float32* defaultvalue, AudioUnitParameterUnit* unit, AudioUnitParameterOptions* flags);
OSStatus QZParameterIsRealtime(QZParameter* param, Boolean* isrealtime);
OSStatus QZParameterHasValueNames(QZParameter* param, Boolean* hasnames);
OSStatus QZParameterCopyValueNames(QZParameter* param, CFArrayRef* names);
OSStatus QZParameterGetCurrentValue(QZParameter* param, Float32* value);
OSStatus QZParameterGetCurrentValueFromAudioUnit(QZParameter* param, Float32* value);
OSStatus QZParameterSetCurrentValue(QZParameter* param, Float32 value);
OSStatus QZParameterSyncWithAudioUnit(QZParameter* param);
OSStatus QZParameterRetain(QZParameter* param);
OSStatus QZParameterRelease(QZParameter* param);
OSStatus QZParameterPostValueAtTime(QZParameter* param, Float32 value, Float64 time);
OSStatus QZParameterPostRamp(
    QZParameter* param, Float32 startvalue, Float64 starttime, Float32 endvalue, Float64 endtime);
OSStatus QZParameterPostCustomRamp(
    QZParameter* param, QZParameterCustomRampUPP proc, void* refcon, Float64 starttime, Float64 endtime);
OSStatus QZParameterFlushRamps(QZParameter* param, Float64 time);
OSStatus QZParameterAddValueNotifier(QZParameter* param, QZValueNotifierUPP proc, void* refcon);
OSStatus QZParameterRemoveValueNotifier(QZParameter* param, QZValueNotifierUPP proc, void* refcon);

// Modules. A module added to a chain stays the client's: remove it, then destroy it.
OSStatus QZModuleCreateFromAudioUnit(const ComponentDescription* description, QZModule** module);
OSStatus QZModuleDestroy(QZModule* module);
OSStatus QZModuleCopyUserData(QZModule* module, CFTypeRef* data);
OSStatus QZModuleSetUserData(QZModule* module, CFTypeRef data);
OSStatus QZModuleGetAudioUnit(QZModule* module, AudioUnit* unit);
OSStatus QZModuleGetFeatures(QZModule* module, UInt32* features);
OSStatus QZModuleSupportsBypass(QZModule* module, Boolean* supported);
OSStatus QZModuleCountParameters(QZModule* module, UInt32* count);
OSStatus QZModuleGetIndexedParameter(QZModule* module, UInt32 index, QZParameter** param);
OSStatus QZModuleGetParameter(QZModule* module, AudioUnitParameterID paramid, AudioUnitScope scope,
    AudioUnitElement element, QZParameter** param);
OSStatus QZModuleSetBypass(QZModule* module, Boolean bypass);
OSStatus QZModuleEnablePeakMetering(QZModule* module);
OSStatus QZModuleDisablePeakMetering(QZModule* module);
// channels: in the capacity of levels, out the collector's channel count.
OSStatus QZModuleGetPeakValues(QZModule* module, UInt32* channels, Float32* levels);
OSStatus QZModuleGetChannelPeakValue(QZModule* module, UInt32 channel, Float32* level);

// -10879 when the unit lists no channel configurations.
OSStatus QZModuleSupportsChannels(
    QZModule* module, UInt32 inchannels, UInt32 outchannels, Boolean* supported);
OSStatus QZModuleAddCallback(QZModule* module, QZModuleCallbackUPP proc, void* refcon);
OSStatus QZModuleRemoveCallback(QZModule* module, QZModuleCallbackUPP proc, void* refcon);
// Direct: the status of the unit's own call.
OSStatus QZModuleSetAudioUnitProperty(QZModule* module, AudioUnitPropertyID id, AudioUnitScope scope,
    AudioUnitElement element, const void* data, UInt32 size);
OSStatus QZModuleReset(QZModule* module, AudioUnitScope scope, AudioUnitElement element);

// Insert chains, owned by their mixer or track.
OSStatus QZModuleChainAddModule(QZModuleChain* chain, QZModule* module);
OSStatus QZModuleChainAddModuleAtIndex(QZModuleChain* chain, QZModule* module, UInt32 index);
OSStatus QZModuleChainRemoveModule(QZModuleChain* chain, QZModule* module);
OSStatus QZModuleChainMoveModule(QZModuleChain* chain, QZModule* module, UInt32 newindex);
OSStatus QZModuleChainCountModules(QZModuleChain* chain, UInt32* count);
OSStatus QZModuleChainGetIndexedModule(QZModuleChain* chain, UInt32 index, QZModule** module);
OSStatus QZModuleChainGetBypassForChain(QZModuleChain* chain, Boolean* bypass);
// A chain not on a surround track prefers stereo effects.
OSStatus QZModuleChainSetIsOnSurroundTrack(QZModuleChain* chain, Boolean onsurround);
OSStatus QZModuleChainSetIsOnStereoPannerTrack(QZModuleChain* chain, Boolean onstereopanner);
// time: the mix engine's sample time from which the chain is bypassed (0.0: at once).
OSStatus QZModuleChainSetBypassForChain(QZModuleChain* chain, Boolean bypass, Float64 time);
OSStatus QZModuleChainModuleHasSlave(QZModuleChain* chain, QZModule* module, Boolean* hasslave);

#ifdef __cplusplus
}
#endif
