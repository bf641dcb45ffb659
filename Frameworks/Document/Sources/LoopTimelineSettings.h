#pragma once
// LoopTimelineSettings: how a document's timeline shows time: which ruler leads, the units of
// each ruler, quantization, snapping, guide and grid lines and the nudge step. Made and held by
// the model. Main thread.

#include <Foundation/Object.h>

#include <QString>

// Posted with the settings as object, each only when its value changes.
extern const QString kLoopDidChangePreferredTimeRepresentationUnitsNotification;
extern const QString kLoopDidChangeSubdominantTimeRepresentationUnitsNotification;
extern const QString kLoopDidChangeDominantRulerNotification;

class LoopTimelineSettings : public Foundation::Object
{
public:
    // Beats ruler leading, ruler on drop frames, the nudge step from the preferences.
    LoopTimelineSettings();
    ~LoopTimelineSettings() override;

    // 0: the measures-and-beats ruler leads; any other value: the time ruler.
    int dominantRuler() const noexcept { return m_dominantRuler; }
    void setDominantRuler(int ruler);
    // Time-representation units: 1 seconds, 2 samples, 3 measures and beats, 4 hours-minutes-
    // seconds, 5 frames, 6 drop frames, 7 non-drop frames.
    int preferredTimeRepresentationUnits() const noexcept { return m_preferredUnits; }
    void setPreferredTimeRepresentationUnits(int units);
    int subdominantTimeRepresentationUnits() const noexcept { return m_subdominantUnits; }
    void setSubdominantTimeRepresentationUnits(int units);
    // Time-ruler units: 1 frames, 2 drop frames, 3 non-drop frames, 4 samples, 5 seconds, other
    // hours-minutes-seconds. Stored also when unchanged; the time ruler's unit follows.
    int timeRulerUnits() const noexcept { return m_timeRulerUnits; }
    void setTimeRulerUnits(int units);
    // The time-representation unit of time-ruler units; -1 for a value without one.
    static int representationUnitsForRulerUnits(int rulerUnits);

    // In beats; -1.0 and -2.0 are special grids of the quantization codes.
    double quantization() const noexcept { return m_quantization; }
    void setQuantization(double beats) noexcept { m_quantization = beats; }
    bool snapping() const noexcept { return m_snapping; }
    void setSnapping(bool snapping) noexcept { m_snapping = snapping; }
    bool showGuideLine() const noexcept { return m_showGuideline; }
    void setShowGuideLine(bool show) noexcept { m_showGuideline = show; }
    bool showGridlines() const noexcept { return m_showGridlines; }
    void setShowGridlines(bool show) noexcept { m_showGridlines = show; }
    int nudgeAmount() const noexcept { return m_nudgeAmount; }
    void setNudgeAmount(int amount) noexcept { m_nudgeAmount = amount; }

private:
    int m_dominantRuler = 0;
    int m_preferredUnits = 0;
    int m_subdominantUnits = 0;
    int m_timeRulerUnits = 2;
    double m_quantization = 0.0;
    bool m_snapping = false;
    bool m_showGuideline = true;
    bool m_showGridlines = true;
    int m_nudgeAmount;
};
