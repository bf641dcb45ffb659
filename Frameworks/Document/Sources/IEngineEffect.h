#pragma once
// loop::IEngineEffect: an effect insert of the playback engine. Declared here because the model
// calls it; the playback engine implements it. The operations the strips call around chain edits
// answer what a message to nil would.

#include "IEngineInsert.h"

#include <cstdint>

namespace loop
{

class IEngine;

class IEngineEffect : public IEngineInsert
{
public:
    ~IEngineEffect() noexcept(false) override = default;

    virtual void setBypass(bool /*bypass*/) { }
    // Switches at that position (engine frames from beats), at once for 0.0 or while stopped.
    virtual void setBypassAtTime(bool /*bypass*/, double /*beats*/) { }
    virtual bool getBypass() { return false; }
    // Main thread: run after the model set one of the effect's parameters.
    virtual void resetPrivateProperty() = 0;
    virtual void reset() { }
    // Seconds, at most 30.
    virtual double getTailTime(bool /*flag*/) { return 0.0; }
    virtual OSStatus setAudioUnitProperty(AudioUnitPropertyID /*id*/, AudioUnitScope /*scope*/,
        AudioUnitElement /*element*/, const void* /*data*/, UInt32 /*size*/)
    {
        return paramErr;
    }
    virtual void setOfflineRender(bool /*offline*/) { }
    virtual float getConvertedParameterValue(int /*index*/) { return 0.0f; }
    virtual float convertParameterValue(int /*index*/, float value) { return value; }
    virtual float convertODRA2ParameterValue(int /*index*/, float value) { return value; }
    // Seconds, never negative.
    virtual double getLatency() { return 0.0; }
    virtual int parameterIDForIndex(int index) { return index; }
    // A master effect: re-creates its module on the engine mixer's pre-level chain at index.
    virtual void attachToEngine(IEngine* /*engine*/, std::uint32_t /*index*/) { }
};

using IEngineEffectRef = rurize::CSharedObjectRef<IEngineEffect, IEngineInsert>;

} // namespace loop
