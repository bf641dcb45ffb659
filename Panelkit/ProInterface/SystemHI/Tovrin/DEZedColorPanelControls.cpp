/*
 * Draws the colour panel's small controls from theme facets and fixed point offsets, and maps
 * points to swatch cells. The slider cell paints in layers, AppKit's track before the border
 * rings, with tick marks over the finished slider, and it places the knob by the size of its
 * image. The swatch holds one grid in two forms, hit testing by point and origins by index, and
 * both whole and single-cell drawing depend on the two agreeing. Single cells are painted through
 * lockFocus outside a paint event, so that code asks canDraw first.
 */
#include "DEZedColorPanelControls.h"

#include <Tessakit/DEZedControls.h>

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>

#include <QPainter>

#include <cmath>
#include <cstdio>

void _DrawListBoxBezel(QPainter& painter, const QRectF& rect)
{
    // The facet is looked up at each call and not kept here, so the bezel follows whatever
    // systemTheme returns at that moment.
    DEZedThemeFacet::facetWithElement(27, 0, DEZedSystemTheme::systemTheme())
        ->drawInFrame(painter, rect, 1.0, false);
}

// --- well and dimple -----------------------------------------------------------------------

void DEZedColorPanelColorWell::_drawBorderInRect(QPainter& painter, const QRectF& rect)
{
    _DrawListBoxBezel(painter, rect);
}

void DEZedColorPanelColorWell::drawRect(QPainter& painter, const QRectF& dirty)
{
    // Only the dirty part gets the background, while the bezel and the colour are laid out from
    // the full size. The 3-point inset leaves the bezel visible: a well of 40 by 20 shows 34 by 14
    // of colour.
    painter.fillRect(dirty, DEZedColor::controlBackgroundColor());
    // The bezel first, then the colour inside it.
    _drawBorderInRect(painter, QRectF(0, 0, width(), height()));
    painter.fillRect(QRectF(0, 0, width(), height()).adjusted(3, 3, -3, -3), color());
}

QPointF DEZedColorPanelResizeDimple::originUnder(const QRectF& a, const QRectF& s)
{
    // With y upwards, "under" means a smaller y. For a = (10, 50, 100, 30) and a dimple of 20 by
    // 8, x is 10 + 40 = 50 and y is 50 - 10 = 40, so the dimple's top edge lies at 48, 2 points
    // below the view.
    return QPointF(a.x() + (a.width() - s.width()) / 2, a.y() - (2 + s.height()));
}

void DEZedColorPanelResizeDimple::attachedViewsFrameDidChange()
{
    // Without an attached view the dimple stays where it is. Otherwise only its origin moves; its
    // size comes from its own frame.
    if (QWidget* attached = attachedToView())
        setUnflippedFrameOrigin(originUnder(unflippedFrameOf(attached), unflippedFrame()));
}

QImage DEZedColorPanelResizeDimple::grabberImage() const
{
    return DEZedThemeFacet::facetWithElement(32, 63, DEZedSystemTheme::systemTheme())->imageForState(0);
}

// --- scale slider cell ---------------------------------------------------------------------

int DEZedColorScaleSliderCell::_knobDirectionForCell(const AppKit::ColorScaleSliderCell& cell)
{
    // Without tick marks the knob has no side to point to and takes direction 0. With them,
    // horizontal cells give 2 or 3 and vertical ones 4 or 5, the lower number when the marks are
    // above or to the left.
    if (cell._numberOfTickMarks <= 0)
        return 0;
    const bool aboveOrLeft = cell._scFlags & ScTickMarksAboveOrLeft;
    if (cell.isVertical())
        return aboveOrLeft ? 4 : 5;
    return aboveOrLeft ? 2 : 3;
}

// Adapts a key in place for this cell. Part 35 is the knob, whose direction depends on the tick
// marks; for other parts the direction is just 1 for vertical and 0 for horizontal. The state must
// be set before the call, as it may be changed here.
void DEZedColorScaleSliderCell::updateRenditionKey(
    DEZedThemeFacet::RenditionKey& key, bool* focus, const QVariantMap* userInfo) const
{
    const bool drawingTrack
        = userInfo && userInfo->value(QStringLiteral("DEZedSliderCellIsDrawingTrack")).toBool();
    key.setThemeSize(0);
    const bool knob = key.themePart == 35;
    key.setThemeDirection(knob ? _knobDirectionForCell(*this) : (isVertical() ? 1 : 0));
    key.setThemeValue(0);
    // For variant 1 a pressed knob (state 2) or a window without active controls (state 3) leaves
    // the track in its normal state. State 4, disabled, still shows.
    if (drawingTrack && key.themeVariant == 1 && (key.themeState() == 2 || key.themeState() == 3))
        key.setThemeState(0);
    // Focus is only ever cleared here: a caller's true survives for the knob alone.
    if (!knob && focus)
        *focus = false;
}

