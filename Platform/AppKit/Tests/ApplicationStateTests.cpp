// What the program asks before it lets an outside party act: sheets, modal windows, activity; the
// key window notification and the synthesised Enter key.

#include <AppKit/ApplicationState.h>
#include <AppKit/ModalSession.h>
#include <AppKit/Window.h>

#include <Foundation/NotificationCenter.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>

namespace
{

class KeyRecorder : public QLineEdit
{
public:
    int key = 0;
    quint32 nativeKey = 0;
    QString text;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        key = event->key();
        nativeKey = event->nativeVirtualKey();
        text = event->text();
    }
};

TEST(ApplicationState, SheetsAndModalWindowsAreSeenUntilTheyEnd)
{
    lwtest::widgetsApp();
    QWidget host;
    host.show();
    EXPECT_FALSE(AppKit::isSheetUp());
    {
        QWidget* panel = new QWidget;
        AppKit::ModalSession sheet(panel, &host, {});
        EXPECT_TRUE(AppKit::isSheetUp());
        sheet.endSheet();
        EXPECT_FALSE(AppKit::isSheetUp());
        sheet.endSheet();
        EXPECT_FALSE(AppKit::isSheetUp()) << "ended once";
        delete panel;
    }
    {
        QWidget* panel = new QWidget;
        {
            AppKit::ModalSession sheet(panel, &host, {});
            EXPECT_TRUE(AppKit::isSheetUp());
        }
        EXPECT_FALSE(AppKit::isSheetUp()) << "a session that goes takes its sheet along";
        delete panel;
    }
    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    EXPECT_TRUE(AppKit::isModalWindowUp());
    dialog.hide();
    EXPECT_FALSE(AppKit::isModalWindowUp());
}

TEST(ApplicationState, ActivityCanBeForcedAndGivenBack)
{
    lwtest::widgetsApp();
    const bool system = AppKit::isApplicationActive();
    AppKit::setApplicationActiveOverride(!system);
    EXPECT_EQ(AppKit::isApplicationActive(), !system);
    AppKit::setApplicationActiveOverride(std::nullopt);
    EXPECT_EQ(AppKit::isApplicationActive(), system);
}

TEST(ApplicationState, KeyWindowIsAnnouncedAndEnterReachesTheFocusWidget)
{
    lwtest::widgetsApp();
    AppKit::postWindowNotifications();
    int announced = 0;
    Foundation::NotificationCenter::defaultCenter().addObserver(&announced,
        AppKit::NSWindowDidBecomeKeyNotification, nullptr,
        [&](const Foundation::Notification&) { ++announced; });
    KeyRecorder field;
    field.show();
    QApplication::setActiveWindow(&field);
    field.setFocus();
    QCoreApplication::processEvents();
    EXPECT_GE(announced, 1);
    Foundation::NotificationCenter::defaultCenter().removeObserver(&announced);

    AppKit::postEnterKeyDown();
    EXPECT_EQ(field.key, 0) << "queued, not sent";
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(field.key, int(Qt::Key_Enter));
    EXPECT_EQ(field.nativeKey, 76u);
    EXPECT_EQ(field.text, QString(QChar(0x03)));
}

} // namespace
