#pragma once
// The hardware layer: the system object, devices and their properties, I/O procedures and
// property listeners. Devices: the null device (always present; paced by a real-time thread, or
// stepped by tests) and, when a server answers, the JACK device.
//
// Threads: I/O procedures run on the device's I/O thread. Property listeners run on the one
// notification thread, never on the I/O thread.

#include <CoreAudio/CoreAudioTypes.h>
#include <CoreFoundation/CFBase.h>
#pragma GCC system_header

#ifdef __cplusplus
extern "C" {
#endif

typedef UInt32 AudioObjectID;
typedef AudioObjectID AudioDeviceID;
typedef AudioObjectID AudioStreamID;
typedef UInt32 AudioObjectPropertySelector;
typedef UInt32 AudioObjectPropertyScope;
typedef UInt32 AudioObjectPropertyElement;
typedef AudioObjectPropertySelector AudioHardwarePropertyID;
typedef AudioObjectPropertySelector AudioDevicePropertyID;

typedef struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
} AudioObjectPropertyAddress;

enum { kAudioObjectUnknown = 0, kAudioDeviceUnknown = 0, kAudioObjectSystemObject = 1 };

enum {
    kAudioObjectPropertyScopeGlobal = 'glob',
    kAudioObjectPropertyScopeInput = 'inpt',
    kAudioObjectPropertyScopeOutput = 'outp',
    kAudioObjectPropertyScopeWildcard = '****',
    kAudioDevicePropertyScopeInput = kAudioObjectPropertyScopeInput,
    kAudioDevicePropertyScopeOutput = kAudioObjectPropertyScopeOutput,
    kAudioObjectPropertyElementMaster = 0,
    kAudioObjectPropertyElementWildcard = 0xFFFFFFFFU,
    kAudioObjectPropertySelectorWildcard = '****'
};

enum {
    kAudioHardwareNoError = 0,
    kAudioHardwareNotRunningError = 'stop',
    kAudioHardwareUnspecifiedError = 'what',
    kAudioHardwareUnknownPropertyError = 'who?',
    kAudioHardwareBadPropertySizeError = '!siz',
    kAudioHardwareIllegalOperationError = 'nope',
    kAudioHardwareBadObjectError = '!obj',
    kAudioHardwareBadDeviceError = '!dev',
    kAudioHardwareBadStreamError = '!str',
    kAudioHardwareUnsupportedOperationError = 'unop',
    kAudioDeviceUnsupportedFormatError = '!dat',
    kAudioDevicePermissionsError = '!hog'
};

enum {
    // system object
    kAudioHardwarePropertyDevices = 'dev#', // AudioDeviceID[]
    kAudioHardwarePropertyDefaultInputDevice = 'dIn ', // AudioDeviceID
    kAudioHardwarePropertyDefaultOutputDevice = 'dOut', // AudioDeviceID
    kAudioHardwarePropertyDefaultSystemOutputDevice = 'sOut',
    kAudioHardwarePropertyDeviceForUID = 'duid', // AudioValueTranslation: CFStringRef -> AudioDeviceID
    kAudioHardwarePropertyRunLoop = 'rnlp',
    // devices
    kAudioObjectPropertyName = 'lnam', // CFStringRef, retained for the caller
    kAudioDevicePropertyDeviceNameCFString = kAudioObjectPropertyName,
    kAudioDevicePropertyDeviceName = 'name', // C string
    kAudioDevicePropertyDeviceUID = 'uid ', // CFStringRef, retained for the caller
    kAudioDevicePropertyDeviceIsAlive = 'livn', // UInt32
    kAudioDevicePropertyDeviceIsRunning = 'goin', // UInt32
    kAudioDevicePropertyDeviceIsRunningSomewhere = 'gone', // UInt32
    kAudioDevicePropertyProcessorOverload = 'over', // notification only
    kAudioDevicePropertyBufferFrameSize = 'fsiz', // UInt32 frames
    kAudioDevicePropertyBufferFrameSizeRange = 'fsz#', // AudioValueRange
    kAudioDevicePropertyUsesVariableBufferFrameSizes = 'vfsz',
    kAudioDevicePropertyNominalSampleRate = 'nsrt', // Float64
    kAudioDevicePropertyAvailableNominalSampleRates = 'nsr#', // AudioValueRange[]
    kAudioDevicePropertyActualSampleRate = 'asrt', // Float64
    kAudioDevicePropertyStreamFormat = 'sfmt', // AudioStreamBasicDescription (per scope)
    kAudioDevicePropertyLatency = 'ltnc', // UInt32 frames (per scope)
    kAudioDevicePropertyStreams = 'stm#', // AudioStreamID[] (per scope)
    kAudioDevicePropertyStreamConfiguration = 'slay', // AudioBufferList (per scope)
    kAudioDevicePropertyChannelNameCFString = 'lchn',
    kAudioDevicePropertyVolumeScalar = 'volm',
    kAudioDevicePropertyVolumeDecibels = 'vold',
    // streams (from kAudioDevicePropertyStreams)
    kAudioStreamPropertyPhysicalFormat = 'pft ', // AudioStreamBasicDescription
    kAudioStreamPropertyDirection = 'sdir' // UInt32: 0 output, 1 input
};

