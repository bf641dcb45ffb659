// The progress window: its two looks, the abort flag behind the button, and coming to the front
// when the application becomes active only while it is the modal window.

#include "XAUCache.h"
#include "XAUProgressController.h"

#include <AppKit/Application.h>
#include <AppKit/WindowsMenu.h>
#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedProgressIndicator.h>

#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace
{

// Two separate matters: runningInProApp() follows the type of the main menu, true only for the
// DEZedMenu here, while open() takes the look as an argument. The loop therefore gets both looks
// with no main menu set.
TEST(XAUProgressWindow, TheMainMenuChoosesTheLook)
{
    lwtest::widgetsApp();
    EXPECT_FALSE(XAUCache::runningInProApp());
    QMenu plain;
    AppKit::setMainMenu(&plain);
    EXPECT_FALSE(XAUCache::runningInProApp());
    DEZedMenu pro;
    AppKit::setMainMenu(&pro);
    EXPECT_TRUE(XAUCache::runningInProApp());
    // The menus are locals, so the global pointer is cleared before they are destroyed.
    AppKit::setMainMenu(nullptr);

    for (bool look : { true, false }) {
        XAUProgressController progress;
        progress.open(look);
        ASSERT_TRUE(progress.window());
        EXPECT_EQ(dynamic_cast<DEZedProgressIndicator*>(progress.progressBar()) != nullptr, look);
        // The arguments are minimum, maximum and value: 0, 5, 2 reads back as value 2 of 5.
        progress.setBar(0, 5, 2);
        progress.setMainText(QStringLiteral("Scanning Audio Units (finalized 2 of 5)"));
        progress.setSecondaryText(QStringLiteral("One, Two"));
        EXPECT_EQ(progress.progressBar()->value(), 2);
        EXPECT_EQ(progress.progressBar()->maximum(), 5);
        EXPECT_EQ(
            progress.mainTextField()->text(), QStringLiteral("Scanning Audio Units (finalized 2 of 5)"));
        EXPECT_EQ(progress.secondaryTextField()->text(), QStringLiteral("One, Two"));
        EXPECT_TRUE(progress.window()->isVisible());
        // A plain window beside it is listed in the Windows menu; the progress window is not.
        QWidget document;
        // Shown for contrast: it proves the menu's list is being filled, so the missing progress
        // window is a real exclusion.
        document.show();
        const QList<QWidget*> listed = AppKit::windowsMenuWindows();
        EXPECT_TRUE(listed.contains(&document));
        EXPECT_FALSE(listed.contains(progress.window()));
        EXPECT_EQ(progress.window()->windowModality(), Qt::ApplicationModal);
        progress.close();
        EXPECT_FALSE(progress.window()->isVisible());
    }
}

// click() runs its handlers before returning, so no event loop is needed. The flag stays set until
// clearAbortState() resets it, and a single reset covers the three clicks.
TEST(XAUProgressWindow, SeveralAbortClicksLeaveOneFlag)
{
    lwtest::widgetsApp();
    XAUProgressController progress;
    progress.open(false);
    EXPECT_FALSE(progress.abortState());
    progress.abortButton()->click();
    progress.abortButton()->click();
    progress.abortButton()->click();
    EXPECT_TRUE(progress.abortState());
    progress.clearAbortState();
    EXPECT_FALSE(progress.abortState()); // a flag, not a count of clicks
    progress.close();
}

// Calls the activation handler directly, first with another modal dialog on top and then with the
// progress window as the active modal one. Only the second call may bring it forward.
TEST(XAUProgressWindow, ActivationRaisesItOnlyWhileItIsTheModalWindow)
{
    QApplication& app = lwtest::widgetsApp();
    XAUProgressController progress;
    progress.open(false);
    QWidget other;
    other.show();

    QDialog above;
    above.setWindowModality(Qt::ApplicationModal);
    above.show();
    app.processEvents();
    ASSERT_EQ(QApplication::activeModalWidget(), &above);
    // Moves activation to another window first, so the check afterwards reflects the handler and
    // not an earlier state. Events are processed after each step because window activation arrives
    // through the event queue.
    other.activateWindow();
    app.processEvents();
    progress.applicationDidBecomeActive();
    app.processEvents();
    EXPECT_NE(QApplication::activeWindow(), progress.window());

    // Hiding the dialog makes the progress window the active modal widget again, which the
    // assertion confirms before the handler is tried a second time.
    above.hide();
    app.processEvents();
    ASSERT_EQ(QApplication::activeModalWidget(), progress.window());
    other.activateWindow();
    app.processEvents();
    progress.applicationDidBecomeActive();
    app.processEvents();
    EXPECT_EQ(QApplication::activeWindow(), progress.window());
    progress.close();
}

} // namespace
