// Failed assertions and exceptions that reach an event edge become the critical alert; the
// filter and the delegate answer which exceptions deserve it.

#include <LoopAssertionHandler.h>

#include <AppKit/Alert.h>
#include <AppKit/Application.h>
#include <AppKit/Responder.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>

#include <QAction>
#include <QCoreApplication>
#include <QThread>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

// Drives the assertion handler from failed checks, direct calls, thrown exceptions and a second
// thread, and compares the alerts that result. AlertRecorder takes the place of the modal dialog:
// it keeps a ShownAlert for each alert and gives back a fixed button, which decides whether the
// program goes on or quits. The fixture installs the handler before each of its tests and clears
// the hooks afterwards. The quitting test has to stay last, because termination lasts for the rest
// of the process.
struct ShownAlert {
    QString message;
    QString text;
    QStringList buttons;
    bool critical = false;
    bool onMainThread = false;
};

// Answers every alert with answer and keeps what it showed.
class AlertRecorder
{
public:
    explicit AlertRecorder(int answer = AppKit::AlertFirstButtonReturn)
    {
        // The runner keeps a pointer to this recorder, so the recorder must stay where it is until
        // its destructor takes the runner off. onShow runs before the answer is returned, which
        // lets a test look at the state while the alert is still up.
        AppKit::Alert::setModalRunner([this, answer](const AppKit::Alert& alert) {
            shown.push_back({ alert.messageText(), alert.informativeText(), alert.buttonTitles(),
                alert.alertStyle() == AppKit::AlertStyle::Critical,
                QThread::currentThread() == QCoreApplication::instance()->thread() });
            onShow();
            return answer;
        });
    }
    ~AlertRecorder() { AppKit::Alert::setModalRunner({}); }

    std::vector<ShownAlert> shown;
    std::function<void()> onShow = [] {};
};

struct Widget {
    // The condition's own source text, "value > 0", ends up in the alert, so rewording it changes
    // the expected string.
    void check(int value) { LWParameterAssertInMethod(value > 0, this); }
};

class LoopAssertionHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lwtest::widgetsApp();
        LoopAssertionHandler::install();
    }
    void TearDown() override
    {
        // The hooks outlive the fixture object, so all three are emptied here, or a later test
        // could run into them.
        auto& handler = Foundation::AssertionHandler::currentHandler();
        handler.setMethodHandler({});
        handler.setFunctionHandler({});
        handler.setExceptionHandler({});
    }
};

} // namespace

TEST_F(LoopAssertionHandlerTest, FailuresShowTheCriticalAlertWithLiteralTextAndOKGoesOn)
{
    AlertRecorder alerts;
    Widget widget;
    widget.check(0);
    // The format is filled in printf style: "%s at %d%%" with "level" and 100 gives "level at
    // 100%". The file, the line and the "ignored" argument do not appear in the alert.
    LoopHandleAssertionFailure("Mixer.cpp", "mixDown", 12, "ignored", "%s at %d%%", "level", 100);
    // This description is already finished text, so its percent signs and placeholders must come
    // through without being formatted again.
    Foundation::AssertionHandler::currentHandler().handleFailureInFunction(
        "scan", "Scan.cpp", 3, QStringLiteral("50% of %1 %@ %s done"));

    ASSERT_EQ(alerts.shown.size(), 3u);
    const QString expected[] = {
        QStringLiteral("Method: [(unknown) check]\nInvalid parameter not satisfying: value > 0"),
        QStringLiteral("mixDown\nlevel at 100%"),
        QStringLiteral("scan\n50% of %1 %@ %s done"),
    };
    for (std::size_t i = 0; i < alerts.shown.size(); ++i) {
        EXPECT_EQ(alerts.shown[i].message, QStringLiteral("An Unexpected Problem"));
        EXPECT_EQ(alerts.shown[i].text, expected[i]);
        EXPECT_EQ(alerts.shown[i].buttons, (QStringList { QStringLiteral("OK"), QStringLiteral("Quit") }));
        EXPECT_TRUE(alerts.shown[i].critical);
    }
    EXPECT_FALSE(AppKit::isTerminating());
}

TEST_F(LoopAssertionHandlerTest, TheFilterAndTheDelegateAnswerByNameAndMask)
{
    // Names are compared with their case: "Out of Memory" is silent, while "out of memory" below
    // still deserves the dialog.
    for (const char* silent : { "file version error", "unsupported future file format",
             "unsupported old file format", "Out of Memory", "missing metadata" })
        EXPECT_FALSE(LoopAssertionHandler::shouldShowDialogForException(QString::fromLatin1(silent)))
            << silent;
    EXPECT_TRUE(LoopAssertionHandler::shouldShowDialogForException(QStringLiteral("NSRangeException")));
    EXPECT_TRUE(LoopAssertionHandler::shouldShowDialogForException(QStringLiteral("out of memory")));

    // The alert needs bit 0x80 in the mask and a name that is not silent. NSRangeException with
    // 0x7f lacks that bit, so the answer is true and nothing shows; with 0x80 the answer is false
    // and the alert appears. NSAccessibilityException answers true with or without the bit.
    const struct {
        const char* name;
        unsigned mask;
        bool answer;
        bool alert;
    } cases[] = {
        { "Out of Memory", 0x80, false, false },
        { "missing metadata", 0xff, false, false },
        { "NSAccessibilityException", 0x80, true, false },
        { "NSAccessibilityException", 0, true, false },
        { "NSRangeException", 0x7f, true, false },
        { "Out of Memory", 0, true, false },
        { "NSRangeException", 0x80, false, true },
    };
    auto& handler = LoopAssertionHandler::sharedLoopAssertionHandler();
    for (const auto& c : cases) {
        // A fresh recorder for each case makes the count start at zero.
        AlertRecorder alerts;
        EXPECT_EQ(handler.exceptionHandlerShouldHandleException(
                      QString::fromLatin1(c.name), QStringLiteral("the reason"), c.mask),
            c.answer)
            << c.name << " " << c.mask;
        ASSERT_EQ(alerts.shown.size(), c.alert ? 1u : 0u) << c.name << " " << c.mask;
        if (c.alert) {
            EXPECT_EQ(alerts.shown[0].text, QString::fromLatin1(c.name) + QStringLiteral("\nthe reason"));
        }
    }
}

