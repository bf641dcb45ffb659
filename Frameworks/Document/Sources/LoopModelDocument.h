#pragma once
// The document a model may be given: what the model's classes send it. No class of this program
// implements it; a model without a document sends nothing and takes its defaults.

#include <Foundation/Object.h>

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <vector>

class AudioSource;
class LoopEffect;
class LoopModel;
class LoopParameter;
class LoopRow;

namespace Foundation
{
class UndoManager;
}

class LoopModelDocument : public Foundation::Object
{
public:
    enum class Kind { Multitrack, AudioFile, Loop, Other };

    ~LoopModelDocument() override;

    // In place of tests of the document's class.
    virtual Kind kind() const = 0;

    // Objects whose key "items" is announced when the sections of a source, or the clips, change;
    // null when there is none.
    virtual std::shared_ptr<Foundation::Object> itemProxyForSource(AudioSource* source) = 0;
    virtual std::shared_ptr<Foundation::Object> clipProvider() = 0;
    // Its key "items" lists the document's sources.
    virtual std::shared_ptr<Foundation::Object> sourceProvider() = 0;
    virtual void setNeedsToRecalculateSources(bool needsToRecalculate) = 0;

    // The model the document shows; null by default.
    virtual std::shared_ptr<LoopModel> model() { return nullptr; }
    // In beats.
    virtual double playhead() const = 0;
    virtual bool isPlaying() const = 0;
    // The playback configuration.
    virtual std::shared_ptr<Foundation::Object> configuration() = 0;
    virtual Foundation::UndoManager* undoManager() = 0;
    virtual void stopTransport(Foundation::Object* sender) = 0;
    virtual void startTransport(Foundation::Object* sender) = 0;
    // The source of a loop document (Kind::Loop); null for the others.
    virtual std::shared_ptr<AudioSource> audioSource() = 0;

    // ---- what the playback framework asks of its host document. Each answers by default what a
    // message to nil would; a document overrides those it serves, and answers respondsToSelector
    // for the optional ones (named as the request, "toggleShowGuideLine:").
    virtual bool respondsToSelector(const QString& /*selector*/) const { return false; }
    // The playhead moves, or scrubs, through the playback configuration (beats).
    virtual void setPlayhead(double /*beats*/) { }
    virtual void setPlayheadWithObject(double /*beats*/) { }
    virtual void scrubTo(double /*beats*/) { }
    // Effect editor windows of that kind (0 or 1) close before their engine objects change.
    virtual void hideCustomUIWindowsOfType(int /*kind*/) { }
    // The selection a process effect takes its channel count from, and its type (1, 2 or 8).
    virtual std::shared_ptr<Foundation::Object> currentSelection() { return nullptr; }
    virtual int selectionType() { return 0; }
    // Automation of a split parameter moves to the new parameters.
    virtual void automateEffect(Foundation::Object* /*effect*/, int /*parameter*/) { }
    virtual void unautomateEffect(Foundation::Object* /*effect*/, int /*parameter*/) { }
    virtual void addPoint(Foundation::Object* /*point*/, Foundation::Object* /*envelope*/) { }
    // Decibels: the master gain a scrub saved comes back.
    virtual void setMasterGain(float /*decibels*/) { }
    // Recording: a new row, a changed row instance, the session's folder name and alert sheets.
    virtual std::shared_ptr<Foundation::Object> createRow() { return nullptr; }
    virtual void rowInstanceChanged(Foundation::Object* /*rowInstance*/) { }
    virtual QString displayName() const { return {}; }
    virtual Foundation::Object* mainWindow() { return nullptr; }
    // Export progress: "percent", "elapsed time", "estimated total", "cancel", "indeterminate".
    virtual void updateProgress(const QVariantMap& /*progress*/) { }
    // The document's file path; empty for an untitled one.
    virtual QString fileName() const { return {}; }
    // Author, annotation and reference for exported metadata.
    virtual QVariantMap textualMetadata() const { return {}; }

    // ---- the effect user interface's edits. The perform… requests are undoable edits the
    // document carries out on its model; a model without a document is edited directly. Each
    // answers by default what a message to nil would.
    // index: in the row's chain; -1 appends.
    virtual void performAddEffect(LoopEffect* /*effect*/, LoopRow* /*row*/, int /*index*/) { }
    virtual void performAddSendEffectAndAttachToFirstAvailableBus(
        LoopEffect* /*effect*/, LoopRow* /*row*/, int /*index*/)
    {
    }
    virtual void performRemoveEffects(
        const std::vector<std::shared_ptr<LoopEffect>>& /*effects*/, LoopRow* /*row*/)
    {
    }
    virtual void performMoveEffect(LoopEffect* /*effect*/, LoopRow* /*row*/, int /*index*/) { }
    virtual void performEnableEffect(LoopEffect* /*effect*/, bool /*enabled*/) { }
    virtual void performChangeEffectParameter(LoopParameter* /*parameter*/, float /*value*/) { }
    virtual void performSetSendBus(LoopRow* /*sendBus*/, LoopEffect* /*sendEffect*/) { }
    // tempo: beats per minute at the moment automation starts.
    virtual void performAutomateEffectParameter(
        LoopEffect* /*effect*/, LoopParameter* /*parameter*/, double /*tempo*/)
    {
    }
    virtual void performUnautomateEffectParameter(LoopEffect* /*effect*/, LoopParameter* /*parameter*/) { }
    // preset: a factory preset number, -1, a preset file's path, or null.
    virtual void performSetEffectPreset(LoopEffect* /*effect*/, const QVariant& /*preset*/) { }
    // A value without undo.
    virtual void setValueForEffectParameter(float /*value*/, LoopParameter* /*parameter*/) { }
    virtual void startResetEffects(LoopModel* /*model*/) { }
    virtual void endResetEffects(LoopModel* /*model*/) { }
    // Begin (true) and end (false) of a gesture on a parameter of the row.
    virtual void touchParameter(bool /*touching*/, LoopParameter* /*parameter*/, LoopRow* /*row*/) { }
    virtual bool isScrubbing() const { return false; }
    // Asked only of an audio-file document (Kind::AudioFile).
    virtual std::shared_ptr<LoopRow> outputBusForEffectEditor() { return nullptr; }
};
