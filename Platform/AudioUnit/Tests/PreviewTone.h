#pragma once
// The preview both output-unit suites play: a 1 kHz tone at the input's own sample times, 44.1 kHz
// mono float.

#include <AudioUnit/AudioUnit.h>

#include <cmath>
#include <numbers>

inline OSStatus previewTone(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, UInt32,
    UInt32 frames, AudioBufferList* data)
{
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
        for (UInt32 i = 0; i < frames; ++i)
            static_cast<Float32*>(data->mBuffers[c].mData)[i]
                = Float32(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * (ts->mSampleTime + i) / 44100.0));
    return noErr;
}

// Feeds unit's input with the preview: its 44.1 kHz mono float format, then previewTone as the
// render callback. The first status that is not noErr, if any.
inline OSStatus feedPreview(AudioUnit unit)
{
    const AudioStreamBasicDescription file { 44100, kAudioFormatLinearPCM,
        kAudioFormatFlagsAudioUnitCanonical, 4, 1, 4, 2, 32, 0 };
    if (const OSStatus status = AudioUnitSetProperty(
            unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &file, sizeof file);
        status != noErr)
        return status;
    AURenderCallbackStruct cb { previewTone, nullptr };
    return AudioUnitSetProperty(
        unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
}
