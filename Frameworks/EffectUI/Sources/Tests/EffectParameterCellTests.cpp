// The parameter cell: the value field's precision, the curved scale of frequencies, what a drag,
// a click or a menu choice writes, the menus it builds, and the gesture around every tracking.

#include "RecordingDocument.h"

#include "EffectParameterCell.h"
#include "EffectUILocalized.h"
#include "LoopEffectPresetManager.h"

#include <AudioTrack.h>
#include <CNSExceptionBridge.h>
#include <LoopEffect.h>
#include <LoopModel.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <ValidNumberFormatter.h>
#include <ZodiZerivazeriz.h>

#include <AudioUnit/AudioUnitProperties.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <functional>
#include <stdexcept>

namespace
{

// One effect of a track with its parameters as the outline's lines; records every value written.
class ParameterLines : public EffectOutlineDataSource
{
public:
    // The position in the list is also the parameter's ID, so "parameter n" in the tests below
    // means line n under the effect and ID n alike. The effect has all its parameters before the
    // track receives it.
    ParameterLines()
    {
        loopModel = std::make_shared<LoopModel>(&document);
        track = std::make_shared<AudioTrack>(QStringLiteral("Track"));
        loopModel->appendRow(track);
        effect = std::make_shared<LoopEffect>(
            QStringLiteral("Filter"), ComponentDescription { 'aufx', 'filt', 'lwts', 0, 0 });
        parameters = { LoopParameter::parameterWithID(
                           0, QStringLiteral("Cutoff"), 1000, 20, 20000, kAudioUnitParameterUnit_Hertz),
            LoopParameter::parameterWithID(
                1, QStringLiteral("Mix"), 5, 0, 10, kAudioUnitParameterUnit_Generic),
            LoopParameter::parameterWithID(
                2, QStringLiteral("Bypass"), 0, 0, 1, kAudioUnitParameterUnit_Boolean) };
        for (const auto& parameter : parameters)
            effect->parameters()->appendParameter(parameter);
        track->appendEffect(effect);
    }
    // Takes the effect off the track while the document, the model and the track still exist; the
    // members are destroyed only after this body has run.
    ~ParameterLines() override { track->removeEffect(effect); }

    // The tree has two levels: the null root has one child, the effect, and the effect has the
    // parameters.
    int numberOfChildrenOfItem(AppKit::OutlineView*, void* item) override
    {
        return item ? int(parameters.size()) : 1;
    }
    // Items travel through the outline as void*, so both branches convert to Foundation::Object*
    // first. setObjectValue casts back to that same type; going in as another base could give it a
    // wrong address.
    void* child(AppKit::OutlineView*, int index, void* item) override
    {
        return item ? static_cast<Foundation::Object*>(parameters[size_t(index)].get())
                    : static_cast<Foundation::Object*>(effect.get());
    }
    bool isItemExpandable(AppKit::OutlineView*, void* item) override
    {
        return item == static_cast<Foundation::Object*>(effect.get());
    }
    // Records a write without passing it on to the parameter, so Cutoff stays 1000, Mix 5 and
    // Bypass 0 however often a test presses.
    void setObjectValue(
        AppKit::OutlineView*, const QVariant& value, AppKit::TableColumn* column, void* item) override
    {
        // Throws before anything is recorded, so a failed write leaves both lists as they were.
        if (throwOnWrite)
            throw std::runtime_error("write failed");
        auto* parameter = dynamic_cast<LoopParameter*>(static_cast<Foundation::Object*>(item));
        // A write of 7.5 to Mix reads "ParameterColumn Mix 7.5"; the "?" stands for an item that
        // is no parameter, such as the effect.
        written << QStringLiteral("%1 %2 %3")
                       .arg(column->identifier(), parameter ? parameter->name() : QStringLiteral("?"))
                       .arg(value.toString());
        values.push_back(value.toDouble());
    }
    void removeItems(EffectOutline*, const std::vector<std::shared_ptr<LoopEffect>>&) override { }
    LoopModel* model() override { return loopModel.get(); }

