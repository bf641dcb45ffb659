#pragma once
// loop::IEngineEffect: an effect insert of the playback engine. Declared here because the model
// calls it; the playback engine implements it.

#include "IEngineInsert.h"

namespace loop
{

class IEngineEffect : public IEngineInsert
{
public:
    ~IEngineEffect() noexcept(false) override = default;

    // Main thread: run after the model set one of the effect's parameters.
    virtual void resetPrivateProperty() = 0;
};

using IEngineEffectRef = rurize::CSharedObjectRef<IEngineEffect, IEngineInsert>;

} // namespace loop