int DEZedColorScaleSliderCell::_currentThemeStateInView(bool windowHasActiveControls) const
{
    // The order of the tests decides the state. A disabled cell gives 4 in active and inactive
    // windows alike, and a pressed knob gives 2 only when the cell is enabled and the window has
    // active controls.
    if (isEnabled() && !windowHasActiveControls)
        return 3;
    if (!isEnabled())
        return 4;
    if (_scFlags & ScKnobPressed)
        return 2;
    return 0;
}

QRectF DEZedColorScaleSliderCell::_bezelRectForTrackRect(const QRectF& t) const
{
    // The bezel is wider than the track across it and shorter along it, with 5 points on one side
    // and 1 on the other. A horizontal track (0, 10, 100, 8) gives (2, 5, 96, 14).
    if (isVertical())
        return QRectF(t.x() - 5, t.y() + 2, t.width() + 6, t.height() - 4);
    return QRectF(t.x() + 2, t.y() - 5, t.width() - 4, t.height() + 6);
}

void DEZedColorScaleSliderCell::_drawCustomTrackWithTrackRect(QPainter& painter, const QRectF& track)
{
    AppKit::ColorScaleSliderCell::_drawCustomTrackWithTrackRect(painter, track);
    // The border comes after AppKit's track, so that its lines lie on top of the track's edges.
    _drawBorderForTrackRect(painter, track);
}

namespace
{
// Fetched at the first drawing and kept: a later change of look leaves them.
struct BorderColours {
    QColor border1 = DEZedColor::colorPanelScaleSliderBorderColor1();
    QColor border2 = DEZedColor::colorPanelScaleSliderBorderColor2();
    QColor sideOuter = DEZedColor::listBorderSideOuterColor();
    QColor border3 = DEZedColor::colorPanelScaleSliderBorderColor3();
    QColor sideInner = DEZedColor::listBorderSideInnerColor();
    QColor bottomInner = DEZedColor::listBorderBottomInnerColor();
    QColor background = DEZedColor::controlBackgroundColor();
};
const BorderColours& borderColours()
{
    // A function static, so the first caller triggers the lookups and the program's start does
    // not.
    static const BorderColours colours;
    return colours;
}
} // namespace

std::vector<std::pair<QColor, std::vector<QRectF>>> DEZedColorScaleSliderCell::_borderRingsForTrackRect(
    const QRectF& t) const
{
    // The rings go from the outermost inwards, and where two meet at a corner the later one wins,
    // so their order matters. Offsets across the track are fixed numbers that close up at a
    // thickness of 5: in the horizontal case side lines from y - 6 are 5 + 8 = 13 long and end at
    // y + 7, where the border2 line begins.
    const auto& c = borderColours();
    const double x = t.x(), y = t.y(), w = t.width(), h = t.height();
    if (isVertical())
        return {
            { c.border1, { QRectF(x - 7, y, w + 10, 1) } },
            { c.border2, { QRectF(x - 7, y + h - 2, w + 9, 1) } },
            { c.sideOuter, { QRectF(x - 7, y + 1, 1, h - 2), QRectF(x + 7, y + 1, 1, h - 2) } },
            { c.border3, { QRectF(x - 6, y + 1, w + 8, 1) } },
            { c.bottomInner, { QRectF(x - 6, y + h - 3, w + 7, 1) } },
            { c.sideInner, { QRectF(x - 6, y + 2, 1, h - 4), QRectF(x + 6, y + 2, 1, h - 4) } },
            { c.background,
                { QRectF(x - 5, y + 2, w + 6, 1), QRectF(x - 5, y + h - 4, w + 5, 1),
                    QRectF(x - 5, y + 3, 1, h - 6), QRectF(x + 5, y + 3, 1, h - 6) } },
        };
    return {
        { c.border1, { QRectF(x + 1, y - 7, w - 2, 1) } },
        { c.border2, { QRectF(x + 1, y + 7, w - 2, 1) } },
        { c.sideOuter, { QRectF(x + 1, y - 6, 1, h + 8), QRectF(x + w - 2, y - 6, 1, h + 8) } },
        { c.border3, { QRectF(x + 2, y - 6, w - 4, 1) } },
        { c.bottomInner, { QRectF(x + 2, y + 6, w - 4, 1) } },
        { c.sideInner, { QRectF(x + 2, y - 5, 1, h + 6), QRectF(x + w - 3, y - 5, 1, h + 6) } },
        { c.background,
            { QRectF(x + 3, y - 5, w - 6, 1), QRectF(x + 3, y + 5, w - 6, 1), QRectF(x + 3, y - 4, 1, h + 4),
                QRectF(x + w - 4, y - 4, 1, h + 4) } },
    };
}

