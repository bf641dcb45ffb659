#pragma once
// loop::IEngineInsert: an effect insert or a send of the playback engine, as far as the model
// calls it. Declared here because the model calls it; the playback engine implements it. Beyond
// getParameter the operations answer what a message to nil would, so the model's test doubles
// implement only what the model calls.

#include "IEngineParameter.h"

#include <AudioUnit/AUComponent.h>
#include <AudioUnit/AudioUnitParameters.h>

#include <cstdint>

struct QZModule;
struct QZModuleChain;
struct QZTrack;

namespace loop
{

class IEngineInsert : public rurize::CSharedObject
{
public:
    ~IEngineInsert() noexcept(false) override = default;

    virtual std::uint32_t countParameters() { return 0; }
    // The engine parameter at that position of the insert's parameter list; empty beyond it.
    virtual IEngineParameterRef getParameter(int index) = 0;
    // The owning strip is going; the insert must not reach it again.
    virtual void ownerIsInvalid() { }
    virtual AudioUnit getAudioUnit() { return nullptr; }
    // Registers listener for every parameter of the unit; 0 when it already is.
    virtual OSStatus addParameterListener(AUParameterListenerRef /*listener*/, void* /*refcon*/) { return 0; }
    virtual OSStatus removeParameterListener() { return 0; }
    // The module is destroyed with its state saved, until attachToTrack re-creates it at index.
    virtual void detachFromTrack() { }
    virtual void attachToTrack(QZTrack* /*track*/, std::uint32_t /*index*/) { }
    // Kept across a chain rebuild: saveState before, restoreState after.
    virtual void saveState() { }
    virtual void restoreState() { }
    // Engine frames of a position in beats; 0.0 while the engine is not playing.
    virtual double beatsToFrames(double /*beats*/) { return 0.0; }
    // The insert's module in its strip's chain; null while it has none.
    virtual QZModule* getModule() { return nullptr; }
    virtual QZModuleChain* getChain() { return nullptr; }
};

using IEngineInsertRef = rurize::CSharedObjectRef<IEngineInsert>;

} // namespace loop
