#pragma once
// loop::IEngineManager: the one process-wide maker of playback engines. Main thread.

#include "IEngine.h"

namespace loop
{

class IEngineManager : public rurize::CSharedObject
{
public:
    ~IEngineManager() noexcept(false) override = default;

    // A new engine, held by the manager until deleteEngine or the manager's end.
    virtual IEngineRef newEngine() = 0;
    // Nothing for an empty reference; throws for an engine this manager does not hold.
    virtual void deleteEngine(const IEngineRef& engine) = 0;
    virtual void deleteAllEngines() = 0;
};

using IEngineManagerRef = rurize::CSharedObjectRef<IEngineManager>;

} // namespace loop
