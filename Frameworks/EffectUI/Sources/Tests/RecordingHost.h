#pragma once
// Effect operations of a host that record each request (one line with its arguments) and do
// nothing else; a parameter's reset may be made to throw.

#include <LoopEffect.h>
#include <LoopEffectHostOperations.h>

#include <QString>
#include <QStringList>

#include <stdexcept>

class RecordingHost : public LoopEffectHostOperations
{
public:
    void showCustomUI(LoopEffect& e) override { log << "show " + e.name(); }
    void makeEngineEffect(LoopEffect& e) override { log << "make " + e.name(); }
    void synchronizeWithEngine(LoopEffect& e) override { log << "sync " + e.name(); }
    void removeEngineEffect(LoopEffect& e) override { log << "remove " + e.name(); }
    void moveEffectToRowAtIndex(LoopEffect& e, std::uint32_t i) override
    {
        log << QStringLiteral("move %1 %2").arg(e.name()).arg(i);
    }
    void reset(LoopEffect& e) override { log << "reset " + e.name(); }
    void resetParameterAtIndex(LoopEffect& e, std::uint32_t i) override
    {
        log << QStringLiteral("reset %1 %2").arg(e.name()).arg(i);
        if (throwOnReset)
            throw std::runtime_error("reset failed");
    }
    void syncEffectToPlayhead(LoopEffect& e) override { log << "playhead " + e.name(); }
    QStringList log;
    bool throwOnReset = false;
};
