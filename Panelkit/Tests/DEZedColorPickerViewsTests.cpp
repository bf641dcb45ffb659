// The colour pickers' professional views: the name list's fitting, rows, selection stripes and
// colours, name editing in a Tessakit cell, its page scroller and add and remove control; the
// crayon box, the colour-space pop-up's menu size and the user palette's border.

#include "DEZedColorPickerViews.h"

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedControls.h>

#include "PaintRecorder.h"
#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QTest>

using AppKit::ColorNameList;
using lwtest::PaintOp;
using lwtest::PaintRecorder;

namespace
{

// Ten colours whose order matters, because tests refer to them by index: Red is 0, Yellow 2, Green
// 3 and Blue 5. The hue is 36 times the number already stored, running from 0 to 324, so no two
// samples share a colour and a fill can be traced to its row.
std::vector<std::pair<QString, QColor>> tenColours()
{
    std::vector<std::pair<QString, QColor>> colours;
    for (const char* name :
        { "Red", "Orange", "Yellow", "Green", "Teal", "Blue", "Indigo", "Violet", "Grey", "Black" })
        colours.emplace_back(QString::fromLatin1(name), QColor::fromHsv(int(colours.size()) * 36, 200, 200));
    return colours;
}

// A list view whose key state the test sets.
struct KeyListView : DEZedColorPickerPageableNameListView {
    // Both answers are fixed by the test, so the selection colours do not depend on which window
    // has the focus when the tests run.
    bool key = true;
    bool editorKey = false;
    bool isFirstAndKey() const override { return key; }
    bool isEditorKey() const override { return editorKey; }
};

// Picks the filled rectangles by exact brush colour. Different parts of a view may be painted in
// the same colour, so callers that need one certain fill must also look at its rectangle.
std::vector<PaintOp> fillsOf(const PaintRecorder& recorder, const QColor& colour)
{
    std::vector<PaintOp> out;
    for (const PaintOp& op : recorder.opsOfKind(PaintOp::Rect))
        if (op.brush.color() == colour)
            out.push_back(op);
    return out;
}

class ColourPickerViewsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { lwtest::widgetsApp(); }
    // GoogleTest builds a new fixture for each test, so paging, filter, selection and names can be
    // changed freely without reaching the next test.
    ColorNameList list;
    void SetUp() override { list.setColors(tenColours()); }
};

TEST_F(ColourPickerViewsTest, TheListFitsItsRowsAndScrollView)
{
    // Not paged: rows 17 high with samples 25 wide, the view as high as its rows and 4 more.
    DEZedColorPickerPageableNameListScrollView scroll;
    scroll.resize(200, 150);
    DEZedColorPickerPageableNameListView& view = *scroll.documentView();
    view.setPagingSource(&list);
    view.adjustScrollView();
    EXPECT_EQ(17, view.rowHeight());
    EXPECT_EQ(25, view.swatchWidth());
    // Ten rows of 17 plus 4 give 174, which is more than the 150 of the scroll view, so a vertical
    // scroller is called for. One line of scrolling is one row.
    EXPECT_EQ(174, view.height());
    EXPECT_TRUE(scroll.hasVerticalScroller());
    EXPECT_EQ(17, scroll.verticalLineScroll());

    // Paged: the clip and list views 15 narrower than the scroll view, the clip view's height,
    // no vertical scroller.
    list.setPaged(true);
    // Read before the fit, because the paged view has to take the height the clip view already
    // had. The width expected below is 200 - 15 = 185, the strip at the side being left for the
    // page scroller.
    const int clipHeight = scroll.clipView()->height();
    view.adjustScrollView();
    EXPECT_EQ(25, view.rowHeight());
    EXPECT_EQ(50, view.swatchWidth());
    EXPECT_EQ(QSize(185, clipHeight), scroll.clipView()->size());
    EXPECT_EQ(QSize(185, clipHeight), view.size());
    EXPECT_EQ(185u, view.recordedWidth());
    EXPECT_FALSE(scroll.hasVerticalScroller());

    // Shown, the fit's own frame changes fit again inside it; the result holds.
    list.setPaged(false);
    // Once shown, resizing the views during a fit can cause another fit before the first has
    // finished. The height must still settle at 174 and not creep with each pass.
    scroll.show();
    QApplication::processEvents();
    view.adjustScrollView();
    EXPECT_EQ(174, view.height());

    // No list: nothing to count, no height.
    view.setPagingSource(nullptr);
    // A fit without a list has to cope with the null source and must not keep the old height.
    view.adjustScrollView();
    EXPECT_EQ(0, view.height());
}