    // Declared first and therefore destroyed last: the model is built on its address.
    RecordingDocument document;
    std::shared_ptr<LoopModel> loopModel;
    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<LoopEffect> effect;
    std::vector<std::shared_ptr<LoopParameter>> parameters;
    QStringList written;
    std::vector<double> values;
    bool throwOnWrite = false;
};

// Places one cell in the second column of a real outline, so that presses and drawings use the
// frames the outline itself lays out. The cell is set up again for each press or drawing, since
// all the lines of the column share it.
class EffectParameterCellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        ZodiZerivazeriz::initializeDefaults();
        // The order of the columns counts: the name column is 0 and the one with the cell is 1,
        // which is the column frameOfParameter asks for.
        outline.addTableColumn(std::make_shared<AppKit::TableColumn>(QStringLiteral("NameColumn")));
        auto column = std::make_shared<AppKit::TableColumn>(QStringLiteral("ParameterColumn"));
        column->dataCell = cell;
        outline.addTableColumn(column);
        outline.setEffectDataSource(&lines);
        outline.reloadData();
        outline.resize(600, 300);
        // The two widths add up to 550, within the outline's 600, so both columns fit.
        outline.setColumnWidth(0, 150);
        outline.setColumnWidth(1, 400);
        outline.show();
        // Lines under a collapsed effect have no frame on screen, so the effect is expanded, after
        // the reload has made it known to the outline.
        outline.expandItem(static_cast<Foundation::Object*>(lines.effect.get()));
        cell->setControlView(&outline);
    }
    // The runner is set on the class and would otherwise stay in force for the tests that follow.
    void TearDown() override { EffectParameterCell::setMenuRunnerForTesting({}); }

    // The parameter column's frame on the line of parameter n.
    QRectF frameOfParameter(int n) const
    {
        // The effect is the only top-level line, so it is row 0 of the root and parameter n is row
        // n below it.
        const QModelIndex effectIndex = outline.model()->index(0, 0);
        return QRectF(outline.visualRect(outline.model()->index(n, 1, effectIndex)));
    }
    // Sets the cell up for parameter n as the outline would and presses at x within its frame.
    bool pressOn(int n, int mode, double x)
    {
        const auto& parameter = lines.parameters[size_t(n)];
        cell->setDisplayMode(mode);
        cell->setMinValue(parameter->minimumValue());
        cell->setMaxValue(parameter->maximumValue());
        // The value comes from the parameter every time, so a press starts from its unchanged
        // value and not from what the press before it chose.
        cell->setObjectValue(parameter->value());
        cell->setFloatValue(parameter->value());
        const QRectF frame = frameOfParameter(n);
        AppKit::Event event;
        event.type = AppKit::EventType::LeftMouseDown;
        event.clickCount = 1;
        // The x is in the viewport's coordinates, like the frame, and the y is the middle of the
        // line. Just the press is made here; no drag or release follows it.
        event.locationInWindow = QPointF(x, frame.center().y());
        return cell->trackMouse(event, frame, outline.viewport(), true);
    }
    // The viewport's picture of the cell, set up by setUp, drawn on parameter n's line.
    QImage drawnOn(int n, const std::function<void()>& setUp)
    {
        QImage image(outline.viewport()->size(), QImage::Format_ARGB32);
        // Starts fully transparent, so that a pixel with any alpha is one the cell painted;
        // paintedPixels relies on this.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        setUp();
        cell->drawWithFrame(painter, frameOfParameter(n), outline.viewport());
        return image;
    }
    // Both loops include the far edge, because QRect's right() and bottom() are the last pixels
    // inside it. The area has to lie within the image.
    static int paintedPixels(const QImage& image, const QRect& area)
    {
        int painted = 0;
        for (int x = area.left(); x <= area.right(); ++x)
            for (int y = area.top(); y <= area.bottom(); ++y)
                painted += qAlpha(image.pixel(x, y)) > 0;
        return painted;
    }
    // Share 0 is the left end of the slider's own frame and 1 its right end; with a slider at x
    // 160 and 200 wide, share 0.25 gives 210.
    double sliderX(int n, double share) const
    {
        const QRectF slider = cell->sliderFrameFromCellFrame(frameOfParameter(n));
        return slider.x() + share * slider.width();
    }

    // Declared before the outline, which holds its address as data source, and so destroyed after
    // it.
    ParameterLines lines;
    EffectOutline outline;
    std::shared_ptr<EffectParameterCell> cell = std::make_shared<EffectParameterCell>();
};

