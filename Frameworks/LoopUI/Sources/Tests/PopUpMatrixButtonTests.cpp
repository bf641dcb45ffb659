// The pop-up matrix button with events posted ahead of its tracking loop and periodic events and
// timers stepped by the test: the grid's layout, the three ways to choose (held and dragged,
// released and clicked, and what closes the window with no change), the flash and the fade, the
// window's place near the screen's edges, and image drops.

#include "PopUpMatrixButton.h"

#include <AppKit/Event.h>
#include <AppKit/GraphicsContext.h>

#include <PaintRecorder.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <fstream>
#include <functional>
#include <vector>

namespace
{

// Steps the button's tracking loop without a real pointer and checks what it leaves behind. A
// Fixture shows a window holding the button and installs a hook that runs at each start of
// periodic events. Since doubleClick() returns after tracking has ended, a test sets
// onPeriodicStart first, and that callback posts the moves, releases and ticks the loop then
// reads. Afterwards the test checks the selection and the recorded sender, and fires the flash and
// fade timers by hand. The layout, placement and drop tests call the cell or send events directly,
// with no loop.
class RecordingTarget : public AppKit::ActionTarget
{
public:
    std::vector<void*> senders;
    void performAction(const QString& selector, void* sender) override
    {
        // Any other selector leaves the list empty, so a wrong action name shows up as a missing
        // sender.
        if (selector == QStringLiteral("chooseItem:"))
            senders.push_back(sender);
    }
};

QImage solid(QColor colour)
{
    QImage image(12, 12, QImage::Format_ARGB32);
    // A QImage built from a size and a format has undefined pixels until it is filled.
    image.fill(colour);
    return image;
}

// A window with the button at (20, 20), 40 x 40, and a push button beside it.
struct Fixture {
    // The application before any widget.
    struct App {
        App() { lwtest::widgetsApp(); }
    } app;
    // Members are built in declaration order, so app has already called widgetsApp() when this
    // widget is constructed. A QWidget needs the application object first; moving app below this
    // line would break that.
    QWidget window;
    // Both children belong to window through Qt's parent link and are deleted with it, so the
    // fixture does not delete them.
    PopUpMatrixButton* button;
    QPushButton* other;
    RecordingTarget target;
    int otherClicks = 0;
    // Called at each start of periodic events: 1 the hold check, 2 click mode.
    std::function<void(int)> onPeriodicStart;
    // Raised before the callback runs, so the first start is passed on as 1.
    int periodicStarts = 0;

    explicit Fixture(QPoint at = QPoint(100, 100))
    {
        lwtest::widgetsApp();
        AppKit::trackCurrentEvents();
        // Forces the active state, so a test does not depend on which program holds the real
        // focus. The case that loses the input sets it to false from inside the loop.
        AppKit::setApplicationActiveForTesting(true);
        // The delay and period passed here are ignored; tests read them back through
        // periodicEventDelay() and periodicEventPeriod(). The hook captures this, which is why the
        // destructor has to remove it.
        AppKit::setPeriodicEventsHookForTesting([this](double, double) {
            ++periodicStarts;
            if (onPeriodicStart)
                onPeriodicStart(periodicStarts);
        });
        window.setGeometry(QRect(at, QSize(300, 200)));
        button = new PopUpMatrixButton(&window);
        button->setGeometry(20, 20, 40, 40);
        other = new QPushButton(QStringLiteral("Other"), &window);
        other->setGeometry(200, 100, 80, 30);
        QObject::connect(other, &QPushButton::clicked, [this] { ++otherClicks; });
        button->setTarget(&target);
        button->setAction(QStringLiteral("chooseItem:"));
        window.show();
        // The tests turn widget points into global ones, so the window has to be on the screen
        // before they do.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
    }
    ~Fixture()
    {
        AppKit::setPeriodicEventsHookForTesting({});
        // An empty optional lifts the override, whereas false would leave the application forced
        // inactive for later tests.
        AppKit::setApplicationActiveForTesting(std::nullopt);
    }

    void addImages(int count)
    {
        // Hues step by 40, so seven images run from 0 to 240. Nine is the largest count that stays
        // inside Qt's hue range, with 8 * 40 = 320; a tenth would ask for 360.
        for (int i = 0; i < count; ++i)
            button->addItemWithImage(solid(QColor::fromHsv(40 * i, 200, 200)));
    }

