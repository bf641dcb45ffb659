// The colour panel's controls in the professional look: the dimple's place, the slider cell's
// theme questions and track border, the swatch's cell lookup and drawing, and the program's
// shared colour panel taking a colour from the swatch.

#include "DEZedColorPanel.h"
#include "DEZedColorPanelControls.h"
#include "ProSystemPanels.h"

#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedControls.h>

#include <AppKit/ColorPickerPanel.h>

#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTest>

namespace
{

// Checks the colour panel's controls against results worked out by hand: rectangles, theme states,
// cell indexes and single pixels. Drawing goes into a Canvas, or into the swatch's own backing
// image, with y counted upwards, and is then read back at chosen points. The fixture installs the
// professional panels before its tests run, which the last test relies on when it asks for the
// program's shared panel. SwatchTest builds on the fixture and adds a filled swatch.
class ColourControlsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        lwtest::widgetsApp();
        // SwatchTest inherits this function and is a suite of its own, so it can run twice in a
        // process; the static local keeps install() to one call.
        static const bool installed = (ProSystemPanels::install(), true);
        (void)installed;
    }
};

// An image of the given size with painting in unflipped coordinates; read pixels with at().
struct Canvas {
    QImage image;
    explicit Canvas(int w, int h)
        : image(w, h, QImage::Format_ARGB32_Premultiplied)
    {
        // A marker colour: a pixel that still has it was not painted, which several checks below
        // rely on.
        image.fill(QColor(1, 2, 3));
    }
    // Moves the origin to the foot and turns y upwards. Callers use the painter as a temporary, so
    // painting has ended by the time they read pixels.
    std::unique_ptr<QPainter> painter()
    {
        auto p = std::make_unique<QPainter>(&image);
        p->translate(0, image.height());
        p->scale(1, -1);
        return p;
    }
    // The pixel of unflipped point (x, y).
    QColor at(int x, int y) const { return image.pixelColor(x, image.height() - 1 - y); }
};

TEST_F(ColourControlsTest, TheDimpleSitsCentredTwoPointsUnderItsView)
{
    struct Case {
        QRectF attached, dimple;
        QPointF origin;
    };
    // First case: x = 10 + (100 - 12) / 2 = 54 and y = 40 - 6 - 2 = 32. The second shows that a
    // half point is kept: (13 - 12) / 2 = 0.5.
    for (const Case& c : { Case { { 10, 40, 100, 50 }, { 0, 0, 12, 6 }, { 54, 32 } },
             Case { { 0, 20, 13, 10 }, { 0, 0, 12, 6 }, { 0.5, 12 } } })
        EXPECT_EQ(c.origin, DEZedColorPanelResizeDimple::originUnder(c.attached, c.dimple));

    QWidget parent;
    parent.resize(200, 200);
    auto* view = new QWidget(&parent);
    // From the foot: 200 - 30 - 50 = 120, so the dimple is expected at 120 - 6 - 2 = 112 and at x
    // = 20 + 44 = 64.
    view->setGeometry(20, 30, 100, 50); // unflipped y 120
    auto* dimple = new DEZedColorPanelResizeDimple(&parent);
    dimple->setAttachedToView(view);
    EXPECT_EQ(QRectF(64, 112, 12, 6), dimple->unflippedFrame());
    // Shown before the move, because Qt holds back move events for hidden widgets.
    parent.show();
    view->move(40, 30);
    QApplication::processEvents();
    EXPECT_EQ(84, dimple->x()) << "follows its view";
    EXPECT_FALSE(dimple->grabberImage().isNull());
}

