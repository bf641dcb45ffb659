#pragma once
// A field of musical time (measures, beats, sub-beats) that refuses, with a beep, any keystroke
// that makes the text longer than 10 characters or adds a character other than a digit, white
// space or ".". Converts through its model; without one, text passes through. Main thread.

#include <AppKit/Formatter.h>

#include <memory>

class LoopModel;

class ValidBeatFormatter : public AppKit::Formatter
{
public:
    // Not retained. Beats are shown with the model's pull-down applied.
    void setLoopModel(std::weak_ptr<const LoopModel> model) { m_loopModel = std::move(model); }
    void setIsDuration(bool isDuration) { m_isDuration = isDuration; }
    bool isDuration() const { return m_isDuration; }

    // Strings unchanged; numbers (beats) as the model's text; anything else empty.
    QString stringForObjectValue(const QVariant& value) const override;
    // The model's beats of the text, or the text itself without a model. Always YES.
    bool getObjectValue(QVariant* value, const QString& string, QString* error) const override;
    bool isPartialStringValid(
        const QString& partial, QString* newEditingString, QString* error) const override;

private:
    std::weak_ptr<const LoopModel> m_loopModel;
    bool m_isDuration = false;
};
