#include "PanelDialog.h"

#include <AppKit/SavePanel.h>

#include <QFileInfo>

namespace AppKit
{

SavePanel::SavePanel() = default;

SavePanel::~SavePanel()
{
    m_didEnd = nullptr;
    m_session.reset();
    destroyDialog();
}

QFileDialog* SavePanel::dialog() const
{
    return isSheetUp() ? m_dialog.data() : nullptr;
}

void SavePanel::ok()
{
    if (QFileDialog* up = dialog())
        QMetaObject::invokeMethod(up, "accept");
}

void SavePanel::cancel()
{
    if (QFileDialog* up = dialog())
        up->reject();
}

void SavePanel::configure(QFileDialog& dialog)
{
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A sheet never stacks a second modal question on itself: the caller's save keeps what it
    // replaces.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
}

QStringList SavePanel::acceptedPaths(const QStringList& chosen) const
{
    if (chosen.isEmpty() || chosen.front().isEmpty() || QFileInfo(chosen.front()).isDir())
        return {};
    QString path = chosen.front();
    if (!m_requiredType.isEmpty()
        && QFileInfo(path).suffix().compare(m_requiredType, Qt::CaseInsensitive) != 0)
        path += QLatin1Char('.') + m_requiredType;
    return { path };
}

void SavePanel::beginSheetForDirectory(
    const QString& directory, const QString& file, QWidget* window, DidEnd didEnd)
{
    if (isSheetUp())
        m_dialog->reject();
    m_session.reset();
    destroyDialog();
    m_filenames.clear();
    m_directory = directory;
    m_didEnd = std::move(didEnd);

    auto* dialog = new PanelDialog([this](const QStringList& chosen) { return acceptedPaths(chosen); });
    m_dialog = dialog;
    configure(*dialog);
    if (!directory.isEmpty())
        dialog->setDirectory(directory);
    if (!file.isEmpty())
        dialog->selectFile(file);
    if (!m_prompt.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, m_prompt);
    QObject::connect(dialog, &QDialog::finished, dialog, [this](int result) { finish(result); });
    m_session = std::make_unique<ModalSession>(dialog, window, [this](int code) {
        // The handler may begin the next sheet on this panel.
        DidEnd didEnd = std::move(m_didEnd);
        m_didEnd = nullptr;
        if (didEnd)
            didEnd(*this, code);
    });
}

void SavePanel::finish(int result)
{
    auto* dialog = static_cast<PanelDialog*>(m_dialog.data());
    if (!m_session || !dialog)
        return;
    const bool ok = result == QDialog::Accepted;
    m_filenames = ok ? dialog->chosen() : QStringList();
    // The session and the dialog outlive this call, which runs inside the dialog's signal.
    std::unique_ptr<ModalSession> session = std::move(m_session);
    m_dialog = nullptr;
    session->orderOut();
    session->endModalSession();
    session->endSheet(ok ? OKButton : CancelButton);
    dialog->deleteLater();
}

void SavePanel::destroyDialog()
{
    if (QFileDialog* dialog = m_dialog.data()) {
        m_dialog = nullptr;
        QObject::disconnect(dialog, nullptr, nullptr, nullptr);
        delete dialog;
    }
}

} // namespace AppKit