void DEZedColorScaleSliderCell::_drawBorderForTrackRect(QPainter& painter, const QRectF& track) const
{
    painter.save();
    // Set explicitly so that translucent ring colours blend with the track whatever mode the
    // caller left; the restore gives that mode back.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (const auto& [colour, rects] : _borderRingsForTrackRect(track))
        for (const QRectF& r : rects)
            painter.fillRect(r, colour);
    painter.restore();
}

QColor DEZedColorScaleSliderCell::_tickColor()
{
    static const QColor tick = DEZedColor::colorPanelScaleSliderTickColor();
    return tick;
}

QRectF DEZedColorScaleSliderCell::_knobImageRect(const QRectF& k, const QSizeF& image) const
{
    // A vertical knob image lines up with the knob rectangle's right edge. A horizontal one is
    // centred with the half difference floored: for k = (10, 0, 15, 20) and an image of 12 by 19,
    // x is 10 + 1 = 11 and y is 0 + 20 + 1 - 19 = 2, so it reaches one point past the rectangle.
    if (isVertical())
        return QRectF(k.x() + k.width() - image.width(), k.y() + 1, image.width(), image.height());
    return QRectF(std::floor((k.width() - image.width()) / 2) + k.x(),
        k.y() + k.height() + 1 - image.height(), image.width(), image.height());
}

void DEZedColorScaleSliderCell::drawKnob(QPainter& painter, const QRectF& knob)
{
    const auto facet = DEZedSliderCell::_knobFacet();
    DEZedThemeFacet::RenditionKey key = facet->renditionKey();
    // Passing true rules out state 3, so the knob itself does not change with the window. The null
    // user info below means "not drawing the track", which keeps this state as it is.
    key.setThemeState(_currentThemeStateInView(true));
    updateRenditionKey(key, nullptr, nullptr);
    // The image is fetched first for its size, which places the knob; the same key then draws it.
    // When the theme has no image, AppKit's knob is drawn instead.
    const QImage image = facet->imageForSlice(1, key);
    if (image.isNull()) {
        AppKit::ColorScaleSliderCell::drawKnob(painter, knob);
        return;
    }
    DEZedSliderCell::drawKnobInCell(painter, key, _knobImageRect(knob, image.size()));
}

void DEZedColorScaleSliderCell::drawWithFrame(QPainter& painter, const QRectF& frame, double value)
{
    AppKit::ColorScaleSliderCell::drawWithFrame(painter, frame, value);
    // The ticks are filled last, over what AppKit has drawn; with no tick marks the loop does
    // nothing.
    for (int i = 0; i < _numberOfTickMarks; ++i)
        painter.fillRect(rectOfTickMarkAtIndex(i, frame), _tickColor());
}

// --- swatch --------------------------------------------------------------------------------

int indexFromPoint(const QRectF& frame, int count, const QPointF& point)
{
    // Keeps out the margin on the left, where the column would come out as -1.
    if (point.x() < 3)
        return -1;
    const int column = int(std::floor((point.x() - 3) / 13));
    // Rows count from the top although y runs upwards, and each column holds ten cells. In a frame
    // 134 high the point (34, 35) gives column 31 / 13 = 2 and row 97 / 13 = 7, so index 27.
    const int row = int(std::floor((frame.height() - point.y() - 2) / 13));
    const int index = 10 * column + row;
    return index >= 0 && index < count ? index : -1;
}

int xFromIndex(int index, const QSizeF&)
{
    return 13 * (index / 10);
}

int yFromIndex(int index, const QSizeF& frameSize)
{
    // The inverse of indexFromPoint: in a frame 134 high, index 27 has its origin at x = 26 and y
    // = 134 - 91 - 16 = 27. The 12-point white square starts 2 points in from there.
    return int(frameSize.height() - 13 * (index % 10) - 16);
}

QRectF DEZedColorSwatch::focusRingRect(int index, const QSizeF& frameSize)
{
    // One point larger on each side than the cell's white square, so the ring surrounds it.
    return QRectF(xFromIndex(index, frameSize) + 1, yFromIndex(index, frameSize) + 1, 14, 14);
}

int DEZedColorSwatch::indexAtPoint(const QPointF& unflipped) const
{
    return indexFromPoint(QRectF(0, 0, width(), height()), int(colors().size()), unflipped);
}

