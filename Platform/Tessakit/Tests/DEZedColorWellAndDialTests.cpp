// Colour wells (one active alone, or several side by side, each bringing up the shared colour
// panel with its colour) and the dial's double value over QDial's whole steps.

#include <Tessakit/DEZedColorWell.h>
#include <Tessakit/DEZedDial.h>

#include <AppKit/ColorPanel.h>

#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QTest>

#include <limits>
#include <memory>

namespace
{

TEST(DEZedColorWell, AnExclusiveActivationLetsTheOthersGoAndBringsUpThePanel)
{
    lwtest::widgetsApp();
    DEZedColorWell first, second;
    auto third = std::make_unique<DEZedColorWell>();
    first.setColor(QColor(10, 20, 30));
    first.activate(false);
    second.activate(false);
    EXPECT_TRUE(first.isActive());
    EXPECT_TRUE(second.isActive()) << "shared: side by side";
    third->activate(false);
    third.reset(); // a well that goes leaves the active ones
    first.activate(true);
    EXPECT_TRUE(first.isActive());
    EXPECT_FALSE(second.isActive());
    EXPECT_TRUE(AppKit::ColorPanel::sharedColorPanel().isVisible());
    EXPECT_EQ(QColor(10, 20, 30), AppKit::ColorPanel::sharedColorPanel().color());
    // A plain click activates alone, a shift-click beside the others.
    second.resize(30, 20);
    QTest::mouseClick(&second, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_TRUE(first.isActive());
    QTest::mouseClick(&second, Qt::LeftButton);
    EXPECT_FALSE(first.isActive());
    EXPECT_TRUE(second.isActive());
    AppKit::ColorPanel::sharedColorPanel().orderOut();
}

TEST(DEZedDial, KeepsItsDoubleValueInsideItsRange)
{
    lwtest::widgetsApp();
    DEZedDial dial;
    const struct {
        double set, kept;
    } cases[]
        = { { 200.7, 200.7 }, { -5, 0 }, { 400, 360 }, { std::numeric_limits<double>::quiet_NaN(), 360 } };
    for (const auto& c : cases) {
        dial.setDoubleValue(c.set);
        EXPECT_EQ(c.kept, dial.doubleValue()) << c.set;
        EXPECT_EQ(int(std::lround(c.kept)), dial.value()) << "QDial shows the nearest step";
    }
    dial.setMinValue(10);
    dial.setMaxValue(20);
    EXPECT_EQ(20.0, dial.doubleValue()) << "a new range clamps the value";
    dial.setValue(12); // turned by hand
    EXPECT_EQ(12.0, dial.doubleValue());
}

} // namespace
