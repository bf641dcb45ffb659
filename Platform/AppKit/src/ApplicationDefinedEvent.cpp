/*
 * Carries an application-defined event with its subtype, window number, two data words and time
 * stamp through Qt's event queue. Posting goes through Foundation's hand-over, and the receiver
 * calls received() to take it.
 */
#include <AppKit/ApplicationDefinedEvent.h>

#include <Foundation/EventHandOver.h>

#include <QCoreApplication>
#include <QDateTime>

namespace AppKit
{

ApplicationDefinedEvent::ApplicationDefinedEvent(short subtype, std::intptr_t windowNumber,
    std::intptr_t data1, std::intptr_t data2, double timestampSeconds)
    : QEvent(qtType())
    , m_subtype(subtype)
    , m_windowNumber(windowNumber)
    , m_data1(data1)
    , m_data2(data2)
    , m_timestamp(timestampSeconds)
{
}

// Qt deletes a posted event after delivery or when it is dropped, so the hand-over is also taken
// for an event whose receiver never called received().
ApplicationDefinedEvent::~ApplicationDefinedEvent()
{
    received();
}

const ApplicationDefinedEvent& ApplicationDefinedEvent::received() const
{
    Foundation::takeEventHandOver();
    return *this;
}

QEvent::Type ApplicationDefinedEvent::qtType()
{
    // Registered on first use and then kept, so all these events share one type number.
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

void postApplicationDefinedEvent(
    short subtype, std::intptr_t windowNumber, std::intptr_t data1, std::intptr_t data2, bool atStart)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application there is no queue to post to, so the event is dropped.
    if (!app)
        return;
    // Seconds from 2001-01-01 UTC, the reference date of event time stamps.
    constexpr qint64 kReferenceDateMsecs = 978307200000;
    const double now = double(QDateTime::currentMSecsSinceEpoch() - kReferenceDateMsecs) / 1000.0;
    // The queue takes ownership; a high priority puts the event before those already queued.
    Foundation::postEventHandedOver(app,
        new ApplicationDefinedEvent(subtype, windowNumber, data1, data2, now),
        atStart ? Qt::HighEventPriority : Qt::NormalEventPriority);
}

} // namespace AppKit
