/*
 * Passes the beat position of each time refresh to the call recorder and drops the seconds.
 */
#include "ControlSurfaceManager.h"

#include "MiddlemanCallRecorder.h"

ControlSurfaceManager::ControlSurfaceManager(MiddleMan* middleMan)
    : m_middleMan(middleMan)
{
}

void ControlSurfaceManager::RefreshControlSurfaceTime(double /*seconds*/, double beats)
{
    recordMiddlemanCall(QStringLiteral("surfaces.time"), beats);
}
