// What a host adds to the model: the effect operations reach the installed host and nothing
// happens without one; a document that serves none of the effect edits answers as nil would.

#include "RecordingDocument.h"
#include "RecordingHost.h"

#include <LoopEffect.h>
#include <LoopEffectHostOperations.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

namespace
{

void runAll(LoopEffect& effect)
{
    effect.showCustomUI();
    effect.makeEngineEffect();
    effect.synchronizeWithEngine();
    effect.removeEngineEffect();
    effect.moveEffectToRowAtIndex(3);
    effect.reset();
    effect.resetParameterAtIndex(2);
    effect.syncEffectToPlayhead();
}

TEST(HostOperations, EffectOperationsReachTheInstalledHostOnly)
{
    lwtest::widgetsApp();
    LoopEffect effect(QStringLiteral("Echo"), ComponentDescription { 'aufx', 'test', 'lwts', 0, 0 });
    RecordingHost host;
    runAll(effect); // nothing installed: nothing happens
    InstallLoopEffectHostOperations(&host);
    runAll(effect);
    InstallLoopEffectHostOperations(nullptr);
    runAll(effect);
    EXPECT_EQ(QStringList({ "show Echo", "make Echo", "sync Echo", "remove Echo", "move Echo 3", "reset Echo",
                  "reset Echo 2", "playhead Echo" }),
        host.log);
}

TEST(HostOperations, ADocumentServingNoEditAnswersAsNilWould)
{
    lwtest::widgetsApp();
    PlainDocument document;
    LoopModelDocument& plain = document;
    EXPECT_FALSE(plain.isScrubbing());
    EXPECT_EQ(nullptr, plain.outputBusForEffectEditor());
    // Nothing to act on, as a message to nil: each edit is taken and does nothing.
    plain.performAddEffect(nullptr, nullptr, -1);
    plain.performAddSendEffectAndAttachToFirstAvailableBus(nullptr, nullptr, -1);
    plain.performRemoveEffects({}, nullptr);
    plain.performMoveEffect(nullptr, nullptr, 0);
    plain.performEnableEffect(nullptr, true);
    plain.performChangeEffectParameter(nullptr, 0.5f);
    plain.performSetSendBus(nullptr, nullptr);
    plain.performAutomateEffectParameter(nullptr, nullptr, 120.0);
    plain.performUnautomateEffectParameter(nullptr, nullptr);
    plain.performSetEffectPreset(nullptr, QVariant());
    plain.setValueForEffectParameter(0.5f, nullptr);
    plain.touchParameter(true, nullptr, nullptr);
    plain.startResetEffects(nullptr);
    plain.endResetEffects(nullptr);
}

} // namespace
