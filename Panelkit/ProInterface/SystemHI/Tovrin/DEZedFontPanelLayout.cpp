#include "DEZedFontPanelLayout.h"

#include <cmath>

namespace DEZedFontPanelLayout
{

bool inMiniModeAfterCheck(int height, bool inMiniMode, bool showEffects, double effectsBoxHeight)
{
    const double threshold = kMiniModeThreshold + (showEffects ? effectsBoxHeight : 0);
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
    const double B = in.searchFieldHeight + in.margins.bottom + in.controlMargin - 1;
    const int columns = in.hideCollections ? 2 : 3;
    const double W = in.box.width(), H = in.box.height();
    double e = -6;
    if (in.showEffects) {
        e = in.effectsBoxHeight;
        out.effectsBox = QRectF(0, H - e, W, e);
    }
    const double L = H - (kTableLabelTopMargin + kTableLabelBottomMargin + in.familyLabelHeight + e + B);
    out.sizeField = QRectF(W - (perceived + kSizeFieldWidth + 1), L + B - (in.sizeFieldHeight + 1), kSizeFieldWidth,
        in.sizeFieldHeight);
    out.sizeList = QRectF(out.sizeField.x() - 1, B, kSizeListWidth, L - (in.sizeFieldHeight + P));
    out.sizeSliderBox = QRectF(out.sizeList.x() + kSizeListWidth + 4, B - 2, in.sizeSliderBoxWidth, out.sizeList.height() + 3);
    const double C = std::floor(float((out.sizeField.x() - (columns * gutter + perceived)) / columns));
    // What the whole columns leave goes to the face column.
    const double R = std::trunc((out.sizeField.x() - perceived) - (C + gutter) * columns);
    out.collectionList = QRectF(perceived, B, C, L);
    double x = perceived;
    if (!in.hideCollections)
        x += C + gutter;
    out.searchField = QRectF(x + 1, in.margins.bottom, C - 2, in.searchFieldHeight);
    const double F = in.faceList ? C : out.sizeList.x() - (x + gutter);
    out.familyList = QRectF(x, B, F, L);
    x += F + gutter;
    out.faceList = QRectF(x, B, F + R, L);
    out.collectionButtonsShown = columns == 3;
    if (out.collectionButtonsShown) {
        out.collectionButtonsOrigin = QPointF(in.margins.left - 1, in.margins.bottom - 2);
        out.actionButtonOrigin = QPointF(out.collectionButtonsOrigin.x() + in.collectionButtonsWidth + 4, in.margins.bottom - 1);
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
    const double C = std::ceil(float((available - n * kMiniGap) / n));
    if (!in.hideCollections) {
        out.collectionPopUp = QRectF(x, y, C, h);
        x += C + kMiniGap;
    }
    const double F = in.faceList ? C : C + kMiniGap + C;
    out.familyPopUp = QRectF(x, y, F, h);
    x += F + kMiniGap;
    if (in.faceList) {
        out.facePopUp = QRectF(x, y, C, h);
        x += C + kMiniGap;
    }
    out.sizePopUp = QRectF(x, y, kMiniSizePopUpWidth, h);
    return out;
}

LabelOrigins regularLabels(const RegularFrames& frames)
{
    const double indent = kTableLabelIndent;
    const double y = frames.collectionList.y() + frames.collectionList.height() + kTableLabelBottomMargin;
    return { QPointF(frames.collectionList.x() + indent, y), QPointF(frames.familyList.x() + indent, y),
        QPointF(frames.faceList.x() + indent, y), QPointF(frames.sizeField.x() + indent - 1, y) };
}

LabelOrigins miniLabels(const MiniFrames& frames)
{
    const double indent = kTableLabelIndent + 2;
    const double y = frames.familyPopUp.y() + frames.familyPopUp.height() - 1;
    const auto over = [&](const std::optional<QRectF>& popUp) {
        return popUp ? QPointF(popUp->x() + indent, y) : QPointF();
    };
    return { over(frames.collectionPopUp), over(frames.familyPopUp), over(frames.facePopUp), over(frames.sizePopUp) };
}

std::optional<double> centredAccessoryX(double contentWidth, double accessoryWidth)
{
    if (accessoryWidth >= contentWidth)
        return std::nullopt;
    return std::floor((contentWidth - accessoryWidth) / 2);
}

} // namespace DEZedFontPanelLayout
