#pragma once
// Application-defined events (event type 15): a subtype, a window number and two data words,
// posted to the application object as a Qt event of their own. Anything may watch for them with
// an event filter on the application; nothing in the window layer consumes them.

#include <QEvent>

#include <cstdint>

namespace AppKit
{

constexpr int ApplicationDefinedEventType = 15;

class ApplicationDefinedEvent : public QEvent
{
public:
    ApplicationDefinedEvent(short subtype, std::intptr_t windowNumber, std::intptr_t data1,
        std::intptr_t data2, double timestampSeconds);

    // The Qt event type these events carry, registered once.
    static QEvent::Type qtType();

    ~ApplicationDefinedEvent() override;

    short subtype() const { return received().m_subtype; }
    // Often the address of the object the event is about.
    std::intptr_t windowNumber() const { return received().m_windowNumber; }
    std::intptr_t data1() const { return received().m_data1; }
    std::intptr_t data2() const { return received().m_data2; }
    // Seconds since the reference date (2001-01-01 UTC).
    double timestamp() const { return received().m_timestamp; }

private:
    // Made on any thread, read on the main one: see Foundation/EventHandOver.h.
    const ApplicationDefinedEvent& received() const;

    short m_subtype;
    std::intptr_t m_windowNumber;
    std::intptr_t m_data1;
    std::intptr_t m_data2;
    double m_timestamp;
};

// Posts the event at the end of the main thread's queue (or at its start), stamped now. Any
// thread; nothing happens without an application object.
void postApplicationDefinedEvent(short subtype, std::intptr_t windowNumber, std::intptr_t data1,
    std::intptr_t data2, bool atStart = false);

} // namespace AppKit
