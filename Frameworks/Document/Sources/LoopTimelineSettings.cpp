/*
 * Keeps the units shown by the two rulers in step with which ruler leads and with the time ruler's
 * own units. The setters for the leading ruler and for the time ruler both translate ruler units
 * through one table, then store the result with the two unit setters. Those setters post only on a
 * real change, so one call here can send several notifications or none.
 */
#include "LoopTimelineSettings.h"

#include "PreferenceKeys.h"
#include "ZodiZerivazeriz.h"

#include <Foundation/NotificationCenter.h>

const QString kLoopDidChangePreferredTimeRepresentationUnitsNotification
    = QStringLiteral("LoopDidChangePreferredTimeRepresentationUnits");
const QString kLoopDidChangeSubdominantTimeRepresentationUnitsNotification
    = QStringLiteral("LoopDidChangeSubdominantTimeRepresentationUnits");
const QString kLoopDidChangeDominantRulerNotification = QStringLiteral("LoopDidChangeDominantRuler");

namespace
{

constexpr int kMeasuresAndBeats = 3;

void post(const QString& name, const LoopTimelineSettings* settings)
{
    Foundation::NotificationCenter::defaultCenter().postNotificationName(name, settings);
}

} // namespace

LoopTimelineSettings::LoopTimelineSettings()
    : m_nudgeAmount(int(ZodiZerivazeriz::intForKey(kDefaultNudgeAmountKey)))
{
}

LoopTimelineSettings::~LoopTimelineSettings() = default;

// No case gives 3, measures and beats, since that unit belongs to the other ruler. The -1 lies
// outside the units, so each caller picks its own fallback.
int LoopTimelineSettings::representationUnitsForRulerUnits(int rulerUnits)
{
    switch (rulerUnits) {
    case 0:
        return 4;
    case 1:
        return 5;
    case 2:
        return 6;
    case 3:
        return 7;
    case 4:
        return 2;
    case 5:
        return 1;
    default:
        return -1;
    }
}

void LoopTimelineSettings::setPreferredTimeRepresentationUnits(int units)
{
    if (units == m_preferredUnits)
        return;
    // Stored before posting, so an observer that reads the settings back gets the new value.
    m_preferredUnits = units;
    post(kLoopDidChangePreferredTimeRepresentationUnitsNotification, this);
}

void LoopTimelineSettings::setSubdominantTimeRepresentationUnits(int units)
{
    if (units == m_subdominantUnits)
        return;
    m_subdominantUnits = units;
    post(kLoopDidChangeSubdominantTimeRepresentationUnitsNotification, this);
}

void LoopTimelineSettings::setDominantRuler(int ruler)
{
    if (ruler == m_dominantRuler)
        return;
    m_dominantRuler = ruler;
    int timeUnits = representationUnitsForRulerUnits(m_timeRulerUnits);
    if (timeUnits < 0)
        timeUnits = 0;
    // With the initial ruler units 2, the table gives 6: a leading time ruler makes 6 preferred
    // and 3 subdominant, a leading beats ruler the reverse.
    if (ruler != 0) {
        setPreferredTimeRepresentationUnits(timeUnits);
        setSubdominantTimeRepresentationUnits(kMeasuresAndBeats);
    } else {
        setPreferredTimeRepresentationUnits(kMeasuresAndBeats);
        setSubdominantTimeRepresentationUnits(timeUnits);
    }
    // Posted last, so its observers find both units already updated; observers of the unit
    // notifications can run between the two changes.
    post(kLoopDidChangeDominantRulerNotification, this);
}

void LoopTimelineSettings::setTimeRulerUnits(int units)
{
    m_timeRulerUnits = units;
    int timeUnits = representationUnitsForRulerUnits(units);
    // A value without a unit keeps the leading ruler's units.
    if (timeUnits < 0)
        timeUnits = m_preferredUnits;
    if (m_dominantRuler != 0)
        setPreferredTimeRepresentationUnits(timeUnits);
    else
        setSubdominantTimeRepresentationUnits(timeUnits);
}
