#pragma once
// The state the progress window shows while the cache scans and validates: a main and a secondary
// text line, a bar, and the abort flag a click on the abort button sets. One per process. The
// window itself, when the host has one, follows this state; without a window the run still keeps
// it, so it can be checked. Main thread.

#include <QString>

#include <functional>

class XAUProgressController
{
public:
    // The process's controller, made on first use.
    static XAUProgressController& shared();

    void setBar(double minimum, double maximum, double value);
    double minValue() const { return m_minimum; }
    double maxValue() const { return m_maximum; }
    double doubleValue() const { return m_value; }
    void incrementBy(double delta) { m_value += delta; }
    void setMainText(const QString& text) { m_mainText = text; }
    void setSecondaryText(const QString& text) { m_secondaryText = text; }
    const QString& mainText() const { return m_mainText; }
    const QString& secondaryText() const { return m_secondaryText; }

    // The abort button's action: a flag, however often it is clicked.
    void clickedAbort() { m_abortState = true; }
    bool abortState() const { return m_abortState; }
    void clearAbortState() { m_abortState = false; }

    bool isOpen() const { return m_open; }
    void setOpen(bool open) { m_open = open; }

    // Handles the events once (the modal session's step): the host's window system, when one
    // is installed, else Qt's pending events.
    void runModalSessionOnce();
    using EventHook = std::function<void()>;
    static void setEventHook(EventHook hook);

private:
    double m_minimum = 0, m_maximum = 0, m_value = 0;
    QString m_mainText, m_secondaryText;
    bool m_abortState = false;
    bool m_open = false;
};
