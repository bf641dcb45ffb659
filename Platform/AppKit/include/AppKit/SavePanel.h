#pragma once
// The save panel: a file dialog run as a sheet on a window, in which the user names a file to
// write. It is the application's own dialog (never the desktop's), so that it runs as a sheet
// and can be driven offscreen. Main thread only.

#include <AppKit/ModalSession.h>

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QFileDialog;
class QWidget;

namespace AppKit
{

enum : int { CancelButton = 0, OKButton = 1 };

class SavePanel
{
public:
    // Gets the panel and OKButton or CancelButton; the panel is hidden by then. The panel must
    // not be destroyed inside it.
    using DidEnd = std::function<void(SavePanel& panel, int returnCode)>;

    SavePanel();
    virtual ~SavePanel();
    SavePanel(const SavePanel&) = delete;
    SavePanel& operator=(const SavePanel&) = delete;

    // The extension (without the dot) every chosen name ends with: a name without it gets it
    // appended. Empty: names are taken as typed.
    void setRequiredFileType(const QString& type) { m_requiredType = type; }
    QString requiredFileType() const { return m_requiredType; }
    // Whether the panel offers to hide the extension. Names always show their extension here,
    // so the panel never offers it; the setting is kept for callers that ask.
    void setCanSelectHiddenExtension(bool flag) { m_canSelectHiddenExtension = flag; }
    bool canSelectHiddenExtension() const { return m_canSelectHiddenExtension; }
    // The title of the button that accepts; empty keeps the dialog's own.
    void setPrompt(const QString& prompt) { m_prompt = prompt; }
    QString prompt() const { return m_prompt; }

    // Shows the panel as a sheet of window (application-modal without one), in directory (empty:
    // the current folder) with file proposed as the name. A panel already up is cancelled first.
    void beginSheetForDirectory(
        const QString& directory, const QString& file, QWidget* window, DidEnd didEnd);

    // The chosen path after OK; empty before.
    QString filename() const { return m_filenames.isEmpty() ? QString() : m_filenames.front(); }
    QStringList filenames() const { return m_filenames; }

    // The dialog while the sheet is up (null otherwise): tests choose in it.
    QFileDialog* dialog() const;
    // Press the panel's OK and Cancel buttons; nothing while no sheet is up.
    void ok();
    void cancel();
    ModalSession* session() const { return m_session.get(); }
    bool isSheetUp() const { return m_session && m_session->isSheetUp(); }

protected:
    // Sets the dialog up for this kind of panel before it shows.
    virtual void configure(QFileDialog& dialog);
    // The chosen paths; empty refuses the choice and keeps the panel up.
    virtual QStringList acceptedPaths(const QStringList& chosen) const;
    QString startDirectory() const { return m_directory; }

private:
    void finish(int result);
    void destroyDialog();

    QString m_requiredType;
    QString m_prompt;
    QString m_directory;
    bool m_canSelectHiddenExtension = true;
    QStringList m_filenames;
    QPointer<QFileDialog> m_dialog;
    std::unique_ptr<ModalSession> m_session;
    DidEnd m_didEnd;
};

} // namespace AppKit
