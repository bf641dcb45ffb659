#pragma once
// The mix engine's C interface. Every function returns an OSStatus: 0 on success, -50 for a
// missing out-pointer or a broken precondition; nothing is thrown to the caller.

#include <AudioToolbox/AUGraph.h>
#include <AudioUnit/AudioUnit.h>
#include <AudioUnit/Components.h>
#include <CoreAudio/AudioHardware.h>
#include <CoreAudio/CoreAudioTypes.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/MacTypes.h>

#include "QZFeatureMasks.h"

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
// Called after the module's unit rendered, one pointer per buffer; the engine does not act on the
// status.
typedef OSStatus (*QZModuleCallbackUPP)(
    void* refCon, Float64 sampleTime, UInt32 numberBuffers, UInt32 frames, Float32** data, Boolean silent);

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
OSStatus InvokeQZModuleCallbackUPP(void* refcon, Float64 sampletime, UInt32 buffercount, UInt32 frames,
    Float32** buffers, Boolean outputissilence, QZModuleCallbackUPP upp);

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
// Calls proc once on the render thread in the cycle holding floor(time): before the cycle renders
// with (refcon, time, cycle start, cycle start, cycle end), or after it with the call time the
// cycle end; the cycle end is one past its last sample.
OSStatus QZMixerScheduleCallback(
    QZMixer* mixer, QZMixerCallbackUPP proc, void* refcon, Float64 time, Boolean beforerender);
// Whole frames at the mix rate, rounded up; at least one of the two out-pointers.
OSStatus QZMixerGetLatencyAndTail(QZMixer* mixer, Float64* totallatency, Float64* totaltail);
OSStatus QZMixerGetGraph(QZMixer* mixer, AUGraph* graph);
OSStatus QZMixerCreateOutputBus(QZMixer* mixer, UInt32 startchannel, UInt32 numchannels, QZOutputBus** bus);
OSStatus QZMixerDestroyOutputBus(QZMixer* mixer, QZOutputBus* bus);
OSStatus QZMixerCountOutputBusses(QZMixer* mixer, UInt32* count);
OSStatus QZMixerGetIndexedOutputBus(QZMixer* mixer, UInt32 index, QZOutputBus** bus);
// The mixer is not consulted; at least one of the two out-pointers.
OSStatus QZMixerGetOutputBusInfo(
    QZMixer* mixer, QZOutputBus* bus, UInt32* startchannelp, UInt32* numchannelsp);
OSStatus QZMixerSetDownMix(QZMixer* mixer, UInt32 channels, const Float32* mixmap);
OSStatus QZMixerGetDownMix(QZMixer* mixer, UInt32* channels);

// Tracks. A NULL bus is the mixer's main list; the track out-pointer of the creators is optional.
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
// Both chains and the supplier, in whole frames at the mix rate, rounded up; at least one of the
// two out-pointers.
OSStatus QZTrackGetLatencyAndTail(QZTrack* track, Float64* totallatency, Float64* totaltail);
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
// The component's name and information text, fetched once; retained for the caller (NULL when the
// component has none). -2005 when no component matches the module's description.
OSStatus QZModuleCopyName(QZModule* module, CFStringRef* name);
OSStatus QZModuleGetComponentDescription(QZModule* module, CFStringRef* description);
// NULL while the module is in no graph.
OSStatus QZModuleGetAudioUnit(QZModule* module, AudioUnit* unit);
OSStatus QZModuleGetFeatures(QZModule* module, UInt32* features);
OSStatus QZModuleSupportsBypass(QZModule* module, Boolean* supported);
OSStatus QZModuleCountParameters(QZModule* module, UInt32* count);
OSStatus QZModuleGetIndexedParameter(QZModule* module, UInt32 index, QZParameter** param);
OSStatus QZModuleGetParameter(QZModule* module, AudioUnitParameterID paramid, AudioUnitScope scope,
    AudioUnitElement element, QZParameter** param);