    PopUpMatrixButtonCell& cell() { return button->cell(); }

    // The global centre of the tile at row, column of the shown grid.
    QPointF tileCentre(int row, int column)
    {
        PopUpMatrixItem* grid = cell().menuMatrix();
        // The cell frame is in the grid's own coordinates. Call this once the menu window has been
        // placed, as the callbacks do, or the global point belongs to an earlier position.
        return QPointF(grid->mapToGlobal(grid->cellFrameAtRowColumn(row, column).center()));
    }

    static void postMouse(QWidget* to, QEvent::Type type, QPointF global, Qt::MouseButtons held)
    {
        // The target may differ from the widget under the point. A drag posts tile positions to
        // the button, so the local point then lies outside its bounds, as it does while a pressed
        // widget holds the mouse.
        const QPointF local = to->mapFromGlobal(global);
        // The event is queued for the loop to read later, so it must be on the heap: postEvent()
        // takes ownership. A move names no button of its own, and held gives the buttons still
        // down after the event, hence none for a release.
        QCoreApplication::postEvent(to,
            new QMouseEvent(
                type, local, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, {}));
    }
    void postRelease(QWidget* to, QPointF global)
    {
        postMouse(to, QEvent::MouseButtonRelease, global, Qt::NoButton);
    }
    QPointF buttonCentre() const { return QPointF(button->mapToGlobal(QPoint(20, 20))); }

    // Hands the loop one tick with the pointer at global, so a test decides when time passes and
    // where the pointer is then.
    static void postPeriodic(QPointF global)
    {
        AppKit::Event e;
        e.type = AppKit::EventType::Periodic;
        e.locationOnScreen = global;
        AppKit::postEvent(e, false);
    }

    // The second press of a double-click on the button; returns after the tracking.
    void doubleClick()
    {
        const QPointF local(20, 20);
        QMouseEvent event(QEvent::MouseButtonDblClick, local, QPointF(button->mapToGlobal(local)),
            Qt::LeftButton, Qt::LeftButton, {});
        // Sent rather than posted: the call runs the whole tracking before it returns, and the
        // event can live on the stack because sendEvent() does not take ownership.
        QCoreApplication::sendEvent(button, &event);
    }
};

} // namespace

namespace
{
// The item index of each tile of the rebuilt grid, row by row; -1 for a tile without one.
std::vector<std::vector<int>> layoutOf(PopUpMatrixButtonCell& cell)
{
    // Rebuilds the grid first, since the tiles read below must match the items just added.
    cell.updateMenuMatrix();
    PopUpMatrixItem* grid = cell.menuMatrix();
    const auto& items = cell.itemArray();
    std::vector<std::vector<int>> rows;
    for (int r = 0; r < grid->numberOfRows(); ++r) {
        rows.emplace_back();
        for (int c = 0; c < grid->numberOfColumns(); ++c) {
            auto tile = std::dynamic_pointer_cast<PopUpMatrixItemCell>(grid->cellAtRowColumn(r, c));
            // Items are matched by identity. A cell of another type makes tile null, so the search
            // looks for a null item, finds none and yields -1, as for the two tiles after the
            // seventh image.
            const auto at = std::find(items.begin(), items.end(), tile ? tile->menuItem() : nullptr);
            rows.back().push_back(at == items.end() ? -1 : int(at - items.begin()));
        }
    }
    return rows;
}
} // namespace

