/*
 * Answers the clock queries from two atomics that setClockForTesting fills, while locates, tempo
 * measuring and preference changes only go to the call recorder.
 */
#include "CSync.h"

#include "MiddlemanCallRecorder.h"

CSync& CSync::shared()
{
    // Made on first use; the language guarantees that threads racing here construct it once.
    static CSync sync;
    return sync;
}

void CSync::sendLocate(double beats)
{
    recordMiddlemanCall(QStringLiteral("sync.sendLocate"), beats);
}

bool CSync::isFollowingClock()
{
    return shared().m_testFollowing.load();
}

float CSync::receivedTempo()
{
    return shared().m_testTempo.load();
}

void CSync::measureTempo()
{
    recordMiddlemanCall(QStringLiteral("sync.measureTempo"));
}

void CSync::setClockForTesting(bool following, float tempo)
{
    shared().m_testFollowing.store(following);
    shared().m_testTempo.store(tempo);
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
