/*
 * Runs a file dialog as a sheet or modally and hands the outcome to a didEnd handler.
 * beginSheetForDirectory clears away the last run, builds the dialog and opens a ModalSession on
 * it; the dialog's finished signal leads to finish, which stores the file names and ends the
 * session, and the session's callback then calls didEnd. runModalForDirectory takes the same path
 * and waits in a local event loop. The accessory view belongs to the panel and is only lent to
 * each dialog.
 */
#include "PanelDialog.h"

#include <Foundation/FilePathText.h>

#include <AppKit/Alert.h>
#include <AppKit/SavePanel.h>

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>

namespace AppKit
{

SavePanel::SavePanel() = default;

SavePanel::~SavePanel()
{
    // Emptied first, so that nothing the session does while it is destroyed can call the handler
    // of a panel that is going away.
    m_didEnd = nullptr;
    m_session.reset();
    destroyDialog();
    delete m_accessory.data();
}

void SavePanel::setAccessoryView(QWidget* view)
{
    if (view == m_accessory.data())
        return;
    // The panel owns the view, so the replaced one is deleted here. The test above keeps a view
    // that is set twice from being deleted.
    delete m_accessory.data();
    m_accessory = view;
}

void SavePanel::releaseAccessoryView()
{
    if (QWidget* view = m_accessory.data()) {
        view->hide();
        // A Qt parent deletes its children: the view must leave the dialog before the dialog goes.
        view->setParent(nullptr);
    }
}

namespace
{

// The allowed types that are extensions, not quoted type codes.
QStringList extensionsAmong(const QStringList& types)
{
    // For example, 'TEXT' in its quotes, an empty string and txt give just txt.
    QStringList extensions;
    for (const QString& type : types)
        if (!type.isEmpty() && !type.startsWith(QLatin1Char('\'')))
            extensions << type;
    return extensions;
}

} // namespace

void SavePanel::setRequiredFileType(const QString& type)
{
    m_types = type.isEmpty() ? QStringList() : QStringList { type };
}

QString SavePanel::requiredFileType() const
{
    return extensionsAmong(m_types).value(0);
}

QList<QUrl> SavePanel::URLs() const
{
    QList<QUrl> urls;
    for (const QString& path : m_filenames)
        urls << Foundation::fileURLOfPath(path);
    return urls;
}

QDialog* SavePanel::panelWindow() const
{
    return isSheetUp() ? m_dialog.data() : nullptr;
}

QFileDialog* SavePanel::dialog() const
{
    return qobject_cast<QFileDialog*>(panelWindow());
}

void SavePanel::ok()
{
    // This is the same as pressing OK: acceptedPaths may still refuse, and the dialog then stays
    // up.
    if (QDialog* up = panelWindow())
        QMetaObject::invokeMethod(up, "accept");
}

void SavePanel::cancel()
{
    if (QDialog* up = panelWindow())
        up->reject();
}

QDialog* SavePanel::makeDialog()
{
    auto* dialog = new PanelDialog([this](const QStringList& chosen) { return acceptedPaths(chosen); });
    configure(*dialog);
    if (!m_directory.isEmpty())
        dialog->setDirectory(m_directory);
    if (!m_proposedName.isEmpty())
        dialog->selectFile(m_proposedName);
    if (!m_prompt.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, m_prompt);
    if (!m_nameFieldLabel.isEmpty())
        dialog->setLabelText(QFileDialog::FileName, m_nameFieldLabel);
    if (!m_title.isEmpty())
        dialog->setWindowTitle(m_title);
    // The file dialog's own rows stay as they are: the message and the accessory view go below.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
        if (!m_message.isEmpty()) {
            auto* message = new QLabel(m_message, dialog);
            message->setObjectName(QStringLiteral("_messageTextField"));
            message->setWordWrap(true);
            grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
        }
        // The row count is read again here, so the view lands below the message if there is one.
        // It needs showing because releaseAccessoryView hid it after the last run.
        if (QWidget* accessory = m_accessory.data()) {
            grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
            accessory->show();
        }
    }
    return dialog;
}

QStringList SavePanel::chosenPaths(QDialog& dialog) const
{
    // The cast holds only for a dialog built by makeDialog above; a panel that makes another kind
    // must answer its paths in its own way.
    return static_cast<PanelDialog&>(dialog).chosen();
}

void SavePanel::configure(QFileDialog& dialog)
{
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The panel asks itself (acceptedPaths), so that a replacement panel asks the same way.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
}