TEST(EffectParameterCell, TheValueFieldShowsAsManyDecimalsAsTheIntegerPartLeavesRoomFor)
{
    lwtest::widgetsApp();
    EffectParameterCell cell;
    // One character before the point leaves four decimals, two leave three, four digits leave two
    // and five leave one; with six digits the field goes back to three.
    const std::pair<float, const char*> cases[] = {
        { 0.5f, "0.5000" }, { 12.5f, "12.500" }, { 1234.5f, "1,234.50" }, { 12345.6f, "12,345.6" },
        { 123456.0f, "123,456.000" }, { -5.0f, "-5.000" }, // "-5" is two characters
    };
    for (const auto& [value, shown] : cases) {
        SCOPED_TRACE(value);
        cell.setPrecisionForFloat(value);
        // The float nearest to 12345.6 is 12345.599609375, which one decimal rounds to the
        // expected 12,345.6.
        EXPECT_EQ(QString::fromLatin1(shown), cell.numberFormatter()->stringForObjectValue(double(value)));
    }
}

TEST_F(EffectParameterCellTest, AFrequencySliderRunsOnTheCurveAndADragWritesItsInverse)
{
    // The knob at shares 0, 1/4, 1/2 and 3/4 of a 20 Hz to 20 kHz slider, computed apart from
    // this code (in Python) with c(v) = 1 - L(1 - v), L(x) = log(255x + 1) / log 256 (odd), and
    // its inverse: c(20) = 2.5303223, c(20000) = 3.7852492.
    const double expected[] = { 20.0, 109.23526, 617.48574, 3512.2892 };
    QImage image(600, 40, QImage::Format_ARGB32);
    {
        // The painter lives in its own block so that it ends before the checks; the picture itself
        // is not looked at, only the slider's range after drawing.
        QPainter painter(&image);
        cell->setDisplayMode(EffectParameterCell::EffectParameterDisplaySlider);
        cell->setMinValue(20);
        cell->setMaxValue(20000);
        cell->setObjectValue(1000.0f);
        cell->drawWithFrame(painter, frameOfParameter(0), outline.viewport());
    }
    // The slider's ends are positions on the curve, not frequencies.
    EXPECT_NEAR(2.5303223, cell->slider()->minValue, 1e-5);
    EXPECT_NEAR(3.7852492, cell->slider()->maxValue, 1e-5);

    // The last share has no entry in the table, as int(0.999 * 4) would be 3 and pick the value
    // for 3/4. It is checked against the range alone.
    const double shares[] = { 0.0, 0.25, 0.5, 0.75, 0.999 };
    for (double share : shares) {
        lines.values.clear();
        // The value 1000 lies at a share of about 0.57, away from each of these, so every press
        // moves the knob and writes exactly once.
        pressOn(0, EffectParameterCell::EffectParameterDisplaySlider, sliderX(0, share));
        ASSERT_EQ(1u, lines.values.size()) << share;
        const double value = lines.values.front();
        if (share < 0.9) {
            // The tolerance is relative because the values span three decades: 0.004 at 20 Hz but
            // 0.7 at 3512 Hz.
            EXPECT_NEAR(expected[int(share * 4)], value, expected[int(share * 4)] * 2e-4) << share;
        }
        // The inverse of the curve is computed in floating point, so the ends may be missed by a
        // rounding error.
        EXPECT_GE(value, 19.99);
        EXPECT_LE(value, 20000.01);
    }
    // The nonlinear state belongs to the tracking and must be gone once that has finished.
    EXPECT_FALSE(cell->isTrackingNonlinearValue());
}

