// What the program asks before it lets an outside party act: sheets, modal windows, activity; the
// key window notification and the synthesised Enter key; termination when the process exits.

#include <AppKit/Application.h>
#include <AppKit/ApplicationState.h>
#include <AppKit/ModalSession.h>
#include <AppKit/Window.h>

#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>
#include <Foundation/NotificationCenter.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace
{

// Checks the application-wide state that AppKit keeps: whether a sheet or modal window is up,
// whether the program is active, which window is key, and who the delegate is. The recorder stands
// in for a focused text field and notes the key event it gets. Much of this state outlives a
// single test, so the override, the observer, the exception handler and the delegate are put back
// after use. The exit test cannot do that, so it runs in a child process.
class KeyRecorder : public QLineEdit
{
public:
    int key = 0;
    quint32 nativeKey = 0;
    QString text;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // The event is not passed on to QLineEdit, so the field only records the key and its own
        // text does not change.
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
        // The session does not delete its panel: it is still there after the session has gone, and
        // the test frees it.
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
    // Starting from whatever the system reports lets the test run with or without focus. Forcing
    // the opposite value proves that the override wins.
    const bool system = AppKit::isApplicationActive();
    AppKit::setApplicationActiveOverride(!system);
    EXPECT_EQ(AppKit::isApplicationActive(), !system);
    AppKit::setApplicationActiveOverride(std::nullopt);
    EXPECT_EQ(AppKit::isApplicationActive(), system);
}

TEST(ApplicationState, KeyWindowIsAnnouncedAndEnterReachesTheFocusWidget)
{
    lwtest::widgetsApp();
    // Has to come before the field is shown, or its activation could pass without a notification.
    AppKit::postWindowNotifications();
    int announced = 0;
    // The counter's address serves as the observer's identity; the same address removes it below.
    Foundation::NotificationCenter::defaultCenter().addObserver(&announced,
        AppKit::NSWindowDidBecomeKeyNotification, nullptr,
        [&](const Foundation::Notification&) { ++announced; });
    KeyRecorder field;
    field.show();
    QApplication::setActiveWindow(&field);
    field.setFocus();
    QCoreApplication::processEvents();
    // Activation may be announced more than once, so only a lower bound is checked.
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

// An open request comes from a launch, before or inside the event loop: what the delegate
// throws is reported there and the program goes on.
TEST(ApplicationState, AnOpenRequestThatThrowsIsReportedAndEndsThere)
{
    // Paths ending in ".bad" throw and all others open, so one delegate covers both the failure
    // and the normal request after it.
    struct Throwing : AppKit::ApplicationDelegate {
        bool applicationOpenFile(const QString& path) override
        {
            if (path.endsWith(QStringLiteral(".bad")))
                throw Foundation::Exception(Foundation::NSGenericException, QStringLiteral("unreadable"));
            return true;
        }
    };
    const auto delegate = std::make_shared<Throwing>();
    AppKit::setApplicationDelegate(delegate);
    QStringList reported;
    Foundation::AssertionHandler::currentHandler().setExceptionHandler(
        [&](const Foundation::Exception& e, unsigned) { reported << e.reason(); });

    // Starts as true so that the false checked below can only come from openFile itself.
    bool opened = true;
    EXPECT_NO_THROW(opened = AppKit::openFile(QStringLiteral("/files/a.bad")));
    EXPECT_FALSE(opened);
    EXPECT_EQ(reported, QStringList { QStringLiteral("unreadable") });
    EXPECT_TRUE(AppKit::openFile(QStringLiteral("/files/a.aif")));
    // The request that worked must add no report, so the count stays at the one from the bad file.
    EXPECT_EQ(reported.size(), 1);

    Foundation::AssertionHandler::currentHandler().setExceptionHandler({});
    AppKit::setApplicationDelegate(nullptr);
}

// Counts the delegate's termination calls in the child process that exits; the parent test process
// reads only the printed text.
std::atomic<int> gTerminations { 0 };

// Qt ends the process with exit() from the main thread when its display goes, while threads of
// the delegate's still run: it terminates, once, before any static object goes, even one made
// after the arming (whose destructor runs before every atexit function registered earlier).
void exitFromTheMainThread(bool terminatedAlready)
{
    lwtest::widgetsApp();
    struct Counting : AppKit::ApplicationDelegate {
        void applicationWillTerminate() override { ++gTerminations; }
    };
    // Prints the count as it stands when static objects are destroyed. The text goes to stderr
    // because that is the stream a death test matches.
    struct Witness {
        ~Witness() { std::fprintf(stderr, "terminations before the statics: %d\n", gTerminations.load()); }
    };
    // The shared pointer is itself on the heap and never freed, so the delegate outlives every
    // static destructor.
    static const auto* delegate = new std::shared_ptr<Counting>(std::make_shared<Counting>());
    AppKit::setApplicationDelegate(*delegate);
    AppKit::terminateWhenTheProcessExits();
    static Witness witness;
    // In this case the count is already 1 before exit starts, and the exit must not raise it to 2.
    if (terminatedAlready)
        AppKit::terminate(nullptr);
    std::exit(1);
}

TEST(ApplicationStateDeathTest, AnExitFromTheMainThreadTerminatesOnceBeforeTheStaticsGo)
{
    // This style starts the test program afresh for the child instead of only forking, so the
    // child does not inherit a QApplication or threads from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool terminatedAlready : { false, true }) {
        SCOPED_TRACE(terminatedAlready ? "terminated already" : "running");
        EXPECT_EXIT(exitFromTheMainThread(terminatedAlready), testing::ExitedWithCode(1),
            "terminations before the statics: 1\n");
    }
}

} // namespace
