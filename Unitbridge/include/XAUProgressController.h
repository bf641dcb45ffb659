#pragma once
// The state the progress window shows while the cache scans and validates: a main and a secondary
// text line, a bar, and the abort flag a click on the abort button sets. One per process. The
// window itself, when the host has one, follows this state; without a window the run still keeps
// it, so it can be checked. Main thread.

#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

class XAUProgressController
{
public:
    // The process's controller, made on first use.
    static XAUProgressController& shared();

    void setBar(double minimum, double maximum, double value);
    double minValue() const { return m_minimum; }
    double maxValue() const { return m_maximum; }
    double doubleValue() const { return m_value; }
    void incrementBy(double delta);
    void setMainText(const QString& text);
    void setSecondaryText(const QString& text);
    const QString& mainText() const { return m_mainText; }
    const QString& secondaryText() const { return m_secondaryText; }

    // The abort button's action: a flag, however often it is clicked.
    void clickedAbort() { m_abortState = true; }
    bool abortState() const { return m_abortState; }
    void clearAbortState() { m_abortState = false; }

    bool isOpen() const { return m_open; }
    // Opens: with a widgets application, the window (made on first use from the "ProProgress"
    // form when pro is true, else "KitProgress"), centred and application-modal.
    void open(bool pro);
    void close();

    // The window and its outlets; null without a widgets application.
    QWidget* window() const;
    QProgressBar* progressBar() const;
    QLabel* mainTextField() const;
    QLabel* secondaryTextField() const;
    QPushButton* abortButton() const;
    // The application became active: the window comes to the front when it is the modal one.
    void applicationDidBecomeActive();

    // Handles the events once (the modal session's step): the host's window system, when one
    // is installed, else Qt's pending events.
    void runModalSessionOnce();
    using EventHook = std::function<void()>;
    static void setEventHook(EventHook hook);

    XAUProgressController();
    ~XAUProgressController();

private:
    void showValues();
    struct Window;
    std::unique_ptr<Window> m_window;
    double m_minimum = 0, m_maximum = 0, m_value = 0;
    QString m_mainText, m_secondaryText;
    bool m_abortState = false;
    bool m_open = false;
};
