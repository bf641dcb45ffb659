#pragma once
// Qt hands posted events and queued calls to another thread under locks that a thread checker
// cannot see. An event posted from any thread goes through here: the sender posts it under the
// hand-over lock, and the receiver takes that lock once before it reads the event.

class QEvent;
class QObject;

namespace Foundation
{

void postEventHandedOver(QObject* receiver, QEvent* event, int priority);
void takeEventHandOver();

} // namespace Foundation
