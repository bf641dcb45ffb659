// The open panel's outlines, offscreen: the list mode's property columns (widths, alignments,
// the outline column, the order kept across rebuilds, the values against stat), and the
// sidebar's colours, highlight, cell frames and disclosure facets.

#include "DEZedNavBrowserCell.h"
#include "DEZedNavDataSource.h"
#include "DEZedNavIconView.h"
#include "DEZedNavOutlineView.h"
#include "DEZedNavSidebar.h"
#include "DEZedNavView.h"
#include "ProSystemPanels.h"

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>

#include "TestScratch.h"
#include "ToolOutput.h"
#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPdfWriter>
#include <QStandardItemModel>
#include <QStandardPaths>

#include <fstream>
#include <sstream>

namespace
{

// Builds the open panel's list, sidebar and icon views over a scratch folder or a small model, and
// compares their columns, frames, colours and drawn pixels with tables of expected values.
// OutlineTest does the shared set-up and restores the default look, while List and Sidebar put
// together a view with its data. Folder listings, layout and window activation arrive through the
// event loop, so tests that need them spin it with waitUntil before they look. waitUntil returns
// no result, so the checks after it tell whether the awaited state came in time. Several
// expectations come from the base class's own answer or from command-line tools instead of fixed
// numbers.
void waitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    lwtest::spinUntil(done, timeoutMs);
}

class OutlineTest : public ::testing::Test
{
protected:
    // Runs once, before the fixture's first test, so the tests find the application and both
    // installs already done.
    static void SetUpTestSuite()
    {
        lwtest::widgetsApp();
        ProSystemPanels::install();
        DEZedNavView::install();
    }
    // The look is shared by the whole program. GoogleTest calls this even after a failed ASSERT
    // has left a test early, so a changed look doesn't reach the next test.
    void TearDown() override { Tessakit::changeToLook(DEZedDefaultLook); }
    QString folder() const { return QString::fromStdString(m_scratch.path().string()); }

    // GoogleTest makes a new fixture object for each test, so files written by one test don't show
    // up in another's listing.
    lwtest::ScratchDir m_scratch;
};

// A list over a folder, as the list mode makes it.
struct List {
    explicit List(const QString& folder)
    {
        source.setRootPath(folder);
        delegate = std::dynamic_pointer_cast<DEZedNavOutlineDelegate>(
            source.delegateForMode(NSNavDataSource::ListMode));
        // After this the list is ready for use: ColumnsShareTheCellsAndAlignTheSizeRight finds the
        // name, both dates and the size with no further call.
        delegate->setOutline(&view);
    }
    // Gives the identifiers in the view's order. The tests compare the whole vector, so a missing,
    // extra or misplaced column fails.
    std::vector<QString> identifiers() const
    {
        std::vector<QString> names;
        for (const auto& column : view.tableColumns())
            names.push_back(column->identifier());
        return names;
    }
    // Members are destroyed in reverse order: the delegate's reference goes first, then the view,
    // and the source that feeds them last.
    DEZedNavDataSource source { nullptr };
    DEZedNavOutlineView view;
    std::shared_ptr<DEZedNavOutlineDelegate> delegate;
};

// ---- the list's columns

