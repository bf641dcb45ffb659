// The navigation view of the open panel, offscreen: the layout of its bars and search parts, its
// metrics, the label colours, the data source's modes, reloads and clients, the column browser's
// questions, double clicks and menus, and the row drawing of the file cells.

#include "DEZedNavBrowserCell.h"
#include "DEZedNavDataSource.h"
#include "DEZedNavScopeView.h"
#include "DEZedNavView.h"
#include "ProSystemPanels.h"

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedTheme.h>

#include "TestScratch.h"
#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileSystemModel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>

#include <sys/xattr.h>

#include <fstream>

namespace
{

// Gives back no result, so a wait that times out looks like one that succeeded. The check after
// the call has to catch it. With a condition that stays false it serves as a plain delay.
void waitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    lwtest::spinUntil(done, timeoutMs);
}

// Gives a file a Finder label (bits 1 to 3 of the Finder flags, bytes 8 and 9).
void setLabel(const std::filesystem::path& path, int label)
{
    unsigned char info[32] = {};
    // The shift leaves bit 0 clear: label 1 is stored as 2, label 7 as 14.
    info[9] = static_cast<unsigned char>(label << 1);
    // A fatal assertion needs a function that returns void, and it leaves this helper only, not
    // the test that called it. The test then goes on with an unlabelled file.
    ASSERT_EQ(0, setxattr(path.c_str(), "user.loopwright.FinderInfo", info, sizeof info, 0));
}

// Reads one pixel of the brush's texture. A brush without a texture, a solid one included, gives
// an invalid colour that equals no theme tint, so the label tests also prove that the brush is a
// pattern.
QColor pixelOf(const QBrush& brush)
{
    return brush.textureImage().isNull() ? QColor() : brush.textureImage().pixelColor(1, 1);
}

class NavTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. The application comes first because Qt widgets
    // cannot be made without one. The two installs come before any view, and the label tests count
    // on them when they ask the platform's nodes for the professional colours.
    static void SetUpTestSuite()
    {
        lwtest::widgetsApp();
        ProSystemPanels::install();
        DEZedNavView::install();
    }

    // A folder with files, a folder and a hidden file.
    void makeFolder(std::initializer_list<const char*> files)
    {
        // Each file holds a single byte, since the tests look at names, labels and counts. The
        // listing a test then waits for has the given files plus "Folder": one file means two
        // rows, and the hidden file is not counted.
        for (const char* name : files)
            std::ofstream(m_scratch / name) << "x";
        std::filesystem::create_directory(m_scratch / "Folder");
        std::ofstream(m_scratch / ".hidden") << "x";
    }
    QString folder() const { return QString::fromStdString(m_scratch.path().string()); }

    // The fixture is built anew for each test, so each one starts with a scratch folder of its own
    // and must call makeFolder for any contents.
    lwtest::ScratchDir m_scratch;
};

// A view made without its set-up, for the set-up steps one by one.
class BareNavView : public DEZedNavView
{
public:
    BareNavView()
        : DEZedNavView(nullptr)
    {
    }
};

// ---- layout

TEST_F(NavTest, ModeControlSegmentsTakeTheirWidthsOnce)
{
    // The first segment's starting width decides all three. The others become one less than it (31
    // gives 30, 25 gives 24, 41 gives 40), while the first grows to hold its menu indicator (31
    // gives 44).
    struct Case {
        double segment0;
        double icons;
        double others;
    };
    for (const Case& c : { Case { 31, 44, 30 }, Case { 25, 35, 24 }, Case { 41, 59, 40 } }) {
        BareNavView view;
        AppKit::SegmentedControl& control = *view._fileListModeControl;
        // The width of 10 is far from any answer, so the later width check can pass only if the
        // set-up sized the control itself.
        control.setGeometry(100, 4, 10, 22);
        control.setWidth(c.segment0, 0);
        view._setupNormalFileListModeControl();
        EXPECT_EQ(c.icons, control.widthForSegment(0)) << c.segment0;
        EXPECT_EQ(c.others, control.widthForSegment(1));
        EXPECT_EQ(c.others, control.widthForSegment(2));
        EXPECT_EQ(1, control.tagForSegment(0));
        EXPECT_EQ(view._iconViewMenu, control.menuForSegment(0));
        EXPECT_TRUE(control.isMenuIndicatorShown(0));
        EXPECT_FALSE(control.isMenuIndicatorShown(1));
        // The control is exactly as wide as its segments: 44 + 2 * 30 = 104 in the first case, 83
        // and 139 in the others.
        EXPECT_EQ(int(c.icons + 2 * c.others), control.width());
        // The set-up also moves the control 3 to the left, from 100 to 97. A second shift would
        // leave it at 94, which the repeated check below would catch.
        EXPECT_EQ(97, control.x());
        EXPECT_FALSE(control.imageForSegment(2).isNull());

        // Set up already: a second run changes nothing.
        view._setupNormalFileListModeControl();
        EXPECT_EQ(c.icons, control.widthForSegment(0));
        EXPECT_EQ(c.others, control.widthForSegment(1));
        EXPECT_EQ(97, control.x());
    }
}

// Places the parts from fixed starting frames and checks each answer. The search field keeps its
// right edge, its left edge follows from what stands to its left, and the count and the progress
// indicator are placed from the field.
TEST_F(NavTest, SearchPartsKeepTheirPlacesAlongTheBar)
{
    // With the picker shown the field starts at 114 + 200 + 4 = 318. Up to a right edge of 518 it
    // takes all the room. Beyond that it stays 200 wide and the rest widens the picker, as far as
    // 250. Without the picker it starts at 218 and has no such limit: the last row gives it 382.
    struct Case {
        bool pickerShown;
        int searchRight; // the search field's right edge, which stays
        int countWidth;
        int searchX; // answers
        int searchWidth;
        int pickerWidth;
        // Read in the cases without the picker, where the indicator ends this far left of the
        // search field: 218 - 74 - 16 = 128 for a count 40 wide, 218 - 85 - 16 = 117 for one 70
        // wide.
        int roomLeftOfSearch;
    };
    // The mode control ends at 110; the picker starts at 114.
    const Case cases[] = {
        { false, 500, 40, 110 + 108, 500 - 218, 200, 74 },
        { true, 500, 40, 110 + 208, 500 - 318, 200, 74 },
        { true, 560, 40, 360, 200, 242, 74 }, // excess 42 goes to the picker
        { true, 600, 70, 400, 200, 250, 85 }, // excess 82: the picker stops at 250, 32 stays a gap
        { false, 600, 70, 218, 382, 200, 85 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "picker " << c.pickerShown << " right " << c.searchRight);
        auto* view = DEZedNavView::initWithFrame(QRect(0, 0, 800, 300));
        // The view comes back as a plain pointer that the caller owns, so each round of the loop
        // hands it to an owner that deletes it.
        std::unique_ptr<DEZedNavView> owner(view);
        view->_fileListModeControl->setGeometry(10, 4, 100, 22);
        // The view itself is not shown in this test, so isVisible would answer false for each
        // part. The layout has to go by the part's own hidden flag, and the checks below use
        // isHidden for the same reason.
        view->_pathComponentPicker()->setVisible(c.pickerShown);
        view->_searchField->setGeometry(300, 4, c.searchRight - 300, 22);
        view->_searchResultsCountField->setFixedWidth(c.countWidth);
        view->_searchProgressIndicator->resize(16, 16);
        view->_positionAndResizeSearchParts();

        const QRect search = view->_searchField->geometry();
        EXPECT_EQ(c.searchX, search.x());
        EXPECT_EQ(c.searchWidth, search.width());
        EXPECT_EQ(c.searchRight, search.x() + search.width());
        const QRect count = view->_searchResultsCountField->geometry();
        EXPECT_EQ(c.countWidth, count.width());
        // The count ends 8 before the search field: with the field at 218 and a count 40 wide it
        // starts at 170.
        EXPECT_EQ(search.x() - c.countWidth - 8, count.x());
        const QRect progress = view->_searchProgressIndicator->geometry();
        // The indicator is hidden exactly when the picker is shown. It is given a frame even then,
        // inside the field's right end: 500 - 16 - 4 = 480.
        EXPECT_EQ(c.pickerShown, view->_searchProgressIndicator->isHidden());
        if (c.pickerShown) {
            const QRect picker = view->_pathComponentPicker()->geometry();
            EXPECT_EQ(114, picker.x());
            EXPECT_EQ(c.pickerWidth, picker.width());
            EXPECT_EQ(c.searchRight - 16 - 4, progress.x());
        } else {
            EXPECT_EQ(search.x() - c.roomLeftOfSearch - 16, progress.x());
        }
    }
}

// Lays the parts out once, lets the first paints pass, then repeats the same frames and counts the
// paints that follow. The last step changes a frame, which proves that the counter does see paints
// and that the zero means something.
TEST_F(NavTest, AFrameEqualToTheCurrentOneRedrawsNothing)
{
    std::unique_ptr<DEZedNavView> view(DEZedNavView::initWithFrame(QRect(0, 0, 800, 300)));
    view->show();
    view->_positionAndResizeSearchParts();
    // Showing the view and placing its parts leave paint events in the queue. They must be
    // delivered before the counter is installed, or they would be counted as redraws.
    waitUntil([] { return false; }, 200);

    // Counts the paint events of the search parts.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            // Answering false passes the event on, so the parts still paint as usual while they
            // are counted.
            return false;
        }
    } counter;
    // The counter is declared after the view and so is destroyed before it. Qt drops a destroyed
    // filter object from the widgets it watched, so the view is left with no stale filter.
    for (QWidget* part :
        { static_cast<QWidget*>(view->_searchField), static_cast<QWidget*>(view->_searchResultsCountField),
            static_cast<QWidget*>(view->_pathComponentPicker()) })
        part->installEventFilter(&counter);
    // Three ways to set an unchanged frame: the whole layout, the frame setter with the current
    // geometry, and the fit to contents of a field that the layout has already sized.
    view->_positionAndResizeSearchParts();
    _DEZedNavSetViewFrame(view->_searchField, true, view->_searchField->geometry());
    _DEZedNavSizeViewToFit(view->_searchResultsCountField, true);
    // There is no event to wait for when nothing redraws, so this waits a fixed time in which a
    // posted repaint would have arrived.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(0, counter.paints);

    // A frame that changes does redraw.
    _DEZedNavSetViewFrame(view->_searchField, true, view->_searchField->geometry().adjusted(-10, 0, 0, 0));
    waitUntil([&] { return counter.paints > 0; }, 2000);
    EXPECT_GT(counter.paints, 0);
}