OSStatus QZModuleSetBypass(QZModule* module, Boolean bypass);
OSStatus QZModuleEnableLevelMetering(QZModule* module);
OSStatus QZModuleDisableLevelMetering(QZModule* module);
// The highest level of each channel over the recorded cycles that meet [floor(fromtime),
// floor(totime)]. channels: in the capacity of levels, out the channels written; -1, with
// *channels left, when no recorded cycle meets the window.
OSStatus QZModuleGetLevels(
    QZModule* module, Float64 fromtime, Float64 totime, UInt32* channels, Float32* levels);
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
OSStatus QZModuleGetAudioUnitPropertyInfo(QZModule* module, AudioUnitPropertyID id, AudioUnitScope scope,
    AudioUnitElement element, UInt32* size, Boolean* writable);
OSStatus QZModuleGetAudioUnitProperty(QZModule* module, AudioUnitPropertyID id, AudioUnitScope scope,
    AudioUnitElement element, void* data, UInt32* size);
// The law of one of the engine's pan units: cross-pan ('crss') or the default one ('dflt').
OSStatus QZModuleSetPanAlgorithm(QZModule* panmodule, Boolean crosspan);
OSStatus QZModuleGetPanAlgorithm(QZModule* panmodule, Boolean* crosspan);
// {'aufx', 0, 0, 0, 0}: matches every effect unit.
OSStatus QZGetEffectComponentDescription(ComponentDescription* description);

// Insert chains, owned by their mixer or track.
OSStatus QZModuleChainAddModule(QZModuleChain* chain, QZModule* module);
OSStatus QZModuleChainAddModuleAtIndex(QZModuleChain* chain, QZModule* module, UInt32 index);
OSStatus QZModuleChainRemoveModule(QZModuleChain* chain, QZModule* module);
OSStatus QZModuleChainMoveModule(QZModuleChain* chain, QZModule* module, UInt32 newindex);
OSStatus QZModuleChainCountModules(QZModuleChain* chain, UInt32* count);
OSStatus QZModuleChainGetIndexedModule(QZModuleChain* chain, UInt32 index, QZModule** module);
// Bypass at a sample time needs a chain made with true bypass.
OSStatus QZModuleChainSetBypassForModule(
    QZModuleChain* chain, QZModule* module, Boolean bypass, Float64 time);
OSStatus QZModuleChainGetBypassForModule(QZModuleChain* chain, QZModule* module, Boolean* bypass);
OSStatus QZModuleChainSetBypassForChain(QZModuleChain* chain, Boolean bypass, Float64 time);
OSStatus QZModuleChainGetBypassForChain(QZModuleChain* chain, Boolean* bypass);
// Kept only by a chain made with stereo optimisation.
OSStatus QZModuleChainSetIsOnStereoPannerTrack(QZModuleChain* chain, Boolean onstereopannertrack);
// A chain not on a surround track prefers stereo effects.
OSStatus QZModuleChainSetIsOnSurroundTrack(QZModuleChain* chain, Boolean onsurround);
OSStatus QZModuleChainModuleHasSlave(QZModuleChain* chain, QZModule* module, Boolean* hasslave);
// How a module with slave instances groups the channels among them; the chain is rewired.
OSStatus QZModuleChainSetSlaveModuleMode(QZModuleChain* chain, QZModule* module, UInt32 mode, void* data);

#ifdef __cplusplus
}
#endif

// ---- Saved mixes, sends and return tracks (SendAPI.cpp)

#ifdef __cplusplus
class QZReturnTrack;
#else
typedef struct QZReturnTrack QZReturnTrack;
#endif