QStringList SavePanel::acceptedPaths(const QStringList& chosen) const
{
    if (chosen.isEmpty() || chosen.front().isEmpty() || QFileInfo(chosen.front()).isDir())
        return {};
    QString path = chosen.front();
    const QStringList extensions = extensionsAmong(m_types);
    // With txt allowed, "report" becomes "report.txt" and "notes.md" becomes "notes.md.txt", while
    // "report.TXT" stays as it is.
    if (!extensions.isEmpty() && !extensions.contains(QFileInfo(path).suffix(), Qt::CaseInsensitive))
        path += QLatin1Char('.') + extensions.front();
    // The checks are repeated on the completed path, since the added extension may name another
    // existing file or folder. A link whose target is gone does not count as existing, hence the
    // separate test.
    const QFileInfo existing(path);
    if (existing.isDir())
        return {};
    if ((existing.exists() || existing.isSymLink()) && !confirmReplacing(path))
        return {};
    return { path };
}

bool SavePanel::confirmReplacing(const QString& path) const
{
    const QFileInfo info(path);
    Alert alert;
    alert.setAlertStyle(AlertStyle::Warning);
    alert.setMessageText(
        QStringLiteral("\u201C%1\u201D already exists. Do you want to replace it?").arg(info.fileName()));
    alert.setInformativeText(QStringLiteral("A file with the same name already exists in \u201C%1\u201D. "
                                            "Replacing it will overwrite its current contents.")
                                 .arg(info.dir().dirName()));
    // Escape answers the second button: it must be the one that keeps the file.
    alert.addButtonWithTitle(QStringLiteral("Replace"));
    alert.addButtonWithTitle(QStringLiteral("Cancel"));
    return alert.runModal() == AlertFirstButtonReturn;
}

void SavePanel::beginSheetForDirectory(
    const QString& directory, const QString& file, QWidget* window, DidEnd didEnd)
{
    // Rejecting runs finish for the sheet still up, so its own handler hears of the cancel before
    // the new one takes its place.
    if (isSheetUp())
        m_dialog->reject();
    m_session.reset();
    destroyDialog();
    m_filenames.clear();
    m_directory = directory;
    m_proposedName = file;
    m_didEnd = std::move(didEnd);

    QDialog* dialog = makeDialog();
    m_dialog = dialog;
    QObject::connect(dialog, &QDialog::finished, dialog, [this](int result) { finish(result); });
    m_session = std::make_unique<ModalSession>(dialog, window, [this](int code) {
        // The handler may begin the next sheet on this panel.
        DidEnd didEnd = std::move(m_didEnd);
        // A moved-from function has no specified content, so it is emptied by hand. This comes
        // before the call, which may store the next sheet's handler here.
        m_didEnd = nullptr;
        if (didEnd)
            didEnd(*this, code);
    });
}

int SavePanel::runModalForDirectory(const QString& directory, const QString& file)
{
    int code = CancelButton;
    QEventLoop loop;
    beginSheetForDirectory(directory, file, nullptr, [&](SavePanel&, int returnCode) {
        code = returnCode;
        loop.quit();
    });
    // If the handler has already run, its quit came before the loop started, and exec would wait
    // with nothing left to end it.
    if (isSheetUp())
        loop.exec();
    return code;
}

void SavePanel::finish(int result)
{
    QDialog* dialog = m_dialog.data();
    // A repeated finished signal finds the session already taken and does nothing.
    if (!m_session || !dialog)
        return;
    const bool ok = result == QDialog::Accepted;
    m_filenames.clear();
    // The dialog's file view shows names that are not UTF-8 with U+FFFD: back to their bytes.
    if (ok)
        for (const QString& path : chosenPaths(*dialog))
            m_filenames << Foundation::pathOfShownPath(path);
    // The session and the dialog outlive this call, which runs inside the dialog's signal.
    std::unique_ptr<ModalSession> session = std::move(m_session);
    // The members are emptied and the accessory view is freed before endSheet, because the handler
    // it calls may begin a new sheet that fills them again. The file names are stored by then, for
    // the handler to read.
    m_dialog = nullptr;
    session->orderOut();
    session->endModalSession();
    releaseAccessoryView();
    session->endSheet(ok ? OKButton : CancelButton);
    dialog->deleteLater();
}

void SavePanel::destroyDialog()
{
    if (QDialog* dialog = m_dialog.data()) {
        releaseAccessoryView();
        m_dialog = nullptr;
        // Cut off first, so that no signal sent during the deletion reaches finish.
        QObject::disconnect(dialog, nullptr, nullptr, nullptr);
        delete dialog;
    }
}

} // namespace AppKit
