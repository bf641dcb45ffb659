#pragma once
// loop::IFeeder: supplies one engine track with the samples of one audio section. The plain
// feeder (CFeeder), the silent feeder and the stretching feeder implement it; the supplier
// callback of every engine track pulls the feeders of its slot on the render thread.

#include "CAudioSection.h"
#include "CSharedObject.h"
#include "IMediaSource.h"

#include <CoreAudio/CoreAudioTypes.h>

#include <cstdint>

namespace loop
{

class IEngineTrack;
struct FeederSlot;

// The one supplier callback of all feeders; its context is the track's FeederSlot.
using FeederSupplierProc = OSStatus (*)(
    void* slot, Float64 sampleTime, UInt32 channels, UInt32 frames, Float32** buffers, Boolean* isSilence);

class IFeeder : public rurize::CSharedObject
{
public:
    ~IFeeder() noexcept(false) override = default;

    virtual IEngineTrack* getTrack() = 0;
    virtual bool isLooping() = 0;
    virtual void setLooping(bool looping) = 0;
    virtual bool getStretchingState() = 0;
    virtual void setStretchingState(bool stretching) = 0;
    // Copies the delivered format out; a null pointer is ignored.
    virtual void getFormat(AudioStreamBasicDescription* format) = 0;
    virtual void addSection(const CSequencedObjectRef& section) = 0;
    virtual bool containsSection(const CSequencedObjectRef& section) = 0;
    virtual FeederSupplierProc getSupplierProc() = 0;
    // Render thread. Fills frames of channels buffers starting at engine frame sampleTime.
    virtual OSStatus render(double sampleTime, std::uint32_t channels, std::uint32_t frames, float** buffers)
        = 0;
    virtual void setCrossfadeIn(double start, double end) = 0;
    virtual void setCrossfadeOut(double start, double end) = 0;
    virtual void applyFades(double sampleTime, std::uint32_t channels, std::uint32_t frames, float** buffers)
        = 0;
    virtual void resetTempoState(double value) = 0;
    virtual void setStartTime(double startFrame, double startBeats) = 0;
    virtual void setSourceOffset(double offsetFrames, double offsetBeats) = 0;
    virtual void setLengthFactor(double factor) = 0;
    virtual void setTempoFactor(double factor) = 0;
    virtual double beatsToFrames(double beats) = 0;
    virtual void setFadeShapes(std::int32_t fadeInShape, std::int32_t fadeOutShape) = 0;
    virtual void removeSection(const CSequencedObjectRef& section) = 0;
    virtual bool isEmpty() = 0;
    virtual bool usesSource(const IMediaSourceRef& source) = 0;
    virtual void refreshFormat() = 0;
    virtual void reloadFromAudioSource() = 0;
    virtual void setSampleRate(double rate) = 0;
};

using IFeederRef = rurize::CSharedObjectRef<IFeeder>;

} // namespace loop
