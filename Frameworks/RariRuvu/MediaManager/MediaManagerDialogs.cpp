// The Qt dialogs of the missing-file dialogue: a critical alert and an open panel with the
// reconnect accessory view (a check box and a line naming the file looked for).

#include "MediaManager.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{

class StandardDialogs : public MediaManagerDialogs
{
public:
    int runAlert(const Alert& alert) override
    {
        QMessageBox box;
        box.setIcon(QMessageBox::Critical);
        box.setWindowTitle(alert.title);
        box.setText(alert.title);
        box.setInformativeText(alert.message);
        QPushButton* defaultButton = box.addButton(alert.defaultButton, QMessageBox::AcceptRole);
        QPushButton* alternateButton = box.addButton(alert.alternateButton, QMessageBox::RejectRole);
        QPushButton* otherButton = box.addButton(alert.otherButton, QMessageBox::DestructiveRole);
        box.setDefaultButton(defaultButton);
        box.exec();
        if (box.clickedButton() == alternateButton)
            return 0;
        if (box.clickedButton() == otherButton)
            return -1;
        return 1;
    }

    std::optional<QString> runOpenPanel(OpenPanel& panel) override
    {
        // Files and folders both: the widget dialog, with the accessory view below its own.
        QFileDialog dialog(nullptr, panel.title, panel.startPath);
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        auto* accessory = new QWidget(&dialog);
        accessory->setObjectName(QStringLiteral("m_auxViewForReconnect"));
        auto* layout = new QVBoxLayout(accessory);
        auto* useThisPath = new QCheckBox(panel.checkBoxTitle, accessory);
        useThisPath->setObjectName(QStringLiteral("m_useThisPathButton"));
        useThisPath->setChecked(panel.useThisPath);
        auto* reconnectText = new QLabel(panel.reconnectText, accessory);
        reconnectText->setObjectName(QStringLiteral("m_reconnectText"));
        layout->addWidget(useThisPath);
        layout->addWidget(reconnectText);
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
            grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        panel.useThisPath = useThisPath->isChecked();
        return dialog.selectedFiles().first();
    }
};

} // namespace

std::shared_ptr<MediaManagerDialogs> MediaManagerDialogs::makeStandard()
{
    return std::make_shared<StandardDialogs>();
}
