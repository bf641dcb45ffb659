#pragma once
// loop::IEngine: the playback engine, as far as the model calls it. Declared here because the
// model calls it; the playback engine implements it.

#include "IEngineParameter.h"

namespace loop
{

class IEngine : public rurize::CSharedObject
{
public:
    ~IEngine() noexcept(false) override = default;

    // The master row's volume.
    virtual IEngineParameterRef getMasterRowAutomatableGainParameter() = 0;
};

using IEngineRef = rurize::CSharedObjectRef<IEngine>;

} // namespace loop