TEST(PopUpMatrixButton, GridRowsFollowTheItemsPerRowAndSeparators)
{
    using Rows = std::vector<std::vector<int>>;
    Fixture f;
    f.addImages(7);
    EXPECT_EQ(layoutOf(f.cell()), (Rows { { 0, 1, 2 }, { 3, 4, 5 }, { 6, -1, -1 } }));
    // Three tiles of 43 and 2 more make 131 in each direction, although the last row holds a
    // single item.
    EXPECT_EQ(f.cell().menuMatrix()->size(), QSize(3 * 43 + 2, 3 * 43 + 2));

    // A B / separator C D / E F: a value that is no image becomes the separator.
    Fixture g;
    g.button->addItemsWithImages({ solid(Qt::red), solid(Qt::green), QStringLiteral("not an image"),
        solid(Qt::blue), solid(Qt::cyan), solid(Qt::magenta), solid(Qt::yellow) });
    ASSERT_TRUE(g.cell().itemArray()[2]->isSeparator());
    // The separator at index 2 ends the first row early and takes the first tile of the next one.
    // That row then has room for two images, 3 and 4, and the last two go to a third row.
    EXPECT_EQ(layoutOf(g.cell()), (Rows { { 0, 1, -1 }, { 2, 3, 4 }, { 5, 6, -1 } }));

    // Item size, items per row and the unsigned index.
    EXPECT_EQ(f.button->itemSize(), QSizeF(43, 43));
    f.button->setNumberOfItemsPerRow(0);
    EXPECT_EQ(f.button->numberOfItemsPerRow(), 1);
    // With seven items the last index is 6. Read as unsigned, -1 is a huge number, so it ends at 6
    // just as 7 and 99 do.
    for (int index : { -1, 7, 99 }) {
        f.button->selectItemAtIndex(index);
        EXPECT_EQ(f.button->indexOfSelectedItem(), 6) << index;
    }
}

TEST(PopUpMatrixButton, OneItemNeverPopsUp)
{
    Fixture f;
    f.addImages(1);
    f.doubleClick();
    EXPECT_EQ(f.cell().menuWindow(), nullptr);
    EXPECT_FALSE(f.cell().isWindowVisible());
    // No periodic events were started, so the double-click returned without the loop, and
    // onPeriodicStart can stay unset.
    EXPECT_EQ(f.periodicStarts, 0);
}

TEST(PopUpMatrixButton, HeldDownADragToATileChoosesItThenItFlashesAndTheWindowFades)
{
    Fixture f;
    f.addImages(7);
    f.onPeriodicStart = [&f](int start) {
        // A fatal assertion in a lambda leaves just the lambda, so a second start would post
        // nothing and the test body would go on.
        ASSERT_EQ(start, 1) << "a held button never enters click mode";
        EXPECT_TRUE(f.cell().isWindowVisible());
        EXPECT_DOUBLE_EQ(AppKit::periodicEventDelay(), 0.5);
        EXPECT_DOUBLE_EQ(AppKit::periodicEventPeriod(), 0.1);
        // This tick must come before the release: it marks the button as held, so letting go
        // chooses the tile. A release with no tick ahead of it leads to click mode instead.
        Fixture::postPeriodic(f.buttonCentre()); // held for half a second
        Fixture::postMouse(f.button, QEvent::MouseMove, f.tileCentre(1, 2), Qt::LeftButton);
        f.postRelease(f.button, f.tileCentre(1, 2));
    };
    f.doubleClick();
    // Row 1, column 2 with three items per row is 1 * 3 + 2 = 5.
    EXPECT_EQ(f.button->indexOfSelectedItem(), 5);
    EXPECT_EQ(f.target.senders, (std::vector<void*> { f.button }));
    EXPECT_FALSE(AppKit::periodicEventsAreRunning());

    // The flash toggles the chosen tile three times; the fade waits for it.
    PopUpMatrixItem* grid = f.cell().menuMatrix();
    const auto tile = grid->cellAtRowColumn(1, 2);
    ASSERT_TRUE(f.cell().isFlashing() && f.cell().isFading());
    ASSERT_TRUE(tile->isHighlighted());
    // Both timers are kept here because the flash timer is still asked for its validity once the
    // flash is over.
    const auto flash = f.cell().flashTimer();
    const auto fade = f.cell().fadeTimer();
    EXPECT_DOUBLE_EQ(flash->timeInterval(), 0.07);
    EXPECT_DOUBLE_EQ(fade->timeInterval(), 0.05);
    std::vector<bool> highlights;
    for (int tick = 0; tick < 3; ++tick) {
        flash->fire();
        highlights.push_back(tile->isHighlighted());
        fade->fire();
        EXPECT_EQ(f.cell().windowAlpha(), 1.0) << "faded during the flash";
    }
    EXPECT_EQ(highlights, (std::vector<bool> { false, true, false }));
    // The third toggle leaves the flash running; this fourth tick ends it. Until then the fade
    // ticks leave the window opaque.
    flash->fire();
    EXPECT_FALSE(f.cell().isFlashing());
    EXPECT_FALSE(flash->isValid());

    std::vector<double> alphas;
    // Each tick takes 0.4 off: 1.0, 0.6, 0.2, -0.2. The value is not clamped, and the window is
    // still visible below zero; the next tick hides it and puts the alpha back to 1.0.
    for (int tick = 0; tick < 3; ++tick) {
        fade->fire();
        alphas.push_back(f.cell().windowAlpha());
    }
    EXPECT_NEAR(alphas[0], 0.6, 1e-9);
    EXPECT_NEAR(alphas[1], 0.2, 1e-9);
    EXPECT_NEAR(alphas[2], -0.2, 1e-9);
    EXPECT_TRUE(f.cell().menuWindow()->isVisible());
    fade->fire();
    EXPECT_FALSE(f.cell().menuWindow()->isVisible());
    EXPECT_FALSE(f.cell().isWindowVisible());
    EXPECT_EQ(f.cell().windowAlpha(), 1.0);
    EXPECT_FALSE(f.cell().isFading());
}

