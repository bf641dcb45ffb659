/*
 * Turns beats into text and back through a model, and filters typing by length and character. The
 * model is held weakly and locked for each conversion, so both directions have to cope with its
 * absence.
 */
#include "ValidBeatFormatter.h"

#include "LoopModel.h"

#include <AppKit/Sound.h>

namespace
{
constexpr qsizetype kMaximumBeatTextLength = 10;
constexpr int kSubBeatPrecision = 3;
} // namespace

QString ValidBeatFormatter::stringForObjectValue(const QVariant& value) const
{
    // Strings are taken out first, because a QVariant holding "4" would also convert to a number
    // and be reformatted.
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    const auto model = m_loopModel.lock();
    bool isNumber = false;
    const double beats = value.toDouble(&isNumber);
    if (!model || !isNumber)
        return {};
    return model->beatsToString(model->toPullDownBeats(beats), kSubBeatPrecision, m_isDuration);
}

bool ValidBeatFormatter::getObjectValue(QVariant* value, const QString& string, QString* error) const
{
    if (value) {
        if (const auto model = m_loopModel.lock())
            *value = model->fromPullDownBeats(model->stringToBeats(string, m_isDuration));
        else
            *value = string;
    }
    if (error)
        *error = QString();
    return true;
}

bool ValidBeatFormatter::isPartialStringValid(
    const QString& partial, QString* newEditingString, QString* error) const
{
    if (partial.isEmpty())
        return true;
    if (newEditingString)
        *newEditingString = QString();
    if (error)
        *error = QString();
    bool ok = partial.size() <= kMaximumBeatTextLength;
    // The loop ends at the first bad character, and text that is too long is not scanned at all.
    for (qsizetype i = 0; ok && i < partial.size(); ++i) {
        const QChar c = partial[i];
        ok = c.isDigit() || c.isSpace() || c == u'.';
    }
    if (!ok)
        AppKit::beep();
    return ok;
}
