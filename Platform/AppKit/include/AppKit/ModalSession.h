#pragma once
// A panel run as a sheet on a host window (window-modal; application-modal without a host),
// with a modal session that its caller runs one step at a time. Main thread only.

#include <QPointer>
#include <QWidget>

#include <functional>

namespace AppKit
{

enum : int {
    ModalResponseStop = -1000,
    ModalResponseAbort = -1001,
    ModalResponseContinue = -1002,
};

class ModalSession
{
public:
    using DidEnd = std::function<void(int returnCode)>;

    // Shows the panel as a sheet of hostWindow (may be null) and begins the session; the host's
    // window gets the will-begin-sheet notification now and did-end-sheet after didEnd. didEnd runs
    // when the sheet is ended (endSheet), and usually orders the panel out.
    ModalSession(QWidget* panel, QWidget* hostWindow, DidEnd didEnd);
    // Ends the session and hides the panel if that has not happened.
    ~ModalSession();
    ModalSession(const ModalSession&) = delete;
    ModalSession& operator=(const ModalSession&) = delete;

    // One turn of the session: handles the events waiting now (the panel's buttons among them)
    // and returns ModalResponseContinue, or the code given to stopModal.
    int runStep();
    void stopModalWithCode(int code);

    // Ends the session (no more steps); the panel stays up until the sheet ends.
    void endModalSession();
    // Ends the sheet: calls didEnd with the code once.
    void endSheet(int returnCode = 0);
    // Hides the panel.
    void orderOut();

    bool isRunning() const { return m_running; }
    bool isSheetUp() const { return m_sheetUp; }
    QWidget* panel() const { return m_panel; }

private:
    QPointer<QWidget> m_panel;
    QPointer<QWidget> m_host;
    DidEnd m_didEnd;
    int m_stopCode = ModalResponseContinue;
    bool m_running = true;
    bool m_sheetUp = true;
    // Counted as a sheet on a host window (AppKit::isSheetUp).
    bool m_countedSheet = false;
};

} // namespace AppKit
