#pragma once
// loop::IEngineRecorder: taps the end of a strip, or of the main output bus, and hands what plays
// there to a client callback, in the client's stream format, between a start and a stop that are
// triggered at once or scheduled. Declared here because the playback framework's recording and
// export code drives it; the playback engine implements it.
//
// Made, driven and destroyed on the thread that edits the engine. The callback runs on the render
// thread (or the thread of an offline pull): it must take the data off that thread at once.

#include "IEngineParameter.h"

#include <CoreAudio/CoreAudioTypes.h>

#include <cstdint>

namespace loop
{

// The client's callback: data holds byteCount bytes in the recorder's format, valid during the
// call only; the result is ignored.
using EngineRecorderCallback = OSStatus (*)(void* refcon, const void* data, UInt32 byteCount);

class IEngineRecorder : public rurize::CSharedObject
{
public:
    ~IEngineRecorder() noexcept(false) override = default;

    virtual void startRecording() = 0;
    virtual void stopRecording() = 0;
    // Beats on the engine's timeline, converted to frames whether or not the engine plays.
    virtual void setStartTime(double beats) = 0;
    virtual void setStopTime(double beats) = 0;
    virtual void setGain(float decibels) = 0;
    virtual void setGainAtTime(float decibels, std::int64_t sampleTime) = 0;
    // The owner's panner mode, as the recorder's own panner shows it.
    virtual void setPannerUIMode(std::uint32_t mode) = 0;
    // A strip parameter index (1, 5 to 15) read on the recorder's panner; null without one.
    virtual IEngineParameterRef getPannerParameter(int index) = 0;
    virtual double beatsToFrames(double beats) = 0;
};

using IEngineRecorderRef = rurize::CSharedObjectRef<IEngineRecorder>;

} // namespace loop