typedef OSStatus (*AudioObjectPropertyListenerProc)(AudioObjectID inObjectID, UInt32 inNumberAddresses,
    const AudioObjectPropertyAddress* inAddresses, void* inClientData);

OSStatus AudioObjectIsPropertySettable(
    AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress, Boolean* outIsSettable);
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
    UInt32 inQualifierDataSize, const void* inQualifierData, UInt32* outDataSize);
OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
    UInt32 inQualifierDataSize, const void* inQualifierData, UInt32* ioDataSize, void* outData);
OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
    UInt32 inQualifierDataSize, const void* inQualifierData, UInt32 inDataSize, const void* inData);
OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
    AudioObjectPropertyListenerProc inListener, void* inClientData);
OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID,
    const AudioObjectPropertyAddress* inAddress, AudioObjectPropertyListenerProc inListener,
    void* inClientData);

// The older calls, on the same objects. isInput selects the input or output scope; channel 0 is
// the master element.
typedef OSStatus (*AudioHardwarePropertyListenerProc)(
    AudioHardwarePropertyID inPropertyID, void* inClientData);
typedef OSStatus (*AudioDevicePropertyListenerProc)(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
    AudioDevicePropertyID inPropertyID, void* inClientData);

OSStatus AudioHardwareGetPropertyInfo(
    AudioHardwarePropertyID inPropertyID, UInt32* outSize, Boolean* outWritable);
OSStatus AudioHardwareGetProperty(
    AudioHardwarePropertyID inPropertyID, UInt32* ioPropertyDataSize, void* outPropertyData);
OSStatus AudioHardwareSetProperty(
    AudioHardwarePropertyID inPropertyID, UInt32 inPropertyDataSize, const void* inPropertyData);
OSStatus AudioHardwareAddPropertyListener(
    AudioHardwarePropertyID inPropertyID, AudioHardwarePropertyListenerProc inProc, void* inClientData);
OSStatus AudioHardwareRemovePropertyListener(
    AudioHardwarePropertyID inPropertyID, AudioHardwarePropertyListenerProc inProc);

OSStatus AudioDeviceGetPropertyInfo(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
    AudioDevicePropertyID inPropertyID, UInt32* outSize, Boolean* outWritable);
OSStatus AudioDeviceGetProperty(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
    AudioDevicePropertyID inPropertyID, UInt32* ioPropertyDataSize, void* outPropertyData);
OSStatus AudioDeviceSetProperty(AudioDeviceID inDevice, const AudioTimeStamp* inWhen, UInt32 inChannel,
    Boolean isInput, AudioDevicePropertyID inPropertyID, UInt32 inPropertyDataSize,
    const void* inPropertyData);
OSStatus AudioDeviceAddPropertyListener(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
    AudioDevicePropertyID inPropertyID, AudioDevicePropertyListenerProc inProc, void* inClientData);
OSStatus AudioDeviceRemovePropertyListener(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
    AudioDevicePropertyID inPropertyID, AudioDevicePropertyListenerProc inProc);

OSStatus AudioStreamGetProperty(AudioStreamID inStream, UInt32 inChannel, AudioDevicePropertyID inPropertyID,
    UInt32* ioPropertyDataSize, void* outPropertyData);

// I/O. Buffers are 32-bit float, one non-interleaved buffer per channel. Runs on the I/O thread.
typedef OSStatus (*AudioDeviceIOProc)(AudioObjectID inDevice, const AudioTimeStamp* inNow,
    const AudioBufferList* inInputData, const AudioTimeStamp* inInputTime, AudioBufferList* outOutputData,
    const AudioTimeStamp* inOutputTime, void* inClientData);
typedef AudioDeviceIOProc AudioDeviceIOProcID;

OSStatus AudioDeviceCreateIOProcID(
    AudioObjectID inDevice, AudioDeviceIOProc inProc, void* inClientData, AudioDeviceIOProcID* outIOProcID);
OSStatus AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inIOProcID);
// Starts or stops one I/O procedure; the device runs while any of its procedures is started.
OSStatus AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID);
OSStatus AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID);
// The device's current time stamp (sample time and host time); kAudioHardwareNotRunningError when stopped.
OSStatus AudioDeviceGetCurrentTime(AudioObjectID inDevice, AudioTimeStamp* outTime);

#ifdef __cplusplus
}
#endif
