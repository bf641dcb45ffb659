/*
 * Passes the transport's and tick's MIDI sync calls on to the CSync singleton, with start, stop,
 * sync-till and time-code values recorded first. An instance holds no state: its lifetime is that
 * of the observer that keeps the enabled switch in step with the model.
 */
#include "Sync.h"

#include "CSync.h"
#include "MiddlemanCallRecorder.h"

#include <LoopModel.h>

#include <Foundation/NotificationCenter.h>

Sync::Sync()
{
    Foundation::NotificationCenter::defaultCenter().addObserver(
        this, kIncomingSyncChangedNotification, nullptr, [](const Foundation::Notification& notification) {
            const auto* model = static_cast<const LoopModel*>(notification.object());
            // A notification without an object turns sync off.
            setEnabled(model && model->incomingSyncEnabled());
        });
}

Sync::~Sync()
{
    // The observer was registered under this, so the same pointer withdraws it.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void Sync::sendStart()
{
    recordMiddlemanCall(QStringLiteral("sync.sendStart"));
    CSync::instance().start();
}

void Sync::sendStop()
{
    recordMiddlemanCall(QStringLiteral("sync.sendStop"));
    CSync::instance().stop();
}

void Sync::sendSyncTill(double beats)
{
    recordMiddlemanCall(QStringLiteral("sync.sendSyncTill"), beats);
    CSync::instance().syncTill(beats);
}

void Sync::sendLocate(double beats)
{
    CSync::sendLocate(beats);
}

void Sync::syncChanged()
{
    CSync::syncChanged();
}

void Sync::setEnabled(bool enabled)
{
    CSync::instance().setEnabled(enabled);
}

bool Sync::isActive()
{
    return CSync::instance().isActive();
}

void Sync::MTCMessageTimestamp(std::uint64_t value, double seconds)
{
    // The recorder gets the value as a double, exact up to 2^53; chase gets the full integer.
    recordMiddlemanCall(QStringLiteral("sync.MTCMessage"), double(value));
    recordMiddlemanCall(QStringLiteral("sync.MTCSeconds"), seconds);
    CSync::instance().chase(value, seconds);
}
