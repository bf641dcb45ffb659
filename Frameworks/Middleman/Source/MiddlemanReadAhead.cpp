/*
 * Keeps a running flag and records the cache requests in call order. The flag does not gate them:
 * requests are recorded whether or not startThread was called.
 */
#include "MiddlemanReadAhead.h"

#include "MiddlemanCallRecorder.h"

void MiddlemanReadAhead::startThread()
{
    m_running = true;
}

void MiddlemanReadAhead::stopThread()
{
    m_running = false;
}

void MiddlemanReadAhead::updateCaches(bool prerolling)
{
    // The flag is recorded as a number, 1 while prerolling and 0 otherwise.
    recordMiddlemanCall(QStringLiteral("readAhead.updateCaches"), prerolling ? 1.0 : 0.0);
}

void MiddlemanReadAhead::tickle(bool /*force*/, double fromBeats, double toBeats)
{
    recordMiddlemanCall(QStringLiteral("readAhead.tickleFrom"), fromBeats);
    recordMiddlemanCall(QStringLiteral("readAhead.tickleTo"), toBeats);
}

void MiddlemanReadAhead::prerollBegin()
{
    recordMiddlemanCall(QStringLiteral("readAhead.prerollBegin"));
}

void MiddlemanReadAhead::prerollEnd()
{
    recordMiddlemanCall(QStringLiteral("readAhead.prerollEnd"));
}