#ifdef __cplusplus
extern "C" {
#endif

// A mixer rebuilt from a dictionary made by QZMixerCopyState; *mixer (optional) is written only
// on success, a mixer that fails part way is destroyed. -1701 for a missing value, -1703 for a
// value of the wrong type.
OSStatus QZMixerCreateFromState(CFDictionaryRef state, QZMixer** mixer);
// A new dictionary for the caller (+1). Needs both master insert chains (-50).
OSStatus QZMixerCopyState(QZMixer* mixer, CFDictionaryRef* plistelement);
// A track fed by sends: channels at the mix rate, on bus (NULL: the main list).
OSStatus QZMixerCreateReturnTrack(QZMixer* mixer, UInt32 channels, Boolean startdisabled, UInt32 features,
    QZOutputBus* bus, QZReturnTrack** track);

// Sends are modules for a track's insert chain; each owns the send track that feeds its return
// track. A module that is not a send fails with -50.
OSStatus QZModuleCreatePreFaderSendModule(QZMixer* mixer, Boolean startdisabled, QZModule** module);
// Also repeats the sending track's fader (QZSendModuleGetPreFaderLevelParameter).
OSStatus QZModuleCreatePostFaderSendModule(QZMixer* mixer, Boolean startdisabled, QZModule** module);
// NULL when detached.
OSStatus QZSendModuleGetReturnTrack(QZModule* sendmodule, QZReturnTrack** returnsto);
// Sample times; a curve other than kQZFadeNone needs a length. A disable's fade ends at time.
OSStatus QZSendModuleEnable(QZModule* sendmodule, Float64 time, UInt32 curvetype, UInt32 fadelength);
OSStatus QZSendModuleDisable(QZModule* sendmodule, Float64 time, UInt32 curvetype, UInt32 fadelength);
OSStatus QZSendModuleGetLevelParameter(QZModule* sendmodule, QZParameter** param);
OSStatus QZSendModuleGetMuteParameter(QZModule* sendmodule, QZParameter** param);
OSStatus QZSendModuleGetPanModule(QZModule* sendmodule, QZModule** module);
// Post-fader sends only (-50 otherwise): the level unit that repeats the sending track's fader.
OSStatus QZSendModuleGetPreFaderLevelParameter(QZModule* sendmodule, QZParameter** param);
OSStatus QZSendModuleGetPreFaderLevelMuteParameter(QZModule* sendmodule, QZParameter** param);
// True bypasses the fader-repeating unit.
OSStatus QZSendModuleSetPreFaderMode(QZModule* sendmodule, Boolean prefader);
// track must be a return track (-50).
OSStatus QZSendModuleAttachToReturnTrack(QZModule* sendmodule, QZTrack* track);
OSStatus QZSendModuleDetachFromReturnTrack(QZModule* sendmodule);

#ifdef __cplusplus
}
#endif

// ---- Rendering outside the device: offline processing, slaved mixers, track processors ----

#ifdef __cplusplus
class QZTrackProcessor;
class QZPreprocessor;
class QZGeneratorPreprocessor;
#else
typedef struct QZTrackProcessor QZTrackProcessor;
typedef struct QZPreprocessor QZPreprocessor;
typedef struct QZGeneratorPreprocessor QZGeneratorPreprocessor;
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Offline processing from the transport's start time to its end time (0: none), on the caller's
// thread; stop the transport first. NULL dstformat: the mix format with the output channel count.
OSStatus QZMixerStartProcessing(
    QZMixer* mixer, const AudioStreamBasicDescription* dstformat, UInt32 startchannel);
// clustermap: per mix channel a (output bus index, channel in bus) pair of UInt16; 0xFFFF = none.
OSStatus QZMixerStartProcessingWithChannelMap(
    QZMixer* mixer, const AudioStreamBasicDescription* dstformat, const UInt16* clustermap);
// One interleaved client buffer per output bus, with the bus's channels.
OSStatus QZMixerStartProcessingForOutputBusses(QZMixer* mixer, const AudioStreamBasicDescription* dstformat);
OSStatus QZMixerStopProcessing(QZMixer* mixer);
// packets in: frames wanted, out: delivered. With an end time, frames keep coming until the rate
// converter has given the last one; -39 on the call after that, which delivers none, on every
// call after it, and when pulling the mix failed.
OSStatus QZMixerProcess(QZMixer* mixer, AudioBufferList* buffer, UInt32* packets, Float64* time);
OSStatus QZMixerGetProcessingFormat(QZMixer* mixer, AudioStreamBasicDescription* format);

