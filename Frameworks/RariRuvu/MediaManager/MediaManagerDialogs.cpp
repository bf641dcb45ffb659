// The dialogs of the missing-file dialogue: a critical alert and an open panel with the
// reconnect accessory view (a check box and a line naming the file looked for).

#include "MediaManager.h"

#include <AppKit/Alert.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{

class StandardDialogs : public MediaManagerDialogs
{
public:
    // The program's alert, made by the panel factory like every other.
    int runAlert(const Alert& alert) override
    {
        AppKit::Alert box;
        box.setAlertStyle(AppKit::AlertStyle::Critical);
        box.setMessageText(alert.title);
        box.setInformativeText(alert.message);
        box.addButtonWithTitle(alert.defaultButton);
        box.addButtonWithTitle(alert.alternateButton);
        box.addButtonWithTitle(alert.otherButton);
        switch (box.runModal()) {
        case AppKit::AlertSecondButtonReturn:
            return 0;
        case AppKit::AlertThirdButtonReturn:
            return -1;
        default:
            return 1;
        }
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