TEST_F(NavTest, TheTopBarMovesDownAndTheBottomBarLosesFourPoints)
{
    std::unique_ptr<DEZedNavView> view(DEZedNavView::initWithFrame(QRect(0, 0, 640, 400)));
    view->tileVertically();
    EXPECT_EQ(1, view->_topContainerView()->y());
    const QRect bottom = view->_bottomContainerView()->geometry();
    // The bar is 26 high and still ends at the view's lower edge of 400, so it starts at 374 and
    // gives up its height at the top.
    EXPECT_EQ(26, bottom.height());
    EXPECT_EQ(400, bottom.y() + bottom.height());
    EXPECT_FALSE(view->shouldShowMediaBrowser());
}

TEST_F(NavTest, LargeAndSmallMetrics)
{
    // One row of answers for each size. A zero stands for a value the metrics leave to the list
    // itself, as the large row height and the small scroller show.
    struct Case {
        bool large;
        int listRowHeight; // 0: the list's own
        int sidebarRowHeight;
        int browserScroller; // thickness
        int listScroller; // 0: the list's own
    };
    // The sidebar's source-list style gives it rows of 18 where the metrics set none.
    for (const Case& c : { Case { false, 16, 17, 11, 0 }, Case { true, 0, 18, 15, 9 } }) {
        SCOPED_TRACE(c.large ? "large" : "small");
        BareNavView view;
        // The bare view skips the set-up of initWithFrame, so the test supplies the data source
        // before it calls awakeFromNib. The view owns the source, and the source is given the
        // view.
        view._dataSource = std::make_unique<DEZedNavDataSource>(&view);
        view.setUsesLargeMetrics(c.large);
        // The browser has a metrics flag of its own. Both flags are set before awakeFromNib, which
        // applies the metrics.
        view._browser->setUsesLargeMetrics(c.large);
        // The starting size of 180 by 30 differs from the expected width of 200 and from the small
        // height of 19, so neither can be right by being left alone.
        view._pathComponentPicker()->setGeometry(120, 4, 180, 30);
        view.awakeFromNib();
        EXPECT_EQ(c.listRowHeight, NSNavRowHeight(view._outline));
        EXPECT_EQ(c.sidebarRowHeight, NSNavRowHeight(view._sidebarOutlineView));
        EXPECT_EQ(c.browserScroller, view._browser->_horizontalScroller()->height());
        if (c.listScroller) {
            EXPECT_EQ(c.listScroller, view._outline->verticalScrollBar()->width());
            EXPECT_EQ(c.listScroller, view._iconView->horizontalScrollBar()->height());
        } else {
            // The list's own thickness depends on the widget style, so the small case checks no
            // more than that the large value of 9 was not applied.
            EXPECT_NE(9, view._outline->verticalScrollBar()->width());
        }
        // The search layout gave the picker its width; the metrics its height.
        const QRect picker = view._pathComponentPicker()->geometry();
        EXPECT_EQ(200, picker.width());
        EXPECT_EQ(c.large ? view._pathComponentPicker()->sizeHint().height() : 19, picker.height());
        EXPECT_EQ(1, view._splitViewController->handleWidth());
        EXPECT_EQ(0, view._pathLocationControl->pathStyle());
    }
}

// ---- label colours

TEST_F(NavTest, LabelIndicesTakeTheThemeTints)
{
    // Labels 1 to 7 are the range that has tints. Zero means no label, and -1 and 8 lie just
    // outside the range. All three must answer an empty brush and not read past the tints.
    struct Case {
        int label;
        const char* color; // "" : none
    };
    for (const Case& c : { Case { 0, "" }, Case { 8, "" }, Case { -1, "" }, Case { 1, "#d8453c" },
             Case { 3, "#e6c842" }, Case { 7, "#8c8c8c" } }) {
        const QBrush brush = DEZedNavView::_proLabelPatternColorForLabelIndex(c.label);
        if (!*c.color) {
            EXPECT_EQ(Qt::NoBrush, brush.style()) << c.label;
            continue;
        }
        EXPECT_EQ(QColor(QLatin1String(c.color)), pixelOf(brush)) << c.label;
        // Installed, the nodes answer the same colour.
        EXPECT_EQ(
            QColor(QLatin1String(c.color)), pixelOf(NSNavNode::_labelPatternColorForLabelIndex(c.label)));
    }
}

TEST_F(NavTest, NodesReadTheirLabelFromTheFinderInformation)
{
    makeFolder({ "red.aif", "plain.aif" });
    // The label is written before the node is made, so the test does not depend on whether a node
    // notices a later change to the attribute.
    setLabel(m_scratch / "red.aif", 1);
    const auto labelled = NSNavNode::nodeWithPath(folder() + QStringLiteral("/red.aif"));
    const auto plain = NSNavNode::nodeWithPath(folder() + QStringLiteral("/plain.aif"));
    ASSERT_TRUE(labelled && plain);
    EXPECT_EQ(1, labelled->labelIndex());
    EXPECT_EQ(QColor(QStringLiteral("#d8453c")), pixelOf(labelled->labelColor()));
    EXPECT_EQ(0, plain->labelIndex());
    EXPECT_EQ(Qt::NoBrush, plain->labelColor().style());
    // A path that does not exist gives a null node and not an empty one, so callers have to test
    // the pointer before they use it.
    EXPECT_EQ(nullptr, NSNavNode::nodeWithPath(folder() + QStringLiteral("/missing")));
}

TEST_F(NavTest, PreviewAttributesAreMadeOnce)
{
    const QVariantMap& value = DEZedNavView::defaultValueFontAttribute();
    // Compares addresses and not contents: the second call must return the very same map. For the
    // same reason the line above has to bind a reference, since a copy would have an address of
    // its own.
    EXPECT_EQ(&value, &DEZedNavView::defaultValueFontAttribute());
    EXPECT_EQ(DEZedColor::controlTextColor(), value.value(QStringLiteral("color")).value<QColor>());
    EXPECT_EQ(DEZedColor::disabledControlTextColor(),
        DEZedNavView::defaultLabelFontAttribute().value(QStringLiteral("color")).value<QColor>());
}

// ---- the data source

TEST_F(NavTest, TheNaughtModeIsNeverEntered)
{
    // Mode 4 is the one refused. Asking for it shows the last other mode instead (last 2, set 4,
    // shown 2), and if that is 4 as well the source falls back to 1. Any other mode in the table
    // is taken as asked.
    struct Case {
        int lastOther;
        int set;
        int shown;
    };
    for (const Case& c :
        { Case { 2, 4, 2 }, Case { 4, 4, 1 }, Case { 3, 4, 3 }, Case { 1, 2, 2 }, Case { 2, 3, 3 } }) {
        DEZedNavDataSource source(nullptr);
        source._setLastNonNaughtFileListMode(c.lastOther);
        source.setFileListMode(c.set);
        EXPECT_EQ(c.shown, source.fileListMode()) << c.lastOther << " " << c.set;
    }
    // The plain data source enters it.
    NSNavDataSource plain(nullptr);
    plain.setFileListMode(4);
    EXPECT_EQ(4, plain.fileListMode());
}

// The two sources differ in the browser mode alone. They share the delegate classes of the list
// and icon modes, and for mode 5, which neither knows, the class name is empty.
TEST_F(NavTest, EachModeHasItsDelegateClass)
{
    DEZedNavDataSource panel(nullptr);
    DEZedBKNavDataSource kit;
    struct Case {
        int mode;
        const char* panelClass;
        const char* kitClass;
    };
    for (const Case& c : { Case { 1, "DEZedNavBrowserDelegate", "DEZedBKNavBrowserDelegate" },
             Case { 2, "DEZedNavOutlineDelegate", "DEZedNavOutlineDelegate" },
             Case { 3, "DEZedNavIconViewDelegate", "DEZedNavIconViewDelegate" }, Case { 5, "", "" } }) {
        EXPECT_EQ(QLatin1String(c.panelClass), panel.delegateClassForMode(c.mode).name) << c.mode;
        EXPECT_EQ(QLatin1String(c.kitClass), kit.delegateClassForMode(c.mode).name) << c.mode;
        // The test on the pointer lets a mode without a delegate pass. Where one is made, its
        // class must be the one the source announced.
        if (auto made = panel.delegateForMode(c.mode)) {
            EXPECT_EQ(QLatin1String(c.panelClass), made->className());
        }
    }
}

TEST_F(NavTest, TheBrowserDelegateGivesTheBrowserItsClassesAndScrollers)
{
    for (bool large : { false, true }) {
        DEZedNavDataSource source(nullptr);
        auto delegate = std::dynamic_pointer_cast<DEZedNavBrowserDelegate>(source.delegateForMode(1));
        ASSERT_TRUE(delegate);
        DEZedNavBrowser browser;
        // Set before the delegate receives the browser, so that the delegate finds the size when
        // it sets up the scrollers.
        browser.setUsesLargeMetrics(large);
        delegate->setBrowser(&browser);
        EXPECT_TRUE(std::dynamic_pointer_cast<DEZedNavBrowserCell>(browser.makeCell()));
        // The browser answers a function that makes a matrix, and the caller owns what it returns.
        std::unique_ptr<DEZedBrowserMatrix> matrix(browser.matrixClass()(browser));
        EXPECT_TRUE(dynamic_cast<_DEZedNavMatrix*>(matrix.get()));
        // The numbering runs against the size: 0 is the large scroller, 15 thick, and 1 the small
        // one, 11 thick.
        EXPECT_EQ(large ? 0 : 1, browser.scrollerSize());
        EXPECT_EQ(large ? 15 : 11, browser._horizontalScroller()->height());
        EXPECT_TRUE(browser._useTalvenorBehavior());
    }
}