TEST_F(ColourPickerViewsTest, APartialMatchStripesTheSelectionAndAWholeOneFillsIt)
{
    KeyListView view;
    view.resize(160, 200);
    view.setPagingSource(&list);
    // An index into the full list. The filter may move the row on screen, so its rectangle is
    // looked up again for each case.
    list.setSelectedIndex(5); // "Blue"
    struct Case {
        const char* filter;
        std::vector<double> stripeXs; // empty: one fill of the row
    };
    // Stripes start at 1.5 and repeat every 6. The 27th starts at 157.5 and is the last to begin
    // inside the 160 wide row; the next would start at 163.5.
    std::vector<double> stripes;
    for (int k = 0; k < 27; ++k)
        stripes.push_back(1.5 + 6 * k);
    // "bl" covers part of "Blue" and gives stripes. "blue" covers all of it, with the case
    // ignored, and gives one solid fill.
    for (const Case& c : { Case { "bl", stripes }, Case { "blue", {} } }) {
        SCOPED_TRACE(c.filter);
        list.setFilterText(QString::fromLatin1(c.filter));
        // Translates the index in the full list to the row where the colour stands under the
        // current filter; using 5 directly would point at the wrong place once rows are filtered
        // out.
        const QRectF row = view.rectForIndex(list.filteredIndexForActualIndex(5));
        PaintRecorder recorder(QSize(160, 200));
        {
            QPainter painter(&recorder);
            view.drawRect(painter, QRectF(0, 0, 160, 200));
        }
        // The view says it is key, so the selection is painted in the alternate colour; a view
        // that is not key would use the secondary one and leave this empty.
        const std::vector<PaintOp> fills = fillsOf(recorder, DEZedColor::alternateSelectedControlColor());
        if (c.stripeXs.empty()) {
            ASSERT_EQ(1u, fills.size());
            EXPECT_EQ(row, fills[0].rect);
            continue;
        }
        ASSERT_EQ(c.stripeXs.size(), fills.size());
        // Each stripe is 3 wide with a gap of 3 and runs the full height of the row.
        for (std::size_t k = 0; k < fills.size(); ++k)
            EXPECT_EQ(QRectF(c.stripeXs[k], row.y(), 3, row.height()), fills[k].rect) << k;
    }
}

TEST_F(ColourPickerViewsTest, ARowDrawsItsNameAndItsFramedSample)
{
    // The name starts at the given text offset, 30, and one point below the top of the row, 34 + 1
    // = 35.
    EXPECT_EQ(
        QPointF(30, 35), DEZedColorPickerPageableNameListView::_nameOriginForRow(QRectF(0, 34, 160, 17), 30));
    KeyListView view;
    view.resize(160, 200);
    view.setPagingSource(&list);
    PaintRecorder recorder(QSize(160, 200));
    {
        QPainter painter(&recorder);
        // The dirty rectangle covers 30 to 55. Rows 1, 2 and 3 occupy 17 to 34, 34 to 51 and 51 to
        // 68, so the outer two are merely touched.
        view.drawRect(painter, QRectF(0, 30, 160, 25)); // row 2 only, and the edges of 1 and 3
    }
    EXPECT_EQ(QRectF(0, 34, 160, 17), view.rectForIndex(2));
    const std::vector<PaintOp> sample = fillsOf(recorder, list.colorAtIndex(2, true));
    ASSERT_EQ(1u, sample.size());
    // The sample starts 3 in from the left and leaves one point free above and below: 17 - 2 = 15
    // high. Exactly one fill in this colour also shows that the row is not painted twice.
    EXPECT_EQ(QRectF(3, 35, 25, 15), sample[0].rect);
    const std::vector<PaintOp> border = fillsOf(recorder, DEZedColor::colorPanelNameListBorderColor());
    // The frame may be painted in several pieces, so those touching the sample are united and
    // compared as a whole. The samples of rows 1 and 3 end at 33 and start at 52, so their frames
    // do not get mixed in.
    QRectF framed;
    for (const PaintOp& op : border)
        if (op.rect.intersects(QRectF(3, 35, 25, 15)))
            framed = framed.united(op.rect);
    EXPECT_EQ(QRectF(3, 35, 25, 15), framed);
    // The name must be drawn to the right of the sample, at or beyond the text offset, not just
    // somewhere in the row.
    bool named = false;
    for (const PaintOp& op : recorder.opsOfKind(PaintOp::Text))
        named = named || (op.text.contains(QLatin1String("Yellow")) && op.rect.left() >= view._textOffset());
    EXPECT_TRUE(named);
}

