/*
 * Keeps the transport's running flag and locate position in atomics of one process-wide object,
 * and reports each write, and each connect made while active, to the call recorder.
 */
#include "CReWire.h"

#include "MiddlemanCallRecorder.h"

CReWire& CReWire::sharedInstance()
{
    static CReWire publisher;
    return publisher;
}

void CReWire::setRunning(std::int32_t running)
{
    m_running.store(running);
    recordMiddlemanCall(QStringLiteral("rewire.running"), running);
}

void CReWire::setLocatePosition(std::int32_t position)
{
    m_locatePosition.store(position);
    recordMiddlemanCall(QStringLiteral("rewire.locatePosition"), position);
}

void CReWire::connect()
{
    if (isActive())
        recordMiddlemanCall(QStringLiteral("rewire.connect"));
}
