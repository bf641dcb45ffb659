// The font panel's effects box: each shadow slider and its field on their own scales, the angle
// dial and its whole-number field, the shadow button enabling them, and its two colour wells.

#include "DEZedFontEffectsBox.h"

#include "WidgetsTestApp.h"

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedColor.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLayout>
#include <QMenu>

#include <cmath>
#include <functional>

namespace
{

// Drives a font effects box as a user would, moving sliders, typing in fields and toggling
// buttons, then checks what it shows, stores and sends. Typing is simulated in two steps, setText
// and then a hand-emitted editingFinished, and the container reacts to the second by moving its
// slider or dial and sending its action. The log keeps selectors and senders in step, so a test
// can count the actions and see who sent the last. Every test gets a box of its own, but within a
// test the steps build on each other, so their order often matters.
struct ActionLog : AppKit::ActionTarget {
    QStringList selectors;
    std::vector<void*> senders;
    void performAction(const QString& selector, void* sender) override
    {
        selectors << selector;
        senders.push_back(sender);
    }
};

class FontEffectsBoxTest : public ::testing::Test
{
protected:
    // The box is a member of the fixture, so it is built before SetUp could run. Qt needs its
    // application object before the first widget, hence the suite-wide hook.
    static void SetUpTestSuite() { lwtest::widgetsApp(); }
    DEZedFontEffectsBox box;
};

TEST_F(FontEffectsBoxTest, EachSliderAndItsFieldShowOneValueOnTheirOwnScale)
{
    // The field's full scale follows from typed / sliderAfter: 37 / 0.185 = 200 for the offset, 3
    // / 0.3 = 10 for the blur, 37 / 0.37 = 100 for the opacity. Half of each is the text expected
    // in the middle.
    const struct {
        const char* name;
        DEZedFontPanelEffectsBoxSliderContainer* container;
        const char* shownAtHalf;
        const char* typed;
        double sliderAfter;
    } cases[] = {
        { "offset", box.offsetSliderContainer(), "100", "37", 0.185 },
        { "blur", box.blurSliderContainer(), "5", "3", 0.3 },
        { "opacity", box.opacitySliderContainer(), "50", "37", 0.37 },
    };
    ActionLog log; // targets are not retained: it outlives the containers' use of it
    for (const auto& c : cases) {
        EXPECT_EQ(QStringLiteral("0"), c.container->textField()->text()) << c.name;
        // Emptied for each row, so that the count below covers this container's two changes alone.
        log = {};
        c.container->setTarget(&log);
        c.container->setAction(QStringLiteral("_changeShadow:"));
        // Moved by hand to the middle.
        DEZedSlider* slider = c.container->slider();
        // The middle is taken from the slider's own range, so the test does not depend on the
        // units that range uses.
        slider->setValue((slider->minimum() + slider->maximum()) / 2);
        EXPECT_EQ(QString::fromLatin1(c.shownAtHalf), c.container->textField()->text()) << c.name;
        EXPECT_FLOAT_EQ(QString::fromLatin1(c.shownAtHalf).toFloat(), c.container->floatValue()) << c.name;
        c.container->textField()->setText(QString::fromLatin1(c.typed));
        emit c.container->textField()->editingFinished();
        EXPECT_NEAR(c.sliderAfter, slider->doubleValue(), 1e-6) << c.name;
        // One action for the slider move and one for the typed value; a field update that echoed
        // back as a further action would make it more. It is an ASSERT because back() on an empty
        // vector is undefined.
        ASSERT_EQ(2u, log.senders.size()) << c.name;
        EXPECT_EQ(c.container, log.senders.back()) << "the target hears from the container";
        EXPECT_EQ(QStringLiteral("_changeShadow:"), log.selectors.back());
    }
    // A field that holds no number sets the slider to its foot.
    box.opacitySliderContainer()->textField()->setText(QStringLiteral("lots"));
    // The opacity container still has the log as its target here, which is why the log is declared
    // outside the loop.
    emit box.opacitySliderContainer()->textField()->editingFinished();
    // The loop left this slider at 0.37, so zero shows that the unreadable text really moved it.
    EXPECT_EQ(0.0, box.opacitySliderContainer()->slider()->doubleValue());
}

TEST_F(FontEffectsBoxTest, TheDialStartsAt135AndItsFieldShowsItsFloor)
{
    DEZedFontPanelEffectsBoxDialContainer* dialBox = box._dialBox();
    DEZedDial* dial = dialBox->_dial();
    EXPECT_EQ(135.0, dial->doubleValue());
    EXPECT_EQ(QStringLiteral("135"), dialBox->textField()->text());
    EXPECT_EQ(1, dial->controlSize());
    EXPECT_TRUE(dial->isContinuous());
    EXPECT_EQ(90.0, dial->minimumValueAngle());
    EXPECT_EQ(QStringLiteral("_changeShadowAngle:"), dialBox->action());

    ActionLog log;
    dialBox->setTarget(&log);
    dial->setDoubleValue(200.7);
    dialBox->takeFloatValueFrom(dial);
    // The field drops the fraction: 200.7 reads 200, where rounding would give 201.
    EXPECT_EQ(QStringLiteral("200"), dialBox->textField()->text());
    dialBox->textField()->setText(QStringLiteral("45.5"));
    emit dialBox->textField()->editingFinished();
    EXPECT_EQ(45.5, dial->doubleValue()) << "the dial keeps what QDial cannot";
    // Turned by hand: a whole step, shown and sent.
    dial->setValue(300);
    // The fractional value must follow a whole-number move too; left at 45.5 it would disagree
    // with the 300 just set.
    EXPECT_EQ(300.0, dial->doubleValue());
    EXPECT_EQ(QStringLiteral("300"), dialBox->textField()->text());
    // Three changes, 200.7, 45.5 and 300, give three actions, so none is reported twice.
    ASSERT_EQ(3u, log.senders.size());
    EXPECT_EQ(dialBox, log.senders.back());
}

TEST_F(FontEffectsBoxTest, TheShadowButtonEnablesEveryShadowControl)
{
    std::vector<QWidget*> controls { box._dialBox()->_dial(), box._dialBox()->textField() };
    for (auto* container :
        { box.offsetSliderContainer(), box.blurSliderContainer(), box.opacitySliderContainer() }) {
        controls.push_back(container->slider());
        controls.push_back(container->textField());
    }
    // The button starts unchecked, so the first pass changes nothing and checks the initial state;
    // the other two check switching on and back off.
    for (const bool on : { false, true, false }) {
        box.shadowToggleButton()->setChecked(on);
        for (QWidget* control : controls)
            EXPECT_EQ(on, control->isEnabled()) << on;
    }
}

TEST_F(FontEffectsBoxTest, TheShadowButtonAndControlsAddTheShadowOrMarkItForRemoval)
{
    EXPECT_EQ(31u, box._febFlags());
    EXPECT_TRUE(box._attributesToAdd().isEmpty());
    EXPECT_TRUE(box._attributesToRemove().isEmpty());
    const auto type = [](DEZedFontPanelEffectsBoxSliderContainer* container, const char* text) {
        container->textField()->setText(QString::fromLatin1(text));
        emit container->textField()->editingFinished();
    };
    // Reads the attributes afresh on each call. A missing key gives an empty map, so isEmpty()
    // stands for "no shadow".
    const auto shadow = [&] { return box._attributesToAdd().value(QStringLiteral("NSShadow")).toMap(); };
    type(box.offsetSliderContainer(), "10");
    EXPECT_TRUE(box._attributesToAdd().isEmpty()) << "no shadow while the button is off";

    box._dialBox()->textField()->setText(QStringLiteral("90"));
    emit box._dialBox()->textField()->editingFinished();
    type(box.blurSliderContainer(), "4");
    type(box.opacitySliderContainer(), "50");
    // Switching on gathers what was typed while the button was off: offset 10, angle 90, blur 4
    // and opacity 50.
    box.shadowToggleButton()->setChecked(true);
    ASSERT_FALSE(shadow().isEmpty());
    // The offset is the distance turned by the angle: 10 at 90 degrees gives (10 cos 90, 10 sin
    // 90) = (0, 10). The cosine is not exactly zero in floating point, hence the tolerance.
    const QSizeF offset = shadow().value(QStringLiteral("NSShadowOffset")).toSizeF();
    EXPECT_NEAR(0, offset.width(), 1e-9);
    EXPECT_NEAR(10, offset.height(), 1e-9);
    EXPECT_EQ(4.0, shadow().value(QStringLiteral("NSShadowBlurRadius")).toDouble());
    // Opacity 50 becomes an alpha of 0.5, give or take one step of an 8-bit channel.
    EXPECT_NEAR(0.5, shadow().value(QStringLiteral("NSShadowColor")).value<QColor>().alphaF(), 1.0 / 255);

    // Each control changes the shadow; the offset goes through the angle's operation too.
    const struct {
        const char* what;
        // Each lambda has a type of its own; std::function gives the table one type for them all.
        std::function<void()> change;
        QSizeF offset;
        double blur;
    } changes[] = {
        { "offset 20", [&] { type(box.offsetSliderContainer(), "20"); }, { 0, 20 }, 4 },
        { "blur 7", [&] { type(box.blurSliderContainer(), "7"); }, { 0, 20 }, 7 },
        { "angle 180",
            [&] {
                box._dialBox()->textField()->setText(QStringLiteral("180"));
                emit box._dialBox()->textField()->editingFinished();
            },
            { -20, 0 }, 7 },
    };
    // The rows are cumulative and must run in this order: the blur row still expects the offset of
    // 20 set before it, and the angle row turns that 20 to 180 degrees, giving (-20, 0), with the
    // blur still at 7.
    for (const auto& c : changes) {
        c.change();
        const QSizeF now = shadow().value(QStringLiteral("NSShadowOffset")).toSizeF();
        EXPECT_NEAR(c.offset.width(), now.width(), 1e-9) << c.what;
        EXPECT_NEAR(c.offset.height(), now.height(), 1e-9) << c.what;
        EXPECT_EQ(c.blur, shadow().value(QStringLiteral("NSShadowBlurRadius")).toDouble()) << c.what;
    }

    box.shadowToggleButton()->setChecked(false);
    EXPECT_FALSE(box._attributesToAdd().contains(QStringLiteral("NSShadow")));
    EXPECT_EQ(QStringList { QStringLiteral("NSShadow") }, box._attributesToRemove());
    EXPECT_FALSE(box.blurSliderContainer()->slider()->isEnabled());
    // The button is still off, so this handles the same switch-off a second time; the key must not
    // be listed twice.
    box._toggleShadow(nullptr);
    EXPECT_EQ(QStringList { QStringLiteral("NSShadow") }, box._attributesToRemove()) << "marked once";
    // Switching on again has to withdraw the removal, or the same key would be both added and
    // removed.
    box.shadowToggleButton()->setChecked(true);
    EXPECT_TRUE(box._attributesToRemove().isEmpty());
    EXPECT_TRUE(box._attributesToAdd().contains(QStringLiteral("NSShadow")));
}

TEST_F(FontEffectsBoxTest, ActivatingAColourWellPicksTheColourItSetsAndActivatesItAlone)
{
    // A well outside the box, active without exclusivity, so that the loop can show that
    // activating a well of the box turns it off.
    DEZedColorWell other;
    other.activate(false);
    const struct {
        DEZedFontEffectsColorWell* well;
        DEZedFontEffectsColorWell* otherWell;
        int state;
    } cases[] = { { box.paperColorWell(), box.textColorWell(), 5 },
        { box.textColorWell(), box.paperColorWell(), 0 } };
    for (const auto& c : cases) {
        c.well->activate(false); // asked for a shared activation
        EXPECT_EQ(c.state, box.colorState());
        EXPECT_TRUE(c.well->isActive());
        EXPECT_FALSE(c.otherWell->isActive()) << c.state;
        EXPECT_FALSE(other.isActive()) << "exclusively, whatever was asked";
    }
    // A selection's colours show in the wells; a text colour lets the paper well go.
    box.paperColorWell()->activate(true);
    box._setAttributes({ { QStringLiteral("NSColor"), QColor(Qt::red) },
                           { QStringLiteral("NSBackgroundColor"), QColor(Qt::yellow) } },
        false);
    EXPECT_EQ(QColor(Qt::red), box.textColorWell()->color());
    EXPECT_EQ(QColor(Qt::yellow), box.paperColorWell()->color());
    EXPECT_FALSE(box.paperColorWell()->isActive());
    // The call above let the paper well go, so it is activated again before checking that a
    // background colour alone leaves it active.
    box.paperColorWell()->activate(true);
    box._setAttributes({ { QStringLiteral("NSBackgroundColor"), QColor(Qt::blue) } }, false);
    EXPECT_TRUE(box.paperColorWell()->isActive()) << "no text colour: the paper well stays";
}

TEST_F(FontEffectsBoxTest, TheStrikeAndUnderlinePullDownsShowTheEffectsMenuAtTheirOffsets)
{
    // The strike button has a separate copy of the menu, so the two are compared by their item
    // texts, in order.
    const auto texts = [](const QMenu* menu) {
        QStringList all;
        for (const QAction* action : menu->actions())
            all << action->text();
        return all;
    };
    ASSERT_NE(nullptr, box.strikeButton());
    ASSERT_NE(nullptr, box.underlineButton());
    // Without this the comparison of texts would also pass for two empty menus.
    ASSERT_FALSE(box.effectsPopupMenu()->actions().isEmpty());
    EXPECT_EQ(box.effectsPopupMenu(), box.underlineButton()->menu()) << "the effects menu itself";
    ASSERT_NE(nullptr, box.strikeButton()->menu());
    EXPECT_NE(box.effectsPopupMenu(), box.strikeButton()->menu()) << "a copy";
    EXPECT_EQ(texts(box.effectsPopupMenu()), texts(box.strikeButton()->menu()));
    for (DEZedFontPanelImagePopUpButton* button : { box.strikeButton(), box.underlineButton() }) {
        EXPECT_EQ(QPointF(-4, 1), button->cell().popUpOffsets);
        EXPECT_EQ(box.mainControlsBox(), button->parentWidget());
        EXPECT_FALSE(button->toolTip().isEmpty());
    }
    // Each pull-down's action opens its own menu.
    const struct {
        const char* selector;
        DEZedFontPanelImagePopUpButton* button;
    } opens[]
        = { { "_openStrikeMenu:", box.strikeButton() }, { "_openUnderlineMenu:", box.underlineButton() } };
    box.show();
    for (const auto& o : opens) {
        // The call must return with the menu still open; one that blocked until the menu closed
        // would hold the test here.
        box.performAction(QString::fromLatin1(o.selector), o.button);
        EXPECT_TRUE(o.button->menu()->isVisible()) << o.selector;
        EXPECT_TRUE(o.button->cell().isHighlighted()) << o.selector;
        // Closing the menu is enough to clear the highlight; nothing further is called on the
        // button.
        o.button->menu()->hide();
        EXPECT_FALSE(o.button->cell().isHighlighted()) << o.selector;
    }
}

TEST_F(FontEffectsBoxTest, BelowItsFullWidthTheShadowControlsGoAndTheMainControlsStandCentred)
{
    box.show();
    const int mainControls = int(box.mainControlsWidth());
    // The order of the rows matters, because 442 has two answers. Growing from 300, the shadow
    // controls are still hidden at 442 and appear at 443; shrinking from 443, they stay at 442.
    const struct {
        int width;
        bool shadowShown;
        int mainWidth;
    } widths[] = { { 600, true, 442 }, { 300, false, mainControls + 2 }, { 442, false, mainControls + 2 },
        { 443, true, 442 }, { 442, true, 442 } };
    for (const auto& w : widths) {
        box.resize(w.width, 55);
        // Lets posted layout events run, so that the geometry read below belongs to the new size.
        QApplication::processEvents();
        EXPECT_EQ(w.shadowShown, !box.shadowControlsBox()->isHidden()) << w.width;
        EXPECT_EQ(w.mainWidth, box.mainEffectsBox()->width()) << w.width;
        // rint sends a half to the even number: at width 443, (443 - 442) / 2 = 0.5 gives x = 0.
        // At 600 it is 158 / 2 = 79.
        EXPECT_EQ(int(std::rint((w.width - w.mainWidth) / 2.0)), box.mainEffectsBox()->x()) << w.width;
    }
}

TEST_F(FontEffectsBoxTest, TheBoxStandsOnTheWindowsBackgroundWithASeparatorAlongItsFoot)
{
    box.resize(300, 55);
    QImage drawn(box.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; clearing it keeps leftovers from passing for painted
    // ones.
    drawn.fill(Qt::transparent);
    box.render(&drawn, QPoint(), QRegion(), QWidget::DrawWindowBackground); // the box alone
    const DEZedContentMargins margins = DEZedAppearance::contentMarginsInWindow(&box);
    const int left = int(margins.left), right = box.width() - int(margins.right);
    // QColor::rgb() gives an opaque alpha, so a pixel matches only if it was painted opaque too.
    const QRgb background = DEZedColor::windowBackgroundColor().rgb(),
               separator = DEZedColor::separatorColor().rgb();
    // With equal colours the pixel checks could not tell the separator from the background.
    ASSERT_NE(background, separator);
    const int foot = box.height() - 1;
    // The separator is one pixel high, on row 54 of 55, and runs from left up to but not including
    // right. Each end is checked on both sides, and the row above the line must be plain
    // background.
    const struct {
        int x, y;
        QRgb colour;
    } pixels[] = { { 1, 1, background }, { left - 1, foot, background }, { left, foot, separator },
        { right - 1, foot, separator }, { right, foot, background }, { left, foot - 1, background } };
    for (const auto& p : pixels)
        EXPECT_EQ(p.colour, drawn.pixel(p.x, p.y)) << p.x << "," << p.y;
}

} // namespace