// Asks a browser the same three questions under two delegates. The panel's delegate answers them
// from the nodes. A plain one implements none, and the browser must then use its defaults:
// enabled, no label, and the click ignored.
TEST_F(NavTest, ADelegateThatAnswersNothingLeavesRowsEnabledAndUnlabelled)
{
    makeFolder({ "a.aif" });
    setLabel(m_scratch / "a.aif", 2);
    DEZedNavDataSource source(nullptr);
    source.setRootPath(folder());
    source.setAllowedFileTypes({ QStringLiteral("wav") }); // a.aif is disabled for the panel
    auto delegate = std::dynamic_pointer_cast<NSNavBrowserDelegate>(source.delegateForMode(1));
    DEZedNavBrowser browser;
    delegate->setBrowser(&browser);
    browser.resize(400, 200);
    browser.show();
    // Two rows are expected, a.aif and Folder: a file of a type that is not allowed stays in the
    // listing and is merely disabled. The matrix is waited for as well, since the columns appear
    // later than the model.
    waitUntil(
        [&] { return browser.model()->rowCount(browser.rootIndex()) == 2 && !browser.matrices().isEmpty(); });
    ASSERT_FALSE(browser.matrices().isEmpty());
    // Looks up which of the two rows holds the file, so the test does not depend on how the
    // listing is sorted.
    const qint64 row
        = browser.model()->index(0, 0, browser.rootIndex()).data().toString() == QLatin1String("a.aif") ? 0
                                                                                                        : 1;

    // The panel's own delegate answers all three from the nodes.
    EXPECT_TRUE(
        browser.answersLabelColor() && browser.answersIsEnabledRow() && browser.answersDidClickDisabledRow());
    EXPECT_FALSE(browser.isEnabledRow(row, 0));
    EXPECT_NE(Qt::NoBrush, browser.labelColorForRow(row, 0).style());

    // The base class itself, with nothing overridden. Setting it must also renew what the browser
    // knows about its delegate's answers, or the old delegate's abilities would be assumed of this
    // one.
    DEZedBrowserDelegate silent;
    browser.setDelegate(&silent);
    EXPECT_FALSE(
        browser.answersLabelColor() || browser.answersIsEnabledRow() || browser.answersDidClickDisabledRow());
    EXPECT_TRUE(browser.isEnabledRow(row, 0));
    EXPECT_EQ(Qt::NoBrush, browser.labelColorForRow(row, 0).style());
    browser.didClickOnDisabledRow(row, 0); // dropped
    // The plain delegate is declared after the browser and so is destroyed first. The browser has
    // to let go of it before that.
    browser.setDelegate(nullptr);
}

// Records reloads.
class CountingKitSource : public DEZedBKNavDataSource
{
public:
    void _reloadChildrenForNode(const NSNavNodeRef& node) override
    {
        ++reloads;
        // The base still does the reload after the count, so listings made later in the test are
        // real.
        DEZedBKNavDataSource::_reloadChildrenForNode(node);
    }
    int reloads = 0;
};

// A filter that takes out each node whose name contains the given text, case included. It edits
// the list it is handed in place, as the interface asks.
class DropNames : public DEZedBKNavDataSourceFilter
{
public:
    explicit DropNames(QString part)
        : m_part(std::move(part))
    {
    }
    void filterNodeList(std::vector<NSNavNodeRef>& nodes) override
    {
        std::erase_if(nodes, [this](const NSNavNodeRef& node) { return node->name().contains(m_part); });
    }

private:
    QString m_part;
};

// Sorted, so that the answer does not hang on the listing's order. The sort goes by character
// code, which puts "Folder" before "drop.aif": capitals come before small letters.
QStringList namesOf(NSNavDataSource& source)
{
    QStringList names;
    for (const NSNavNodeRef& node : source.childrenOfNode(NSNavNode::nodeWithPath(source.rootPath())))
        names << node->name();
    names.sort();
    return names;
}

TEST_F(NavTest, TheSameFilterTwiceReloadsOnce)
{
    makeFolder({ "keep.aif", "drop.aif" });
    CountingKitSource source;
    source.setRootPath(folder());
    // Three names: the two files and Folder. The listing is read in the background, so early calls
    // may return fewer.
    waitUntil([&] { return namesOf(source).size() == 3; });
    // Drops the children cached while the listing was still being read, so the check that follows
    // starts from a fresh list.
    source._flushAllCachedChildren();
    EXPECT_EQ(QStringList({ "Folder", "drop.aif", "keep.aif" }), namesOf(source));

    auto filter = std::make_shared<DropNames>(QStringLiteral("drop"));
    source.setBrowserKitFilter(filter);
    source.setBrowserKitFilter(filter);
    // The second call passes the same filter object and must change nothing. The count of exactly
    // one also shows that setting the root and flushing the cache did not go through this reload.
    EXPECT_EQ(1, source.reloads);
    EXPECT_EQ(QStringList({ "Folder", "keep.aif" }), namesOf(source));

    // Taking the filter away is a change like any other: it reloads once more and the dropped name
    // returns.
    source.setBrowserKitFilter(nullptr);
    EXPECT_EQ(2, source.reloads);
    EXPECT_EQ(QStringList({ "Folder", "drop.aif", "keep.aif" }), namesOf(source));
}

// A client that notes what reaches it in a shared log.
class Watcher : public DEZedBKSelectionWatcher, public DEZedBKReloadWatcher
{
public:
    // Keeps a reference to the log and not a copy, so several watchers write into one list and the
    // order between them can be checked. The log must outlive them, and the tests declare it
    // first.
    Watcher(QString name, QStringList& log)
        : m_name(std::move(name))
        , m_log(log)
    {
    }
    void setSelectedItemsInternal(const std::vector<NSNavNodeRef>& nodes) override
    {
        m_log << m_name + QStringLiteral(" selection ") + QString::number(nodes.size());
        if (onVisit)
            onVisit();
    }
    void reloadChildrenForNode(const NSNavNodeRef&) override
    {
        m_log << m_name + QStringLiteral(" reload");
        if (onVisit)
            onVisit();
    }
    // Called after the note is written, so the log shows the visit even when the action makes the
    // walk throw.
    std::function<void()> onVisit;

private:
    QString m_name;
    QStringList& m_log;
};

