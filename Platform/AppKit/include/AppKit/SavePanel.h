#pragma once
// The save panel: a file dialog run as a sheet on a window, in which the user names a file to
// write. It is the application's own dialog (never the desktop's), so that it runs as a sheet
// and can be driven offscreen. A replacement (made through the panel factory) brings a dialog of
// its own and answers the same interface. Main thread only.

#include <AppKit/ModalSession.h>

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QDialog;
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
    // Whether the panel lists (and an open panel takes) the file or folder at path.
    using ShouldShowFilename = std::function<bool(const QString& path)>;

    SavePanel();
    virtual ~SavePanel();
    SavePanel(const SavePanel&) = delete;
    SavePanel& operator=(const SavePanel&) = delete;

    // Whether the panel names a file to write (a save panel) or chooses existing ones (an open
    // panel).
    bool _saveMode() const { return m_saveMode; }
    // The panel factory's: one class that serves both kinds is told which one it is made for.
    void _setSaveMode(bool saveMode) { m_saveMode = saveMode; }

    // The file types the panel allows: extensions without the dot, compared without regard to
    // case, and (for an open panel) type codes written as four characters in single quotes
    // ("'AIFF'"). A save panel keeps a chosen name that ends in one of the extensions and appends
    // the first to any other. Empty: names are taken as typed, and every file.
    void setAllowedFileTypes(const QStringList& types) { m_types = types; }
    QStringList allowedFileTypes() const { return m_types; }
    // One allowed type: the extension every chosen name ends with.
    void setRequiredFileType(const QString& type);
    // The extension a save panel appends: the first allowed one; empty without one.
    QString requiredFileType() const;
    // Whether the panel offers to hide the extension. Names always show their extension here,
    // so the panel never offers it; the setting is kept for callers that ask.
    void setCanSelectHiddenExtension(bool flag) { m_canSelectHiddenExtension = flag; }
    bool canSelectHiddenExtension() const { return m_canSelectHiddenExtension; }
    // The title of the button that accepts; empty keeps the dialog's own.
    virtual void setPrompt(const QString& prompt) { m_prompt = prompt; }
    QString prompt() const { return m_prompt; }
    // The window's title; empty keeps the dialog's own.
    void setTitle(const QString& title) { m_title = title; }
    QString title() const { return m_title; }
    // The label before the name field; empty keeps the dialog's own.
    virtual void setNameFieldLabel(const QString& label) { m_nameFieldLabel = label; }
    QString nameFieldLabel() const { return m_nameFieldLabel; }
    // A text shown above the panel's parts; empty shows none.
    virtual void setMessage(const QString& message) { m_message = message; }
    QString message() const { return m_message; }
    // The caller's view shown below the panel's own parts. The panel owns it from here on and
    // keeps it (and its state) after it ends, until the panel is destroyed or another replaces it.
    virtual void setAccessoryView(QWidget* view);
    QWidget* accessoryView() const { return m_accessory.data(); }
    // The delegate's filter: files it refuses are neither listed nor taken. Empty: every file.
    void setShouldShowFilename(ShouldShowFilename filter) { m_shouldShow = std::move(filter); }
    const ShouldShowFilename& shouldShowFilename() const { return m_shouldShow; }

    // Shows the panel as a sheet of window (application-modal without one), in directory (empty:
    // the current folder) with file proposed as the name. A panel already up is cancelled first.
    void beginSheetForDirectory(
        const QString& directory, const QString& file, QWidget* window, DidEnd didEnd);
    // Shows the panel application-modal and answers OKButton or CancelButton once it ends.
    int runModalForDirectory(const QString& directory, const QString& file);

    // The chosen paths after OK; empty before.
    QString filename() const { return m_filenames.isEmpty() ? QString() : m_filenames.front(); }
    QStringList filenames() const { return m_filenames; }
    QList<QUrl> URLs() const;

    // The panel's window while the sheet is up (null otherwise), and the plain panel's file
    // dialog (null for a replacement's own): tests choose in them.
    QDialog* panelWindow() const;
    QFileDialog* dialog() const;
    // Press the panel's OK and Cancel buttons; nothing while no sheet is up.
    void ok();
    void cancel();
    ModalSession* session() const { return m_session.get(); }
    bool isSheetUp() const { return m_session && m_session->isSheetUp(); }

protected:
    // Makes the panel's window for a run, with everything set above applied; its accept() ends
    // the run with OK, reject() with Cancel. The plain panel's is a file dialog.
    virtual QDialog* makeDialog();
    // The paths the window chose when it was accepted.
    virtual QStringList chosenPaths(QDialog& dialog) const;
    // Sets the file dialog up for this kind of panel before it shows.
    virtual void configure(QFileDialog& dialog);
    // The chosen paths; empty refuses the choice and keeps the panel up. A save panel asks before
    // it takes the name of a file that exists.
    virtual QStringList acceptedPaths(const QStringList& chosen) const;
    // Asks the user whether the existing file at path may be replaced.
    bool confirmReplacing(const QString& path) const;
    QString startDirectory() const { return m_directory; }
    QString proposedName() const { return m_proposedName; }
    // The accessory view leaves the window before the window is destroyed.
    void releaseAccessoryView();

    bool m_saveMode = true;

private:
    void finish(int result);
    void destroyDialog();

    QStringList m_types;
    QString m_prompt;
    QString m_title;
    QString m_nameFieldLabel;
    QString m_message;
    QString m_directory;
    QString m_proposedName;
    QPointer<QWidget> m_accessory;
    ShouldShowFilename m_shouldShow;
    bool m_canSelectHiddenExtension = true;
    QStringList m_filenames;
    QPointer<QDialog> m_dialog;
    std::unique_ptr<ModalSession> m_session;
    DidEnd m_didEnd;
};

} // namespace AppKit
