/*
 * Forwards an effect's editor and engine requests to one installed host object, passing the effect
 * along. The pointer is looked up on each call, so installing another host, or null, takes effect
 * from the next request on.
 */
#include "LoopEffect.h"
#include "LoopEffectHostOperations.h"

namespace
{

LoopEffectHostOperations*& installed()
{
    // Starts null and is returned by reference, so installation writes the very pointer the
    // forwarding methods read. It does not own the host, which must stay alive while installed.
    static LoopEffectHostOperations* operations = nullptr;
    return operations;
}

} // namespace

LoopEffectHostOperations::~LoopEffectHostOperations() = default;

void InstallLoopEffectHostOperations(LoopEffectHostOperations* operations)
{
    installed() = operations;
}

void LoopEffect::showCustomUI()
{
    if (auto* host = installed())
        host->showCustomUI(*this);
}

void LoopEffect::makeEngineEffect()
{
    if (auto* host = installed())
        host->makeEngineEffect(*this);
}

void LoopEffect::synchronizeWithEngine()
{
    if (auto* host = installed())
        host->synchronizeWithEngine(*this);
}

void LoopEffect::removeEngineEffect()
{
    if (auto* host = installed())
        host->removeEngineEffect(*this);
}

void LoopEffect::moveEffectToRowAtIndex(std::uint32_t index)
{
    if (auto* host = installed())
        host->moveEffectToRowAtIndex(*this, index);
}

void LoopEffect::reset()
{
    if (auto* host = installed())
        host->reset(*this);
}

void LoopEffect::resetParameterAtIndex(std::uint32_t index)
{
    if (auto* host = installed())
        host->resetParameterAtIndex(*this, index);
}

void LoopEffect::syncEffectToPlayhead()
{
    if (auto* host = installed())
        host->syncEffectToPlayhead(*this);
}