TEST_F(OutlineTest, ColumnsFollowTheDisplayedProperties)
{
    const QString name = NSNavDisplayNameFileProperty, modified = NSNavModDateFileProperty,
                  created = NSNavCreationDateFileProperty, size = NSNavPhysicalSizeFileProperty;
    struct Case {
        const char* what;
        QStringList properties;
        std::vector<QString> columns; // in the view's order
        QString outlineColumn;
    };
    const Case cases[] = {
        { "all four", { name, modified, created, size }, { name, modified, created, size }, name },
        { "no name: the old outline column stays first", { modified, size }, { name, modified, size }, name },
        { "name after size", { size, name }, { size, name }, name },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        List list(folder());
        // An unusual minimum set on the old column, so that finding 95 on the new one shows it was
        // carried over and isn't a default.
        list.view.outlineTableColumn()->setMinWidth(95);
        const auto oldOutline = list.view.outlineTableColumn();
        list.delegate->configureForDisplayedFileProperties(c.properties);
        EXPECT_EQ(c.columns, list.identifiers());
        ASSERT_NE(nullptr, list.view.outlineTableColumn());
        EXPECT_EQ(c.outlineColumn, list.view.outlineTableColumn()->identifier());
        if (c.properties.contains(name)) {
            // A new name column took the old one's minimum width, and the old one went.
            EXPECT_NE(oldOutline, list.view.outlineTableColumn());
            EXPECT_EQ(95, list.view.outlineTableColumn()->minWidth());
        } else {
            EXPECT_EQ(oldOutline, list.view.tableColumns().front());
        }
        int section = 0;
        for (const auto& column : list.view.tableColumns()) {
            SCOPED_TRACE(column->identifier().toStdString());
            // The name column is 225 wide. Others are 100 or their minimum width if that is
            // larger, so a minimum of 130 would give 130.
            const double expected = column->identifier() == name ? 225 : std::max(100.0, column->minWidth());
            EXPECT_EQ(expected, column->width());
            // The header keeps whole-number section sizes, so a fractional column width would
            // drift apart from the section it belongs to.
            EXPECT_EQ(std::round(column->width()), column->width());
            EXPECT_EQ(int(expected), list.view.header()->sectionSize(section));
            EXPECT_FALSE(list.view.header()->isSectionHidden(section));
            ++section;
        }
        // Carries on from the section where the loop above stopped. The model can have more
        // sections than there are displayed columns, and the surplus has to be hidden.
        for (; section < list.view.header()->count(); ++section)
            EXPECT_TRUE(list.view.header()->isSectionHidden(section));
        // The disclosure triangles sit in the outline column.
        const auto& columns = list.view.tableColumns();
        const auto at = std::find(columns.begin(), columns.end(), list.view.outlineTableColumn());
        // treePosition is the section in which Qt draws the branches. With size before name, the
        // name column is at 1, and the triangles have to move there with it.
        EXPECT_EQ(int(at - columns.begin()), list.view.treePosition());
    }
}

TEST_F(OutlineTest, ColumnsShareTheCellsAndAlignTheSizeRight)
{
    List list(folder());
    const auto* model = list.view.model();
    ASSERT_NE(nullptr, model);
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter,
                        natural = Qt::AlignLeading | Qt::AlignVCenter;
    struct Case {
        QString property;
        Qt::Alignment alignment;
        const void* dataCell; // null: a cell of its own
    };
    // The cells are compared by address. Both date columns name the same dateCell(), so a change
    // to that cell affects both, while the size column is only required to have some cell.
    const Case cases[] = {
        { NSNavDisplayNameFileProperty, natural, DEZedNavOutlineDelegate::nameCell().get() },
        { NSNavModDateFileProperty, natural, DEZedNavOutlineDelegate::dateCell().get() },
        { NSNavCreationDateFileProperty, natural, DEZedNavOutlineDelegate::dateCell().get() },
        { NSNavPhysicalSizeFileProperty, right, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property.toStdString());
        const auto column = list.view.tableColumnWithIdentifier(c.property);
        ASSERT_NE(nullptr, column);
        // The column's position among the table columns serves as its section number in the
        // model's header data.
        const int section
            = int(std::find(list.view.tableColumns().begin(), list.view.tableColumns().end(), column)
                - list.view.tableColumns().begin());
        EXPECT_EQ(c.alignment, column->headerCell().alignment);
        EXPECT_EQ(c.alignment, column->dataAlignment());
        EXPECT_FALSE(column->headerCell().wraps);
        // The header view takes its alignment from the model, so the value has to arrive there as
        // well as on the column. It travels as an int inside a QVariant.
        EXPECT_EQ(
            int(c.alignment), model->headerData(section, Qt::Horizontal, Qt::TextAlignmentRole).toInt());
        EXPECT_EQ(_NSNavColumnAttributedTitleForProperty(c.property),
            model->headerData(section, Qt::Horizontal).toString());
        if (c.dataCell)
            EXPECT_EQ(c.dataCell, column->dataCell().get());
        else
            EXPECT_NE(nullptr, column->dataCell());
        // The column's own property in ascending order is the prototype; a false flag means
        // descending, as in the size order of the next test.
        EXPECT_EQ((DEZedSortDescriptor { c.property, true }), column->sortDescriptorPrototype());
        // Every value truncates in the middle; the size's is also right-aligned.
        const QVariantMap style = list.delegate->_columnAttributesForPropertyNamed(c.property)
                                      .value(NSParagraphStyleAttributeName)
                                      .toMap();
        EXPECT_EQ(5, style.value(QStringLiteral("lineBreakMode")).toInt());
        // For the naturally aligned columns the key has to be absent, since value() gives an
        // invalid QVariant for a missing key.
        EXPECT_EQ(c.alignment == right ? QVariant(1) : QVariant(), style.value(QStringLiteral("alignment")));
    }
    EXPECT_EQ(Qt::ElideMiddle, list.view.textElideMode());
    // The dates' minimum width is the date cell's, measured on the widest date.
    EXPECT_GT(list.view.tableColumnWithIdentifier(NSNavModDateFileProperty)->minWidth(), 10);
}

