#pragma once
// loop::IEngineTrackBase: a track or bus of the playback engine, as far as the model calls it.
// Declared here because the model calls it; the playback engine implements it.

#include "IEngineParameter.h"

#include <cstdint>

namespace loop
{

class IEngineTrackBase : public rurize::CSharedObject
{
public:
    ~IEngineTrackBase() noexcept(false) override = default;

    // The engine parameter of that kind (0 to 15); empty for any other kind.
    virtual IEngineParameterRef getParameter(std::uint32_t kind) = 0;
};

using IEngineTrackBaseRef = rurize::CSharedObjectRef<IEngineTrackBase>;

} // namespace loop
