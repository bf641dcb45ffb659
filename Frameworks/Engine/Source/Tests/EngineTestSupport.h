/*
 * Selects the audio device for the tests and reads mixer state back through the engine's mixer
 * handle. The device must be chosen before an engine is constructed, which is why suites do it in
 * their set-up. The queries ignore status codes and start their results at zero or false.
 */
#pragma once
// Engines of the tests: on the null device at 44,100 Hz, made through the engine manager's
// class directly.

#include "CEngine.h"
#include "MixerAPI.h"

#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/NullDevice.h>

#include <cstdlib>

namespace enginetest
{

inline void useNullDeviceAt44100()
{
    // The final 1 replaces a value already in the environment, so a developer's own setting does
    // not redirect the tests.
    setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1);
    const AudioObjectPropertyAddress rate { kAudioDevicePropertyNominalSampleRate,
        kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster };
    const Float64 hz = 44100.0;
    // The rate is set on the null device itself, so an engine made later finds it there.
    AudioObjectSetPropertyData(AudioNullDeviceID(), &rate, 0, nullptr, sizeof hz, &hz);
}

inline UInt32 mixChannels(loop::CEngine& engine)
{
    UInt32 channels = 0;
    Float64 rate = 0;
    QZMixerGetMixFormat(engine.getMixer(), &channels, &rate);
    return channels;
}

inline Float64 transportStartFrames(loop::CEngine& engine)
{
    QZTransport* transport = nullptr;
    QZMixerGetTransport(engine.getMixer(), &transport);
    Float64 frames = 0;
    QZTransportGetStartTime(transport, &frames);
    return frames;
}

inline bool transportPlays(loop::CEngine& engine)
{
    QZTransport* transport = nullptr;
    QZMixerGetTransport(engine.getMixer(), &transport);
    Boolean playing = false;
    QZTransportIsPlaying(transport, &playing);
    return playing;
}

} // namespace enginetest
