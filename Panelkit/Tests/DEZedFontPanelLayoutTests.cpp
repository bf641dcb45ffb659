// The font panel's two layouts: when it switches between them, the regular mode's columns (with
// and without the collection column and the face list, the remainder to the face column), the
// mini mode's row of pop-ups, and the labels over both. Frames are unflipped, as the metrics.

#include "DEZedFontPanelLayout.h"

#include <gtest/gtest.h>

namespace
{

using namespace DEZedFontPanelLayout;

// The threshold is 102 without effects and 102 + 55 = 157 with them. The same comparison holds
// from either mode, so there is no band in which the current mode decides: at 102 the regular mode
// shows whichever was there before.
TEST(FontPanelLayout, TheMiniModeComesBelowTheThresholdAndGoesAtIt)
{
    const struct {
        int height;
        bool inMini, showEffects;
        bool after;
    } cases[] = {
        { 100, false, false, true },
        { 102, false, false, false },
        { 130, false, false, false },
        { 130, false, true, true }, // the effects box (55) raises the threshold to 157
        { 156, true, true, true },
        { 157, true, true, false },
        { 101, true, false, true },
        { 102, true, false, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.after, inMiniModeAfterCheck(c.height, c.inMini, c.showEffects, 55))
            << c.height << (c.inMini ? " from mini" : " from regular")
            << (c.showEffects ? " with effects" : "");
}

RegularInput regularInput()
{
    RegularInput in;
    in.box = QSizeF(400, 200);
    in.margins = { 10, 12, 10, 12 };
    in.controlMargin = 4;
    in.searchFieldHeight = 19;
    in.sizeFieldHeight = 19;
    in.familyLabelHeight = 14;
    in.sizeSliderBoxWidth = 20;
    in.effectsBoxHeight = 55;
    in.collectionButtonsWidth = 40;
    return in;
}

TEST(FontPanelLayout, TheRegularModeLaysItsColumnsOverTheSearchField)
{
    // From the top down: the effects box starts at 200 - 55 = 145, and 5 points and a 14-point
    // label below it the lists end at 126. The size field ends a point lower, at 106 + 19 = 125,
    // and stops 11 points from the right edge, since 335 + 54 = 389.
    const RegularFrames f = regularMode(regularInput());
    EXPECT_EQ(QRectF(0, 145, 400, 55), f.effectsBox);
    EXPECT_EQ(QRectF(335, 106, 54, 19), f.sizeField);
    EXPECT_EQ(QRectF(334, 32, 41, 70), f.sizeList);
    EXPECT_EQ(QRectF(379, 30, 20, 73), f.sizeSliderBox);
    // Columns of floor(301 / 3) = 100; the 1 point left over goes to the face column.
    EXPECT_EQ(QRectF(10, 32, 100, 94), f.collectionList);
    EXPECT_EQ(QRectF(119, 10, 98, 19), f.searchField);
    EXPECT_EQ(QRectF(118, 32, 100, 94), f.familyList);
    // The columns run from 10 to 327, 8 points before the size field at 335. Less two gutters of
    // 8, that is the 301 divided above.
    EXPECT_EQ(QRectF(226, 32, 101, 94), f.faceList);
    EXPECT_TRUE(f.collectionButtonsShown);
    // The left margin of 12 less 1, and the bottom margin of 10 less 2. The action button follows
    // 4 points after the 40-point control: 11 + 40 + 4 = 55.
    EXPECT_EQ(QPointF(11, 8), f.collectionButtonsOrigin);
    EXPECT_EQ(QPointF(55, 9), f.actionButtonOrigin);
    const LabelOrigins labels = regularLabels(f);
    EXPECT_EQ(QPointF(9, 126), labels.collection);
    EXPECT_EQ(QPointF(117, 126), labels.family);
    EXPECT_EQ(QPointF(225, 126), labels.face);
    EXPECT_EQ(QPointF(333, 126), labels.size);
}

TEST(FontPanelLayout, TheRegularModeWithoutCollectionsFaceListOrEffects)
{
    // With the collection column gone, 317 less one gutter is 309, split into 154 and 155. Without
    // a face list the family column runs on to 326, 8 points before the size list at 334, so it is
    // 326 - 118 = 208 wide.
    const struct {
        const char* what;
        bool hideCollections, faceList, showEffects;
        QRectF family, face;
        double listHeight;
        bool buttons;
    } cases[] = {
        { "no collection column", true, true, true, { 10, 32, 154, 94 }, { 172, 32, 155, 94 }, 94, false },
        { "no face list", false, false, true, { 118, 32, 208, 94 }, {}, 94, true },
        { "no effects", false, true, false, { 118, 32, 100, 155 }, { 226, 32, 101, 155 }, 155, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegularInput in = regularInput();
        in.hideCollections = c.hideCollections;
        in.faceList = c.faceList;
        in.showEffects = c.showEffects;
        const RegularFrames f = regularMode(in);
        EXPECT_EQ(c.family, f.familyList);
        // The face frame is compared only where there is a face list; the empty rectangle in the
        // other case is a filler.
        if (c.faceList) {
            EXPECT_EQ(c.face, f.faceList);
        }
        EXPECT_EQ(c.listHeight, f.collectionList.height());
        EXPECT_EQ(c.buttons, f.collectionButtonsShown);
        EXPECT_EQ(c.showEffects, !f.effectsBox.isEmpty());
    }
}

TEST(FontPanelLayout, TheMiniModeLaysItsPopUpsInARow)
{
    // Three columns of 104 with gaps of 3 put the pop-ups at 10, 117, 224 and 331. A family
    // spanning two takes 2 * 104 + 3 = 211. A pop-up that is left out has no frame at all, which
    // the optional tells apart from an empty one.
    const struct {
        const char* what;
        bool hideCollections, faceList;
        std::optional<QRectF> collection, face;
        QRectF family, size;
        QPointF familyLabel;
    } cases[] = {
        { "three columns", false, true, QRectF(10, 12, 104, 22), QRectF(224, 12, 104, 22),
            { 117, 12, 104, 22 }, { 331, 12, 56, 22 }, { 118, 33 } },
        { "no face list: the family spans two", false, false, QRectF(10, 12, 104, 22), std::nullopt,
            { 117, 12, 211, 22 }, { 331, 12, 56, 22 }, { 118, 33 } },
        { "no collection column", true, true, std::nullopt, QRectF(171, 12, 158, 22), { 10, 12, 158, 22 },
            { 332, 12, 56, 22 }, { 11, 33 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MiniInput in;
        in.box = QSizeF(400, 60);
        in.margins = { 10, 12, 10, 12 };
        in.popUpHeight = 22;
        in.hideCollections = c.hideCollections;
        in.faceList = c.faceList;
        const MiniFrames f = miniMode(in);
        EXPECT_EQ(c.collection, f.collectionPopUp);
        EXPECT_EQ(c.face, f.facePopUp);
        EXPECT_EQ(c.family, f.familyPopUp);
        EXPECT_EQ(c.size, f.sizePopUp);
        EXPECT_EQ(c.familyLabel, miniLabels(f).family);
    }
}

TEST(FontPanelLayout, ANarrowerAccessoryViewIsCentred)
{
    // (300 - 209) / 2 is 45.5, rounded down to 45. A view as wide as its container gets no
    // position.
    EXPECT_EQ(std::optional<double>(45), centredAccessoryX(300, 209));
    EXPECT_EQ(std::nullopt, centredAccessoryX(300, 300));
}

TEST(FontPanelLayout, TheEffectsBoxHidesItsShadowControlsBelow442AndBringsThemBackAbove)
{
    const struct {
        double width;
        bool shownBefore;
        double widthBefore;
        bool shownAfter;
        QRectF after;
    } cases[] = {
        { 400, true, 442, false, { 74, 5, 252, 30 } }, // the main controls (250) + 2, centred
        { 500, false, 252, true, { 29, 5, 442, 30 } },
        { 442, true, 442, true, { 0, 5, 442, 30 } },
        { 430, false, 252, false, { 89, 5, 252, 30 } },
    };
    // x is half of what is left over: (400 - 252) / 2 = 74 and (500 - 442) / 2 = 29. The 21 passed
    // in appears in none of the results, while y and height come back unchanged.
    for (const auto& c : cases) {
        const EffectsWidthChange change
            = effectsBoxWidthChanged(c.width, c.shownBefore, 250, QRectF(21, 5, c.widthBefore, 30));
        EXPECT_EQ(c.shownAfter, change.shadowControlsShown) << c.width;
        EXPECT_EQ(c.after, change.mainEffectsBox) << c.width;
    }
}

TEST(FontPanelLayout, TheEffectsBoxTilesItsControlsOverTheColumns)
{
    EffectsTileInput in;
    in.box = QSizeF(500, 55);
    in.underlineButton = in.strikeButton = QSizeF(30, 20);
    in.textColorBoxWidth = in.paperColorBoxWidth = 40;
    in.windowLeftMargin = 12;
    in.collectionList = QRectF(10, 32, 100, 94);
    in.familyList = QRectF(118, 32, 100, 94);
    in.faceListFrame = QRectF(226, 32, 101, 94);
    in.sizeFieldX = 335;
    in.opacity = in.blur = in.offset = QRectF(0, 5, 50, 20);
    in.dial = QRectF(0, 0, 40, 40);

    // The group is 30 + 30 + 40 + 40 points of controls with gaps of 4, 7 and 8, so it starts at
    // (500 - 159) / 2, rounded down to 170. Its y is 55 - 20 = 35.
    const EffectsTileFrames f = effectsBoxTile(in);
    // The buttons and wells centred as a group of 159 points, the shadow button at the margin.
    EXPECT_EQ(QPointF(12, 35), f.shadowButton);
    EXPECT_EQ(QPointF(170, 35), f.underlineButton);
    EXPECT_EQ(QPointF(204, 35), f.strikeButton);
    EXPECT_EQ(QPointF(241, 35), f.textColorBox);
    EXPECT_EQ(QPointF(289, 35), f.paperColorBox);
    EXPECT_FALSE(f.containersHidden);
    EXPECT_EQ(QRectF(10, 5, 99, 20), f.opacity);
    EXPECT_EQ(QRectF(116, 5, 101, 20), f.blur);
    EXPECT_EQ(QRectF(226, 5, 100, 20), f.offset);
    EXPECT_EQ(QRectF(334, 0, 40, 40), f.dial);
    EXPECT_EQ(55, f.height);

    // Without a face list the blur and offset share the family column.
    EffectsTileInput shared = in;
    // The family column's 208 points less a gap of 5 leave 203, split into 101 for the blur and
    // 102 for the offset.
    shared.faceList = false;
    shared.familyList = QRectF(118, 32, 208, 94);
    const EffectsTileFrames s = effectsBoxTile(shared);
    EXPECT_EQ(QRectF(118, 5, 101, 20), s.blur);
    EXPECT_EQ(QRectF(224, 5, 102, 20), s.offset);

    EffectsTileInput hidden = in;
    hidden.hideCollections = true;
    const EffectsTileFrames h = effectsBoxTile(hidden);
    EXPECT_TRUE(h.containersHidden);
    EXPECT_EQ(24, h.height);
    EXPECT_EQ(in.opacity, h.opacity);
}

} // namespace