TEST_F(EffectParameterCellTest, ASliderLineDrawsItsSliderWithTheKnobAtTheValue)
{
    // The slider's columns that change between the lowest and the highest value: where the knob
    // was and where it went, at the two ends of the slider frame.
    const QRect slider = cell->sliderFrameFromCellFrame(frameOfParameter(1)).toRect();
    // Both drawings differ in the value alone, so a changed pixel can come only from the knob or
    // what follows it.
    const auto draw = [&](float value) {
        return drawnOn(1, [&] {
            cell->setDisplayMode(EffectParameterCell::EffectParameterDisplaySlider);
            cell->setMinValue(0);
            cell->setMaxValue(10);
            cell->setObjectValue(value);
            cell->setFloatValue(value);
        });
    };
    const QImage low = draw(0);
    const QImage high = draw(10);
    int firstChanged = -1;
    int lastChanged = -1;
    for (int x = slider.left(); x <= slider.right(); ++x)
        for (int y = slider.top(); y <= slider.bottom(); ++y)
            if (low.pixel(x, y) != high.pixel(x, y)) {
                // The outer loop goes from left to right, so the first hit is the leftmost changed
                // column and the last hit the rightmost.
                firstChanged = firstChanged < 0 ? x : firstChanged;
                lastChanged = x;
            }
    // A groove one pixel high would paint exactly the slider's width; the knob brings the count
    // above that.
    EXPECT_GT(paintedPixels(low, slider), slider.width()) << "the groove runs the slider's length";
    ASSERT_GE(firstChanged, 0) << "the knob moves with the value";
    // The 20 pixels at each end allow for the knob's own width.
    EXPECT_LT(firstChanged, slider.left() + 20);
    EXPECT_GT(lastChanged, slider.right() - 20);
}

TEST_F(EffectParameterCellTest, APopUpLineDrawsItsPopUpWithTheChosenItem)
{
    const QRect popUp = cell->popupFrameFromCellFrame(frameOfParameter(1)).toRect();
    // With a minimum of 0 the value is the item's index: 0 shows "Soft" and 1 shows "Hard".
    const auto draw = [&](int value) {
        return drawnOn(1, [&] {
            cell->setDisplayMode(EffectParameterCell::EffectParameterDisplayPopUp);
            cell->setMinValue(0);
            cell->setObjectValue(value);
            cell->setPopupItems({ "Soft", "Hard" }, {}, false);
        });
    };
    const QImage soft = draw(0);
    // Half the area is enough to tell a filled control from bare text, and leaves room for rounded
    // corners.
    EXPECT_GT(paintedPixels(soft, popUp), popUp.width() * popUp.height() / 2)
        << "the closed pop-up fills its frame";
    EXPECT_NE(soft.copy(popUp), draw(1).copy(popUp)) << "it shows the chosen item";
}

TEST_F(EffectParameterCellTest, DraggingToWhereTheKnobWasWritesNothing)
{
    pressOn(1, EffectParameterCell::EffectParameterDisplaySlider, sliderX(1, 0.5)); // 5 of 0…10
    EXPECT_TRUE(lines.written.isEmpty());
    // Three quarters of 0 to 10 is 7.5, which differs from the 5 the knob stood at.
    pressOn(1, EffectParameterCell::EffectParameterDisplaySlider, sliderX(1, 0.75));
    EXPECT_EQ(QStringList { "ParameterColumn Mix 7.5" }, lines.written);
}

TEST_F(EffectParameterCellTest, RadiosWriteTheirStateAndAClickBesideThemWritesNothing)
{
    const double x = frameOfParameter(2).x();
    struct Case {
        double dx;
        QStringList written;
    };
    // The offsets count from the left of the cell's frame. Bypass is 0 all along, so the press on
    // "off" shows that a radio writes even the state it already has, unlike a slider.
    const Case cases[] = {
        { 10, { "ParameterColumn Bypass true" } }, // "on"
        { 45, { "ParameterColumn Bypass false" } }, // "off"
        { 75, {} }, // right of "off": the plain cell tracks, with no action
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dx);
        lines.written.clear();
        pressOn(2, EffectParameterCell::EffectParameterDisplayOnOff, x + c.dx);
        EXPECT_EQ(c.written, lines.written);
    }
}

