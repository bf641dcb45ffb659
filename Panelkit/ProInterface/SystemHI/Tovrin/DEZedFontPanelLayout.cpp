/*
 * Computes the font panel's geometry as plain arithmetic on sizes passed in, with no stored state.
 * inMiniModeAfterCheck chooses between the two layouts, regularMode and miniMode place the lists
 * or pop-ups, and the label functions work from the frames those return. The effects box has its
 * own width check and tiling, which lines its containers up with the list columns. Here y grows
 * upwards from the bottom of the box, so frames must pass through widgetFrame before a Qt widget
 * can use them.
 */
#include "DEZedFontPanelLayout.h"

#include <cmath>

namespace DEZedFontPanelLayout
{

bool inMiniModeAfterCheck(int height, bool inMiniMode, bool showEffects, double effectsBoxHeight)
{
    const double threshold = kMiniModeThreshold + (showEffects ? effectsBoxHeight : 0);
    // A height equal to the threshold counts as regular, and one just below it as mini, whichever
    // mode came before. The effects box raises the threshold by its own height.
    if (!inMiniMode && threshold > height)
        return true;
    if (inMiniMode && height >= threshold)
        return false;
    return inMiniMode;
}

RegularFrames regularMode(const RegularInput& in)
{
    RegularFrames out;
    const double P = kElementPadding, perceived = kPerceivedGutter, gutter = kColumnGutter;
    // B is the bottom edge of the lists, leaving room beneath for the search field and buttons.
    const double B = in.searchFieldHeight + in.margins.bottom + in.controlMargin - 1;
    const int columns = in.hideCollections ? 2 : 3;
    const double W = in.box.width(), H = in.box.height();
    // With no effects box the lists reach 6 points higher than they would under a box of height 0.
    double e = -6;
    if (in.showEffects) {
        e = in.effectsBoxHeight;
        out.effectsBox = QRectF(0, H - e, W, e);
    }
    // L is what remains of the height for a list once the labels, effects box and bottom controls
    // are taken off, so the lists end at B + L.
    const double L = H - (kTableLabelTopMargin + kTableLabelBottomMargin + in.familyLabelHeight + e + B);
    // The field's top lies 1 point under the top of the other lists, and the size list fills the
    // column below it, leaving a gap of P - 1.
    out.sizeField = QRectF(W - (perceived + kSizeFieldWidth + 1), L + B - (in.sizeFieldHeight + 1),
        kSizeFieldWidth, in.sizeFieldHeight);
    out.sizeList = QRectF(out.sizeField.x() - 1, B, kSizeListWidth, L - (in.sizeFieldHeight + P));
    // The slider box extends 2 points below the size list and 1 above it, hence the 3.
    out.sizeSliderBox = QRectF(
        out.sizeList.x() + kSizeListWidth + 4, B - 2, in.sizeSliderBoxWidth, out.sizeList.height() + 3);
    // If 302 points remain for three columns after the gutters, C is 100 and R is 2. Rounding to
    // float first lets a quotient a hair under a whole number, such as 99.99999999, count as 100
    // before the floor.
    const double C = std::floor(float((out.sizeField.x() - (columns * gutter + perceived)) / columns));
    // What the whole columns leave goes to the face column.
    const double R = std::trunc((out.sizeField.x() - perceived) - (C + gutter) * columns);
    // Filled in even when collections are hidden, because regularLabels takes the height of its
    // labels from it. The family list then starts at the same x.
    out.collectionList = QRectF(perceived, B, C, L);
    double x = perceived;
    if (!in.hideCollections)
        x += C + gutter;
    out.searchField = QRectF(x + 1, in.margins.bottom, C - 2, in.searchFieldHeight);
    // Without a face list the family list takes over that column too, ending one gutter before the
    // size list.
    const double F = in.faceList ? C : out.sizeList.x() - (x + gutter);
    out.familyList = QRectF(x, B, F, L);
    x += F + gutter;
    // The spare points make the face column end one gutter before the size field; in the example
    // above it is 102 wide.
    out.faceList = QRectF(x, B, F + R, L);
    out.collectionButtonsShown = columns == 3;
    if (out.collectionButtonsShown) {
        out.collectionButtonsOrigin = QPointF(in.margins.left - 1, in.margins.bottom - 2);
        out.actionButtonOrigin
            = QPointF(out.collectionButtonsOrigin.x() + in.collectionButtonsWidth + 4, in.margins.bottom - 1);
    }
    return out;
}

MiniFrames miniMode(const MiniInput& in)
{
    MiniFrames out;
    const int n = in.hideCollections ? 2 : 3;
    const double h = in.popUpHeight;
    double available = in.box.width() - ((in.margins.left - 2) + (in.margins.right - 2));
    if (in.sizePopUpShown)
        available -= kMiniSizePopUpWidth + kMiniGap;
    double x = in.margins.left - 2;
    const double y = in.visibleY + 12;
    // Each column is followed by a gap, so n gaps come off first. The width is rounded up: 301
    // points over three columns give 101 each. The float cast keeps a tiny excess over a whole
    // number from adding a point.
    const double C = std::ceil(float((available - n * kMiniGap) / n));
    if (!in.hideCollections) {
        out.collectionPopUp = QRectF(x, y, C, h);
        x += C + kMiniGap;
    }
    // Without a face pop-up the family one spans two columns and the gap between them, so the size
    // pop-up keeps its x.
    const double F = in.faceList ? C : C + kMiniGap + C;
    out.familyPopUp = QRectF(x, y, F, h);
    x += F + kMiniGap;
    if (in.faceList) {
        out.facePopUp = QRectF(x, y, C, h);
        x += C + kMiniGap;
    }
    // Set even when the size pop-up is not shown; only the space for it was left out above.
    out.sizePopUp = QRectF(x, y, kMiniSizePopUpWidth, h);
    return out;
}

EffectsWidthChange effectsBoxWidthChanged(
    double width, bool shadowControlsShown, double mainControlsWidth, const QRectF& mainEffectsBox)
{
    EffectsWidthChange out { shadowControlsShown, mainEffectsBox };
    double newWidth = mainEffectsBox.width();
    // At exactly the maximum width neither branch applies, so the controls and the box's width
    // stay as they were. Below it the box shrinks to its main controls, and above it the box
    // returns to full width.
    if (width < kMainEffectsBoxMaxWidth && shadowControlsShown) {
        out.shadowControlsShown = false;
        newWidth = mainControlsWidth + 2;
    } else if (width > kMainEffectsBoxMaxWidth && !shadowControlsShown) {
        out.shadowControlsShown = true;
        newWidth = kMainEffectsBoxMaxWidth;
    }
    // The box is centred again on each call, even if its width is unchanged. Halves round to the
    // even number: 501 less 400 gives 50.5, so x is 50.
    out.mainEffectsBox
        = QRectF(std::rint((width - newWidth) / 2), mainEffectsBox.y(), newWidth, mainEffectsBox.height());
    return out;
}

namespace
{

// A container over a list's column: the list's x and width, less 1.
QRectF aboveList(const QRectF& container, const QRectF& list, double dx = 0, double dw = 0)
{
    return QRectF(list.x() + dx, container.y(), list.width() - 1 + dw, container.height());
}

} // namespace

EffectsTileFrames effectsBoxTile(const EffectsTileInput& in)
{
    EffectsTileFrames out;
    const double y = in.box.height() - in.underlineButton.height();
    // The gaps of 4, 7 and 8 must match those in the origins below, or the row is off centre.
    // Widths of 30, 30, 40 and 40 total 159, which puts x at 120 in a box 400 wide.
    const double total = in.underlineButton.width() + 4 + in.strikeButton.width() + 7 + in.textColorBoxWidth
        + 8 + in.paperColorBoxWidth;
    const double x = std::floor((in.box.width() - total) / 2);
    // The shadow button stays at the window's margin and has no part in the centred total.
    out.shadowButton = QPointF(in.windowLeftMargin, y);
    out.underlineButton = QPointF(x, y);
    out.strikeButton = QPointF(x + in.underlineButton.width() + 4, y);
    out.textColorBox = QPointF(out.strikeButton.x() + in.strikeButton.width() + 7, y);
    out.paperColorBox = QPointF(out.textColorBox.x() + in.textColorBoxWidth + 8, y);
    out.containersHidden = in.hideCollections;
    out.opacity = in.opacity;
    out.blur = in.blur;
    out.offset = in.offset;
    out.dial = in.dial;
    if (in.hideCollections) {
        out.height = kEffectsBoxHideCollectionsHeight;
        return out;
    }
    out.opacity = aboveList(in.opacity, in.collectionList);
    // For the blur, the shift of -2 and the extra 2 cancel at the right edge: a list at 100 and
    // 120 wide gives 98 to 219.
    if (in.faceList) {
        // The blur's slider reaches 2 points further left.
        out.blur = aboveList(in.blur, in.familyList, -2, 2);
        out.offset = aboveList(in.offset, in.faceListFrame);
    } else {
        const double P = kElementPadding;
        const QRectF& family = in.familyList;
        // Blur and offset share the family column here. If 201 points remain after the padding,
        // blur gets 100 and offset the other 101, so they fill the column exactly.
        const double half = std::floor((family.width() - P) / 2);
        out.blur = QRectF(family.x(), in.blur.y(), half, in.blur.height());
        out.offset
            = QRectF(family.x() + half + P, in.offset.y(), family.width() - P - half, in.offset.height());
    }
    // Only x moves. One less than the size field's x is where regularMode starts the size list.
    out.dial.moveLeft(in.sizeFieldX - 1);
    out.height = kEffectsBoxHeight;
    return out;
}

LabelOrigins regularLabels(const RegularFrames& frames)
{
    const double indent = kTableLabelIndent;
    const double y = frames.collectionList.y() + frames.collectionList.height() + kTableLabelBottomMargin;
    // The size label takes 1 off because the size list starts 1 point left of its field, so its
    // indent from the list matches the others.
    return { QPointF(frames.collectionList.x() + indent, y), QPointF(frames.familyList.x() + indent, y),
        QPointF(frames.faceList.x() + indent, y), QPointF(frames.sizeField.x() + indent - 1, y) };
}

LabelOrigins miniLabels(const MiniFrames& frames)
{
    const double indent = kTableLabelIndent + 2;
    const double y = frames.familyPopUp.y() + frames.familyPopUp.height() - 1;
    const auto over = [&](const std::optional<QRectF>& popUp) {
        // A pop-up that is absent gives (0, 0), which marks no label and is not a position to use.
        return popUp ? QPointF(popUp->x() + indent, y) : QPointF();
    };
    return { over(frames.collectionPopUp), over(frames.familyPopUp), over(frames.facePopUp),
        over(frames.sizePopUp) };
}

QRect widgetFrame(const QRectF& frame, int boxHeight)
{
    // In a box 100 high, a frame at y 10 and 20 high lands at 70. Position and size are rounded
    // separately, so x 10.5 and width 20.5 become 11 and 21, and the right edge moves from 31 to
    // 32.
    return QRect(qRound(frame.x()), qRound(boxHeight - frame.y() - frame.height()), qRound(frame.width()),
        qRound(frame.height()));
}

QRectF layoutFrame(const QRect& frame, int boxHeight)
{
    // The same flip backwards: 70 with height 20 returns to 10. Whole numbers survive the round
    // trip; fractions were lost in widgetFrame.
    return QRectF(frame.x(), boxHeight - frame.y() - frame.height(), frame.width(), frame.height());
}

std::optional<double> centredAccessoryX(double contentWidth, double accessoryWidth)
{
    // An accessory exactly as wide as the content gets no x either. Otherwise the odd point goes
    // to the right: 401 and 100 give 150.
    if (accessoryWidth >= contentWidth)
        return std::nullopt;
    return std::floor((contentWidth - accessoryWidth) / 2);
}

} // namespace DEZedFontPanelLayout
