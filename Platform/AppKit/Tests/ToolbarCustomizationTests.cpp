// Customizing a toolbar one item at a time: an item dragged from the palette goes where it is
// dropped, the toolbar's own items move while it is customized and go back to the palette; an
// autosaved toolbar keeps what the user made in the user defaults, reads a kept configuration as
// outside data, and comes back as the user left it in the next run of the program (two runs of a
// program on a virtual display, with real drags).

#include <AppKit/PanelFactory.h>
#include <AppKit/Toolbar.h>

#include <Foundation/UserDefaults.h>

#include <TestScratch.h>
#include <VirtualDisplay.h>
#include <WidgetsTestApp.h>

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <memory>

using namespace AppKit;

namespace
{

// Edits a toolbar in two ways: within the process, by handing drag data straight to the views, and
// in child processes, by real pointer drags on a virtual display. A program's toolbar gets its
// items from a delegate, and the palette's toolbar in turn uses the program's toolbar as its
// delegate. The tests share one user defaults key, made from the toolbar's name, so it's cleared
// before use. The two child runs depend on their order: the second expects the arrangement the
// first one left.
class Delegate : public ToolbarDelegate
{
public:
    QStringList allowed { QStringLiteral("Play"), QStringLiteral("Stop"), QStringLiteral("Record"),
        ToolbarSpaceItemIdentifier, ToolbarSeparatorItemIdentifier };
    // "Stop" is allowed but not in the default set, so the tests have an item to bring in.
    QStringList defaults { QStringLiteral("Play"), QStringLiteral("Record") };

