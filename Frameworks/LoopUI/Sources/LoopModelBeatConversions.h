#pragma once
// What the beat fields call of the document's model (the model implements it): its beat
// conversions between musical-time text and beats. Main thread.

#include <QString>

class LoopModelBeatConversions
{
public:
    virtual ~LoopModelBeatConversions() = default;
    // Beats of the model's time base to the beats the user sees (pull-down applied), and back.
    virtual double toPullDownBeats(double beats) const = 0;
    virtual double fromPullDownBeats(double beats) const = 0;
    // "measure.beat.sub-beat" with subBeatPrecision sub-beat digits; a duration counts from 0,
    // a position from 1.
    virtual QString beatsToString(double beats, int subBeatPrecision, bool isDuration) const = 0;
    virtual double stringToBeats(const QString& string, bool isDuration) const = 0;
};
