#pragma once
// The font panel's lower part laid out in its two modes: the regular mode, with the collection,
// family, face and size lists side by side over the search field, the effects box above them;
// and the mini mode, a row of pop-up lists for a panel too low for the lists. The frames are in
// the lower pane's unflipped coordinates (y grows upwards from its bottom edge), as the panel's
// metrics are; the panel turns them into its widgets' frames. Main thread only.

#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace DEZedFontPanelLayout
{

// Fixed metrics of the panel, in points.
constexpr double kColumnGutter = 8;
constexpr double kPerceivedGutter = 10;
constexpr double kElementPadding = 5;
constexpr double kTableLabelIndent = -1;
constexpr double kTableLabelBottomMargin = 0;
constexpr double kTableLabelTopMargin = 5;
constexpr double kSizeFieldWidth = 54;
constexpr double kSizeListWidth = 41;
constexpr double kMiniGap = 3;
constexpr double kMiniSizePopUpWidth = 56;
constexpr double kMiniModeThreshold = 102;
constexpr int kSizeStyle = 2;
constexpr double kSliderBoxWidth = 10;

struct Margins {
    double top = 0, left = 0, bottom = 0, right = 0;
};

// Whether the panel should be in the mini mode at a lower-pane height: it goes below the
// threshold (102, plus the effects box while it shows) and comes back at the threshold.
bool inMiniModeAfterCheck(int height, bool inMiniMode, bool showEffects, double effectsBoxHeight);

struct RegularInput {
    QSizeF box; // the lower pane
    Margins margins;
    double controlMargin = 0;
    double searchFieldHeight = 0;
    double sizeFieldHeight = 0;
    double familyLabelHeight = 0;
    double sizeSliderBoxWidth = 0;
    bool hideCollections = false;
    bool faceList = true;
    bool showEffects = true;
    double effectsBoxHeight = 0;
    double collectionButtonsWidth = 0;
};

struct RegularFrames {
    QRectF effectsBox; // empty without effects
    QRectF sizeField, sizeList, sizeSliderBox;
    QRectF collectionList, searchField, familyList, faceList;
    bool collectionButtonsShown = false;
    QPointF collectionButtonsOrigin, actionButtonOrigin;
};

RegularFrames regularMode(const RegularInput& in);

struct MiniInput {
    QSizeF box;
    Margins margins;
    double visibleY = 0; // the y of the lower pane's visible rectangle
    double popUpHeight = 0;
    bool sizePopUpShown = true;
    bool hideCollections = false;
    bool faceList = true;
};

struct MiniFrames {
    std::optional<QRectF> collectionPopUp, facePopUp;
    QRectF familyPopUp, sizePopUp;
};

MiniFrames miniMode(const MiniInput& in);

// The origins of the four column labels (collection, family, face, size); a label whose pop-up
// is not shown keeps the zero point.
struct LabelOrigins {
    QPointF collection, family, face, size;
};
LabelOrigins regularLabels(const RegularFrames& frames);
LabelOrigins miniLabels(const MiniFrames& frames);

// The effects box (in its own coordinates; the lists' x and widths are the panel's, which share
// the box's x). Its main effects box is at most this wide; the shadow controls show only when
// the box is wider.
constexpr double kMainEffectsBoxMaxWidth = 442;
constexpr double kEffectsBoxHeight = 55;
constexpr double kEffectsBoxHideCollectionsHeight = 24;

struct EffectsWidthChange {
    bool shadowControlsShown;
    QRectF mainEffectsBox;
};
// What a new box width W does: below 442 the shadow controls hide and the main controls centre;
// above 442 they come back at 442 wide; otherwise the main effects box keeps its width, centred.
EffectsWidthChange effectsBoxWidthChanged(
    double width, bool shadowControlsShown, double mainControlsWidth, const QRectF& mainEffectsBox);

struct EffectsTileInput {
    QSizeF box;
    QSizeF underlineButton, strikeButton;
    double textColorBoxWidth = 0, paperColorBoxWidth = 0;
    double windowLeftMargin = 0;
    bool hideCollections = false;
    bool faceList = true;
    QRectF collectionList, familyList, faceListFrame; // the lists' scroll views
    double sizeFieldX = 0;
    // The containers' frames now: tiling keeps their y and height.
    QRectF opacity, blur, offset, dial;
};

struct EffectsTileFrames {
    QPointF shadowButton, underlineButton, strikeButton, textColorBox, paperColorBox;
    bool containersHidden = false;
    QRectF opacity, blur, offset, dial;
    double height = 0;
};
EffectsTileFrames effectsBoxTile(const EffectsTileInput& in);

// A layout frame in a box of the given height as a widget's frame (y down from the box's top),
// and back.
QRect widgetFrame(const QRectF& frame, int boxHeight);
QRectF layoutFrame(const QRect& frame, int boxHeight);

// An accessory view's x, centred in the content width when it is narrower; nullopt otherwise.
std::optional<double> centredAccessoryX(double contentWidth, double accessoryWidth);

} // namespace DEZedFontPanelLayout
