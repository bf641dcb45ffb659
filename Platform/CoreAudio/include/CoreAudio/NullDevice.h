#pragma once
// The null device: an output device of our own that is always present. Started, it renders on a
// real-time-paced thread at its nominal rate and buffer size. In stepping mode (for tests) no
// thread runs: each AudioNullDeviceStep renders one cycle on the caller's thread.

#include <CoreAudio/AudioHardware.h>
#pragma GCC system_header

#ifdef __cplusplus
extern "C" {
#endif

// The null device's id; it never changes in a process.
AudioDeviceID AudioNullDeviceID(void);
// Switches stepping mode on or off; allowed only while the device is stopped.
OSStatus AudioNullDeviceSetStepping(Boolean stepping);
// Renders one cycle of `frames` frames (at most the buffer frame size) stamped with host time
// `hostTime`, on the calling thread. Needs a started device in stepping mode.
OSStatus AudioNullDeviceStep(UInt32 frames, UInt64 hostTime);
// Copies channel `channel` of the last cycle's output (frames ≤ last cycle's frames).
OSStatus AudioNullDeviceCopyLastOutput(UInt32 channel, Float32* outSamples, UInt32 frames);
// Raises a processor overload on the device, as a real device would after a late cycle.
void AudioNullDeviceReportOverload(void);
// Tests: gives the device `channels` outputs (1 to 32; two at start), so that an engine can be
// built on a wide device without a server. Allowed only while the device is stopped; listeners
// of the stream configuration hear of a change.
OSStatus AudioNullDeviceSetOutputChannelCount(UInt32 channels);
// Tests: gives the device `channels` inputs (1 to 32; two at start), as above.
OSStatus AudioNullDeviceSetInputChannelCount(UInt32 channels);
// Tests: fills each input channel's samples of a cycle; `firstFrame` counts the input frames
// captured since the device started. Runs on the device's I/O thread (the stepping caller's
// thread in stepping mode): no locks, no allocation. Null (the default) captures silence.
// Allowed only while the device is stopped.
typedef void (*AudioNullDeviceInputProc)(
    void* context, UInt32 channel, UInt64 firstFrame, UInt32 frames, Float32* outSamples);
OSStatus AudioNullDeviceSetInputProc(AudioNullDeviceInputProc proc, void* context);
// Tests: the inputs' physical sample format ('pft '): signed integers of 16, 24 or 32 bits, or
// 32-bit float (the default). The input procedure's samples are quantised to it as an integer
// converter would; I/O procedures still get 32-bit float. Allowed only while the device is
// stopped; listeners of the physical format hear of a change.
OSStatus AudioNullDeviceSetInputSampleFormat(UInt32 bitsPerChannel, Boolean isFloat);
// Tests: reads of the stream formats ('sfmt', 'pft ') answer `status` until host time
// `untilHostTime` (nanoseconds), as a device in the middle of reconfiguring does; 0 ends it.
void AudioNullDeviceFailFormatReadsUntil(UInt64 untilHostTime, OSStatus status);

#ifdef __cplusplus
}
#endif
