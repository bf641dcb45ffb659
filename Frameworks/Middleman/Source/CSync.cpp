#include "CSync.h"

#include "MiddlemanCallRecorder.h"

CSync& CSync::shared()
{
    static CSync sync;
    return sync;
}

void CSync::sendLocate(double beats)
{
    recordMiddlemanCall(QStringLiteral("sync.sendLocate"), beats);
}

bool CSync::isFollowingClock()
{
    return false;
}

float CSync::receivedTempo()
{
    return 0.0f;
}

void CSync::setMiddleMan(MiddleMan* middleMan, Configuration* configuration)
{
    shared().m_middleMan = middleMan;
    shared().m_configuration = configuration;
}

void CSync::syncChanged()
{
    recordMiddlemanCall(QStringLiteral("sync.syncChanged"));
}