TEST_F(EffectParameterCellTest, TheGestureEndsAlsoWhenAWriteThrows)
{
    // A press at 0.9 asks for 9 instead of 5, so a write is attempted and fails in the middle of
    // the tracking.
    lines.throwOnWrite = true;
    EXPECT_THROW(
        pressOn(1, EffectParameterCell::EffectParameterDisplaySlider, sliderX(1, 0.9)), std::runtime_error);
    // The end must be logged although the exception leaves trackMouse; otherwise the parameter
    // would count as touched from then on.
    EXPECT_EQ(QStringList({ "touch begin Mix Track", "touch end Mix Track" }), lines.document.log);
    EXPECT_FALSE(lines.parameters[1]->isTouchingGenericUI());
}

// A separator has no text of its own, so "-" makes its place visible in the comparison.
QStringList titlesOf(const QMenu& menu)
{
    QStringList titles;
    for (const QAction* item : menu.actions())
        titles << (item->isSeparator() ? QStringLiteral("-") : item->text());
    return titles;
}

TEST(EffectParameterCell, APresetMenuWithoutPresetsOffersNoPresetsThenSaveAndManage)
{
    lwtest::widgetsApp();
    EffectParameterCell cell;
    cell.setPopupItems({}, {}, true);
    const QMenu& menu = cell.popupMenu();
    EXPECT_EQ(QStringList({ effectUILocalized("NO_PRESETS"), "-", effectUILocalized("SAVE_PRESET"),
                  effectUILocalized("MANAGE_PRESETS") }),
        titlesOf(menu));
    // The line saying there are no presets is what the closed pop-up shows, yet it can be neither
    // chosen nor checked.
    EXPECT_EQ(menu.actions().first(), cell.selectedPopupItem());
    EXPECT_FALSE(menu.actions().first()->isEnabled());
    EXPECT_FALSE(menu.actions().first()->isChecked());
}

