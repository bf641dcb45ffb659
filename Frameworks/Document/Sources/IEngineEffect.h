#pragma once
// loop::IEngineEffect: an effect insert of the playback engine. Declared here because the model
// calls it; the playback engine implements it. The operations the strips call around chain edits
// answer what a message to nil would.

#include "IEngineInsert.h"

#include <AudioUnit/AUComponent.h>

#include <cstdint>

struct QZModule;
struct QZTrack;

namespace loop
{

class IEngine;

class IEngineEffect : public IEngineInsert
{
public:
    ~IEngineEffect() noexcept(false) override = default;

    // Main thread: run after the model set one of the effect's parameters.
    virtual void resetPrivateProperty() = 0;

    // The effect's module in its strip's chain; null while it has none.
    virtual QZModule* getModule() { return nullptr; }
    virtual AudioUnit getAudioUnit() { return nullptr; }
    // Kept across a chain rebuild: saveState before, restoreState after.
    virtual void saveState() { }
    virtual void restoreState() { }
    virtual void detachFromTrack() { }
    virtual void attachToTrack(QZTrack* /*track*/, std::uint32_t /*index*/) { }
    // A master effect: re-creates its module on the engine mixer's pre-level chain at index.
    virtual void attachToEngine(IEngine* /*engine*/, std::uint32_t /*index*/) { }
    // The owning strip is going; the effect must not reach it again.
    virtual void ownerIsInvalid() { }
    // Seconds.
    virtual double getTailTime(bool /*flag*/) { return 0.0; }
    virtual void setOfflineRender(bool /*offline*/) { }
    virtual void reset() { }
};

using IEngineEffectRef = rurize::CSharedObjectRef<IEngineEffect, IEngineInsert>;

} // namespace loop
