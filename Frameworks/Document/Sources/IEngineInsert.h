#pragma once
// loop::IEngineInsert: an effect insert or a send of the playback engine, as far as the model
// calls it. Declared here because the model calls it; the playback engine implements it.

#include "IEngineParameter.h"

namespace loop
{

class IEngineInsert : public rurize::CSharedObject
{
public:
    ~IEngineInsert() noexcept(false) override = default;

    // The engine parameter at that position of the insert's parameter list; empty beyond it.
    virtual IEngineParameterRef getParameter(int index) = 0;
};

using IEngineInsertRef = rurize::CSharedObjectRef<IEngineInsert>;

} // namespace loop