TEST_F(ColourPickerViewsTest, SelectionAndTextColoursFollowKeyAndMatch)
{
    struct Case {
        bool key;
        const char* filter;
        QColor fill, selectedText;
    };
    // A key view with a whole selection uses the alternate fill and its matching text colour.
    // Without key status both change. With "e", a part of "Red", the fill keeps the alternate
    // colour but comes as stripes, so the text stays in the ordinary control colour.
    const Case cases[] = {
        { true, "", DEZedColor::alternateSelectedControlColor(),
            DEZedColor::alternateSelectedControlTextColor() },
        { false, "", DEZedColor::secondarySelectedControlColor(), DEZedColor::controlTextColor() },
        { true, "e", DEZedColor::alternateSelectedControlColor(), DEZedColor::controlTextColor() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key ? "key " : "not key ") + c.filter);
        KeyListView view;
        view.key = c.key;
        view.resize(160, 200);
        view.setPagingSource(&list);
        list.setFilterText(QString::fromLatin1(c.filter));
        list.setSelectedIndex(0); // "Red"
        PaintRecorder recorder(QSize(160, 200));
        {
            QPainter painter(&recorder);
            // Just the first row, 17 high, is painted, so the first text recorded below is the
            // selected name.
            view.drawRect(painter, QRectF(0, 0, 160, 17));
        }
        EXPECT_FALSE(fillsOf(recorder, c.fill).empty());
        const std::vector<PaintOp> texts = recorder.opsOfKind(PaintOp::Text);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(c.selectedText, texts.front().pen.color());
    }
}

TEST_F(ColourPickerViewsTest, AnEditMovesIntoATessakitCellWithTheWholeNameSelected)
{
    DEZedColorPickerPageableNameListScrollView scroll;
    scroll.resize(220, 200);
    DEZedColorPickerPageableNameListView& view = *scroll.documentView();
    view.setPagingSource(&list);
    list.setSelectedIndex(3);
    // The editor is a real child widget, so the scroll view is shown and its events are handled
    // before the edit starts.
    scroll.show();
    QApplication::processEvents();
    view.beginEditing();
    EXPECT_EQ(nullptr, view.editingCell()) << "the plain edit comes first";
    // On the row's sample, beside the editor that covers its name.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(10, 3 * 17 + 8));
    DEZedTextFieldCell* cell = view.editingCell();
    ASSERT_NE(nullptr, cell);
    EXPECT_TRUE(cell->drawsBackground());
    EXPECT_TRUE(cell->isEditable());
    QLineEdit* editor = AppKit::fieldEditorForView(&view);
    EXPECT_EQ(QStringLiteral("Green"), editor->selectedText());
    // The same press again must not make a second cell; comparing the pointers shows that the edit
    // in progress is kept.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(10, 3 * 17 + 8));
    EXPECT_EQ(cell, view.editingCell()) << "a later mouse-down keeps the cell";
    editor->setText(QStringLiteral("Moss"));
    // Emitting the signal ends the edit as the Return key would, without relying on key focus. It
    // must both store the name and drop the cell.
    emit editor->returnPressed();
    EXPECT_EQ(QStringLiteral("Moss"), list.nameAtIndex(3, false));
    EXPECT_EQ(nullptr, view.editingCell());
}