    QStringList toolbarAllowedItemIdentifiers(Toolbar&) override { return allowed; }
    QStringList toolbarDefaultItemIdentifiers(Toolbar&) override { return defaults; }
    std::shared_ptr<ToolbarItem> toolbarItemForItemIdentifier(
        Toolbar&, const QString& identifier, bool) override
    {
        // Null means that this delegate makes no item for an identifier with this prefix.
        if (identifier.startsWith(QLatin1String("NSToolbar")))
            return nullptr;
        auto item = std::make_shared<ToolbarItem>(identifier);
        item->setLabel(identifier);
        // A new QImage has uninitialized pixels, so it's filled before use.
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(Qt::darkBlue);
        item->setImage(image);
        return item;
    }
};

// A program's window with a toolbar along its top.
struct Program {
    // The delegate and the autosave setting are in place before the view is made. Callers read the
    // item list right after construction, whether it came from the defaults or from a kept
    // configuration.
    explicit Program(bool autosaves)
    {
        toolbar->setDelegate(&delegate);
        toolbar->setAutosavesConfiguration(autosaves);
        window->resize(640, 360);
        view = toolbar->_makeToolbarView(window.get());
        view->setGeometry(0, 0, 640, 70);
        toolbar->_setToolbarViewWindow(window.get());
    }
    // Members are initialized in order of declaration, so this first one makes sure the
    // application object exists before the QWidget below is created; Qt aborts otherwise.
    bool app = (lwtest::widgetsApp(), true);
    // Declared before the toolbar, which receives its address, so it's destroyed after the window
    // and this struct's hold on the toolbar.
    Delegate delegate;
    std::shared_ptr<Toolbar> toolbar = std::make_shared<Toolbar>(QStringLiteral("Customized Test Bar"));
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ToolbarView* view = nullptr;
};

// The palette a customization sheet shows for a toolbar: every allowed item.
struct Palette {
    // The edited toolbar supplies the items and must outlive the palette. The holder is never
    // shown, so the layout is asked for directly to give the viewers their positions.
    explicit Palette(Toolbar& edited)
    {
        toolbar->setDelegate(&edited);
        toolbar->_loadInitialItemIdentifiers(edited._allowedItemIdentifiers(), true);
        view = toolbar->_makeToolbarView(&holder);
        view->_setActsAsPalette(true, &edited);
        view->resize(500, 70);
        view->_fullLayout();
    }
    ToolbarItemViewer& viewer(const QString& identifier) const
    {
        for (ToolbarItemViewer* v : view->_itemViewers())
            if (v->item()->itemIdentifier() == identifier)
                return *v;
        // A missing item fails the test but still returns a valid reference, the first viewer, so
        // the caller can carry on. That needs at least one viewer in the palette.
        ADD_FAILURE() << identifier.toStdString();
        return *view->_itemViewers().front();
    }
    QWidget holder;
    std::shared_ptr<Toolbar> toolbar = std::make_shared<Toolbar>(QStringLiteral("palette"));
    ToolbarView* view = nullptr;
};

QStringList list(std::initializer_list<const char*> names)
{
    QStringList out;
    for (const char* name : names)
        out << QString::fromLatin1(name);
    return out;
}

class ToolbarCustomization : public ::testing::Test
{
protected:
    // The standard defaults outlive a single test, so an arrangement kept by an earlier one would
    // otherwise be loaded by the next autosaving toolbar.
    void SetUp() override
    {
        Foundation::UserDefaults::standardUserDefaults().removeObjectForKey(
            Toolbar::_configurationKey(QStringLiteral("Customized Test Bar")));
    }
};

// The steps build on each other: each drop starts from the order the one before it left.
TEST_F(ToolbarCustomization, OneItemGoesWhereItIsDroppedMovesWhileCustomizedAndGoesBackToThePalette)
{
    Program program(false);
    program.view->_fullLayout();
    Palette palette(*program.toolbar);
    ASSERT_EQ(program.toolbar->itemIdentifiers(), list({ "Play", "Record" }));
    // Fetches the viewers anew at each call, because a drop changes the row and older positions
    // would no longer hold.
    const auto viewers = [&program] { return program.view->_itemViewers(); };
    // One pixel inside the left edge is short of the item's middle, so a drop there lands before
    // that item.
    const auto leftOf = [&](int index) {
        const QRect frame = viewers().at(std::size_t(index))->geometry();
        return QPointF(frame.left() + 1, frame.center().y());
    };
    // Past the right edge of the last item no middle lies beyond the point, so the drop goes to
    // the end.
    const auto rightOfAll = [&] {
        const QRect frame = viewers().back()->geometry();
        return QPointF(frame.right() + 20, frame.center().y());
    };

    // From the palette: the identifier only, put before the item whose middle lies past the point.
    std::unique_ptr<QMimeData> stop(
        palette.view->_dragPasteboardForItemViewer(palette.viewer(QStringLiteral("Stop"))));
    EXPECT_FALSE(stop->hasFormat(ToolbarItemIndexDragType));
    // The last argument is true in these calls when the drag began in the same view and false when
    // it came from elsewhere. "Record" stands at index 1, so "Stop" goes in between the two items.
    ASSERT_TRUE(program.view->_acceptDroppedItem(*stop, leftOf(1), false));
    EXPECT_EQ(program.toolbar->itemIdentifiers(), list({ "Play", "Stop", "Record" }));
    std::unique_ptr<QMimeData> space(
        palette.view->_dragPasteboardForItemViewer(palette.viewer(ToolbarSpaceItemIdentifier)));
    ASSERT_TRUE(program.view->_acceptDroppedItem(*space, rightOfAll(), false));
    EXPECT_EQ(program.toolbar->itemIdentifiers(),
        QStringList({ QStringLiteral("Play"), QStringLiteral("Stop"), QStringLiteral("Record"),
            ToolbarSpaceItemIdentifier }));
    // An identifier the toolbar does not allow is refused.
    QMimeData foreign;
    // Built by hand, since the palette holds allowed items only and can't supply "Eject".
    foreign.setData(ToolbarIndividualItemDragType, QByteArrayLiteral("Eject"));
    EXPECT_FALSE(program.view->_acceptDroppedItem(foreign, leftOf(0), false));

    // Its own items drag only while the toolbar is being customized, and carry their index.
    EXPECT_FALSE(program.view->_itemsAreDraggable());
    program.toolbar->_setCustomizationPaletteIsRunning(true);
    EXPECT_TRUE(program.view->_itemsAreDraggable());
    const struct {
        int from;
        // A function and not a point, so the position is worked out at the moment of the drop,
        // after the earlier moves have rearranged the row.
        std::function<QPointF()> to;
        QStringList after;
    } moves[] = {
        { 0, rightOfAll,
            QStringList { QStringLiteral("Stop"), QStringLiteral("Record"), ToolbarSpaceItemIdentifier,
                QStringLiteral("Play") } },
        { 3, [&] { return leftOf(0); },
            QStringList { QStringLiteral("Play"), QStringLiteral("Stop"), QStringLiteral("Record"),
                ToolbarSpaceItemIdentifier } },
        { 1, [&] { return leftOf(3); },
            QStringList { QStringLiteral("Play"), QStringLiteral("Record"), QStringLiteral("Stop"),
                ToolbarSpaceItemIdentifier } },
    };
    // The row starts as Play, Stop, Record, space. In the third move "Stop" goes from 1 to before
    // the item at 3; taking it out shifts the rest down by one, so it ends at index 2, behind
    // "Record".
    for (const auto& move : moves) {
        SCOPED_TRACE(move.from);
        std::unique_ptr<QMimeData> own(
            program.view->_dragPasteboardForItemViewer(*viewers().at(std::size_t(move.from))));
        // The index must match the place in the row at this moment, as it tells the view which
        // item to move.
        ASSERT_EQ(own->data(ToolbarItemIndexDragType).toInt(), move.from);
        ASSERT_TRUE(program.view->_acceptDroppedItem(*own, move.to(), true));
        EXPECT_EQ(program.toolbar->itemIdentifiers(), move.after);
    }
    // Dropped where it already stands, nothing changes.
    std::unique_ptr<QMimeData> still(program.view->_dragPasteboardForItemViewer(*viewers().at(1)));
    // "Record" stands at index 1 and is dropped before index 1; the false result reports that
    // there was nothing to change.
    EXPECT_FALSE(program.view->_acceptDroppedItem(*still, leftOf(1), true));

    // Onto the palette, an item of the toolbar leaves it.
    std::unique_ptr<QMimeData> back(program.view->_dragPasteboardForItemViewer(*viewers().at(3)));
    // The item at index 3 is the space. The drop is accepted because it changes the edited
    // toolbar, although the palette's own list stays as it was.
    ASSERT_TRUE(palette.view->_acceptDroppedItem(*back, QPointF(5, 5), false));
    EXPECT_EQ(program.toolbar->itemIdentifiers(), list({ "Play", "Record", "Stop" }));
    EXPECT_EQ(palette.toolbar->itemIdentifiers(), program.toolbar->_allowedItemIdentifiers())
        << "the palette keeps every item";
}

// Each toolbar built here has the same name and so the same key; what one keeps, the next one
// reads when it's constructed.
TEST_F(ToolbarCustomization, AnAutosavedToolbarKeepsWhatTheUserMadeAndReadsItBackAsOutsideData)
{
    const QString key = Toolbar::_configurationKey(QStringLiteral("Customized Test Bar"));
    auto& defaults = Foundation::UserDefaults::standardUserDefaults();
    {
        // Without autosave nothing is kept; loading the default set keeps nothing either.
        Program plain(false);
        plain.toolbar->insertItemWithItemIdentifier(QStringLiteral("Stop"), 0);
        EXPECT_FALSE(defaults.objectForKey(key).isValid());
        Program fresh(true);
        EXPECT_FALSE(defaults.objectForKey(key).isValid());
        EXPECT_EQ(fresh.toolbar->itemIdentifiers(), list({ "Play", "Record" }));
    }
    {
        // The block ends this program before the next one is built, so the order found below can
        // only come from the user defaults.
        Program first(true);
        first.toolbar->insertItemWithItemIdentifier(QStringLiteral("Stop"), 0);
        // The target is the final index: Stop, Play, Record becomes Play, Record, Stop. Had 2
        // meant "before the item now at 2", the result would be Play, Stop, Record.
        first.toolbar->_moveItemFromIndex(0, 2);
        first.toolbar->setDisplayMode(ToolbarDisplayModeLabelOnly);
        first.toolbar->setSizeMode(ToolbarSizeModeSmall);
        ASSERT_TRUE(defaults.objectForKey(key).isValid());
    }
    Program again(true);
    EXPECT_EQ(again.toolbar->itemIdentifiers(), list({ "Play", "Record", "Stop" }));
    EXPECT_EQ(again.toolbar->displayMode(), ToolbarDisplayModeLabelOnly);
    EXPECT_EQ(again.toolbar->sizeMode(), ToolbarSizeModeSmall);

    // A kept configuration is outside data: only allowed identifiers, modes within their ranges,
    // and without an item list none at all.
    const struct {
        const char* what;
        QVariantMap kept;
        // What setConfigurationFromDictionary must return. Dropping single entries still counts as
        // taken; only a missing or wrongly typed item list makes it false in these cases.
        bool taken;
        // The items after loading. A refused configuration gives the default set, while an empty
        // list that was taken gives an empty toolbar.
        QStringList items;
        int displayMode;
    } cases[] = {
        { "foreign identifiers and other values are left out",
            { { QStringLiteral("TB Item Identifiers"),
                  QVariantList {
                      QStringLiteral("Record"), QStringLiteral("Eject"), 7, QStringLiteral("Play") } },
                { QStringLiteral("TB Display Mode"), 99 } },
            true, list({ "Record", "Play" }), ToolbarDisplayModeDefault },
        { "no item list", { { QStringLiteral("TB Item Identifiers"), QStringLiteral("Play") } }, false,
            list({ "Play", "Record" }), ToolbarDisplayModeDefault },
        { "an empty toolbar is one the user may make",
            { { QStringLiteral("TB Item Identifiers"), QVariantList {} } }, true, {},
            ToolbarDisplayModeDefault },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces whatever is kept under the key, so the next program starts from exactly this
        // case.
        defaults.setObject(c.kept, key);
        Program program(true);
        EXPECT_EQ(program.toolbar->itemIdentifiers(), c.items);
        EXPECT_EQ(program.toolbar->displayMode(), c.displayMode);
        // The same dictionary also goes directly into a toolbar without a view, because loading at
        // construction doesn't show whether it was taken. The delegate is set first, as it names
        // the allowed identifiers.
        Toolbar other(QStringLiteral("other"));
        other.setDelegate(&program.delegate);
        EXPECT_EQ(other.setConfigurationFromDictionary(c.kept), c.taken);
    }
    // Every entry is an allowed identifier, so the filter on names would drop none of them; a list
    // this long is refused as a whole.
    QVariantList tooMany;
    for (int i = 0; i < 1001; ++i)
        tooMany << QStringLiteral("Play");
    Toolbar other(QStringLiteral("other"));
    Delegate delegate;
    other.setDelegate(&delegate);
    EXPECT_FALSE(
        other.setConfigurationFromDictionary({ { QStringLiteral("TB Item Identifiers"), tooMany } }));
}

// ---- two runs of a program on a virtual display ------------------------------------------------

constexpr const char* kChildVariable = "LW_TOOLBAR_PROGRAM_CHILD";

// Runs the two ToolbarProgram tests below as separate processes, one after the other and with the
// same scratch directory, so nothing in memory can carry the arrangement over.
TEST(ToolbarAutosave, AnItemDraggedInAndMovedIsInItsPlaceInTheNextRun)
{
    lwtest::VirtualDisplay display;
    // An empty string means that the display started; otherwise it holds the reason, which becomes
    // the skip message.
    const QString why = display.start(QStringLiteral("800x600x24"));
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const lwtest::ScratchDir scratch;
    Foundation::UserDefaults::standardUserDefaults().removeObjectForKey(
        Toolbar::_configurationKey(QStringLiteral("Customized Test Bar")));
    // Writes the removal out before the children start. The first run asserts that it begins with
    // the default items, which a leftover arrangement would break.
    Foundation::UserDefaults::standardUserDefaults().synchronize();
    const auto first
        = display.runTestsInChild(scratch.path(), kChildVariable, QStringLiteral("ToolbarProgram.FirstRun*"));
    EXPECT_EQ(first.exitCode, 0) << first.output;
    // The exit code is also 0 when the filter matches no test or the test is skipped, so the
    // output must say that one test passed. This is an assertion because the second run means
    // nothing without the first.
    ASSERT_NE(first.output.find("[  PASSED  ] 1 test"), std::string::npos) << first.output;
    const auto second = display.runTestsInChild(
        scratch.path(), kChildVariable, QStringLiteral("ToolbarProgram.SecondRun*"));
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_NE(second.output.find("[  PASSED  ] 1 test"), std::string::npos) << second.output;
}

class ToolbarProgram : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Qt picks its platform plugin when the application object is made, so this is set before
        // a test body makes one. The drags need xcb because xdotool moves the pointer of an X
        // server.
        if (std::getenv(kChildVariable))
            qputenv("QT_QPA_PLATFORM", "xcb");
    }
    void SetUp() override
    {
        // In an ordinary run there is no parent that prepared the display and the defaults, so the
        // test bodies must not start.
        if (!std::getenv(kChildVariable))
            LW_DESIGN_SKIP()
                << "runs in the child processes of AnItemDraggedInAndMovedIsInItsPlaceInTheNextRun";
    }
    // Drags with the X server's own pointer, from one point of the screen to another.
    static void drag(const QPoint& from, const QPoint& to)
    {
        const auto at = [](const QPoint& p) {
            return QStringList { QString::number(p.x()), QString::number(p.y()) };
        };
        // The 12-pixel step passes Qt's default drag distance of 10, and the last step of one
        // pixel gives the target another move event before the release. From (100,50) to (300,10)
        // the pointer visits (112,50), (200,30), (300,10) and (301,10). The pauses leave time to
        // handle each step.
        QStringList arguments = QStringList { QStringLiteral("mousemove") } + at(from)
            + QStringList { QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mousedown"),
                  QStringLiteral("1"), QStringLiteral("sleep"), QStringLiteral("0.2"),
                  QStringLiteral("mousemove") }
            + at(from + QPoint(12, 0))
            + QStringList { QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mousemove") }
            + at((from + to) / 2)
            + QStringList { QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mousemove") }
            + at(to)
            + QStringList { QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mousemove") }
            + at(to + QPoint(1, 0))
            + QStringList { QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mouseup"),
                  QStringLiteral("1") };
        // The tool runs beside this program's event loop, which the drag needs.
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), arguments);
        // A failed assertion leaves only this helper, not the calling test, whose own wait for the
        // new order then fails.
        ASSERT_TRUE(tool.waitForStarted(10000));
        EXPECT_TRUE(lwtest::spinUntil([&tool] { return tool.state() == QProcess::NotRunning; }, 60000));
    }
    // In screen coordinates, which is what xdotool's mousemove expects.
    static QPoint centreOf(const QWidget& widget) { return widget.mapToGlobal(widget.rect().center()); }
};