TEST(PopUpMatrixButton, ReleasedAtOnceTheWindowWaitsForAClick)
{
    struct Case {
        const char* what;
        std::function<void(Fixture&)> inClickMode;
        int chosen; // -1: no change
        int otherClicks;
    };
    const Case cases[] = {
        { "a click on a tile",
            [](Fixture& f) {
                Fixture::postPeriodic(f.tileCentre(0, 1));
                f.postRelease(f.cell().menuMatrix(), f.tileCentre(0, 1));
            },
            1, 0 },
        { "a click outside reaches what is under it",
            [](Fixture& f) {
                const QPointF at(f.other->mapToGlobal(QPoint(10, 10)));
                Fixture::postMouse(f.other, QEvent::MouseButtonPress, at, Qt::LeftButton);
                f.postRelease(f.other, at);
            },
            -1, 1 },
        { "a key press",
            [](Fixture& f) {
                // The pointer is over tile 1 when the key arrives, so this shows that a key closes
                // the window without taking the tile under the pointer.
                Fixture::postPeriodic(f.tileCentre(0, 1));
                QCoreApplication::postEvent(
                    f.button, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, {}, QStringLiteral("a")));
            },
            -1, 0 },
        { "the program losing the input",
            [](Fixture& f) {
                Fixture::postPeriodic(f.tileCentre(0, 1));
                AppKit::setApplicationActiveForTesting(false);
            },
            -1, 0 },
    };
    for (const Case& c : cases) {
        Fixture f;
        f.addImages(4);
        // Item 3 is selected beforehand, so an unchanged selection can be told from tile 1 being
        // chosen.
        f.button->selectItemAtIndex(3);
        bool upInClickMode = false;
        f.onPeriodicStart = [&](int start) {
            if (start == 1) {
                // No tick precedes this release, so the loop goes on to its second start, where
                // the case posts its own events.
                f.postRelease(f.button, f.buttonCentre()); // released at once
                return;
            }
            EXPECT_DOUBLE_EQ(AppKit::periodicEventPeriod(), 0.05) << c.what;
            upInClickMode = f.cell().isWindowVisible();
            c.inClickMode(f);
        };
        f.doubleClick();
        QCoreApplication::processEvents(); // what was posted back
        EXPECT_TRUE(upInClickMode) << c.what;
        EXPECT_EQ(f.periodicStarts, 2) << c.what;
        EXPECT_EQ(f.button->indexOfSelectedItem(), c.chosen < 0 ? 3 : c.chosen) << c.what;
        EXPECT_EQ(f.target.senders.size(), c.chosen < 0 ? 0u : 1u) << c.what;
        // The flash follows a choice alone, while the fade follows each way of closing.
        EXPECT_EQ(f.cell().isFlashing(), c.chosen >= 0) << c.what;
        EXPECT_TRUE(f.cell().isFading()) << c.what;
        EXPECT_EQ(f.otherClicks, c.otherClicks) << c.what;
    }
}

