// The Qt dialogs of the missing-file dialogue, answered by a timer while they run modally.

#include "MediaManager.h"

#include "TestScratch.h"
#include "WidgetsTestApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace
{

// Runs answer on the modal dialog once it is up.
void whenModal(std::function<void(QWidget*)> answer)
{
    // The timer belongs to the application object because this function returns before the dialog
    // exists. It goes on ticking inside the dialog's own event loop, and ticks that find no modal
    // widget do nothing.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // The timer is stopped first so that the answer runs once. Its deletion is deferred,
            // which keeps this lambda and its captured answer alive until the call returns.
            timer->stop();
            timer->deleteLater();
            answer(modal);
        }
    });
    timer->start();
}

} // namespace

TEST(MediaManagerDialogs, AlertAnswersItsThreeButtons)
{
    lwtest::widgetsApp();
    const MediaManagerDialogs::Alert alert { QStringLiteral("Missing"), QStringLiteral("Where is a.aif?"),
        QStringLiteral("Find"), QStringLiteral("Don't Open"), QStringLiteral("Skip") };
    const auto dialogs = MediaManagerDialogs::makeStandard();
    // Each pair holds the button to press and the number runAlert must answer for it.
    for (const auto& [button, answer] : { std::pair { "Find", 1 }, { "Don't Open", 0 }, { "Skip", -1 } }) {
        SCOPED_TRACE(button);
        QString shown;
        // The button's text is captured by value as a QString to compare with the widget's text.
        // The variables taken by reference outlive the call, since the dialog runs before runAlert
        // returns.
        whenModal([&, button = QString::fromLatin1(button)](QWidget* modal) {
            // The panel factory's alert, built from its form.
            ASSERT_EQ(modal->objectName(), QStringLiteral("NSAlertPanel"));
            auto* title = modal->findChild<QLabel*>(QStringLiteral("messageField"));
            auto* message = modal->findChild<QLabel*>(QStringLiteral("informativeField"));
            ASSERT_TRUE(title && message);
            EXPECT_EQ(title->text(), alert.title);
            shown = message->text();
            for (QAbstractButton* b : modal->findChildren<QAbstractButton*>())
                if (b->text() == button && b->isVisible())
                    b->click();
        });
        EXPECT_EQ(dialogs->runAlert(alert), answer);
        EXPECT_EQ(shown, alert.message);
    }
}

TEST(MediaManagerDialogs, OpenPanelShowsTheAccessoryViewAndAnswersTheChoice)
{
    lwtest::widgetsApp();
    lwtest::ScratchDir dir;
    const QString file = QString::fromStdString((dir / "a.aif").string());
    std::ofstream(file.toStdString()) << "x";
    // The panel is not const: runOpenPanel writes the final state of the check box back into
    // useThisPath, which starts as true here.
    MediaManagerDialogs::OpenPanel panel { QStringLiteral("a.aif"),
        QString::fromStdString(dir.path().string()), QStringLiteral("Use this folder"), true,
        QStringLiteral("Looking for: /old/a.aif") };
    QString reconnectText;
    whenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_TRUE(dialog);
        auto* check = dialog->findChild<QCheckBox*>(QStringLiteral("m_useThisPathButton"));
        auto* text = dialog->findChild<QLabel*>(QStringLiteral("m_reconnectText"));
        ASSERT_TRUE(check && text && dialog->findChild<QWidget*>(QStringLiteral("m_auxViewForReconnect")));
        EXPECT_TRUE(check->isChecked());
        EXPECT_EQ(check->text(), QStringLiteral("Use this folder"));
        // The text is copied out while the dialog is up and compared after it has closed.
        reconnectText = text->text();
        check->setChecked(false);
        dialog->selectFile(file);
        // QFileDialog makes accept() protected, so the call goes through QDialog, where it is
        // public; being virtual, it still runs the file dialog's version.
        static_cast<QDialog*>(dialog)->accept();
    });
    const auto chosen = MediaManagerDialogs::makeStandard()->runOpenPanel(panel);
    EXPECT_EQ(chosen, file);
    EXPECT_FALSE(panel.useThisPath);
    EXPECT_EQ(reconnectText, panel.reconnectText);

    // Rejecting the panel must give no value at all, which callers can tell from a chosen path.
    whenModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    EXPECT_EQ(MediaManagerDialogs::makeStandard()->runOpenPanel(panel), std::nullopt);
}