TEST_F(OutlineTest, TheOrderShownBeforeARebuildHoldsAfterIt)
{
    // The sizes are 10 for b, 70000 for a and 9000 for c. In blocks of 4096 bytes they take 1, 18
    // and 3, so they stay distinct as physical sizes, and the descending order a, c, b differs
    // from the order by name.
    for (const char* name : { "b", "a", "c" })
        std::ofstream(m_scratch / name) << std::string(name[0] == 'a' ? 70000
                : name[0] == 'b'                                      ? 10
                                                                      : 9000,
            'x');
    List list(folder());
    // Set before the rebuild, which then has to keep it although the columns are replaced or
    // moved.
    list.view.setSortDescriptors({ { NSNavPhysicalSizeFileProperty, false } });
    list.delegate->configureForDisplayedFileProperties(
        { NSNavPhysicalSizeFileProperty, NSNavModDateFileProperty, NSNavDisplayNameFileProperty });
    EXPECT_EQ((std::vector<DEZedSortDescriptor> { { NSNavPhysicalSizeFileProperty, false } }),
        list.view.sortDescriptors());
    // The size column was last, in section 3, and is now first, so the indicator has to move with
    // the property and not stay at its old number.
    EXPECT_EQ(0, list.view.header()->sortIndicatorSection());
    // The rows follow it: largest first.
    const QPersistentModelIndex root = list.delegate->outlineIndexForListingIndex(list.source.rootIndex());
    waitUntil([&] { return list.view.model()->rowCount(root) == 3; });
    // Stops the test here if the listing is incomplete, since the loop below uses the node of each
    // of the three rows.
    ASSERT_EQ(3, list.view.model()->rowCount(root));
    QStringList names;
    for (int row = 0; row < 3; ++row)
        names << list.source.nodeForIndex(list.view.model()->index(row, 0, root))->name();
    EXPECT_EQ((QStringList { QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b") }), names);
}

TEST_F(OutlineTest, EveryRowIsEighteenHigh)
{
    std::ofstream(m_scratch / "a.aif") << "x";
    List list(folder());
    // Asks for 16 first, so that the 18 found below can't have come from this setting.
    NSNavSetRowHeight(&list.view, 16);
    const QPersistentModelIndex root = list.delegate->outlineIndexForListingIndex(list.source.rootIndex());
    waitUntil([&] { return list.view.model()->rowCount(root) == 1; });
    list.view.setRootIndex(root);
    list.view.resize(600, 200);
    list.view.show();
    const QModelIndex row = list.view.model()->index(0, 0, root);
    // A row has an empty rectangle until the view has laid it out, so its height is read only
    // after it becomes positive.
    waitUntil([&] { return list.view.visualRect(row).height() > 0; });
    EXPECT_EQ(18, list.view.visualRect(row).height());
    EXPECT_EQ(18.0, list.delegate->outlineViewHeightOfRowByItem(&list.view, row));
}

// Outside check: sizes and modification times against stat.
TEST_F(OutlineTest, SizesAndModificationDatesAgreeWithStat)
{
    struct File {
        const char* name;
        const char* size;
        const char* date;
    };
    // The length and the space taken on disk differ on purpose: sparse is 5M long with hardly any
    // blocks behind it, while small holds 3 bytes but can fill a whole block. A column showing
    // plain lengths would fail.
    const File files[] = { { "empty", "0", "2001-02-03 04:05:06" }, { "sparse", "5M", "2019-07-01 12:00:00" },
        { "small", "3", "1999-12-31 23:59:59" } };
    for (const File& f : files) {
        const std::string path = (m_scratch / f.name).string();
        lwtest::commandOutput("truncate -s " + std::string(f.size) + " '" + path + "'");
        if (std::string(f.name) == "small")
            lwtest::commandOutput("printf abc > '" + path + "'");
        // Has to come last, because writing to the file sets a new modification time.
        lwtest::commandOutput("touch -d '" + std::string(f.date) + "' '" + path + "'");
    }
    List list(folder());
    const QPersistentModelIndex root = list.delegate->outlineIndexForListingIndex(list.source.rootIndex());
    waitUntil([&] { return list.view.model()->rowCount(root) == 3; });
    ASSERT_EQ(3, list.view.model()->rowCount(root));
    // Positions in the default set of columns. The two asserts below confirm them before they are
    // used as numbers.
    const int sizeColumn = 3, dateColumn = 1;
    ASSERT_EQ(NSNavPhysicalSizeFileProperty, list.view.tableColumns()[sizeColumn]->identifier());
    ASSERT_EQ(NSNavModDateFileProperty, list.view.tableColumns()[dateColumn]->identifier());
    for (int row = 0; row < 3; ++row) {
        const QModelIndex index = list.view.model()->index(row, 0, root);
        const std::string path = list.source.nodeForIndex(index)->path().toStdString();
        SCOPED_TRACE(path);
        // %b is the number of allocated blocks, %B the bytes in each and %Y the modification time
        // in seconds since 1970. Eight blocks of 512 give a physical size of 4096.
        std::istringstream stat(lwtest::commandOutput("stat -c '%b %B %Y' '" + path + "'"));
        long long blocks = 0, blockSize = 0, seconds = 0;
        stat >> blocks >> blockSize >> seconds;
        // The raw role gives the value before formatting, so it can be compared exactly. The
        // displayed text is only required not to be empty.
        EXPECT_EQ(blocks * blockSize,
            index.siblingAtColumn(sizeColumn).data(NSNavPropertyModel::RawValueRole).toLongLong());
        EXPECT_EQ(seconds,
            index.siblingAtColumn(dateColumn)
                .data(NSNavPropertyModel::RawValueRole)
                .toDateTime()
                .toSecsSinceEpoch());
        EXPECT_FALSE(index.siblingAtColumn(sizeColumn).data().toString().isEmpty());
    }
}

// ---- the sidebar

// A sidebar with a group and two places, shown.
struct Sidebar {
    Sidebar()
    {
        // The view is the model's parent and so deletes it; setModel alone does not take
        // ownership.
        auto* model = NSNavSidebarModel({ { QStringLiteral("Places"),
                                            { { QStringLiteral("one"), QStringLiteral("/tmp") },
                                                { QStringLiteral("two"), QStringLiteral("/") } } } },
            &view);
        view.setModel(model);
        view.setHeaderHidden(true);
        // With the group open the rows are 0 for Places, 1 for one and 2 for two, so row 1 in the
        // tests below is a place and not the group.
        view.expandAll();
        // setItemDelegate doesn't take ownership either, so the second argument makes the view the
        // delegate's parent.
        view.setItemDelegate(new DEZedNavSidebarDelegate(view, &view));
        // Style 1 is the source list. Tests that need the plain outline switch to 0 afterwards.
        view.setSelectionHighlightStyle(1);
        view.resize(200, 120);
    }
    DEZedNavOutlineView view;
};

TEST_F(OutlineTest, SidebarBackgroundFollowsTheKeyWindow)
{
    Sidebar sidebar;
    sidebar.view.show();
    sidebar.view.activateWindow();
    waitUntil([&] { return sidebar.view.isActiveWindow(); }, 2000);
    // Without an active window the active colour can't be expected, so the test ends here if the
    // activation never came.
    ASSERT_TRUE(sidebar.view.isActiveWindow());
    EXPECT_EQ(DEZedColor::navPanelSidebarActiveBackgroundColor(), sidebar.view.backgroundColor());
    // Takes the activation away. Nothing is set on the sidebar in between, so its colour has to
    // follow the window's state by itself.
    QWidget other;
    other.show();
    other.activateWindow();
    waitUntil([&] { return !sidebar.view.isActiveWindow(); }, 2000);
    EXPECT_EQ(DEZedColor::navPanelSidebarInactiveBackgroundColor(), sidebar.view.backgroundColor());
    // Outside the source-list style: the outline's own.
    sidebar.view.setSelectionHighlightStyle(0);
    EXPECT_EQ(sidebar.view.palette().color(QPalette::Base), sidebar.view.backgroundColor());
}

TEST_F(OutlineTest, SourceListHighlightKindsTakeTheirColours)
{
    Sidebar sidebar;
    struct Case {
        int kind;
        QColor start, end, bottom;
    };
    // Kinds 0, 1 and 2 have colours of their own. The last case shows that -1 gets the same three
    // as kind 2.
    const Case cases[] = {
        { 0, DEZedColor::navPanelSidebarHighlightColorActiveKeyStart(),
            DEZedColor::navPanelSidebarHighlightColorActiveKeyEnd(),
            DEZedColor::navPanelSidebarHighlightColorActiveKeyBacking() },
        { 1, DEZedColor::navPanelSidebarHighlightColorInactiveKeyStart(),
            DEZedColor::navPanelSidebarHighlightColorInactiveKeyEnd(),
            DEZedColor::navPanelSidebarHighlightColorInactiveKeyBacking() },
        { 2, DEZedColor::navPanelSidebarHighlightColorNonKeyStart(),
            DEZedColor::navPanelSidebarHighlightColorNonKeyEnd(),
            DEZedColor::navPanelSidebarHighlightColorNonKeyBacking() },
        { -1, DEZedColor::navPanelSidebarHighlightColorNonKeyStart(),
            DEZedColor::navPanelSidebarHighlightColorNonKeyEnd(),
            DEZedColor::navPanelSidebarHighlightColorNonKeyBacking() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        QColor start, end, bottom;
        sidebar.view._getSourceListColorFor(c.kind, &start, &end, &bottom);
        EXPECT_EQ(c.start, start);
        EXPECT_EQ(c.end, end);
        EXPECT_EQ(c.bottom, bottom);
    }
    // A cell asking in the sidebar with no selected column gets none; the list gets the selection's.
    const int cell = 0;
    EXPECT_FALSE(sidebar.view._highlightColorForCell(&cell).isValid());
    EXPECT_EQ(DEZedColor::controlHighlightColor(), sidebar.view._highlightColorForCell(nullptr));
    sidebar.view.setSelectionHighlightStyle(0);
    EXPECT_EQ(DEZedColor::controlHighlightColor(), sidebar.view._highlightColorForCell(&cell));
}

// A row rectangle of a chosen height at y 10.
class FixedRowOutline : public DEZedNavOutlineView
{
public:
    double rowRectHeight = 18;
    // Answers the same rectangle for any row, so the highlight can be checked without showing the
    // view or waiting for its layout.
    QRectF rectOfRow(int) const override { return QRectF(0, 10, 40, rowRectHeight); }
};

TEST_F(OutlineTest, TallRowsAreHighlightedOnePointLower)
{
    struct Case {
        double rectHeight;
        int lastFilledY; // the rows' top is 10
    };
    // From the top at y 10, heights 18 and 19 both end at y 27, which is 18 lines. Height 20 ends
    // at y 28, and the line after the end must still be black.
    for (const Case& c : { Case { 18, 27 }, Case { 19, 27 }, Case { 20, 28 } }) {
        SCOPED_TRACE(c.rectHeight);
        FixedRowOutline view;
        QStandardItemModel model(1, 1);
        view.setModel(&model);
        view.setSelectionHighlightStyle(0);
        view.rowRectHeight = c.rectHeight;
        QImage image(40, 40, QImage::Format_ARGB32);
        image.fill(Qt::black);
        {
            // The inner block ends the painter before the image's pixels are read.
            QPainter painter(&image);
            view._highlightRow(painter, 0, QRectF(0, 0, 40, 40));
        }
        const QRgb highlight = DEZedColor::controlHighlightColor().rgb();
        EXPECT_EQ(highlight, image.pixel(5, 10));
        EXPECT_EQ(highlight, image.pixel(5, c.lastFilledY));
        EXPECT_EQ(QColor(Qt::black).rgb(), image.pixel(5, c.lastFilledY + 1));
    }
    // A view without columns draws nothing.
    FixedRowOutline empty;
    // The default model has neither rows nor columns, so the pixel at y 12, which lies inside the
    // row's rectangle, has to stay black.
    QStandardItemModel none;
    empty.setModel(&none);
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    empty._highlightRow(painter, 0, QRectF(0, 0, 40, 40));
    EXPECT_EQ(QColor(Qt::black).rgb(), image.pixel(5, 12));
}

TEST_F(OutlineTest, PrintingDrawsNoHighlightOutsideTheSourceList)
{
    // Draws into a PDF held in memory and returns its size in bytes. A size equal to the blank
    // page's means that nothing was drawn.
    const auto pdfSize = [](const std::function<void(QPainter&)>& draw) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter pdf(&buffer);
        pdf.setCreator(QStringLiteral("test"));
        QPainter painter(&pdf);
        draw(painter);
        // Ending the painter completes the document. Before that the buffer does not hold all of
        // it, and the sizes could not be compared.
        painter.end();
        return buffer.size();
    };
    FixedRowOutline view;
    QStandardItemModel model(1, 1);
    view.setModel(&model);
    const qint64 blank = pdfSize([](QPainter&) {});
    view.setSelectionHighlightStyle(0);
    EXPECT_EQ(
        blank, pdfSize([&](QPainter& painter) { view._highlightRow(painter, 0, QRectF(0, 0, 40, 40)); }));
    // The same call in the source-list style does draw, so the equal size above isn't due to a row
    // that could never be highlighted.
    view.setSelectionHighlightStyle(1);
    EXPECT_NE(
        blank, pdfSize([&](QPainter& painter) { view._highlightRow(painter, 0, QRectF(0, 0, 40, 40)); }));
}

TEST_F(OutlineTest, CellFramesShiftByLook)
{
    struct Case {
        DEZedLook look;
        double cellDx, cellDw, outlineDx, outlineDw;
    };
    // In the default look a cell at x 20 and 100 wide goes to x 13 and 102 wide, and its outline
    // cell moves 6 left and grows by 2. In the classic look the cell only moves 1 left and the
    // outline cell stays.
    for (const Case& c :
        { Case { DEZedDefaultLook, -7, 2, -6, 2 }, Case { DEZedClassicLook, -1, 0, 0, 0 } }) {
        SCOPED_TRACE(int(c.look));
        Tessakit::changeToLook(c.look);
        Sidebar sidebar;
        sidebar.view.show();
        waitUntil([&] { return sidebar.view.visualRect(sidebar.view.indexOfRow(1)).height() > 0; });
        const NSNavOutlineView& plain = sidebar.view;
        // The qualified call skips the override and gives the base class's frame, so the test
        // checks the shift and doesn't depend on fonts or indentation.
        const QRectF cell = plain.NSNavOutlineView::frameOfCellAtColumn(0, 1);
        const QRectF outline = plain.NSNavOutlineView::frameOfOutlineCellAtRow(1);
        ASSERT_FALSE(cell.isNull());
        EXPECT_EQ(QRectF(cell.x() + c.cellDx, cell.y(), cell.width() + c.cellDw, cell.height()),
            sidebar.view.frameOfCellAtColumn(0, 1));
        EXPECT_EQ(
            QRectF(outline.x() + c.outlineDx, outline.y(), outline.width() + c.outlineDw, outline.height()),
            sidebar.view.frameOfOutlineCellAtRow(1));
        // Labels: a selected row's 2 right; others 4 right and 4 narrower.
        const QRectF label = plain.NSNavOutlineView::labelRectOfRow(1);
        EXPECT_EQ(QRectF(label.x() + 4, label.y(), label.width() - 4, label.height()),
            sidebar.view.labelRectOfRow(1));
        sidebar.view.selectionModel()->select(
            sidebar.view.indexOfRow(1), QItemSelectionModel::ClearAndSelect);
        EXPECT_EQ(label.translated(2, 0), sidebar.view.labelRectOfRow(1));
    }
}

TEST_F(OutlineTest, DisclosureFacetsFollowTheSelection)
{
    struct Case {
        bool sourceList, selected;
        int themeVariant;
        int part, variant;
    };
    // Part 124 needs both the source list and a selected row; any other pairing takes 65. The
    // theme variant counts only for a selected row: the third case has variant 1 but no selection,
    // and expects 0.
    const Case cases[] = {
        { true, true, 1, 124, 1 },
        { true, true, 0, 124, 0 },
        { true, false, 1, 65, 0 },
        { false, true, 1, 65, 1 },
        { false, false, 0, 65, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceList << c.selected << c.themeVariant);
        Sidebar sidebar;
        sidebar.view.setSelectionHighlightStyle(c.sourceList ? 1 : 0);
        sidebar.view.setProperty("themeVariant", c.themeVariant);
        if (c.selected)
            sidebar.view.selectionModel()->select(
                sidebar.view.indexOfRow(1), QItemSelectionModel::ClearAndSelect);
        // The images are chosen for one row at a time, so this has to come before the cells are
        // read.
        sidebar.view._setOutlineImagesForRow(1);
        for (const NSNavDisclosureCell& cell : sidebar.view.disclosureCells()) {
            ASSERT_NE(nullptr, cell.themeImageSource());
            EXPECT_EQ(6, cell.themeImageSource()->element());
            EXPECT_EQ(c.part, cell.themeImageSource()->part());
            EXPECT_EQ(c.variant, cell.themeImageSource()->dimension1());
        }
    }
}

TEST_F(OutlineTest, AnyHighlightStyleSetsRowsOfEighteen)
{
    for (int style : { 0, 1, 2 }) {
        DEZedNavOutlineView view;
        // Set before the style, so that the style has a height to replace. Style 0 has to do so as
        // well, although it is not the source list.
        NSNavSetRowHeight(&view, 16);
        view.setSelectionHighlightStyle(style);
        EXPECT_EQ(18, NSNavRowHeight(&view));
    }
}

TEST_F(OutlineTest, HighlightedTitlesAndRowsCarryTheirShadows)
{
    Sidebar sidebar;
    const QVariantMap defaults { { NSForegroundColorAttributeName, QColor(Qt::red) } };
    // Without a highlight the defaults come back unchanged. With one, the red given here has to
    // give way to the highlighted title's colour.
    EXPECT_EQ(defaults, sidebar.view._groupCellAttributesWithDefaults(defaults, false));
    const QVariantMap group = sidebar.view._groupCellAttributesWithDefaults(defaults, true);
    EXPECT_EQ(DEZedColor::navPanelSidebarGroupTitleHighlightedTextColor(),
        group.value(NSForegroundColorAttributeName).value<QColor>());
    EXPECT_EQ(QPointF(1.0, -1.0),
        group.value(NSShadowAttributeName).toMap().value(QStringLiteral("offset")).toPointF());

    const auto cell = DEZedNavCell::initTextCell(QStringLiteral("Music"));
    EXPECT_EQ(5, cell->lineBreakMode());
    // Checked before the highlight is set, so the shadow found afterwards is the highlight's
    // doing.
    EXPECT_FALSE(cell->proTextAttributes().contains(NSShadowAttributeName));
    cell->setHighlighted(true);
    const QVariantMap row = cell->_textAttributes();
    EXPECT_EQ(DEZedColor::navPanelSidebarSelectedRowTextColor(),
        row.value(NSForegroundColorAttributeName).value<QColor>());
    const QVariantMap shadow = row.value(NSShadowAttributeName).toMap();
    EXPECT_EQ(QPointF(0, -1), shadow.value(QStringLiteral("offset")).toPointF());
    EXPECT_EQ(1.0, shadow.value(QStringLiteral("blurRadius")).toDouble());
    EXPECT_EQ(DEZedColor::navPanelSidebarSelectedRowTextShadowColor(),
        shadow.value(QStringLiteral("color")).value<QColor>());
}

// Outside check: the XDG folders xdg-user-dir reports are places of the sidebar.
TEST_F(OutlineTest, PlacesIncludeTheUsersXdgFolders)
{
    const std::filesystem::path home = QDir::homePath().toStdString();
    for (const char* name : { "DESKTOP", "DOCUMENTS", "MUSIC" }) {
        // The names contain a space, so a path has to survive the quoting in the settings file and
        // be read back whole.
        const std::filesystem::path folder = home / (std::string("My ") + name);
        std::filesystem::create_directories(folder);
        lwtest::commandOutput(
            "xdg-user-dirs-update --set " + std::string(name) + " '" + folder.string() + "'");
    }
    const std::vector<NSNavPlaceGroup> groups = NSNavSidebarPlaces();
    ASSERT_FALSE(groups.empty());
    QStringList paths;
    for (const NSNavPlace& place : groups.front().places)
        paths << place.path;
    // The home folder comes first. value(0) gives an empty string for an empty list, so this fails
    // in the ordinary way instead of reading out of range.
    EXPECT_EQ(QDir::homePath(), paths.value(0));
    for (const char* name : { "DESKTOP", "DOCUMENTS", "MUSIC" }) {
        SCOPED_TRACE(name);
        std::string reported = lwtest::commandOutput(std::string("xdg-user-dir ") + name);
        // The tool ends its output with a newline, which would otherwise count as part of the
        // path.
        while (!reported.empty() && reported.back() == '\n')
            reported.pop_back();
        EXPECT_TRUE(paths.contains(QDir::cleanPath(QString::fromStdString(reported))));
        // A folder may be listed once only, even when it could be found in more than one way.
        EXPECT_EQ(1, paths.count(QDir::cleanPath(QString::fromStdString(reported))));
    }
}

// ---- the icon view

// Counts how often the grid's spacing is set.
class CountingIconView : public DEZedNavIconView
{
public:
    int sets = 0;
    void setIntercellSpacing(const QSizeF& spacing) override
    {
        // Counts calls that arrive through the virtual method, then passes them on so that the
        // spacing really changes.
        ++sets;
        DEZedNavIconView::setIntercellSpacing(spacing);
    }
};

TEST_F(OutlineTest, TheGridSpacingIsCorrectedOnFirstRequestOnly)
{
    CountingIconView view;
    EXPECT_EQ(QSizeF(2, 1), view.intercellSpacing());
    EXPECT_EQ(0, view.sets); // already (2, 1): nothing set
    // The qualified call goes past the counter, so the spacing is now wrong while the count is
    // still 0.
    view.NSNavIconView::setIntercellSpacing(QSizeF(8, 8));
    EXPECT_EQ(QSizeF(2, 1), view.intercellSpacing());
    // The request before this one put the spacing right, with one counted call. This one finds (2,
    // 1) in place and sets nothing, so the count stays at 1.
    EXPECT_EQ(QSizeF(2, 1), view.intercellSpacing());
    EXPECT_EQ(1, view.sets);
    // A grid step is the cell plus its spacing: a cell of 100 by 80 would give 102 by 81.
    EXPECT_EQ(view.cellSize() + QSize(2, 1), view.gridSize());
    EXPECT_NE(nullptr, dynamic_cast<DEZedNavIconViewCell*>(view.prototype().get()));
    EXPECT_EQ(&view, view.prototype()->controlView());
}

TEST_F(OutlineTest, ItemNamesTakeTheLooksFont)
{
    struct Case {
        DEZedLook look;
        double points;
        QFont font;
    };
    // The congruent look takes the system font at 12 points, the other two the application's font
    // at 10. Only family and size are compared, as the rest of the font may differ.
    for (const Case& c : { Case { DEZedCongruentLook, 12, DEZedFont::systemFontOfSize(12) },
             Case { DEZedDefaultLook, 10, QApplication::font() },
             Case { DEZedClassicLook, 10, QApplication::font() } }) {
        SCOPED_TRACE(int(c.look));
        Tessakit::changeToLook(c.look);
        // Made after the change of look, so the cell has not seen the previous one.
        DEZedNavIconViewCell cell;
        const QFont font = cell._proDisplayFont();
        EXPECT_EQ(c.points, font.pointSizeF());
        EXPECT_EQ(c.font.family(), font.family());
        // The general character size is that of a single X in the display font, so it has to
        // change along with the font.
        EXPECT_EQ(
            QFontMetricsF(font).size(Qt::TextSingleLine, QStringLiteral("X")), cell.generalSizeOfAChar());
        const QVariantMap attributes = cell._textAttributes();
        EXPECT_EQ(font, attributes.value(NSFontAttributeName).value<QFont>());
        EXPECT_EQ(font, attributes.value(QStringLiteral("NSOriginalFont")).value<QFont>());
    }
}

TEST_F(OutlineTest, ALabelledItemsSelectionIsSmaller)
{
    DEZedNavIconViewCell cell;
    const QRectF text(20, 30, 60, 14);
    const QRectF plain = cell.selectionRectAroundTextRect(text);
    // The selection starts 1 above the text and is 1 higher, so its bottom stays at y 44.
    EXPECT_EQ(QRectF(20, 29, 60, 15), plain);
    cell.setHasNodeLabel(true);
    const QRectF labelled = cell.selectionRectAroundTextRect(text);
    // From (20, 29, 60, 15) this makes (21, 31, 56, 11): moved 1 right and 2 down, and 4 smaller
    // both ways.
    EXPECT_EQ(QRectF(plain.x() + 1, plain.y() + 2, plain.width() - 4, plain.height() - 4), labelled);
}

TEST_F(OutlineTest, ADisabledCellHighlightsWithTheSecondaryColour)
{
    DEZedNavIconViewCell cell;
    EXPECT_EQ(DEZedColor::controlHighlightColor(), cell._blueHighlightColor());
    cell.setEnabled(false);
    EXPECT_EQ(DEZedColor::secondarySelectedControlColor(), cell._blueHighlightColor());
    // Drawn: the selection's middle takes the colour.
    QImage image(100, 60, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    cell.drawSelectionAroundTextRect(painter, QRectF(10, 20, 80, 16));
    painter.end();
    // Around this text the selection is (10, 19, 80, 17), so the pixel at (50, 27) lies in its
    // middle, away from the edges.
    EXPECT_EQ(DEZedColor::secondarySelectedControlColor().rgb(), image.pixel(50, 27));
}

} // namespace