TEST_F(ColourControlsTest, TheSliderCellAnswersTheKnobDirectionAndThemeState)
{
    using Cell = AppKit::ColorScaleSliderCell;
    struct Direction {
        int ticks;
        bool vertical;
        bool aboveOrLeft;
        int direction;
    };
    // Without tick marks the direction is 0 whichever way the slider runs; with them it is 2 or 3
    // for a horizontal slider and 4 or 5 for a vertical one, the lower number for marks above or
    // left.
    for (const Direction& c : { Direction { 0, false, true, 0 }, Direction { 0, true, false, 0 },
             Direction { 5, false, true, 2 }, Direction { 5, false, false, 3 },
             Direction { 5, true, true, 4 }, Direction { 5, true, false, 5 } }) {
        DEZedColorScaleSliderCell cell;
        cell._numberOfTickMarks = c.ticks;
        cell.vertical = c.vertical;
        cell._scFlags = c.aboveOrLeft ? unsigned(Cell::ScTickMarksAboveOrLeft) : 0u;
        EXPECT_EQ(c.direction, DEZedColorScaleSliderCell::_knobDirectionForCell(cell))
            << c.ticks << c.vertical << c.aboveOrLeft;
        DEZedThemeFacet::RenditionKey knob;
        // The same part number that the knob facet's own key carries, as a later test checks.
        knob.themePart = 35;
        bool focus = true;
        cell.updateRenditionKey(knob, &focus, nullptr);
        EXPECT_EQ(c.direction, knob.themeDirection);
        EXPECT_TRUE(focus) << "the knob keeps its focus";
        // Starts with a state other than 0, and focus is still true from the knob, so the checks
        // show that drawing the track resets both.
        DEZedThemeFacet::RenditionKey track;
        track.themeVariant = 1;
        track.state = 3;
        // This entry tells the cell that the track is being drawn; the knob call above passes no
        // options.
        const QVariantMap drawingTrack { { QStringLiteral("DEZedSliderCellIsDrawingTrack"), true } };
        cell.updateRenditionKey(track, &focus, &drawingTrack);
        EXPECT_EQ(c.vertical ? 1 : 0, track.themeDirection);
        EXPECT_EQ(0, track.themeState());
        EXPECT_FALSE(focus);
    }
    struct State {
        bool disabled;
        bool activeWindow;
        bool pressed;
        int state;
    };
    // The rows fix the order of precedence: disabled (4) wins over an inactive window (3), which
    // wins over pressed (2).
    for (const State& c : { State { false, false, true, 3 }, State { true, false, false, 4 },
             State { false, true, true, 2 }, State { false, true, false, 0 } }) {
        DEZedColorScaleSliderCell cell;
        cell._cFlags = c.disabled ? unsigned(Cell::CDisabled) : 0u;
        cell._scFlags = c.pressed ? unsigned(Cell::ScKnobPressed) : 0u;
        EXPECT_EQ(c.state, cell._currentThemeStateInView(c.activeWindow))
            << c.disabled << c.activeWindow << c.pressed;
    }
}

