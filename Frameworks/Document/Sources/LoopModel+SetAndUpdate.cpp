// Tempo and loop status that other threads (a peer application changing the tempo or the loop)
// hand to the main thread: the model changes there, and observers hear once per turn of the
// main event loop, however many changes came in it.

#include "LoopModel.h"

#include <Foundation/MainThread.h>
#include <Foundation/NotificationQueue.h>

const QString kTempoDidChangeNotification = QStringLiteral("Tempo Did Change");
const QString kDidToggleZodaTransportNotification = QStringLiteral("Did Toggle Zoda Transport");

namespace
{

// Posted as soon as possible, one of each name while it waits.
void enqueueCoalesced(const QString& name, LoopModel* model)
{
    const std::shared_ptr<Foundation::Object> sender = model->sharedAs<Foundation::Object>();
    Foundation::NotificationQueue::defaultQueue().enqueueNotification(sender
            ? Foundation::Notification(name, sender)
            : Foundation::Notification(name, static_cast<const void*>(model)),
        Foundation::NotificationQueue::PostASAP, Foundation::NotificationQueue::CoalescingOnName);
}

} // namespace

void LoopModel::setThreadsafeUITempo(float tempo)
{
    // The call holds the model until it has run: one dropped meanwhile is not freed under it.
    // (Models are shared; one that is not cannot be held and is left alone.)
    Foundation::runOnMainThread(
        [model = sharedAs<LoopModel>(), tempo] {
            if (model)
                model->setUITempo(tempo);
        },
        false);
}

void LoopModel::setUITempo(float tempo)
{
    setTempo(tempo);
    enqueueCoalesced(kTempoDidChangeNotification, this);
}

void LoopModel::setThreadsafeUILoopStatus(bool on, double startInBeats, double endInBeats)
{
    const LoopStuffForSetAndUpdate status { on, startInBeats, endInBeats };
    Foundation::runOnMainThread(
        [model = sharedAs<LoopModel>(), status] {
            if (model)
                model->setUILoopStatus(status);
        },
        false);
}

void LoopModel::setUILoopStatus(const LoopStuffForSetAndUpdate& status)
{
    setLoopRangeStart(status.start);
    setLoopRangeEnd(status.end);
    setLoopTransport(status.on);
    enqueueCoalesced(kDidToggleZodaTransportNotification, this);
}
