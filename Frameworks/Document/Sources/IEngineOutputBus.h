#pragma once
// loop::IEngineOutputBus: an output bus of the playback engine, as far as the model asks it.
// Declared here because the model calls it; the playback engine implements it.

#include "IEngineTrackBase.h"

namespace loop
{

class IEngineOutputBus : public virtual IEngineTrackBase
{
public:
    ~IEngineOutputBus() noexcept(false) override = default;

    // True after the bus connected its output channels; false once they are disconnected, and
    // for a bus that never connected them.
    virtual bool isConnected() = 0;
};

using IEngineOutputBusRef = rurize::CSharedObjectRef<IEngineOutputBus, IEngineTrackBase>;

} // namespace loop