TEST_F(ColourControlsTest, TheTrackBorderDrawsThreeRingsAroundTheBezel)
{
    struct Case {
        bool vertical;
        QRectF track, bezel;
        // Points of the outer side lines, the middle ring's first line and the inner ring.
        QPoint outerSide[2], middle, inner;
    };
    // The bezel starts 5 before the track across its thin side, is 10 thick, and is 2 shorter at
    // both ends. Vertical: x 10 - 5 = 5, y 20 + 2 = 22, length 100 - 4 = 96.
    const Case cases[] = {
        { true, { 10, 20, 4, 100 }, { 5, 22, 10, 96 }, { { 3, 60 }, { 17, 60 } }, { 5, 21 }, { 5, 22 } },
        { false, { 20, 10, 100, 4 }, { 22, 5, 96, 10 }, { { 21, 8 }, { 118, 8 } }, { 60, 4 }, { 60, 5 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vertical ? "vertical" : "horizontal");
        DEZedColorScaleSliderCell cell;
        cell.vertical = c.vertical;
        EXPECT_EQ(c.bezel, cell._bezelRectForTrackRect(c.track));
        Canvas canvas(140, 140);
        cell._drawBorderForTrackRect(*canvas.painter(), c.track);
        for (const QPoint& p : c.outerSide)
            EXPECT_EQ(DEZedColor::listBorderSideOuterColor(), canvas.at(p.x(), p.y()))
                << p.x() << "," << p.y();
        EXPECT_EQ(DEZedColor::colorPanelScaleSliderBorderColor3(), canvas.at(c.middle.x(), c.middle.y()));
        EXPECT_EQ(DEZedColor::controlBackgroundColor(), canvas.at(c.inner.x(), c.inner.y()));
        // A point within the track must keep the marker colour: the border may not fill what it
        // surrounds.
        EXPECT_EQ(QColor(1, 2, 3), canvas.at(c.vertical ? 10 : 60, c.vertical ? 60 : 12))
            << "the track stays";
    }
}

TEST_F(ColourControlsTest, TheKnobIsTessakitsImagePlacedOnItsKnobRectAndPointingAtTheTicks)
{
    using Cell = AppKit::ColorScaleSliderCell;
    struct Case {
        bool vertical;
        bool aboveOrLeft;
        QRectF knob;
        QSizeF image;
        QRectF placed;
    };
    // The half is rounded towards minus infinity, not towards zero: (6 - 15) / 2 = -4.5 becomes
    // -5, so x is 40 - 5 = 35. In the vertical case x is 20 - 16 = 4.
    const Case cases[] = {
        // Horizontal: centred (rounded down), its top 1 above the knob rectangle's.
        { false, false, { 40, 0, 6, 20 }, { 15, 16 }, { 35, 5, 15, 16 } },
        // Vertical: against the right side, 1 above the bottom.
        { true, true, { 0, 40, 20, 6 }, { 16, 15 }, { 4, 41, 16, 15 } },
    };
    for (const Case& c : cases) {
        DEZedColorScaleSliderCell cell;
        cell.vertical = c.vertical;
        cell._numberOfTickMarks = 3;
        cell._scFlags = c.aboveOrLeft ? unsigned(Cell::ScTickMarksAboveOrLeft) : 0u;
        EXPECT_EQ(c.placed, cell._knobImageRect(c.knob, c.image)) << c.vertical;
    }

    // Ticks below a horizontal slider: the knob points down, also when drawn through the flip.
    DEZedColorScaleSliderCell cell;
    cell._numberOfTickMarks = 3;
    Canvas canvas(60, 40);
    cell.drawKnob(*canvas.painter(), QRectF(27, 10, 6, 20));
    const int centre = 27 + 3;
    // Unflipped: the image spans y 15 to 30; its point is at the low end, its flat side at the top.
    EXPECT_NE(QColor(1, 2, 3), canvas.at(centre, 16)) << "the point";
    // x 23 lies inside the image's rectangle, which starts at 27 - 5 = 22, so the marker colour
    // here means the image is transparent beside its point.
    EXPECT_EQ(QColor(1, 2, 3), canvas.at(centre - 7, 15)) << "beside the point";
    EXPECT_NE(QColor(1, 2, 3), canvas.at(centre - 6, 29)) << "the flat side's corner";

    DEZedThemeFacet::RenditionKey pressed = DEZedSliderCell::_knobFacet()->renditionKey();
    EXPECT_EQ(35, pressed.themePart);
    // Copied before the state is changed, so the two keys differ in nothing but the state.
    DEZedThemeFacet::RenditionKey normal = pressed;
    pressed.setThemeState(2);
    const QImage a = DEZedSliderCell::_knobFacet()->imageForSlice(1, normal);
    const QImage b = DEZedSliderCell::_knobFacet()->imageForSlice(1, pressed);
    EXPECT_NE(a.pixelColor(7, 7), b.pixelColor(7, 7)) << "a pressed knob is shaded";
}

TEST_F(ColourControlsTest, APointFindsItsSwatchCell)
{
    const QRectF frame(0, 0, 118, 80);
    struct Case {
        QPointF point;
        int count;
        int index;
    };
    // Indexes run down a column, and the next column starts 10 higher, so (18, 73) is cell 10. It
    // counts only if such a colour exists: -1 with 10 colours, 10 with 11. The last two points lie
    // in the left margin and above the frame.
    for (const Case& c : { Case { { 5, 73 }, 30, 0 }, Case { { 18, 73 }, 30, 10 },
             Case { { 18, 73 }, 10, -1 }, Case { { 18, 73 }, 11, 10 }, Case { { 5, 60 }, 30, 1 },
             Case { { 2, 73 }, 30, -1 }, Case { { 5, 90 }, 30, -1 } })
        EXPECT_EQ(c.index, indexFromPoint(frame, c.count, c.point))
            << c.point.x() << "," << c.point.y() << " of " << c.count;
    // Cell 12 is column 1, row 2, with its corner at (13, 38); the ring starts 1 further in on
    // both axes.
    EXPECT_EQ(QRectF(14, 39, 14, 14), DEZedColorSwatch::focusRingRect(12, QSizeF(118, 80)));
}

class SwatchTest : public ColourControlsTest
{
protected:
    void SetUp() override
    {
        swatch.resize(118, 80);
        // More colours than the grid shows, whose highest index is 10 * 8 + 5 = 85. The trip
        // through rgb() matters: QColor's comparison also looks at the colour model, so an HSV
        // colour would not equal a pixel read back.
        for (int i = 0; i < 100; ++i)
            swatch.colors().push_back(QColor(QColor::fromHsv(i * 3, 200, 200).rgb()));
    }
    DEZedColorSwatch swatch;
};

TEST_F(SwatchTest, TheGridHasNineColumnsTheLastNarrowAndSixRows)
{
    Canvas canvas(118, 80);
    swatch.drawRect(*canvas.painter(), QRectF());
    // Column x: white square from x + 2, colour from x + 3; rows from y = 68 down by 13.
    for (int column = 0; column < 9; ++column) {
        const int x = 13 * column;
        for (int row = 0; row < 6; ++row) {
            const int y = 68 - 13 * row;
            SCOPED_TRACE(testing::Message() << "column " << column << " row " << row);
            EXPECT_EQ(QColor(Qt::white), canvas.at(x + 2, y + 4));
            // A column takes ten indexes though six are drawn, so 6 to 9 have no cell. Column 2,
            // row 3 is colour 23, read at x 26 + 3 = 29 and y 29 + 4 = 33.
            EXPECT_EQ(swatch.colors()[10 * column + row], canvas.at(x + 3, y + 4));
            // The colour is 10 wide, from x + 3 to x + 12, but 9 wide in the last column, where it
            // ends at x + 11 = 115.
            const int lastColour = column == 8 ? x + 3 + 8 : x + 12;
            EXPECT_EQ(swatch.colors()[10 * column + row], canvas.at(lastColour, y + 4));
            if (column == 8) {
                EXPECT_NE(QColor(Qt::white), canvas.at(x + 12, y + 4)) << "10 wide white";
                EXPECT_NE(swatch.colors()[10 * column + row], canvas.at(x + 12, y + 4)) << "9 wide colour";
            }
        }
    }
    EXPECT_NE(QColor(Qt::white), canvas.at(117, 70)) << "no tenth column";
    EXPECT_NE(QColor(Qt::white), canvas.at(5, 0)) << "no seventh row";
}

TEST_F(SwatchTest, TheHighlightMovesAndOnlyUndrawsWithMinusOne)
{
    swatch.show();
    swatch.display();
    // Reads the backing image with y from the foot; 79 is the swatch's height of 80 less 1.
    const auto at = [&](int x, int y) { return swatch.backing().pixelColor(x, 79 - y); };
    // Cell 12: x 13, y 80 - 26 - 16 = 38; its ring at (x + 2, y + 2).
    swatch.highlightColor(12);
    EXPECT_EQ(12, swatch.currentHighlight());
    const QColor ring = at(15, 45);
    EXPECT_NE(QColor(Qt::white), ring);
    EXPECT_EQ(DEZedColor::bezelFillColor(), at(14, 45));
    // -1 draws no new ring; it takes the old one away, so the white edge and the cell's own colour
    // must be back.
    swatch.highlightColor(-1);
    EXPECT_EQ(-1, swatch.currentHighlight());
    EXPECT_EQ(QColor(Qt::white), at(15, 45)) << "undrawn";
    EXPECT_EQ(swatch.colors()[12], at(17, 45));

    swatch.highlightColor(3);
    swatch.hide();
    // A copy that keeps its pixels: QImage shares data until one side is painted on.
    const QImage before = swatch.backing();
    swatch.highlightColor(5);
    EXPECT_FALSE(swatch.drawColor(5));
    EXPECT_EQ(3, swatch.currentHighlight()) << "a view that cannot draw changes nothing";
    EXPECT_EQ(before, swatch.backing());
}

TEST_F(ColourControlsTest, TheProgramsSharedPanelIsTheProfessionalOneAndTakesASwatchColour)
{
    AppKit::ColorPanel& shared = AppKit::ColorPanel::sharedColorPanel();
    // The cast succeeds only if the installed panel is the one the program gets, so the fixture's
    // setup has to come before the first request for it.
    auto* panel = dynamic_cast<DEZedColorPanel*>(&shared);
    ASSERT_NE(nullptr, panel) << typeid(shared).name();
    panel->swatch()->colors()[2] = QColor(12, 200, 99);
    QColor sent;
    panel->setAction([&](const QColor& c) { sent = c; });
    panel->orderFront();
    QApplication::processEvents();
    auto* swatch = panel->swatch();
    // The colour was written straight into the list, so the swatch is drawn anew before the click.
    swatch->display();
    // Cell 2: column 0, its colour square from unflipped y = H - 42 + 3.
    const QPoint cell(8, 34);
    // Mouse positions count from the top: 34 down is H - 34 from the foot, 5 above the lower edge
    // of the colour square at H - 39.
    QTest::mouseClick(swatch, Qt::LeftButton, {}, cell);
    EXPECT_EQ(QColor(12, 200, 99), sent);
    EXPECT_EQ(QColor(12, 200, 99), panel->color());
    const QImage well = panel->well()->grab().toImage();
    const QColor middle = well.pixelColor(well.width() / 2, well.height() / 2);
    EXPECT_NEAR(12, middle.red(), 1);
    EXPECT_NEAR(200, middle.green(), 1);
    EXPECT_NEAR(99, middle.blue(), 1);
    // The shared panel outlives this test, and its action refers to the local variable sent, so it
    // must be cleared before returning.
    panel->setAction({});
    panel->orderOut();
}

} // namespace
