/*
 * Gives tests two documents with fixed answers. The plain one returns null, zero or false and
 * leaves the effect edits to the base class; the recorder derives from it and overrides edits to
 * append text to a shared log. Lines stand in the order of the calls, so a test can compare the
 * whole list at once and check order as well as content. The arguments are read during the call
 * and not kept.
 */
#pragma once
// Host documents for the tests: a plain one that answers only what every document must and
// serves no effect edit, and one that records the effect edits it is sent, one line per request
// with its arguments, and performs none of them.

#include <LoopEffect.h>
#include <LoopModelDocument.h>
#include <LoopParameter.h>
#include <LoopRow.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The effect edits are deliberately absent here, so a call to one runs the version in
// LoopModelDocument.
class PlainDocument : public LoopModelDocument
{
public:
    Kind kind() const override { return Kind::Multitrack; }
    std::shared_ptr<Foundation::Object> itemProxyForSource(AudioSource*) override { return nullptr; }
    std::shared_ptr<Foundation::Object> clipProvider() override { return nullptr; }
    std::shared_ptr<Foundation::Object> sourceProvider() override { return nullptr; }
    void setNeedsToRecalculateSources(bool) override { }
    double playhead() const override { return 0.0; }
    bool isPlaying() const override { return false; }
    std::shared_ptr<Foundation::Object> configuration() override { return nullptr; }
    Foundation::UndoManager* undoManager() override { return nullptr; }
    void stopTransport(Foundation::Object*) override { }
    void startTransport(Foundation::Object*) override { }
    std::shared_ptr<AudioSource> audioSource() override { return nullptr; }
};

class RecordingDocument : public PlainDocument
{
public:
    // Joins the names with commas, such as "Echo,Delay"; an empty vector gives an empty string.
    // The entries must not be null.
    static QString names(const std::vector<std::shared_ptr<LoopEffect>>& effects)
    {
        QStringList list;
        for (const auto& e : effects)
            list << e->name();
        return list.join(QLatin1Char(','));
    }
    void performAddEffect(LoopEffect* e, LoopRow* row, int index) override
    {
        // The effect and row must not be null, as both names are read. Effect Echo on row Drums at
        // index -1 gives "add Echo Drums -1".
        log << QStringLiteral("add %1 %2 %3").arg(e->name(), row->name()).arg(index);
    }
    void performAddSendEffectAndAttachToFirstAvailableBus(LoopEffect* e, LoopRow* row, int index) override
    {
        log << QStringLiteral("add send %1 %2 %3").arg(e->name(), row->name()).arg(index);
    }
    void performRemoveEffects(const std::vector<std::shared_ptr<LoopEffect>>& effects, LoopRow* row) override
    {
        log << QStringLiteral("remove %1 %2").arg(names(effects), row->name());
    }
    void performMoveEffect(LoopEffect* e, LoopRow*, int index) override
    {
        // The target row is left out of the line, so a test cannot tell from the log where the
        // effect went.
        log << QStringLiteral("move %1 %2").arg(e->name()).arg(index);
    }
    void performEnableEffect(LoopEffect* e, bool enabled) override
    {
        // The flag is written as a number: 1 for enabled, 0 for disabled.
        log << QStringLiteral("enable %1 %2").arg(e->name()).arg(enabled);
    }
    void performSetSendBus(LoopRow* bus, LoopEffect*) override
    {
        // A null bus is a valid request here and is logged as "send bus none".
        log << QStringLiteral("send bus %1").arg(bus ? bus->name() : QStringLiteral("none"));
    }
    void performAutomateEffectParameter(LoopEffect*, LoopParameter* p, double) override
    {
        // Neither the effect nor the time is logged, only the parameter's name.
        log << "automate " + p->name();
    }
    void performUnautomateEffectParameter(LoopEffect*, LoopParameter* p) override
    {
        log << "unautomate " + p->name();
    }
    // The model is ignored; the two lines bracket whatever is logged between them.
    void startResetEffects(LoopModel*) override { log << "start reset"; }
    void endResetEffects(LoopModel*) override { log << "end reset"; }
    void hideCustomUIWindowsOfType(int kind) override { log << QStringLiteral("hide windows %1").arg(kind); }
    void performChangeEffectParameter(LoopParameter* parameter, float value) override
    {
        log << QStringLiteral("change %1 %2").arg(parameter->name()).arg(double(value));
    }
    void setValueForEffectParameter(float value, LoopParameter* parameter) override
    {
        // Starts with "set" where performChangeEffectParameter writes "change", so the log shows
        // which of the two routes a value took.
        log << QStringLiteral("set %1 %2").arg(parameter->name()).arg(double(value));
    }
    void performSetEffectPreset(LoopEffect* effect, const QVariant& preset) override
    {
        // A preset that does not convert to a string, such as an invalid QVariant, leaves the line
        // ending in a space.
        log << QStringLiteral("preset %1 %2").arg(effect->name(), preset.toString());
    }
    void touchParameter(bool touching, LoopParameter* parameter, LoopRow* row) override
    {
        // The row may be null, which leaves an empty name at the end of the line; the parameter
        // may not.
        log << QStringLiteral("touch %1 %2 %3")
                   .arg(touching ? "begin" : "end", parameter->name(), row ? row->name() : QString());
    }

    // Grows for the life of the document; a test that wants only later requests has to clear it.
    QStringList log;
};