TEST_F(LoopAssertionHandlerTest, AnExceptionThrownInASlotReachesTheAlertThroughTheEdge)
{
    class Thrower : public AppKit::Responder
    {
    public:
        Thrower()
        {
            // Both handlers throw out of an action, so the exception has to be caught between the
            // handler and trigger() for the test to go on.
            addActionHandler(QStringLiteral("explode:"), [](void*) {
                throw Foundation::Exception(
                    QStringLiteral("NSRangeException"), QStringLiteral("index 9 beyond 3"));
            });
            addActionHandler(QStringLiteral("runOut:"), [](void*) {
                throw Foundation::Exception(QStringLiteral("Out of Memory"), QStringLiteral("no room"));
            });
        }
    } thrower;
    // Sends the actions to the local object. The override is a plain pointer, so it is reset below
    // before thrower goes away.
    AppKit::setFirstResponderOverride(&thrower);
    AlertRecorder alerts;
    QAction explode;
    AppKit::bindAction(&explode, QStringLiteral("explode:"));
    QAction runOut;
    AppKit::bindAction(&runOut, QStringLiteral("runOut:"));
    explode.trigger();
    runOut.trigger();
    AppKit::setFirstResponderOverride(nullptr);
    // Two exceptions were thrown but only one alert is expected, since "Out of Memory" is filtered
    // out.
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].text, QStringLiteral("NSRangeException\nindex 9 beyond 3"));
}

TEST_F(LoopAssertionHandlerTest, AnUncaughtExceptionOnAnotherThreadIsShownOnTheMainThreadWhileItWaits)
{
    AlertRecorder alerts;
    std::atomic<bool> returned { false };
    // Starts as true so that the later check also fails if onShow never runs.
    bool returnedWhileShown = true;
    alerts.onShow = [&] { returnedWhileShown = returned; };
    std::thread worker([&] {
        // No exception is in flight on this thread, so nothing follows the line break in the
        // expected text.
        LoopHandleUncaughtCPPException();
        returned = true;
    });
    // The worker waits for an alert that the main thread must show, so events have to be processed
    // here; joining at once would leave both threads waiting for each other.
    while (!returned)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_TRUE(alerts.shown[0].onMainThread);
    EXPECT_FALSE(returnedWhileShown);
    EXPECT_EQ(alerts.shown[0].text, QStringLiteral("Uncaught exception\n"));
    // The worker's stack was kept for the report.
    EXPECT_FALSE(LoopAssertionHandler::sharedLoopAssertionHandler().stackSymbols().isEmpty());
}

TEST(LoopAssertionHandlerBacktrace, InnermostFramesAreDroppedUnlessThatLeavesNothingAndQuotesGo)
{
    lwtest::widgetsApp();
    const QStringList frames { QStringLiteral("0 \"capture\""), QStringLiteral("1 handler"),
        QStringLiteral("2 failingFunction"), QStringLiteral("3 main") };
    // Dropping 2 of the 4 frames leaves frames 2 and 3, and dropping 3 leaves the last. Dropping 4
    // or 9 would leave nothing, so the whole stack is kept instead. An empty stack gives an empty
    // text.
    const struct {
        QStringList symbols;
        unsigned drop;
        QString expected;
    } cases[] = {
        { frames, 2, QStringLiteral("2 failingFunction\n3 main") },
        { frames, 0, QStringLiteral("0 capture\n1 handler\n2 failingFunction\n3 main") },
        { frames, 4, QStringLiteral("0 capture\n1 handler\n2 failingFunction\n3 main") },
        { frames, 9, QStringLiteral("0 capture\n1 handler\n2 failingFunction\n3 main") },
        { frames, 3, QStringLiteral("3 main") },
        { {}, 2, QString() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoopAssertionHandler::backtraceText(c.symbols, c.drop), c.expected) << c.drop;
}

TEST_F(LoopAssertionHandlerTest, WhileAPanelShowsTheKeptStackStays)
{
    auto& handler = LoopAssertionHandler::sharedLoopAssertionHandler();
    handler.storeStackFrame(0);
    const QString kept = handler.stackSymbols();
    handler.setShowingPanel(true);
    // Another thread has a different call stack, so a store that was not held back would show as a
    // changed text.
    std::thread([&] { handler.storeStackFrame(0); }).join();
    EXPECT_EQ(handler.stackSymbols(), kept);
    handler.setShowingPanel(false);
    // The same call now takes effect, which proves that the flag, and not two equal stacks, kept
    // the text unchanged above.
    std::thread([&] { handler.storeStackFrame(0); }).join();
    EXPECT_NE(handler.stackSymbols(), kept);
}

// Last: quitting cannot be undone in this process.
TEST_F(LoopAssertionHandlerTest, QuitEndsTheProgram)
{
    // The second button is "Quit", as in the button list OK, Quit.
    AlertRecorder alerts(AppKit::AlertSecondButtonReturn);
    LoopHandleAssertionFailure("Mixer.cpp", "mixDown", 12, "", "broken");
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_TRUE(AppKit::isTerminating());
}
