#pragma once
// loop::IEngineSend: a send of the playback engine; its parameter 4 is the pre/post-fader
// switch. Declared here because the model calls it; the playback engine implements it.

#include "IEngineInsert.h"
#include "IEngineSendBus.h"

namespace loop
{

class IEngineSend : public IEngineInsert
{
public:
    ~IEngineSend() noexcept(false) override = default;

    // Feeds sendBus from now on; empty feeds nothing.
    virtual void setDestination(const IEngineSendBusRef& /*sendBus*/) { }
    virtual void setMute(bool /*muted*/) { }
    // The mute switches at that timeline position.
    virtual void setMuteAtTime(bool /*muted*/, double /*beats*/) { }
    // A bypassed send feeds nothing and keeps its destination.
    virtual void setBypass(bool /*bypass*/) { }
};

using IEngineSendRef = rurize::CSharedObjectRef<IEngineSend, IEngineInsert>;

} // namespace loop