// A track of mastermixer fed by slavemixer's output channels [startchannel, startchannel +
// numchannels) (0: the rest) at the master's time minus offset. The slave outlives the track.
OSStatus QZMixerCreateSlaveTrack(QZMixer* mastermixer, QZMixer* slavemixer, Float64 offset,
    UInt32 startchannel, UInt32 numchannels, Boolean startdisabled, UInt32 features, QZOutputBus* bus,
    QZTrack** track);

// Renders one track's processing module on demand, one buffer per channel (the track's bus
// channels, or the mix channels on the main list). Times are sample frames, not floored.
OSStatus QZTrackProcessorCreate(QZTrack* track, Float64 starttime, QZTrackProcessor** processor);
OSStatus QZTrackProcessorDestroy(QZTrackProcessor* processor);
OSStatus QZTrackProcessorRender(QZTrackProcessor* processor, UInt32 frames, Float32** buffers);
OSStatus QZTrackProcessorPostParameterValue(
    QZTrackProcessor* processor, QZParameter* param, Float32 value, Float64 time);
OSStatus QZTrackProcessorPostParameterRamp(QZTrackProcessor* processor, QZParameter* param,
    Float32 startvalue, Float64 starttime, Float32 endvalue, Float64 endtime);

// A module of the engine's inline export unit ('>exp'), for an insert chain.
OSStatus QZModuleCreateInlineExportModule(QZModule** module);

// Preprocessors convert interleaved client buffers between linear-PCM formats on the caller's
// thread, optionally through an insert chain (features kQZPreprocessorFeature…; 0x10 and above
// are refused). Formats need whole bytes per packet and per frame.
OSStatus QZPreprocessorCreate(UInt32 features, QZPreprocessor** processor);
OSStatus QZPreprocessorDestroy(QZPreprocessor* processor);
// inchannelmap: one SInt32 per output channel, or NULL. May be called again.
OSStatus QZPreprocessorSetFormats(QZPreprocessor* processor, const AudioStreamBasicDescription* informat,
    const SInt32* inchannelmap, const AudioStreamBasicDescription* outformat);
// Input frames to supply beyond the output's: 16 when the rates differ, else 0.
OSStatus QZPreprocessorGetExtraFrames(QZPreprocessor* processor, UInt32* extraframes);
OSStatus QZPreprocessorGetInserts(QZPreprocessor* processor, QZModuleChain** inserts);
// Only when the rates differ; 0, 1 or 2.
OSStatus QZPreprocessorSetSampleRateConverterQuality(QZPreprocessor* processor, UInt32 quality);
// Frames of the output rate; at least one out-pointer.
OSStatus QZPreprocessorGetLatencyAndTail(
    QZPreprocessor* processor, Float64* totallatency, Float64* totaltail);
OSStatus QZPreprocessorReset(QZPreprocessor* processor);
// Produces dstbuflen bytes; *srcbuflen in: bytes available, out: bytes consumed. 'insz' when the
// source runs out first, 'otsz' when a slice delivers less than asked.
OSStatus QZPreprocessorProcess(QZPreprocessor* processor, Float64 time, const void* srcbuffer,
    UInt32* srcbuflen, void* dstbuffer, UInt32 dstbuflen);

// A generator module rendered, optionally through a chain, into a client format. The module
// stays the caller's; destroy the preprocessor first.
OSStatus QZGeneratorPreprocessorCreate(
    UInt32 features, QZModule* generatormodule, QZGeneratorPreprocessor** generator);
OSStatus QZGeneratorPreprocessorDestroy(QZGeneratorPreprocessor* generator);
OSStatus QZGeneratorPreprocessorSetFormat(
    QZGeneratorPreprocessor* generator, const AudioStreamBasicDescription* format);
OSStatus QZGeneratorPreprocessorGetInserts(QZGeneratorPreprocessor* generator, QZModuleChain** inserts);
OSStatus QZGeneratorPreprocessorReset(QZGeneratorPreprocessor* generator);
OSStatus QZGeneratorPreprocessorProcess(
    QZGeneratorPreprocessor* generator, Float64 time, void* dstbuffer, UInt32 dstbuflen);

#ifdef __cplusplus
}
#endif
