// The dialogs of the missing-file dialogue: a critical alert and an open panel with the
// reconnect accessory view (a check box and a line naming the file looked for).

#include "MediaManager.h"

#include <AppKit/Alert.h>
#include <AppKit/OpenPanel.h>
#include <AppKit/PanelFactory.h>

#include <QCheckBox>
#include <QFileInfo>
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
        // Files and folders both, with the accessory view below the panel's own parts; the panel
        // is the program's open panel, made by the panel factory like every other.
        auto openPanel = AppKit::PanelFactory::makeOpenPanel();
        openPanel->setTitle(panel.title);
        openPanel->setCanChooseFiles(true);
        openPanel->setCanChooseDirectories(true);
        openPanel->setAllowsMultipleSelection(false);
        auto* accessory = new QWidget;
        accessory->setObjectName(QStringLiteral("m_auxViewForReconnect"));
        auto* layout = new QVBoxLayout(accessory);
        auto* useThisPath = new QCheckBox(panel.checkBoxTitle, accessory);
        useThisPath->setObjectName(QStringLiteral("m_useThisPathButton"));
        useThisPath->setChecked(panel.useThisPath);
        auto* reconnectText = new QLabel(panel.reconnectText, accessory);
        reconnectText->setObjectName(QStringLiteral("m_reconnectText"));
        layout->addWidget(useThisPath);
        layout->addWidget(reconnectText);
        accessory->resize(accessory->sizeHint());
        openPanel->setAccessoryView(accessory);
        const QFileInfo start(panel.startPath);
        const bool startIsFile = start.exists() && !start.isDir();
        const int answer = openPanel->runModalForDirectory(
            startIsFile ? start.absolutePath() : panel.startPath, startIsFile ? start.fileName() : QString());
        if (answer != AppKit::OKButton || openPanel->filenames().isEmpty())
            return std::nullopt;
        panel.useThisPath = useThisPath->isChecked();
        return openPanel->filename();
    }
};

} // namespace

std::shared_ptr<MediaManagerDialogs> MediaManagerDialogs::makeStandard()
{
    return std::make_shared<StandardDialogs>();
}
