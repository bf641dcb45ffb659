#pragma once
// loop::IEngineSendBus: a send bus of the playback engine, the return track that sums the sends
// aimed at it and plays into an output bus. Declared here because the model's sends name it; the
// playback engine implements it.

#include "IEngineTrackBase.h"

namespace loop
{

class IEngineSendBus : public virtual IEngineTrackBase
{
public:
    ~IEngineSendBus() noexcept(false) override = default;

    // The output bus the return track plays into; empty while it uses the main output bus.
    virtual IEngineTrackBaseRef getOutputBus() { return {}; }
};

using IEngineSendBusRef = rurize::CSharedObjectRef<IEngineSendBus, IEngineTrackBase>;

} // namespace loop