// Four entries are offered to the table: two watchers, an object that implements neither message,
// and a repeat of the first. Each message must then reach each watcher once, in the order they
// were added.
TEST_F(NavTest, ClientsAreToldInTableOrderAndGoneOnesSkipped)
{
    QStringList log;
    DEZedBKNavDataSource source;
    auto first = std::make_shared<Watcher>(QStringLiteral("first"), log);
    auto second = std::make_shared<Watcher>(QStringLiteral("second"), log);
    struct Bystander { // answers neither message
        virtual ~Bystander() = default;
    };
    auto bystander = std::make_shared<Bystander>();
    source.addBrowserKitDelegate(first);
    source.addBrowserKitDelegate(bystander);
    source.addBrowserKitDelegate(second);
    source.addBrowserKitDelegate(first); // once only

    // A null node will do here, since the watchers log the call without looking at it.
    source._reloadChildrenForNode(nullptr);
    // No browser is attached to the source, so the selection that goes out is empty and the log
    // reads "selection 0".
    source.handleDelegateChangedSelection();
    EXPECT_EQ(
        QStringList({ "first reload", "second reload", "first selection 0", "second selection 0" }), log);

    log.clear();
    // This releases the test's reference, which is the last one if the table does not own its
    // clients. Had the table kept the client alive, "first reload" would appear again below.
    first.reset();
    source._reloadChildrenForNode(nullptr);
    EXPECT_EQ(QStringList({ "second reload" }), log);

    log.clear();
    source.removeBrowserKitDelegate(second);
    source._reloadChildrenForNode(nullptr);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(NavTest, ChangingTheClientTableDuringAWalkIsAnError)
{
    QStringList log;
    DEZedBKNavDataSource source;
    auto first = std::make_shared<Watcher>(QStringLiteral("first"), log);
    auto second = std::make_shared<Watcher>(QStringLiteral("second"), log);
    auto late = std::make_shared<Watcher>(QStringLiteral("late"), log);
    source.addBrowserKitDelegate(first);
    source.addBrowserKitDelegate(second);
    // The action runs inside the source's own walk over its clients, when first is visited and
    // second is still to come.
    first->onVisit = [&] { source.removeBrowserKitDelegate(second); };
    EXPECT_THROW(source._reloadChildrenForNode(nullptr), DEZedEnumerationMutation);
    // The walk stops as soon as it resumes after the change: first had written its note and second
    // was not reached.
    EXPECT_EQ(QStringList({ "first reload" }), log);

    // The other walk with the other kind of change: adding during a selection message must throw
    // just as removing during a reload does.
    first->onVisit = [&] { source.addBrowserKitDelegate(late); };
    EXPECT_THROW(source.handleDelegateChangedSelection(), DEZedEnumerationMutation);
}

TEST_F(NavTest, SelectionReachesClientsWithFoldersIncluded)
{
    makeFolder({ "a.aif" });
    QStringList log;
    DEZedBKNavDataSource source;
    source.setRootPath(folder());
    auto watcher = std::make_shared<Watcher>(QStringLiteral("client"), log);
    source.addBrowserKitDelegate(watcher);
    auto delegate = std::dynamic_pointer_cast<DEZedBKNavBrowserDelegate>(source.delegateForMode(1));
    DEZedBKNavBrowser browser;
    delegate->setBrowser(&browser);
    // Both entries must be listed before they can be selected: the file and Folder.
    waitUntil([&] { return browser.model()->rowCount(browser.rootIndex()) == 2; });
    // Selects through the model and not by clicks. The delegate hears the change and passes it to
    // the source, which tells its clients.
    browser.selectionModel()->select(QItemSelection(browser.model()->index(0, 0, browser.rootIndex()),
                                         browser.model()->index(1, 0, browser.rootIndex())),
        QItemSelectionModel::Select);
    ASSERT_FALSE(log.isEmpty());
    // Checks the last note, because selecting may send more than one message. The count of 2 is
    // the file and the folder together.
    EXPECT_EQ(QStringLiteral("client selection 2"), log.last());
}

// ---- double clicks and menus

class Client : public DEZedBKNavBrowserClient
{
public:
    bool browserWriteRowsWithIndexes(DEZedBrowser&, const QList<int>&, qint64, QMimeData&) override
    {
        return true;
    }
    QMenu* browserMenuForEvent(DEZedBrowser&, const AppKit::Event&, DEZedBrowserCell* cell) override
    {
        // A null cell means that the event hit no row. Such an event is still passed on, so a
        // client must not use the cell unchecked.
        calls << QStringLiteral("menu ") + (cell ? cell->stringValue() : QStringLiteral("none"));
        // Answers the client's own menu, whose address lets the test see that the browser returned
        // this one and not a copy or a default.
        return &menu;
    }
    void browserDoubleClicked(DEZedBrowser&, const AppKit::Event& event, DEZedBrowserCell* cell) override
    {
        calls << QStringLiteral("double %1 ").arg(event.clickCount)
                + (cell ? cell->stringValue() : QStringLiteral("none"));
    }
    QStringList calls;
    QMenu menu;
};

// Sends made-up mouse events straight to the matrix of the first column and reads the client's
// log. The same client is then asked for menus, and last the panel's own browser is tried.
TEST_F(NavTest, OnlyTheSecondClickIsADoubleClick)
{
    makeFolder({ "a.aif" });
    DEZedBKNavDataSource source;
    source.setRootPath(folder());
    auto delegate = std::dynamic_pointer_cast<DEZedBKNavBrowserDelegate>(source.delegateForMode(1));
    Client client;
    delegate->setBrowserKitDelegate(&client);
    DEZedBKNavBrowser browser;
    delegate->setBrowser(&browser);
    browser.resize(500, 300);
    browser.show();
    waitUntil(
        [&] { return browser.model()->rowCount(browser.rootIndex()) == 2 && !browser.matrices().isEmpty(); });
    ASSERT_FALSE(browser.matrices().isEmpty());
    auto* matrix = dynamic_cast<_DEZedNavMatrix*>(browser.matrices().first());
    ASSERT_TRUE(matrix);
    // The first row is taken to be the file: the calls below expect "a.aif" for a click at its
    // centre.
    const QRect first = matrix->visualRect(browser.model()->index(0, 0, browser.rootIndex()));
    EXPECT_EQ(20, first.height());

    struct Case {
        int clicks;
        QPointF at;
        const char* call; // "" : none
    };
    // Clicks 1 and 3 bring no call, so the count must be exactly 2: a triple click must not report
    // a second double click. The last case lies at y = 280, far below two rows of 20, and arrives
    // without a cell.
    const Case cases[] = {
        { 1, first.center(), "" }, { 2, first.center(), "double 2 a.aif" }, { 3, first.center(), "" },
        { 2, QPointF(10, 280), "double 2 none" }, // empty space
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that a call left over from the case before cannot count for
        // this one.
        client.calls.clear();
        AppKit::Event event;
        event.type = AppKit::EventType::LeftMouseDown;
        event.clickCount = c.clicks;
        event.locationInWindow = c.at;
        matrix->mouseDown(event);
        EXPECT_EQ(*c.call ? QStringList { QLatin1String(c.call) } : QStringList(), client.calls) << c.clicks;
    }

    // Menus take the same path.
    client.calls.clear();
    AppKit::Event right;
    right.type = AppKit::EventType::RightMouseDown;
    right.locationInWindow = first.center();
    EXPECT_EQ(&client.menu, matrix->menuForEvent(right));
    right.locationInWindow = QPointF(10, 280);
    // A point below the rows still brings up the client's menu, with a null cell.
    EXPECT_EQ(&client.menu, matrix->menuForEvent(right));
    EXPECT_EQ(QStringList({ "menu a.aif", "menu none" }), client.calls);

    // The panel's browser answers neither: nothing reaches the client.
    DEZedNavDataSource panelSource(nullptr);
    panelSource.setRootPath(folder());
    DEZedNavBrowser panelBrowser;
    std::dynamic_pointer_cast<NSNavBrowserDelegate>(panelSource.delegateForMode(1))
        ->setBrowser(&panelBrowser);
    panelBrowser.resize(500, 300);
    panelBrowser.show();
    waitUntil([&] { return !panelBrowser.matrices().isEmpty(); });
    ASSERT_FALSE(panelBrowser.matrices().isEmpty());
    auto* panelMatrix = dynamic_cast<_DEZedNavMatrix*>(panelBrowser.matrices().first());
    AppKit::Event twice;
    twice.type = AppKit::EventType::LeftMouseDown;
    twice.clickCount = 2;
    panelMatrix->mouseDown(twice);
    EXPECT_EQ(nullptr, panelMatrix->menuForEvent(twice));
}

// ---- row drawing

// Notes the states the title is drawn with.
class RecordingCell : public DEZedNavBrowserCell
{
public:
    // The cell changes its states for the length of a draw and then restores them. From outside
    // they look untouched, so they are noted here, in the step that draws the title.
    void _drawBrowserCellInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override
    {
        drawnEnabled = isEnabled();
        drawnHighlighted = isHighlighted();
        drawnLeaf = isLeaf();
        DEZedNavBrowserCell::_drawBrowserCellInteriorWithFrame(painter, frame, view);
    }
    bool drawnEnabled = false;
    bool drawnHighlighted = false;
    bool drawnLeaf = false;
};

// Draws one row on black, with no view behind it. Any pixel that is not black was drawn by the
// cell.
QImage drawRow(NSNavBrowserCell& cell, QSize size = QSize(240, 20))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    cell.drawWithFrame(painter, QRectF(QPointF(0, 0), size), nullptr);
    return image;
}

// Looks for an exact match. Pixels blended at the edge of a glyph do not count, so this suits flat
// fills and the dots of the placeholder.
bool hasColor(const QImage& image, const QColor& color)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == color)
                return true;
    return false;
}

TEST_F(NavTest, RowsDrawTheStatesTheirNodeCallsFor)
{
    // The first five fields are set on the cell and the last three are what the title must be
    // drawn with.
    struct Case {
        bool enabled, highlighted, faux, leaf, directory;
        bool drawnEnabled, drawnHighlighted, drawnLeaf;
    };
    // A faux-disabled row that is highlighted is drawn enabled and without its highlight. A
    // disabled row loses its highlight too, but stays disabled. The drawn leaf state is the
    // opposite of the directory flag, whatever the cell itself says.
    const Case cases[] = {
        // enabled highlighted faux leaf dir  →  enabled highlighted leaf
        { false, true, true, true, false, true, false, true }, // faux-disabled, highlighted
        { false, false, true, true, false, false, false, true }, // faux-disabled, not highlighted
        { true, true, false, true, false, true, true, true },
        { false, true, false, true, false, false, false, true }, // really disabled
        { true, false, false, true, true, true, false, false }, // a folder the cell calls a leaf
        { true, false, false, false, false, true, false, true }, // a file the cell calls a branch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enabled << c.highlighted << c.faux << c.leaf << c.directory);
        RecordingCell cell;
        cell.setStringValue(QStringLiteral("Loop.aif"));
        cell.setEnabled(c.enabled);
        cell.setHighlighted(c.highlighted);
        cell.setFauxDisabled(c.faux);
        cell.setLeaf(c.leaf);
        cell.setDirectory(c.directory);
        drawRow(cell);
        EXPECT_EQ(c.drawnEnabled, cell.drawnEnabled);
        EXPECT_EQ(c.drawnHighlighted, cell.drawnHighlighted);
        EXPECT_EQ(c.drawnLeaf, cell.drawnLeaf);
        // Back as they were.
        EXPECT_EQ(c.enabled, cell.isEnabled());
        EXPECT_EQ(c.highlighted, cell.isHighlighted());
        EXPECT_EQ(c.leaf, cell.isLeaf());
    }
}

