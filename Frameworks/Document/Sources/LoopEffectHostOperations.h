#pragma once
// What a host does for an effect: opening its custom editor window and keeping its engine
// instance in step with the model. The model implements none of it; a host installs its
// operations once at start. With none installed every operation does nothing. Main thread.

#include <cstdint>

class LoopEffect;

class LoopEffectHostOperations
{
public:
    virtual ~LoopEffectHostOperations();
    // Opens the effect's own editor window; the effect's customEffectWindowController then
    // answers for it.
    virtual void showCustomUI(LoopEffect& effect) = 0;
    // After the effect was inserted into its row directly (without a document).
    virtual void makeEngineEffect(LoopEffect& effect) = 0;
    virtual void synchronizeWithEngine(LoopEffect& effect) = 0;
    // Before the effect is removed from its row directly.
    virtual void removeEngineEffect(LoopEffect& effect) = 0;
    virtual void moveEffectToRowAtIndex(LoopEffect& effect, std::uint32_t index) = 0;
    virtual void reset(LoopEffect& effect) = 0;
    // index: in the effect's parameter list.
    virtual void resetParameterAtIndex(LoopEffect& effect, std::uint32_t index) = 0;
    virtual void syncEffectToPlayhead(LoopEffect& effect) = 0;
};

// Not owned; null removes the host's operations.
void InstallLoopEffectHostOperations(LoopEffectHostOperations* operations);
