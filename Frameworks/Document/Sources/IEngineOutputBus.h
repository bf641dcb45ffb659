#pragma once
// loop::IEngineOutputBus: an output bus of the playback engine, as far as the model asks it.
// Declared here because the model calls it; the playback engine implements it.

#include "IEngineTrackBase.h"

#include <cstdint>

namespace loop
{

class IEngineOutputBus : public virtual IEngineTrackBase
{
public:
    ~IEngineOutputBus() noexcept(false) override = default;

    // True after the bus connected its output channels; false once they are disconnected, and
    // for a bus that never connected them.
    virtual bool isConnected() = 0;
    // The bus's channels exist on the output device: the same test as isConnected.
    virtual bool hasJacks() { return false; }
    // The device output channel of the bus's first channel.
    virtual std::uint32_t getFirstOutputChannel() const { return 0; }
    // Moves the bus to start at that device output channel; the same channel while connected is
    // ignored.
    virtual void setFirstOutputChannel(std::uint32_t /*first*/) { }
    // Takes the bus off the device's output channels.
    virtual void disconnectOutputChannels() { }
};

using IEngineOutputBusRef = rurize::CSharedObjectRef<IEngineOutputBus, IEngineTrackBase>;

} // namespace loop