TEST_F(ToolbarProgram, FirstRunDragsAnItemInAndMovesIt)
{
    Program program(true);
    program.window->move(0, 0);
    program.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(program.window.get()));
    ASSERT_EQ(program.toolbar->itemIdentifiers(), list({ "Play", "Record" }));
    program.toolbar->runCustomizationPalette();
    QDialog* sheet = program.window->findChild<QDialog*>();
    ASSERT_NE(sheet, nullptr);
    // The toolbar takes the top 70 pixels of a window at the screen's origin, so a sheet at 200
    // leaves it uncovered as a drop target.
    sheet->move(0, 200);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    auto* palette = sheet->findChild<ToolbarView*>(QStringLiteral("individualItemsToolbarView"));
    ASSERT_NE(palette, nullptr);
    const ToolbarItemViewer* stop = nullptr;
    for (const ToolbarItemViewer* viewer : palette->_itemViewers())
        if (viewer->item()->itemIdentifier() == QLatin1String("Stop"))
            stop = viewer;
    ASSERT_NE(stop, nullptr);

    // Into the toolbar, between its two items.
    const auto viewers = [&program] { return program.view->_itemViewers(); };
    // Two pixels inside the left edge of "Record" is still before its middle, so "Stop" lands
    // between the two items.
    const QRect second = viewers().at(1)->geometry();
    drag(centreOf(*stop), program.view->mapToGlobal(QPoint(second.left() + 2, second.center().y())));
    // The drop may be handled after the tool has ended, so the order is polled for up to 30
    // seconds. The next drag takes its start and end from this row, hence the assertion.
    ASSERT_TRUE(lwtest::spinUntil(
        [&] {
            return program.toolbar->itemIdentifiers() == list({ "Play", "Stop", "Record" });
        },
        30000))
        << program.toolbar->itemIdentifiers().join(QLatin1Char(' ')).toStdString();

    // Then the first item to the end.
    const QRect last = viewers().back()->geometry();
    drag(centreOf(*viewers().front()),
        program.view->mapToGlobal(QPoint(last.right() + 30, last.center().y())));
    ASSERT_TRUE(lwtest::spinUntil(
        [&] {
            return program.toolbar->itemIdentifiers() == list({ "Stop", "Record", "Play" });
        },
        30000))
        << program.toolbar->itemIdentifiers().join(QLatin1Char(' ')).toStdString();
    sheet->accept();
}

// This order can't come from the defaults, which lack "Stop" and put "Play" first; it has to be
// the one the first run kept.
TEST_F(ToolbarProgram, SecondRunFindsTheItemsInTheirPlaces)
{
    Program program(true);
    program.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(program.window.get()));
    EXPECT_EQ(program.toolbar->itemIdentifiers(), list({ "Stop", "Record", "Play" }));
}

} // namespace