TEST(EffectParameterCell, TheCurrentPresetHeadsTheMenuOnlyBelowThreeFolders)
{
    lwtest::widgetsApp();
    const QString root = QStringLiteral("/presets-root/Audio/Presets");
    // Only the first of the five roots is set. No files are made for the paths below, which serve
    // as text.
    LoopEffectPresetManager::setPresetFoldersForTesting(PresetFolders { root, {}, {}, {}, {} });
    struct Case {
        QString path;
        bool headed;
    };
    // Below the root, Maker/Filter is two folders and gets no heading, while Maker/Filter/Pads is
    // three and does. Outside it, /elsewhere/a/b/c counts four and /a one.
    const Case cases[] = {
        { root + "/Maker/Filter/Warm.aupreset", false },
        { root + "/Maker/Filter/Pads/Warm.aupreset", true },
        { "/elsewhere/a/b/c/Warm.aupreset", true }, // outside the roots the whole path counts
        { "/a/Warm.aupreset", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EffectParameterCell cell;
        cell.setObjectValue(c.path);
        cell.setPopupItems({ "Factory" }, {}, true);
        const auto actions = cell.popupMenu().actions();
        ASSERT_FALSE(actions.isEmpty());
        EXPECT_EQ(c.headed, actions[0]->text() == effectUILocalized("CURRENT_PRESET"));
        if (c.headed) {
            // The headed menu begins with the disabled heading, the preset's file name without its
            // suffix, and a separator; the factory heading moves from first place to fourth.
            EXPECT_FALSE(actions[0]->isEnabled());
            EXPECT_EQ(QStringLiteral("Warm"), actions[1]->text());
            EXPECT_TRUE(actions[1]->isChecked());
            EXPECT_EQ(actions[1], cell.selectedPopupItem());
            EXPECT_TRUE(actions[2]->isSeparator());
            EXPECT_EQ(effectUILocalized("FACTORY_PRESETS"), actions[3]->text());
        } else {
            EXPECT_EQ(effectUILocalized("FACTORY_PRESETS"), actions[0]->text());
        }
    }
    LoopEffectPresetManager::setPresetFoldersForTesting(std::nullopt);
}

TEST(EffectParameterCell, AUserPresetInASubmenuMarksEveryEnclosingItemMixed)
{
    lwtest::widgetsApp();
    EffectParameterCell cell;
    const QString chosen = QStringLiteral("/p/Maker/Filter/Bright.aupreset");
    // A map among the user presets becomes a submenu and a path becomes an item, so the chosen
    // preset sits two submenus deep.
    cell.setObjectValue(chosen);
    cell.setPopupItems({},
        { { "maker", QVariantMap { { "pads", QVariantMap { { "Bright", chosen } } } } },
            { "Other", "/p/o.aupreset" } },
        true);
    QAction* maker = nullptr;
    // Looked up by its title, since the map sorts "Other" before "maker" and further items stand
    // around them.
    for (QAction* item : cell.popupMenu().actions())
        if (item->text() == QLatin1String("maker"))
            maker = item;
    ASSERT_TRUE(maker && maker->menu());
    // An item without the property would read as 0, so -1 cannot come from a missing state.
    EXPECT_EQ(-1, maker->property("state").toInt());
    QAction* pads = maker->menu()->actions().value(0);
    ASSERT_TRUE(pads && pads->menu());
    EXPECT_EQ(-1, pads->property("state").toInt());
    QAction* bright = pads->menu()->actions().value(0);
    ASSERT_TRUE(bright);
    EXPECT_EQ(1, bright->property("state").toInt());
    EXPECT_EQ(chosen, bright->data().toString());
}

TEST_F(EffectParameterCellTest, CancellingTheSaveSheetLeavesTheFirstItemUnchecked)
{
    cell->setDisplayMode(EffectParameterCell::EffectParameterDisplayPopUp);
    cell->setMinValue(0);
    cell->setObjectValue(1);
    // The factory heading is item 0, which puts "Hard", index 1 of the names, at item 2.
    cell->setPopupItems({ "Soft", "Hard" }, {}, true);
    EXPECT_EQ(QStringLiteral("Hard"), cell->popupMenu().actions()[2]->text());
    EXPECT_TRUE(cell->popupMenu().actions()[2]->isChecked());
    cell->savePreset(); // no preset line under the pointer: only the value changes
    QImage image(400, 40, QImage::Format_ARGB32);
    QPainter painter(&image);
    // The menu is looked at again after a drawing, because the cell's value has changed since it
    // was built.
    cell->drawWithFrame(painter, QRectF(0, 0, 300, 20), nullptr);
    QAction* first = cell->popupMenu().actions().first();
    EXPECT_EQ(first, cell->selectedPopupItem());
    EXPECT_FALSE(first->isChecked());
}

TEST_F(EffectParameterCellTest, APopUpOnAParameterLineIsTrackedInsideAGesture)
{
    // Stands in for the user choosing the second item; value(1) gives null when the menu has no
    // such item, which is what happens here.
    EffectParameterCell::setMenuRunnerForTesting(
        [](QMenu& menu, QWidget*, const QPointF&) { return menu.actions().value(1); });
    const QRectF frame = frameOfParameter(1);
    cell->setDisplayMode(EffectParameterCell::EffectParameterDisplayPopUp);
    cell->setObjectValue(0);
    AppKit::Event event;
    event.type = AppKit::EventType::LeftMouseDown;
    event.locationInWindow = frame.topLeft() + QPointF(10, 5);
    // A parameter without value strings offers none: nothing is chosen.
    EXPECT_FALSE(cell->trackMouse(event, frame, outline.viewport(), true));
    EXPECT_TRUE(lines.written.isEmpty());
    // The gesture is opened and closed even though the menu chose nothing and no value was
    // written.
    EXPECT_EQ(QStringList({ "touch begin Mix Track", "touch end Mix Track" }), lines.document.log);
}

} // namespace