TEST_F(ColourPickerViewsTest, ThePageScrollerDrawsAStripPerPageArrowsAndTheMarker)
{
    ColorNameList many;
    std::vector<std::pair<QString, QColor>> colours;
    // The hue wraps at 360, so colours 360 to 399 repeat those of 0 to 39. The strips below are
    // therefore told apart by position as well as by colour.
    for (int i = 0; i < 400; ++i)
        colours.emplace_back(QStringLiteral("C%1").arg(i), QColor::fromHsv(i % 360, 200, 200));
    many.setColors(colours);
    many.setPaged(true);
    struct Case {
        const char* what;
        int colours; // 0: an empty list
        int rowsPerPage;
        int placement;
        double top; // of the strip
        double arrow0y;
        bool patch;
    };
    // 40 colours at 10 a page make 4 pages, 400 at 4 make 100. Placement 0 puts one arrow at each
    // end, with the strip starting at 13, right below the first arrow at 2 to 13. Placement 2 puts
    // both at the end, at 276 and 287, and the strip starts at 5.
    const Case cases[] = {
        { "4 pages, an arrow at each end", 40, 10, 0, 13, 2, false },
        { "4 pages, both arrows at the end", 40, 10, 2, 5, 300 - 24, false },
        { "100 pages reach the first edge", 400, 4, 2, 5, 300 - 24, true },
        { "no pages", 0, 10, 0, 13, 2, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        many.setColors(std::vector<std::pair<QString, QColor>>(colours.begin(), colours.begin() + c.colours));
        many.setRowsPerPage(c.rowsPerPage);
        DEZedColorPickerPageableNameListScrollView scroll;
        scroll.resize(200, 300);
        scroll.setArrowPlacement(c.placement);
        scroll.documentView()->setPagingSource(&many);
        // An empty list has no pages, which is why the strip height below is guarded against a
        // division by zero.
        const int pages = many.pageCount();
        PaintRecorder recorder(QSize(200, 300));
        {
            QPainter painter(&recorder);
            scroll.drawScroller(painter, QRectF(0, 0, 200, 300));
        }
        // The height of one page's strip. For 4 pages it is 68.25, so with placement 0 the strips
        // start at 13, 81.25, 149.5 and 217.75.
        const double ph = pages ? 273.0 / pages : 0;
        int strips = 0;
        for (int p = 0; p < pages; ++p) {
            const QColor colour = many._colorAtIndex(many._infoForPage(p).representative);
            // Each strip is one point higher than its share and so overlaps the next, leaving no
            // gap at fractional positions. A strip counts when colour, place and height all fit,
            // so one missing or drawn twice upsets the total.
            for (const PaintOp& op : fillsOf(recorder, colour))
                if (op.rect.x() == 187 && std::abs(op.rect.y() - (c.top + p * ph)) < 1e-9
                    && std::abs(op.rect.height() - (ph + 1)) < 1e-9)
                    ++strips;
        }
        EXPECT_EQ(pages, strips);
        const std::vector<PaintOp> arrows = recorder.opsOfKind(PaintOp::Image);
        // Both arrows are drawn even when the list is empty. The second stays at 287 for either
        // placement; the first moves.
        ASSERT_EQ(2u, arrows.size());
        EXPECT_EQ(QRectF(187, c.arrow0y, 11, 11), arrows[0].rect);
        EXPECT_EQ(QRectF(187, 287, 11, 11), arrows[1].rect);
        const std::vector<PaintOp> marker = recorder.opsOfKind(PaintOp::Polygon);
        // The marker consists of two polygons, and it disappears altogether when there is no page
        // to mark.
        EXPECT_EQ(pages ? 2u : 0u, marker.size());
        if (pages && c.rowsPerPage == 10 && c.placement == 0) {
            // The marker points at the middle of the first page's strip: 13 + 68.25 / 2 = 47.125.
            EXPECT_DOUBLE_EQ(47.125, marker.at(0).rect.center().y());
        }
        EXPECT_EQ(c.patch, !fillsOf(recorder, DEZedColor::colorPanelNameListBorderPatchColor()).empty());
    }
}

TEST_F(ColourPickerViewsTest, APressedArrowDrawsPressedAndMovesThePage)
{
    list.setPaged(true);
    // Ten colours at three a page make four pages, so there is a next page for the arrow to go to.
    list.setRowsPerPage(3);
    DEZedColorPickerPageableNameListScrollView scroll;
    scroll.resize(200, 300);
    scroll.documentView()->setPagingSource(&list);
    scroll.show();
    QApplication::processEvents();
    // The points are near the centres of the two arrows, which cover 187 to 198 across, and 2 to
    // 13 and 287 to 298 down. Anywhere else answers -1.
    EXPECT_EQ(0, scroll.partHit(QPointF(192, 7)));
    EXPECT_EQ(1, scroll.partHit(QPointF(192, 292)));
    EXPECT_EQ(-1, scroll.partHit(QPointF(100, 100)));
    // Takes the top left pixel of each arrow image as a sign of its state, which is enough to tell
    // pressed from idle.
    const auto arrowShades = [&] {
        PaintRecorder recorder(QSize(200, 300));
        {
            QPainter painter(&recorder);
            scroll.drawScroller(painter, QRectF(0, 0, 200, 300));
        }
        std::vector<QColor> shades;
        for (const PaintOp& op : recorder.opsOfKind(PaintOp::Image))
            shades.push_back(op.image.pixelColor(0, 0));
        return shades;
    };
    const std::vector<QColor> idle = arrowShades();
    QTest::mousePress(&scroll, Qt::LeftButton, {}, QPoint(192, 292));
    const std::vector<QColor> pressed = arrowShades();
    // Pressing one arrow must leave the look of the other as it was.
    EXPECT_EQ(idle[0], pressed[0]);
    EXPECT_NE(idle[1], pressed[1]) << "the pressed arrow draws in state 2";
    // The button is still down here, yet a tracking value outside 0 and 1 turns the hit test off,
    // so the arrow goes back to its idle look.
    scroll.setTrackingValue(5);
    EXPECT_EQ(idle, arrowShades()) << "parts are hit only while tracking is 0 or 1";
    // Put back before the release, since the release has to hit the arrow again for the page to
    // move from 0 to 1.
    scroll.setTrackingValue(0);
    QTest::mouseRelease(&scroll, Qt::LeftButton, {}, QPoint(192, 292));
    EXPECT_EQ(1, scroll.documentView()->page());
    EXPECT_EQ(scroll.documentView(), scroll._newScroll(true)->documentView()) << "answers the scroll view";
}

TEST_F(ColourPickerViewsTest, TheAddRemoveControlActsAndFollowsThePermissions)
{
    DEZedColorPickerPageableNameListView view;
    AppKit::SegmentedControl control;
    control.setSegmentCount(2);
    view.setAddRemoveControl(&control);
    list.setSelectedIndex(1);
    // Connects the list's notices to the view by hand, as no scroll view is there to do it. The
    // hook refers to the local view, so the list must not send notices once that is gone.
    list.didChangeValueForKey = [&](const QString& key) { didChangeValueForKey(list, &view, key); };

    // Segment 0 adds behind the selection: with index 1 selected the new colour goes to index 2.
    control.setSelectedSegment(0);
    addRemoveColorAction(list, control, QColor(1, 2, 3));
    EXPECT_EQ(11, list.count());
    EXPECT_EQ(QColor(1, 2, 3), list.colorAtIndex(2, false));
    control.setSelectedSegment(1);
    addRemoveColorAction(list, control, Qt::red);
    EXPECT_EQ(10, list.count());
    // With no segment selected the action must do nothing, neither add nor remove.
    control.setSelectedSegment(-1);
    addRemoveColorAction(list, control, Qt::red);
    EXPECT_EQ(10, list.count());

    // Each setter sends its notice at once, and just the segment it concerns may change. Allowing
    // adding again below must not bring the remove segment back.
    list.setAddColorAllowed(false);
    EXPECT_FALSE(control.isEnabledForSegment(0));
    EXPECT_TRUE(control.isEnabledForSegment(1));
    list.setRemoveColorAllowed(false);
    EXPECT_FALSE(control.isEnabledForSegment(1));
    list.setAddColorAllowed(true);
    EXPECT_TRUE(control.isEnabledForSegment(0));
    // The remove segment is disabled at this point, so a notice that wrongly refreshed the control
    // from another key would risk showing here.
    didChangeValueForKey(list, &view, QStringLiteral("selectedColor"));
    EXPECT_FALSE(control.isEnabledForSegment(1)) << "another key changes nothing";
}

TEST_F(ColourPickerViewsTest, AControlDestroyedBeforeTheListIsNoLongerReached)
{
    DEZedColorPickerPageableNameListScrollView scroll;
    // Made on the heap and without a parent, so the test decides when it dies: after it was
    // connected, but before the list and the scroll view.
    auto* control = new AppKit::SegmentedControl;
    control->setSegmentCount(2);
    scroll.documentView()->setAddRemoveControl(control);
    scroll.showColorNameList(&list, [] { return QColor(Qt::red); });
    // The view is not told about this; it has to notice by itself that the control is gone and
    // answer null from then on.
    delete control;
    EXPECT_EQ(nullptr, scroll.documentView()->addRemoveControl());
    // Permission notices and a new list find no control, rather than a freed one.
    list.setAddColorAllowed(false);
    list.setRemoveColorAllowed(false);
    // Showing the list again goes through the connecting code a second time, now without a control
    // and with an empty colour function.
    scroll.showColorNameList(&list, {});
    EXPECT_EQ(10, list.count());
}

TEST_F(ColourPickerViewsTest, TheCrayonBoxDrawsItsBezelFillAndEdgeLines)
{
    DEZedColorPickerCrayonView view;
    EXPECT_EQ(QPointF(2, 2), view.boundsOrigin());
    EXPECT_EQ(QSize(220, 226), view.minimumSize());
    PaintRecorder recorder(QSize(240, 240));
    {
        QPainter painter(&recorder);
        view.drawRect(painter, QRectF(0, 0, 220, 226));
    }
    const std::vector<PaintOp> inner = fillsOf(recorder, DEZedColorPickerCrayonView::innerBackgroundColor());
    ASSERT_EQ(1u, inner.size());
    // The fill leaves 2 free on each side of the 220 x 226 box: 220 - 4 = 216 and 226 - 4 = 222.
    EXPECT_EQ(QRectF(2, 2, 216, 222), inner[0].rect);
    EXPECT_EQ(247, inner[0].brush.color().red());
    const struct {
        QColor colour;
        QRectF rect;
    } lines[] = {
        { DEZedColor::listBorderBottomInnerColor(), { 2, 2, 217, 1 } },
        { DEZedColor::listBorderSideInnerColor(), { 218, 3, 1, 221 } },
        { DEZedColor::listBorderSideOuterColor(), { 219, 1, 1, 224 } },
    };
    // Compares the last fill in each colour, so an earlier fill in the same colour does not
    // matter. What counts is that the edge lines come at the end and lie on top.
    for (const auto& line : lines) {
        const std::vector<PaintOp> fills = fillsOf(recorder, line.colour);
        ASSERT_FALSE(fills.empty());
        EXPECT_EQ(line.rect, fills.back().rect);
    }
}

TEST_F(ColourPickerViewsTest, TheColourSpaceMenuIsSmallInTheCongruentLookOnly)
{
    for (const auto& [look, small] :
        { std::pair { DEZedCongruentLook, true }, std::pair { DEZedDefaultLook, false } }) {
        Tessakit::changeToLook(look);
        // A new menu for each look, so that a size set under the first cannot carry over to the
        // second.
        QMenu menu;
        _proColorPickerColorSpacePopUpCommonInit(&menu);
        EXPECT_EQ(small, menu.property("DEZedProControlSize").toInt() == 1) << look;
    }
    // This fixture has no TearDown to restore the look, so the test does it. The loop uses EXPECT
    // and not ASSERT, so a failed check still gets here.
    Tessakit::changeToLook(DEZedDefaultLook);
}

TEST_F(ColourPickerViewsTest, AUserBorderRedrawMarksTwoPointsMoreOnEverySide)
{
    _DEZedColorPickerUserViewBorder border;
    border.resize(60, 60);
    border.setNeedsDisplayInRect(QRectF(10, 10, 20, 20));
    // Two points on each side: the origin moves from 10 to 8 and the size grows from 20 to 24.
    EXPECT_EQ(QRectF(8, 8, 24, 24), border.lastMarked());
}

} // namespace
