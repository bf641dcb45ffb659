#pragma once
// loop::IEngineTrackBase: a mixer strip of the playback engine (track, output bus or send bus).
// Declared here because the model calls it; the playback engine implements it. The operations
// beyond getParameter answer what a message to nil would, so the model's test doubles implement
// only what the model calls.
//
// Frames are engine sample frames; beats are positions on the engine's timeline.

#include "IEngineInsert.h"
#include "IEngineParameter.h"
#include "IEngineRecorder.h"

#include <AudioUnit/AUComponent.h>

#include <cstdint>
#include <vector>

namespace loop
{

class IEngine;

class IEngineTrackBase : public rurize::CSharedObject
{
public:
    ~IEngineTrackBase() noexcept(false) override = default;

    // Tears the strip down before it is dropped; afterwards it holds no mix-engine object.
    virtual void trackIsInvalid() { }
    virtual std::uint32_t getNumChannels() { return 0; }
    virtual void setNumChannels(std::uint32_t /*channels*/) { }
    virtual void enable(bool /*immediate*/, double /*frame*/) { }
    virtual void disable(double /*frame*/) { }
    // beats -1.0 means now.
    virtual bool isAudibleAt(double /*beats*/) { return false; }
    virtual bool isEnabled() { return false; }
    virtual double getDisableTime() { return 0.0; }
    virtual void lockEnabled(bool /*locked*/) { }
    virtual void setMeteringEnabled(bool /*on*/) { }
    // Peak levels in decibels; *count is the room on input, the values written on output.
    virtual void getMeterLevels(std::uint32_t* /*count*/, float* /*levels*/) { }
    virtual IEngine* getEngine() { return nullptr; }
    virtual std::uint32_t getNumParameters() { return 0; }
    virtual IEngineParameterRef getParameterRef(std::uint32_t /*kind*/) { return {}; }
    // The engine parameter of that kind (0 to 15); empty for any other kind.
    virtual IEngineParameterRef getParameter(std::uint32_t kind) = 0;
    virtual void setPannerUIMode(std::uint32_t /*mode*/) { }
    virtual std::uint32_t getPannerUIMode() { return 0; }
    virtual void updateInsertChainFlags() { }
    virtual void setOfflineRender(bool /*offline*/) { }
    // value not 0.0 mutes; time is not used.
    virtual void setMute(float /*value*/, double /*time*/) { }
    virtual void setBypass(bool /*bypass*/, double /*beats*/) { }
    virtual bool isBypassed() { return false; }
    virtual std::uint32_t getNumEffects() { return 0; }
    virtual IEngineInsertRef getEffect(std::uint32_t /*index*/) { return {}; }
    virtual IEngineInsertRef newEffectAtChainStart(const ComponentDescription* /*description*/) { return {}; }
    virtual IEngineInsertRef newEffectAtChainEnd(const ComponentDescription* /*description*/) { return {}; }
    virtual IEngineInsertRef newEffectAtIndex(
        const ComponentDescription* /*description*/, std::uint32_t /*index*/)
    {
        return {};
    }
    virtual std::vector<IEngineInsertRef>* getEffects() { return nullptr; }
    virtual void deleteEffect(IEngineInsertRef /*insert*/) { }
    virtual void moveEffectToIndex(IEngineInsertRef /*insert*/, std::uint32_t /*index*/) { }
    virtual void resetEffects() { }
    virtual void setSurroundFlags(bool /*surround*/, bool /*isExplicit*/) { }
    virtual bool isSurround() { return false; }
    virtual std::uint32_t getNumInserts() { return 0; }
    virtual IEngineInsertRef getInsert(std::uint32_t /*index*/) { return {}; }
    virtual IEngineInsertRef newEffectAtInsertIndex(
        const ComponentDescription* /*description*/, std::uint32_t /*index*/)
    {
        return {};
    }
    virtual void moveInsertToInsertIndex(IEngineInsertRef /*insert*/, std::uint32_t /*index*/) { }
    // Seconds.
    virtual double getTailTime(bool /*flag*/) { return 0.0; }
    virtual void updateTailTime(bool /*flag*/) { }
    virtual void checkEffectChainIntegrity() { }
    virtual void detachInserts() { }
    virtual void attachInserts() { }

    // ---- Recorder
    // The strip's recorder, made on the first request (the arguments of later ones are unused);
    // format is the one the callback receives.
    virtual IEngineRecorderRef getRecorder(
        EngineRecorderCallback /*callback*/, void* /*refcon*/, const AudioStreamBasicDescription* /*format*/)
    {
        return {};
    }
    // Drops the strip's recorder when it is that one.
    virtual void forgetRecorder(IEngineRecorderRef /*recorder*/) { }
};

using IEngineTrackBaseRef = rurize::CSharedObjectRef<IEngineTrackBase>;

} // namespace loop