TEST(PopUpMatrixButton, TheWindowStaysInsideTheScreensVisibleFrame)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    {
        Fixture f(QPoint(available.right() - 80, available.top() + 50)); // the button near the right edge
        f.addImages(7);
        f.cell().updateMenuMatrix();
        f.cell().popUpMenuFromView(f.button);
        const QRect placed = f.cell().menuWindow()->geometry();
        // QRect::right() is one less than the true edge, hence the + 1 on both sides. The button
        // starts 60 left of the frame's last column and the grid is 131 wide, so it is moved left
        // to end 4 inside.
        EXPECT_EQ(placed.right() + 1, available.right() + 1 - 4);
        EXPECT_EQ(placed.top(), f.button->mapToGlobal(QPoint(0, 40)).y()) << "just under the button";
    }
    {
        Fixture f(QPoint(available.left() + 50, available.bottom() - 100)); // near the bottom
        f.addImages(7);
        f.cell().updateMenuMatrix();
        f.cell().popUpMenuFromView(f.button);
        const QRect placed = f.cell().menuWindow()->geometry();
        // The button's lower edge is 40 above the frame's last row, too little for a grid 131
        // tall, so the window is raised to end 10 inside. Its left edge still follows the button.
        EXPECT_EQ(placed.bottom() + 1, available.bottom() + 1 - 10);
        EXPECT_EQ(placed.left(), f.button->mapToGlobal(QPoint(0, 0)).x());
    }
}

TEST(PopUpMatrixButton, DroppedImageFilesBecomeItems)
{
    if (QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty())
        GTEST_SKIP() << "needs ImageMagick's convert (tools/install-deps installs it)";
    lwtest::ScratchDir scratch;
    const std::string png = (scratch / "Swatch.png").string();
    lwtest::commandOutput("convert -size 9x7 xc:orange '" + png + "' 2>&1");
    const std::string text = (scratch / "Notes.txt").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // drag reads it.
    std::ofstream(text) << "not a picture\n";

    struct Case {
        std::string path;
        PopUpMatrixButton::DraggingState judged;
        int items;
    };
    for (const Case& c : { Case { png, PopUpMatrixButton::DragImage, 3 },
             Case { text, PopUpMatrixButton::DragNotAnImage, 2 } }) {
        Fixture f;
        f.addImages(2);
        QMimeData data;
        data.setUrls({ QUrl::fromLocalFile(QString::fromStdString(c.path)) });
        const QPoint at(20, 20);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(f.button, &enter);
        EXPECT_EQ(f.button->draggingState(), PopUpMatrixButton::DragEntered);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(f.button, &move);
        // Entering leaves the file unjudged; the first move decides, and it accepts the drag for
        // an image.
        EXPECT_EQ(f.button->draggingState(), c.judged) << c.path;
        EXPECT_EQ(move.isAccepted(), c.judged == PopUpMatrixButton::DragImage) << c.path;

        // The focus ring is drawn only over an image file.
        lwtest::PaintRecorder recorder(QSize(40, 40));
        {
            // The inner scope ends the painter before the recorded operations are read.
            QPainter painter(&recorder);
            AppKit::GraphicsContext context(painter);
            f.button->drawRect(f.button->bounds(), context);
        }
        bool ring = false;
        for (const auto& op : recorder.ops)
            ring = ring || (op.pen.widthF() == 4 && op.rect == QRectF(4, 4, 32, 32));
        EXPECT_EQ(ring, c.judged == PopUpMatrixButton::DragImage) << c.path;

        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(f.button, &drop);
        EXPECT_EQ(f.button->numberOfItems(), c.items) << c.path;
        EXPECT_EQ(f.button->draggingState(), PopUpMatrixButton::NoDrag);
        EXPECT_FALSE(drop.isAccepted()) << "a drop answers that nothing was performed";
        if (c.items == 3) {
            // The new image goes after the two existing items, becomes the selection and sends the
            // action, as a choice from the grid does.
            EXPECT_EQ(f.button->indexOfSelectedItem(), 2);
            EXPECT_EQ(f.cell().image().size(), QSize(9, 7));
            EXPECT_EQ(f.target.senders, (std::vector<void*> { f.button }));
        } else {
            EXPECT_TRUE(f.target.senders.empty());
        }
    }
}
