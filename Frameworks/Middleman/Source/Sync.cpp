/*
 * Records each sync request, with its beat or time where it has one; the class keeps no state.
 */
#include "Sync.h"

#include "MiddlemanCallRecorder.h"

void Sync::sendStart()
{
    recordMiddlemanCall(QStringLiteral("sync.sendStart"));
}

void Sync::sendStop()
{
    recordMiddlemanCall(QStringLiteral("sync.sendStop"));
}

void Sync::sendSyncTill(double beats)
{
    recordMiddlemanCall(QStringLiteral("sync.sendSyncTill"), beats);
}

void Sync::MTCMessageTimestamp(std::uint64_t value, double seconds)
{
    // The conversion to double is exact for values up to 2^53.
    recordMiddlemanCall(QStringLiteral("sync.MTCMessage"), double(value));
    recordMiddlemanCall(QStringLiteral("sync.MTCSeconds"), seconds);
}