// Gives both kinds of cell the same folder and looks for ink in the right half of the row. The
// list's cell must leave it empty even though it is told that the folder is no leaf.
TEST_F(NavTest, OnlyBrowserRowsDrawTheBranchArrowOfAFolder)
{
    makeFolder({});
    const NSNavNodeRef node = NSNavNode::nodeWithPath(folder() + QStringLiteral("/Folder"));
    DEZedNavBrowserCell browserRow;
    DEZedNavOutlineCell listRow;
    struct Case {
        const char* what;
        NSNavBrowserCell* cell;
        bool arrow;
    };
    for (const Case& c : { Case { "browser", &browserRow, true }, Case { "list", &listRow, false } }) {
        SCOPED_TRACE(c.what);
        c.cell->setNode(node);
        c.cell->setStringValue(QStringLiteral("F"));
        c.cell->setDirectory(true);
        c.cell->setLeaf(false);
        QImage image(240, 20, QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        c.cell->drawInteriorWithFrame(painter, QRectF(0, 0, 240, 20), nullptr);
        // The painter is ended before the image is read, since pixels should not be read while a
        // painter is still at work on it.
        painter.end();
        // The short title leaves the row's right half empty but for an arrow.
        int marked = 0;
        // The mask drops the alpha byte. Opaque black would otherwise count as a mark at each
        // pixel.
        for (int y = 0; y < 20; ++y)
            for (int x = 120; x < 240; ++x)
                marked += (image.pixel(x, y) & 0xffffff) != 0;
        EXPECT_EQ(c.arrow, marked > 0) << marked;
        // The list's cell leaves out the arrow without keeping a changed leaf state: after the
        // draw it still answers what it was told.
        EXPECT_FALSE(c.cell->isLeaf());
    }
}

TEST_F(NavTest, ANodeWithoutAnIconDrawsADottedPlaceholder)
{
    makeFolder({ "a.aif" });
    DEZedNavBrowserCell withIcon;
    auto node = NSNavNode::nodeWithPath(folder() + QStringLiteral("/a.aif"));
    QImage glyph(16, 16, QImage::Format_ARGB32);
    glyph.fill(Qt::green);
    // The icon is set on the node before the cell takes the node, so the cell finds it whether it
    // reads the icon then or while drawing.
    node->setIcon(QIcon(QPixmap::fromImage(glyph)));
    withIcon.setNode(node);
    const QImage drawn = drawRow(withIcon);
    // The icon is 16 wide, so 4 + 8 is its middle column, and 10 is the middle of a row 20 high.
    EXPECT_EQ(QColor(Qt::green), drawn.pixelColor(4 + 8, 10)); // the icon at inset 4
    EXPECT_FALSE(hasColor(drawn, QColor(Qt::gray)));

    // This cell has no node at all and therefore no icon to draw.
    DEZedNavBrowserCell without;
    const QImage placeholder = drawRow(without);
    // Along the placeholder's top edge: grey dots with gaps.
    int grey = 0;
    int gaps = 0;
    // Sorts 17 pixels into two counters. A solid line would leave no gaps and a missing one no
    // grey, so asking for more than 4 of each proves a dotted line without fixing its pattern.
    for (int x = 3; x < 20; ++x)
        (placeholder.pixelColor(x, 2) == QColor(Qt::gray) ? grey : gaps)++;
    EXPECT_GT(grey, 4);
    EXPECT_GT(gaps, 4);
}

TEST_F(NavTest, LabelColoursShowInBrowserRowsOnly)
{
    // A colour that nothing else in the row uses, so finding it means that the label was drawn.
    const QColor tint(0, 200, 0);
    DEZedNavBrowserCell browserRow;
    DEZedNavOutlineCell listRow;
    struct Case {
        NSNavBrowserCell* cell;
        bool labelled;
    };
    for (const Case& c : { Case { &browserRow, true }, Case { &listRow, false } }) {
        c.cell->setStringValue(QStringLiteral("a"));
        c.cell->setNodeLabel(QBrush(tint));
        EXPECT_EQ(c.labelled, hasColor(drawRow(*c.cell), tint));
    }
    // Without a label nothing is drawn either.
    DEZedNavBrowserCell plain;
    EXPECT_FALSE(hasColor(drawRow(plain), tint));
}

TEST_F(NavTest, RowsAreTwentyHighExceptPreviews)
{
    DEZedNavBrowserCell row;
    DEZedNavOutlineCell listRow;
    DEZedNavBrowserCell preview;
    preview.setPreview(true);
    // The platform's own cell supplies the expected height. The professional cell hands previews
    // on to it and keeps its fixed 20 for ordinary rows.
    NSNavBrowserCell platformPreview;
    platformPreview.setPreview(true);
    const QRectF bounds(0, 0, 200, 300);
    EXPECT_EQ(20.0, row.cellSizeForBounds(bounds).height());
    EXPECT_EQ(20.0, listRow.cellSizeForBounds(bounds).height());
    EXPECT_EQ(platformPreview.cellSizeForBounds(bounds).height(), preview.cellSizeForBounds(bounds).height());
    EXPECT_NE(20.0, preview.cellSizeForBounds(bounds).height());
}

// The two buttons are shared by all preview cells and take their title and action from the cell
// that first asks for them. The order of the calls below decides the expected texts, and it holds
// only if nothing asked for the buttons before.
TEST_F(NavTest, PreviewButtonsAreTwoSharedCells)
{
    auto platformButton = [](const char* title, const char* action) {
        auto cell = std::make_shared<AppKit::Cell>(QString::fromLatin1(title));
        cell->setAction(QLatin1String(action));
        return cell;
    };
    DEZedNavBrowserCell first;
    first.setPreview(true);
    first.setPreviewButtonCells(platformButton("More Info", "getInfo:"), platformButton("Connect", "logon:"));
    DEZedNavBrowserCell second;
    second.setPreview(true);
    second.setPreviewButtonCells(platformButton("Other", "other:"), platformButton("Other", "other:"));
    // The log-on button is first met in the second cell.
    DEZedNavBrowserCell notPreview;
    notPreview.setPreviewButtonCells(platformButton("x", "x:"), platformButton("y", "y:"));

    // The first request for the info button comes through the first cell, so it reads "More Info"
    // even when the second cell, whose own button says "Other", asks later.
    const auto info = first.getInfoButtonCell();
    ASSERT_TRUE(std::dynamic_pointer_cast<DEZedNavPreviewButtonCell>(info));
    EXPECT_EQ(info, second.getInfoButtonCell());
    EXPECT_EQ(QStringLiteral("More Info"), info->stringValue());
    EXPECT_EQ(QStringLiteral("getInfo:"), info->action());
    // Here the second cell asks first, so the log-on button says "Other", and the first cell gets
    // that one in place of its "Connect".
    const auto logon = second.logonButtonCell();
    EXPECT_EQ(logon, first.logonButtonCell());
    EXPECT_NE(info, logon);
    EXPECT_EQ(QStringLiteral("Other"), logon->stringValue());
    EXPECT_EQ(QStringLiteral("other:"), logon->action());
    // Buttons belong to previews: a cell that is not one answers null even though it was given
    // both.
    EXPECT_EQ(nullptr, notPreview.getInfoButtonCell());
}

TEST_F(NavTest, SearchCountsNamesBelowTheFolder)
{
    makeFolder({ "loop one.aif", "Loop two.wav", "other.caf" });
    // The third match lies one level down, so the count reaches 3 only if the search enters
    // folders. "Loop two.wav" also needs letter case to be ignored. "other.caf" and the folder
    // itself do not match.
    std::ofstream(m_scratch / "Folder" / "deep loop.aif") << "x";
    std::unique_ptr<DEZedNavView> view(DEZedNavView::initWithFrame(QRect(0, 0, 800, 300)));
    view->setDirectory(folder());
    view->startSearch(QStringLiteral("loop"));
    waitUntil([&] { return view->_searchResultsCountField->text() == QLatin1String("3"); });
    EXPECT_EQ(QStringLiteral("3"), view->_searchResultsCountField->text());
}

// ---- the form, the scope bar and the list's rows

TEST_F(NavTest, TheViewIsBuiltFromTheFormOfTheLook)
{
    struct Case {
        DEZedLook look;
        const char* form;
        int controlHeight;
    };
    for (const Case& c : { Case { DEZedDefaultLook, "NSNavView", 22 },
             Case { DEZedCongruentLook, "NSNavViewAquaCongruency", 24 } }) {
        SCOPED_TRACE(c.form);
        // The look is changed before the view is made, because the view picks its form as it is
        // built.
        Tessakit::changeToLook(c.look);
        BareNavView view;
        EXPECT_EQ(QLatin1String(c.form), view.objectName());
        EXPECT_EQ(c.controlHeight, view._searchField->height());
        // Every part the view works with comes from the form, in its place.
        EXPECT_TRUE(view._topContainerView()->isAncestorOf(view._fileListModeControl));
        EXPECT_TRUE(view._splitViewController->isAncestorOf(view._browser));
        EXPECT_TRUE(view._bottomContainerView()->isAncestorOf(view._pathLocationControl));
        // The buttons of the scope bar are looked up by their object names, so renaming them in a
        // form would break this and the code that finds them the same way.
        EXPECT_NE(nullptr, view._advancedSearchView()->findChild<QPushButton*>(QStringLiteral("plusButton")));
        // The professional data source, before any set-up.
        EXPECT_NE(nullptr, dynamic_cast<DEZedNavDataSource*>(view.dataSource()));
    }
    // The look is shared by the whole process. Leaving another one set would change the sizes and
    // colours that later tests expect.
    Tessakit::changeToLook(DEZedDefaultLook);
}

TEST_F(NavTest, TheScopeBarShowsWhileThereIsASearchAndTakesRowsOfCriteria)
{
    makeFolder({ "a.aif" });
    std::unique_ptr<DEZedNavView> view(DEZedNavView::initWithFrame(QRect(0, 0, 800, 400)));
    view->setDirectory(folder());
    // The top of the files before any search. The bar must open at this height, push the files
    // down by its own, and give the room back at the end.
    const int listTop = view->_splitViewController->y();
    EXPECT_TRUE(view->_searchScopeView->isHidden());

    view->startSearch(QStringLiteral("a"));
    ASSERT_FALSE(view->_searchScopeView->isHidden());
    const QRect bar = view->_searchScopeView->geometry();
    EXPECT_EQ(listTop, bar.y());
    // QRect's bottom is the last row inside the rectangle, so the next free row is one more.
    EXPECT_EQ(bar.bottom() + 1, view->_splitViewController->y());

    QWidget* slice = view->addSearchSlice();
    ASSERT_NE(nullptr, slice->findChild<QLineEdit*>(QStringLiteral("_valueField")));
    EXPECT_EQ(bar.height() + slice->height(), view->_searchScopeView->height());
    EXPECT_EQ(view->_searchScopeView->geometry().bottom() + 1, view->_splitViewController->y());
    // The row may be deleted by its own button, so the pointer is not used after this click.
    slice->findChild<QPushButton*>(QStringLiteral("_removeButton"))->click();
    EXPECT_EQ(bar.height(), view->_searchScopeView->height());

    // An empty text ends the search, which hides the bar.
    view->startSearch(QString());
    EXPECT_TRUE(view->_searchScopeView->isHidden());
    EXPECT_EQ(listTop, view->_splitViewController->y());
}

TEST_F(NavTest, TheBarsPlusSaveAndEditButtonsTakeThemedCellsOfTheLook)
{
    // The classic look shares the regular size with the default one. Only the congruent look of
    // these three takes large cells.
    struct Case {
        DEZedLook look;
        int controlSize;
    };
    for (const Case& c : { Case { DEZedDefaultLook, DEZedButtonCell::RegularControlSize },
             Case { DEZedClassicLook, DEZedButtonCell::RegularControlSize },
             Case { DEZedCongruentLook, DEZedButtonCell::LargeControlSize } }) {
        SCOPED_TRACE(c.look);
        Tessakit::changeToLook(c.look);
        BareNavView view;
        QWidget* row = view._advancedSearchView();
        auto* plus = row->findChild<NSNavCellButton*>(QStringLiteral("plusButton"));
        ASSERT_NE(nullptr, plus);
        const auto plusCell = std::dynamic_pointer_cast<DEZedButtonCell>(plus->cell());
        ASSERT_NE(nullptr, plusCell);
        EXPECT_EQ(DEZedButtonCell::ProGlyphButton, plusCell->proButtonType());
        ASSERT_NE(nullptr, plusCell->themeFacet());
        EXPECT_EQ(63, plusCell->themeFacet()->element());
        EXPECT_EQ(0, plusCell->themeFacet()->part());
        EXPECT_EQ(1, plusCell->themeFacet()->dimension1());
        EXPECT_TRUE(plusCell->title().isEmpty());
        EXPECT_EQ(c.controlSize, plusCell->controlSize());
        // The button's size must be the one its new cell asks for, not the size it had in the
        // form.
        EXPECT_EQ(plusCell->cellSize().toSize(), plus->size()); // sized to fit

        for (const char* name : { "saveButton", "editButton" }) {
            SCOPED_TRACE(name);
            auto* button = row->findChild<NSNavCellButton*>(QLatin1String(name));
            ASSERT_NE(nullptr, button);
            const auto cell = std::dynamic_pointer_cast<DEZedButtonCell>(button->cell());
            ASSERT_NE(nullptr, cell);
            EXPECT_EQ(DEZedButtonCell::ProTextButton, cell->proButtonType());
            EXPECT_EQ(4, cell->themeVariant());
            EXPECT_EQ(c.controlSize, cell->controlSize());
            // The new cell has to take over the title and font of the button. The plus button
            // differs: its title is empty, since it shows a glyph.
            EXPECT_EQ(button->text(), cell->title());
            EXPECT_EQ(button->font(), cell->font());
            EXPECT_EQ(cell->cellSize().toSize(), button->size());
        }
        // The edit button waits hidden; the others show with the bar.
        EXPECT_TRUE(row->findChild<QWidget*>(QStringLiteral("editButton"))->isHidden());
        EXPECT_FALSE(row->findChild<QWidget*>(QStringLiteral("saveButton"))->isHidden());
        EXPECT_FALSE(plus->isHidden());

        // The plus button still adds a row of criteria.
        const int height = view._searchScopeView->height();
        // The button got a new cell, and its action must have survived the exchange.
        plus->click();
        EXPECT_GT(view._searchScopeView->height(), height);
    }
    Tessakit::changeToLook(DEZedDefaultLook);
}

TEST_F(NavTest, TheRightHandButtonsFollowTheBarsWidth)
{
    makeFolder({ "a.aif" });
    std::unique_ptr<DEZedNavView> view(DEZedNavView::initWithFrame(QRect(0, 0, 800, 400)));
    view->setDirectory(folder());
    view->show();
    view->startSearch(QStringLiteral("a"));
    QWidget* row = view->_advancedSearchView();
    auto* plus = row->findChild<QWidget*>(QStringLiteral("plusButton"));
    auto* save = row->findChild<QWidget*>(QStringLiteral("saveButton"));
    // Narrower and then wider than at the start, so a shift that was added again at each resize
    // would show up.
    for (int width : { 800, 640, 900 }) {
        SCOPED_TRACE(width);
        view->resize(width, 400);
        // Lets the resize and any layout it posted run before the places are read.
        QApplication::processEvents();
        ASSERT_EQ(width, row->width());
        // The platform's places at the right end (6 in, 4 apart), then the professional shift.
        const int platformSaveY = (row->height() - save->height()) / 2;
        // Edges are compared one past the last pixel. At a width of 800 the platform would end the
        // button at 794, and the shift of 5 takes it to 799.
        EXPECT_EQ(width - 6 + 5, plus->geometry().right() + 1);
        // Takes the shift off the plus button, leaves the platform's gap of 4 and shifts the
        // result by 5. The save button thus ends 4 before the plus button, as it does on the
        // platform.
        EXPECT_EQ(plus->x() - 5 - 4 + 5, save->geometry().right() + 1);
        EXPECT_EQ(platformSaveY + 1, save->y());
        // The plus button's height is set from the save button and not from its own place on the
        // platform.
        EXPECT_EQ(save->y() + 3, plus->y());
    }
}

TEST_F(NavTest, PreviewButtonsTakeTheLooksThemeSizeAndTheirButtonsState)
{
    const auto cell = DEZedNavPreviewButtonCell::initTextCell(QStringLiteral("More Info"));
    EXPECT_EQ(9.0, cell->font().pointSizeF());
    EXPECT_EQ(QStringLiteral("More Info"), cell->stringValue());
    struct Case {
        DEZedLook look;
        bool enabled, pressed;
        int themeSize, themeState;
    };
    // The size follows the look: 0 for the default and classic looks, 2 for the congruent and gray
    // ones. The state follows the button: 2 while pressed, and 4 when disabled, even if it is
    // pressed as well.
    const Case cases[] = {
        { DEZedDefaultLook, true, false, 0, 0 },
        { DEZedClassicLook, true, true, 0, 2 },
        { DEZedCongruentLook, true, false, 2, 0 },
        { DEZedGrayLook, false, true, 2, 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.look << c.enabled << c.pressed);
        Tessakit::changeToLook(c.look);
        NSNavSimpleButtonState state;
        state.enabled = c.enabled;
        state.pressed = c.pressed;
        cell->setCurrentButtonState(state);
        DEZedThemeFacet::RenditionKey key;
        // Starts as true, so finding false afterwards shows that the call did set it.
        bool focus = true;
        cell->updateRenditionKey(key, &focus, nullptr);
        EXPECT_EQ(c.themeSize, key.themeSize);
        EXPECT_EQ(c.themeState, key.themeState());
        EXPECT_FALSE(focus);
    }
    Tessakit::changeToLook(DEZedDefaultLook);

    // Drawing adopts the view and lays the bezel under the title: darker while pressed.
    QWidget view;
    const auto bezelAt = [&](bool pressed) {
        NSNavSimpleButtonState state;
        state.pressed = pressed;
        cell->setCurrentButtonState(state);
        QImage image(80, 18, QImage::Format_ARGB32_Premultiplied);
        // Starts transparent, so the full alpha expected below can come only from the bezel.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        cell->drawWithFrame(painter, QRectF(0, 0, 80, 18), &view);
        painter.end();
        // A point near the left end at half height, where the centred title is not expected to
        // reach.
        return image.pixelColor(3, 9);
    };
    const QColor normal = bezelAt(false), pressed = bezelAt(true);
    EXPECT_EQ(&view, cell->controlView());
    EXPECT_EQ(255, normal.alpha());
    EXPECT_LT(pressed.lightness(), normal.lightness());
}

TEST_F(NavTest, TheHomeScopeSearchesBelowTheHomeFolder)
{
    makeFolder({ "a.aif" });
    lwtest::ScratchDir home;
    const QString oldHome = qEnvironmentVariable("HOME");
    // Points the home folder at a second scratch folder for this test. It is set before the view
    // is made and put back at the end, because the environment belongs to the whole process.
    qputenv("HOME", home.path().string().c_str());
    std::ofstream(home / "needle.aif") << "x";
    std::unique_ptr<DEZedNavView> view(DEZedNavView::initWithFrame(QRect(0, 0, 800, 300)));
    view->setDirectory(folder());
    struct Case {
        const char* scope;
        const char* count;
    };
    // The file lies in the home folder and not in the one shown, so the first scope finds nothing
    // and the second finds one. The "0" is itself a text, which tells a finished search from one
    // still running.
    for (const Case& c : { Case { "_thisFolderScopeButton", "0" }, Case { "_homeScopeButton", "1" } }) {
        SCOPED_TRACE(c.scope);
        // Without this the wait below would end at once on the count of the search before.
        view->_searchResultsCountField->clear();
        view->_advancedSearchView()->findChild<QPushButton*>(QLatin1String(c.scope))->setChecked(true);
        view->startSearch(QStringLiteral("needle"));
        waitUntil([&] { return !view->_searchResultsCountField->text().isEmpty(); });
        EXPECT_EQ(QLatin1String(c.count), view->_searchResultsCountField->text());
    }
    qputenv("HOME", oldHome.toUtf8());
}

TEST_F(NavTest, DoubleClicksInTheListOpenFoldersAndChooseFiles)
{
    makeFolder({ "a.aif" });
    std::unique_ptr<DEZedNavView> view(DEZedNavView::initWithFrame(QRect(0, 0, 800, 300)));
    view->setDirectory(folder());
    view->setFileListMode(NSNavDataSource::ListMode);
    QString chosen;
    view->setChooseAction([&](const NSNavNodeRef& node) { chosen = node->path(); });
    const QString file = folder() + QStringLiteral("/a.aif");
    const QString sub = folder() + QStringLiteral("/Folder");
    // The folder is read in the background. Both entries need a valid index before a double click
    // on them can be sent.
    waitUntil([&] {
        return view->dataSource()->indexForPath(file).isValid()
            && view->dataSource()->indexForPath(sub).isValid();
    });
    // The signal is sent by hand with an index of the data source, so no row has to be laid out or
    // hit.
    emit view->_outline->doubleClicked(view->dataSource()->indexForPath(file));
    EXPECT_EQ(file, chosen);
    // Choosing a file leaves the folder alone, and opening a folder, below, calls no choose
    // action. The two outcomes must not mix.
    EXPECT_EQ(folder(), view->directory());
    chosen.clear();
    emit view->_iconView->doubleClicked(view->dataSource()->indexForPath(sub));
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(sub, view->directory());
}

TEST_F(NavTest, TheListAndIconModesDrawTheirItemsOnTheBrowsersBackground)
{
    makeFolder({ "a.aif" });
    std::unique_ptr<DEZedNavView> view(DEZedNavView::initWithFrame(QRect(0, 0, 800, 300)));
    view->show();
    view->setDirectory(folder());
    const QString file = folder() + QStringLiteral("/a.aif");
    waitUntil([&] { return view->dataSource()->indexForPath(file).isValid(); });
    const QColor background = DEZedColor::controlBackgroundColor();
    struct Case {
        int mode;
        QAbstractItemView* shown;
    };
    for (const Case& c : { Case { NSNavDataSource::ListMode, view->_outline },
             Case { NSNavDataSource::IconMode, view->_iconView } }) {
        SCOPED_TRACE(c.mode);
        view->setFileListMode(c.mode);
        QApplication::processEvents(); // the items' delayed layout
        // Grabs the viewport and not the whole view, so that scroll bars and frames stay out of
        // the picture.
        const QImage image = c.shown->viewport()->grab().toImage();
        // Below the rows: the browser's background, which the rows' text colours are made for.
        EXPECT_EQ(
            background.rgb() & 0xffffff, image.pixel(image.width() - 20, image.height() - 10) & 0xffffff);
        if (c.mode != NSNavDataSource::IconMode)
            continue;
        // The item's icon fills the square above its name.
        const QRect item = c.shown->visualRect(view->dataSource()->indexForPath(file));
        // A square of 32 centred across the item and 4 below its top, where the icon is drawn.
        const QRect icon(item.center().x() - 16, item.y() + 4, 32, 32);
        int drawn = 0;
        for (int y = icon.top(); y <= icon.bottom(); ++y)
            for (int x = icon.left(); x <= icon.right(); ++x)
                drawn += (image.pixel(x, y) & 0xffffff) != (background.rgb() & 0xffffff);
        // Of the square's 1024 pixels just over 100 have to differ, which leaves room for icons
        // with clear parts and still fails for an empty square.
        EXPECT_GT(drawn, 100) << "no icon in " << item.x() << "," << item.y();
    }
}

TEST_F(NavTest, DateCellsDrawInTheirCentredRoom)
{
    DEZedNavOutlineDateCell cell;
    EXPECT_EQ(DEZedColor::controlTextColor(), cell.textColor());
    EXPECT_EQ(5, cell.lineBreakMode());
    EXPECT_EQ(DEZedFont::listFont(), cell.font());
    cell.setStringValue(QStringLiteral("12/3/2026, 10:04"));
    const QFontMetricsF metrics(cell.font());
    const double textWidth = metrics.horizontalAdvance(cell.stringValue());
    const double textHeight = metrics.height();
    const QRectF bounds(10, 0, 200, 40);
    // The room starts as the bounds less 2 at each side: 10 + 2 = 12 and 200 - 4 = 196.
    const QRectF inset(12, 0, 196, 40);
    struct Case {
        unsigned flags;
        QRectF expected;
    };
    // Each flag centres in its own direction and shrinks the room to the text there. A text 100
    // wide would start at 12 + floor(96 / 2) = 60. The floor keeps the start on a whole point.
    const Case cases[] = {
        { 0, inset },
        { NSNavOutlineDateCell::kCentersHorizontally,
            QRectF(12 + std::floor((196 - textWidth) / 2), 0, textWidth, 40) },
        { NSNavOutlineDateCell::kCentersVertically,
            QRectF(12, std::floor((40 - textHeight) / 2), 196, textHeight) },
        { 0x80u | 0x40u,
            QRectF(12 + std::floor((196 - textWidth) / 2), std::floor((40 - textHeight) / 2), textWidth,
                textHeight) },
        { 0x100u, inset }, // other flags centre nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        cell._setCFlags(c.flags);
        EXPECT_EQ(c.expected, cell.drawingRectForBounds(bounds));
    }
    // Highlighted text reads as on a dark background; otherwise as the look's background says.
    cell.setHighlighted(true);
    EXPECT_EQ(1, cell.interiorBackgroundStyle());
    cell.setHighlighted(false);
    // The answer for text that is not highlighted depends on the look, so it is worked out here
    // from the lightness of the background.
    EXPECT_EQ(DEZedColor::controlBackgroundColor().lightness() < 128 ? 1 : 0, cell.interiorBackgroundStyle());
    EXPECT_EQ(2, proInteriorBackgroundStyleFromSuperInteriorBackgroundStyle(2));
    // Too long for its room: cut in the middle, so text reaches both ends of the room.
    cell._setCFlags(0);
    // Makes sure that the text cannot fit into the 64 points drawn below. If it could, nothing
    // would be cut and the ink checks would prove little.
    EXPECT_GT(cell.minimumWidth(), 64);
    QImage image(64, 20, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    cell.drawInteriorWithFrame(painter, QRectF(0, 0, 64, 20), nullptr);
    painter.end();
    // Tells whether any pixel in the columns from the first up to, but not including, the second
    // was drawn on.
    const auto inkIn = [&](int from, int to) {
        for (int x = from; x < to; ++x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixelColor(x, y) != QColor(Qt::black))
                    return true;
        return false;
    };
    EXPECT_TRUE(inkIn(0, 10));
    // The room ends at 62 because of the inset of 2, so these are its last ten columns.
    EXPECT_TRUE(inkIn(52, 62));
}

TEST_F(NavTest, ListRowsAreDrawnWithTheSharedCellsAtTheListsHeight)
{
    makeFolder({ "a.aif", "b.aif" });
    std::unique_ptr<DEZedNavView> view(DEZedNavView::initWithFrame(QRect(0, 0, 800, 300)));
    view->setUsesLargeMetrics(false);
    view->setDirectory(folder());
    view->setFileListMode(NSNavDataSource::ListMode);
    auto* rows = dynamic_cast<DEZedNavOutlineRowDelegate*>(view->_outline->itemDelegate());
    ASSERT_NE(nullptr, rows);
    EXPECT_EQ(16, NSNavRowHeight(view->_outline));
    auto list = std::dynamic_pointer_cast<DEZedNavOutlineDelegate>(
        view->dataSource()->delegateForMode(NSNavDataSource::ListMode));
    ASSERT_NE(nullptr, list);
    // Kept to compare at the end: drawing the rows must not have replaced the shared cell.
    const DEZedNavOutlineCell* nameCell = list->nameCell().get();

    const QString file = folder() + QStringLiteral("/a.aif");
    // Two waits in this order: the data source must list the file first, and then the outline must
    // have a row for that entry.
    waitUntil([&] { return view->dataSource()->indexForPath(file).isValid(); });
    waitUntil(
        [&] { return list->outlineIndexForListingIndex(view->dataSource()->indexForPath(file)).isValid(); });
    // A persistent index follows its row if more entries arrive while the test is waiting. A plain
    // one could end up pointing at another row.
    const QPersistentModelIndex index
        = list->outlineIndexForListingIndex(view->dataSource()->indexForPath(file));
    view->_outline->selectionModel()->select(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->_outline->resize(600, 200);
    view->show();
    // A row has no height until the list has been laid out, and the view was shown just now.
    waitUntil([&] { return view->_outline->visualRect(index).height() > 0; });
    const QRect row = view->_outline->visualRect(index);
    // The list delegate's rows are 18 high, whatever the view's own row height.
    EXPECT_EQ(18, row.height());
    const QImage shot = view->_outline->viewport()->grab().toImage();
    // The selected name is drawn on the highlight colour, past the icon's room.
    const QColor highlight = DEZedColor::controlHighlightColor();
    EXPECT_EQ(highlight.rgb(), shot.pixelColor(row.x() + 1, row.y() + 1).rgb());
    // The same one cell drew every row.
    EXPECT_EQ(nameCell, list->nameCell().get());
}

// ---- the scope bar and the split view

TEST_F(NavTest, SimpleButtonsReportTheirThemeState)
{
    struct Case {
        bool enabled, pressed, rolledOver;
        int themeState;
    };
    // The states are ranked: disabled gives 4 before anything else, then pressed gives 2, then
    // rolled over gives 1. The first and third rows have several set at once to prove the order.
    const Case cases[] = {
        { false, true, true, 4 }, // disabled wins even while pressed
        { false, false, false, 4 },
        { true, true, true, 2 },
        { true, false, true, 1 },
        { true, false, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enabled << c.pressed << c.rolledOver);
        NSNavSimpleButtonState state;
        state.state = 1;
        state.enabled = c.enabled;
        state.pressed = c.pressed;
        state.rolledOver = c.rolledOver;
        EXPECT_EQ(c.themeState, proThemeState(state));
    }
}

TEST_F(NavTest, TheRightHandButtonsShiftOnlyWhenBothShow)
{
    struct Case {
        bool plusHidden, saveHidden;
    };
    for (const Case& c : { Case { false, false }, Case { true, false }, Case { false, true } }) {
        SCOPED_TRACE(testing::Message() << c.plusHidden << c.saveHidden);
        // The platform's bar serves as the yardstick: it gets the same buttons, and the
        // professional bar is compared with whatever it answers.
        NSNavScopeView plain;
        DEZedNavScopeView pro;
        QRect plusBefore, saveBefore;
        for (NSNavScopeView* bar :
            { static_cast<NSNavScopeView*>(&plain), static_cast<NSNavScopeView*>(&pro) }) {
            bar->resize(600, 26);
            // The bar is the parent of both buttons and deletes them.
            auto* plus = new QWidget(bar);
            auto* save = new QWidget(bar);
            plus->resize(20, 18);
            save->resize(50, 20);
            plus->setHidden(c.plusHidden);
            save->setHidden(c.saveHidden);
            bar->setPlusButton(plus);
            bar->setSaveButton(save);
            bar->_layoutRightHandButtons();
        }
        const QRect plainSave = plain.saveButton()->geometry();
        const QRect plainPlus = plain.plusButton()->geometry();
        // With either button hidden the professional bar must keep to the platform's places for
        // both, the hidden one included.
        if (c.plusHidden || c.saveHidden) {
            EXPECT_EQ(plainSave, pro.saveButton()->geometry());
            EXPECT_EQ(plainPlus, pro.plusButton()->geometry());
        } else {
            EXPECT_EQ(plainSave.translated(5, 1), pro.saveButton()->geometry());
            // The plus button moves 5 across like the other, but its height is taken from the save
            // button's: 1 for that button's own shift and 3 more.
            EXPECT_EQ(QRect(plainPlus.x() + 5, plainSave.y() + 1 + 3, plainPlus.width(), plainPlus.height()),
                pro.plusButton()->geometry());
        }
    }
}

TEST_F(NavTest, TheScopeBarLaysOutItsButtonsCloserAndDrawsNoLastLine)
{
    DEZedNavScopeView bar;
    auto* first = new QWidget(&bar);
    auto* second = new QWidget(&bar);
    first->resize(40, 20);
    second->resize(40, 20);
    // The 8 and the 3 come back as the place of the first view. The second starts 4 after the
    // first one ends, at 52, although 10 is passed in.
    bar._layoutViews({ first, second }, 10, 3, 8, false, true);
    EXPECT_EQ(QPoint(8, 3), first->pos());
    EXPECT_EQ(QPoint(8 + 40 + 4, 3), second->pos());
    bar.drawLastLine(false);
    bar.drawLastLine(true);
    EXPECT_TRUE(bar.drawsLastLine()); // the request changes nothing
    NSNavScopeView plain;
    plain.drawLastLine(false);
    EXPECT_FALSE(plain.drawsLastLine());
}

TEST_F(NavTest, TheSidebarDividerNeverClosesCompletely)
{
    QSplitter split;
    split.resize(400, 200);
    NSNavSplitViewController plain;
    DEZedNavSplitViewController pro;
    // The platform keeps the divider between 0 and the split view's 400. The professional answer
    // differs only where that comes to exactly 0 and gives 2 instead: -30 becomes 0 and then 2,
    // while 1 stays 1.
    struct Case {
        double proposed, plainAnswer, proAnswer;
    };
    for (const Case& c : { Case { 0, 0, 2 }, Case { -30, 0, 2 }, Case { 1, 1, 1 }, Case { 150, 150, 150 },
             Case { 900, 400, 400 } }) {
        SCOPED_TRACE(c.proposed);
        EXPECT_EQ(c.plainAnswer, plain.splitViewConstrainSplitPosition(split, c.proposed, 0));
        EXPECT_EQ(c.proAnswer, pro.splitViewConstrainSplitPosition(split, c.proposed, 0));
    }
}

TEST_F(NavTest, ScopeButtonTitlesTakeTheColoursAndShadowsOfTheirState)
{
    using Cell = DEZedNavScopeButtonCell;
    // The shadow is held as a pointer, because the cell hands out shared maps and the check is
    // that it picks the right one of them.
    struct Case {
        const char* what;
        std::int64_t on;
        bool enabled, pressed, rolledOver;
        QColor text;
        const QVariantMap* shadow;
        int themeValue, themeState;
    };
    // Being on, pressed or rolled over each brings the highlighted text and the selected shadow.
    // Being disabled changes the text colour but not the choice of shadow. The theme's value
    // follows the on state alone, and its state leaves that out: "on" still gives 0.
    const Case cases[] = {
        { "off", 0, true, false, false, Cell::normalEnabledTextColor(), &Cell::normalShadow(), 0, 0 },
        { "on", 1, true, false, false, Cell::highlightEnabledTextColor(), &Cell::selectedPressedShadow(), 1,
            0 },
        { "pressed", 0, true, true, false, Cell::highlightEnabledTextColor(), &Cell::selectedPressedShadow(),
            0, 2 },
        { "rolled over", 0, true, false, true, Cell::highlightEnabledTextColor(),
            &Cell::selectedPressedShadow(), 0, 1 },
        { "disabled", 0, false, false, false, Cell::normalDisabledTextColor(), &Cell::normalShadow(), 0, 4 },
        { "disabled, on", 1, false, true, false, Cell::highlightDisabledTextColor(),
            &Cell::selectedPressedShadow(), 1, 4 },
    };
    const auto cell = Cell::initTextCell(QStringLiteral("Home"));
    EXPECT_FALSE(cell->disabledWhenInactive());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NSNavSimpleButtonState state;
        state.state = c.on;
        state.enabled = c.enabled;
        state.pressed = c.pressed;
        state.rolledOver = c.rolledOver;
        EXPECT_EQ(c.text, Cell::textColorForButtonState(state));
        EXPECT_EQ(c.shadow, &Cell::textShadowForButtonState(state));
        cell->setCurrentButtonState(state);
        DEZedThemeFacet::RenditionKey key;
        bool focus = true;
        cell->updateRenditionKey(key, &focus, nullptr);
        EXPECT_EQ(c.themeValue, key.themeValue);
        EXPECT_EQ(c.themeState, key.themeState());
        EXPECT_FALSE(focus);
    }
    // Both shadows fall one point below the text, each in its colour.
    EXPECT_EQ(QPointF(0, -1), Cell::normalShadow().value(QStringLiteral("offset")).toPointF());
    EXPECT_EQ(DEZedColor::navPanelScopeButtonHighlightTextShadowColor(),
        Cell::selectedPressedShadow().value(QStringLiteral("color")).value<QColor>());
}

TEST_F(NavTest, TheScopeBarGradientIsMadeOncePerLookName)
{
    // Starts from a known look, since the gradient is chosen by the look in force at the call.
    Tessakit::changeToLook(DEZedDefaultLook);
    const AppKit::Gradient* first = &_DEZedNavScopeBarGradientForCurrentLook();
    Tessakit::changeToLook(DEZedClassicLook);
    const AppKit::Gradient* second = &_DEZedNavScopeBarGradientForCurrentLook();
    Tessakit::changeToLook(DEZedDefaultLook);
    EXPECT_NE(first, second);
    // Going back to a look must give the object made for it before, at the same address. The store
    // may therefore not move its gradients when it adds one for another look.
    EXPECT_EQ(first, &_DEZedNavScopeBarGradientForCurrentLook());
    EXPECT_EQ(first, &_DEZedNavScopeBarGradientForCurrentLook());
    Tessakit::changeToLook(DEZedClassicLook);
    EXPECT_EQ(second, &_DEZedNavScopeBarGradientForCurrentLook());
    Tessakit::changeToLook(DEZedDefaultLook);
    // The default look is in force again here. The colours on the left are those of the current
    // look, so they fit the first gradient only after that change.
    EXPECT_EQ((std::vector<QColor> {
                  DEZedColor::navPanelScopeBarGradientTop(), DEZedColor::navPanelScopeBarGradientBottom() }),
        first->colors());
}

TEST_F(NavTest, TheScopeBarDrawsItsGradientTopDownUnderItsTopLine)
{
    // Allows 4 per channel, because a row's colour is taken a little inside the gradient and not
    // at its very end.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 4 && std::abs(a.green() - b.green()) <= 4
            && std::abs(a.blue() - b.blue()) <= 4;
    };
    const QColor top = DEZedColor::navPanelScopeBarGradientTop(),
                 bottom = DEZedColor::navPanelScopeBarGradientBottom();
    const QColor line = DEZedColor::finalPaneSeparatorColor();
    // Flipping moves the line to the other edge of the image, but the gradient must still run from
    // its top colour downwards.
    for (bool flipped : { false, true }) {
        SCOPED_TRACE(flipped);
        DEZedNavScopeView bar;
        bar.setFlipped(flipped);
        bar.resize(120, 40);
        QImage image(120, 40, QImage::Format_ARGB32);
        // Magenta would show through wherever the bar left a pixel unpainted.
        image.fill(Qt::magenta);
        QPainter painter(&image);
        bar.drawRect(painter, QRectF(0, 0, 120, 40));
        painter.end();
        // The line lies along the platform's top edge: the top row unflipped, the bottom one flipped.
        const int lineRow = flipped ? 39 : 0;
        // Both ends and the middle, so the line has to run across the full width.
        for (int x : { 0, 60, 119 })
            EXPECT_EQ(line.rgb(), image.pixel(x, lineRow));
        const int firstRow = flipped ? 0 : 1;
        EXPECT_TRUE(near(top, image.pixelColor(60, firstRow)))
            << image.pixelColor(60, firstRow).name().toStdString();
        // The gradient's last free row is 38 when the line takes row 39, and 39 when the line is
        // at the top.
        const int lastRow = flipped ? 38 : 39;
        EXPECT_TRUE(near(bottom, image.pixelColor(60, lastRow)))
            << image.pixelColor(60, lastRow).name().toStdString();
    }
}

TEST_F(NavTest, ADividerConstrainedToNothingLeavesTwoPoints)
{
    DEZedNavSplitView split;
    auto* sidebar = new QWidget;
    auto* files = new QWidget;
    // The splitter becomes the parent of both widgets and deletes them.
    split.addWidget(sidebar);
    split.addWidget(files);
    // Lets a plain splitter close a part completely, so the 2 below can come only from the
    // divider's own limit.
    split.setChildrenCollapsible(true);
    split.resize(400, 100);
    split.setSizes({ 150, 250 });
    split.dragDivider(0, 0);
    EXPECT_EQ(2, split.sizes().value(0));
    // An ordinary position goes through unchanged, which shows that the limit acts on nothing but
    // a closed sidebar.
    split.dragDivider(0, 120);
    EXPECT_EQ(120, split.sizes().value(0));
    EXPECT_EQ(DEZedColor::finalPaneSeparatorColor(), DEZedNavSplitView::dividerColor());
}

TEST_F(NavTest, APopUpItemWithoutANodeIconKeepsItsImage)
{
    DEZedNavNodePopUpButton popUp;
    QPixmap red(16, 16);
    red.fill(Qt::red);
    QPixmap blue(16, 16);
    blue.fill(Qt::blue);
    const NSNavNodeRef iconic = NSNavNode::nodeWithPath(folder());
    iconic->setIcon(QIcon(blue));
    // Each item starts with the red image. Without a node it has to stay red, and with a node that
    // has an icon the blue one takes its place.
    struct Case {
        NSNavNodeRef node;
        QRgb shown;
    };
    for (const Case& c :
        { Case { nullptr, QColor(Qt::red).rgb() }, Case { iconic, QColor(Qt::blue).rgb() } }) {
        popUp.clear();
        popUp.addItem(QIcon(red), QStringLiteral("item"));
        // The button looks for an item's node under this role, so the test has to store it under
        // the same one.
        popUp.setItemData(0, QVariant::fromValue(c.node), Qt::UserRole + 1);
        popUp._updateMenuItemIcon(0);
        EXPECT_EQ(c.shown, popUp.itemIcon(0).pixmap(16, 16).toImage().pixel(8, 8));
    }
    EXPECT_EQ(4, popUp._lineBreakMode());
}

} // namespace