void DEZedColorSwatch::drawRect(QPainter& painter, const QRectF&)
{
    const bool showingFocus = _isShowingKeyboardFocus();
    const double w = width(), h = height();
    const QRectF frame(0, 0, w, h);
    _DrawListBoxBezel(painter, frame);
    const int count = int(colors().size());
    for (int x = 0; x < w - 4; x += 13) {
        for (int y = int(h - 12); y > -9; y -= 13) {
            // The loops walk over positions, and a point inside each cell is turned back into an
            // index; cells past the last colour stay empty. With h = 134 the first y is 122, row
            // 0, and its square starts at 120, which is yFromIndex(0) + 2.
            const int i = indexFromPoint(frame, count, QPointF(x + 5, y + 5));
            if (i == -1)
                continue;
            // A last column that would reach the bezel is cut to end 2 points before the edge:
            // with w = 100 and x = 91, c is 5 and the white runs from 93 to 98. The loop's bound x
            // < w - 4 keeps a cut width at 1 or more, so 0 can mean a whole cell.
            const int c = x + 13 >= w - 2 ? int(w - x - 4) : 0;
            painter.fillRect(QRectF(x + 2, y - 2, c ? c : 12, 12), Qt::white);
            painter.fillRect(QRectF(x + 3, y - 1, c ? c - 1 : 10, 10), colors()[i]);
        }
    }
    if (showingFocus && focusedColor() >= 0) {
        DEZedStartNormalFocusRing(painter, 0, 0);
        // The fill uses the brush the painter has after the ring was started, so it must stay
        // between the start and end calls.
        painter.fillRect(focusRingRect(focusedColor(), frame.size()), painter.brush());
        DEZedEndFocusRing(painter, 0);
    }
}

bool DEZedColorSwatch::drawColor(int index)
{
    if (!canDraw())
        return false;
    // True although nothing is painted: false is kept for a view that cannot draw.
    if (index < 0 || index >= int(colors().size()))
        return true;
    auto painter = lockFocus();
    // Unlike drawRect, this does not shorten a cell at the right edge; the clip keeps it off the
    // 2-point bezel.
    painter->setClipRect(QRectF(0, 0, width(), height()).adjusted(2, 2, -2, -2));
    const QSizeF size(width(), height());
    const int x = xFromIndex(index, size), y = yFromIndex(index, size);
    painter->fillRect(QRectF(x + 2, y + 2, 12, 12), Qt::white);
    painter->fillRect(QRectF(x + 3, y + 3, 10, 10), colors()[index]);
    return true;
}

DEZedColorSwatch& DEZedColorSwatch::highlightColor(int index)
{
    // The recorded highlight stays unchanged too when the view cannot draw.
    if (!canDraw())
        return *this;
    auto painter = lockFocus();
    painter->setClipRect(QRectF(0, 0, width(), height()).adjusted(2, 2, -2, -2));
    const QSizeF size(width(), height());
    const int count = int(colors().size());
    const auto cell = [&](int i, const QColor& ring) {
        const int x = xFromIndex(i, size), y = yFromIndex(i, size);
        // The 14-point square wipes whatever surrounded the cell before the ring and colour go on
        // top. An index beyond the colours gets a ring with nothing in it.
        painter->fillRect(QRectF(x + 1, y + 1, 14, 14), DEZedColor::bezelFillColor());
        painter->fillRect(QRectF(x + 2, y + 2, 12, 12), ring);
        if (i < count)
            painter->fillRect(QRectF(x + 3, y + 3, 10, 10), colors()[i]);
    };
    // The old cell turns white before the new one is marked, so highlighting the same index again
    // leaves it marked. An index of -1 only removes the mark.
    if (currentHighlight() != -1)
        cell(currentHighlight(), Qt::white);
    if (index != -1)
        cell(index, palette().color(QPalette::Highlight));
    // The painter is released first, so the setter runs with no painting open on this view.
    painter.reset();
    setCurrentHighlight(index);
    return *this;
}

void DEZedColorSwatch::_dumpColors() const
{
    Tessakit::logInvocationOfMethod(
        QStringLiteral("DEZedColorSwatch"), QStringLiteral("_dumpColors"), QStringLiteral("{"));
    for (std::size_t i = 0; i < colors().size(); ++i)
        if (colors()[i] != QColor(Qt::white))
            std::fprintf(stdout, "%03lu %s\n", static_cast<unsigned long>(i),
                colors()[i].name(QColor::HexArgb).toUtf8().constData());
    Tessakit::logInvocationOfMethod(
        QStringLiteral("DEZedColorSwatch"), QStringLiteral("_dumpColors"), QStringLiteral("}"));
}
