// The plug-in cache's windows as a user sees them on a virtual X display (the windows in a child
// process, this executable again, on xcb): the progress window in both looks maps with its texts,
// bar and button whole inside it, and its bar moves on the screen as the scan advances; the
// manager window maps with its list and buttons whole inside it, the fixture plug-ins listed.

#include "XAUCache.h"
#include "XAUManagerController.h"
#include "XAUPlugInInfo.h"
#include "XAUProgressController.h"

#include "LV2FixtureBundle.h"
#include "TestScratch.h"
#include <VirtualDisplay.h>
#include <WidgetsTestApp.h>

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QWindow>

#include <cstdlib>

namespace
{

// The parent test hands this name to runTestsInChild, and the fixture below runs its tests only
// where the variable is set, whatever its value.
constexpr const char* kChildVariable = "LW_UNITBRIDGE_WINDOWS_CHILD";

TEST(UnitbridgeWindows, TheProgressAndManagerWindowsShowWholeOnAScreen)
{
    lwtest::VirtualDisplay display;
    const QString why = display.start(QStringLiteral("1024x768x24"));
    // start answers with a reason instead of a bool: an empty string means the display is up,
    // anything else becomes the skip message.
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const lwtest::ScratchDir scratch;
    const auto child = display.runTestsInChild(
        scratch.path(), kChildVariable, QStringLiteral("UnitbridgeWindowsOnScreen.*"));
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // Exit code 0 is not enough, because a GoogleTest run whose tests were all skipped also ends
    // with 0. The number here has to follow the number of TEST_F cases in
    // UnitbridgeWindowsOnScreen.
    EXPECT_NE(child.output.find("[  PASSED  ] 2 tests"), std::string::npos) << child.output;
}

class UnitbridgeWindowsOnScreen : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite. Qt picks its platform plug-in when the
    // application object is built, so the variable must be set before widgetsApp(). Without the
    // child variable nothing is touched.
    static void SetUpTestSuite()
    {
        if (!std::getenv(kChildVariable))
            return;
        qputenv("QT_QPA_PLATFORM", "xcb");
        lwtest::widgetsApp();
    }
    void SetUp() override
    {
        if (!std::getenv(kChildVariable))
            LW_DESIGN_SKIP() << "runs in the child process of TheProgressAndManagerWindowsShowWholeOnAScreen";
    }
    // The window is on the screen, and each part shows whole within it: inside the window's
    // rectangle, at least as large as it asks to be.
    static void expectShownWhole(QWidget& window, std::initializer_list<QWidget*> parts)
    {
        // A failed ASSERT leaves only this helper; the calling test carries on after it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << "the window maps";
        ASSERT_NE(window.windowHandle(), nullptr);
        EXPECT_TRUE(window.windowHandle()->isExposed());
        const QRect inside = window.rect();
        for (QWidget* part : parts) {
            ASSERT_NE(part, nullptr);
            SCOPED_TRACE(part->objectName().toStdString());
            EXPECT_TRUE(part->isVisible());
            // Parts may be nested in other widgets, so their origin is translated into window
            // coordinates first: a part at (10, 5) in a container at (0, 40) is checked from (10,
            // 45).
            const QRect frame(part->mapTo(&window, QPoint(0, 0)), part->size());
            EXPECT_TRUE(inside.contains(frame)) << "outside the window";
            const QSize wanted = part->minimumSizeHint();
            EXPECT_GE(part->width(), wanted.width()) << "narrower than its content";
            EXPECT_GE(part->height(), wanted.height()) << "lower than its content";
            // A wrapped label may break its text over several lines, so the one-line width says
            // something only about labels that don't wrap.
            if (auto* label = qobject_cast<QLabel*>(part); label && !label->wordWrap()) {
                EXPECT_GE(
                    label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
                    << "its text is cut";
            }
        }
    }
    // What the screen shows of a widget.
    static QImage onScreen(QWidget& widget)
    {
        // Window 0 is the whole screen, so the picture is what the X server shows at that place,
        // not a fresh rendering of the widget. One fixed pixel format lets two grabs be compared
        // with ==.
        const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
        return widget.screen()
            ->grabWindow(0, origin.x(), origin.y(), widget.width(), widget.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
};

TEST_F(UnitbridgeWindowsOnScreen, TheProgressWindowShowsItsPartsAndItsBarMoves)
{
    for (const bool pro : { false, true }) {
        SCOPED_TRACE(pro ? "professional look" : "plain look");
        XAUProgressController progress;
        progress.setBar(0, 4, 0);
        progress.setMainText(QStringLiteral("Scanning Audio Units (finalized 0 of 4)"));
        progress.setSecondaryText(QStringLiteral("Fixture gain, Fixture nan"));
        progress.open(pro);
        QWidget* window = progress.window();
        ASSERT_NE(window, nullptr);
        expectShownWhole(*window,
            { progress.progressBar(), progress.mainTextField(), progress.secondaryTextField(),
                progress.abortButton() });
        QProgressBar& bar = *progress.progressBar();
        // Two null images compare equal, so without this wait the settling check below could
        // succeed before anything can be grabbed.
        ASSERT_TRUE(lwtest::spinUntil([&] { return !onScreen(bar).isNull(); }, 10000));
        QImage before;
        // The bar counts as settled when two grabs in a row match. Otherwise late painting or a
        // running animation could pass for the movement that incrementBy should cause.
        ASSERT_TRUE(lwtest::spinUntil(
            [&] {
                before = onScreen(bar);
                return before == onScreen(bar);
            },
            20000))
            << "the bar settles";
        progress.incrementBy(2);
        EXPECT_TRUE(lwtest::spinUntil([&] { return onScreen(bar) != before; }, 20000))
            << "the bar moves on the screen";
        progress.close();
        // The pointer is used after close(), so the test relies on close() hiding the window
        // without deleting it.
        EXPECT_FALSE(window->isVisible());
    }
}

TEST_F(UnitbridgeWindowsOnScreen, TheManagerWindowShowsItsListAndButtons)
{
    const lwtest::ScratchDir cacheHome;
    // Set before the cache is made, so that code following the XDG rules doesn't meet the user's
    // own cache. It stays set for the rest of the process.
    setenv("XDG_CACHE_HOME", cacheHome.path().c_str(), 1);
    lv2fixture::folder();
    // Zero fields are wildcards in a component description, so this asks for effects of any
    // subtype and manufacturer.
    const ComponentDescription effects { 'aufx', 0, 0, 0, 0 };
    auto cache = XAUCache::newSharedAUCache(
        QStringLiteral("host.a"), QStringLiteral("Host"), false, &effects, 1, nullptr);
    ASSERT_TRUE(cache);
    XAUManagerController manager;
    XAUManagerController::setValidationRunnerForTesting([](const auto&, bool) {});
    // Stands in for the modal loop: the checks run inside manager.run(), while the window is open,
    // and done() ends the session.
    XAUManagerController::setModalRunnerForTesting([&](XAUManagerController& running) {
        QWidget* window = running.window();
        ASSERT_NE(window, nullptr);
        QTableView* table = running.tableView();
        std::vector<QWidget*> parts { table };
        // isVisibleTo tells whether a button would show once the window does, so it can be asked
        // before the window is exposed, and buttons hidden on purpose are left out.
        for (QPushButton* button : window->findChildren<QPushButton*>())
            if (button->isVisibleTo(window))
                parts.push_back(button);
        // The table is the first entry, so two parts mean at least one button.
        EXPECT_GE(parts.size(), 2u) << "the window has its buttons";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        for (QWidget* part : parts) {
            const QRect frame(part->mapTo(window, QPoint(0, 0)), part->size());
            EXPECT_TRUE(window->rect().contains(frame)) << part->objectName().toStdString();
            EXPECT_GE(part->width(), part->minimumSizeHint().width()) << part->objectName().toStdString();
        }
        // The fixture plug-ins are rows a user reads.
        QStringList names;
        // Gathers the cells of all columns, so the check doesn't depend on which column holds the
        // name; one whole cell must equal it.
        for (int row = 0; row < table->model()->rowCount(); ++row)
            for (int column = 0; column < table->model()->columnCount(); ++column)
                names << table->model()->index(row, column).data().toString();
        EXPECT_TRUE(names.contains(QStringLiteral("Fixture gain")))
            << names.join(QLatin1Char('|')).toStdString();
        running.done();
    });
    manager.run();
    // Both runners are set through static functions and outlive the manager, so they are emptied
    // for whatever runs later in this process.
    XAUManagerController::setModalRunnerForTesting({});
    XAUManagerController::setValidationRunnerForTesting({});
}

} // namespace
