// The progress bar maps its 0..1 value onto the bar and turns busy when indeterminate.

#include <Tessakit/DEZedProgressIndicator.h>

#include <gtest/gtest.h>

#include <QApplication>

// Sets fractions inside and outside 0 to 1 and checks that the bar clamps them, then switches it
// to busy and back.
TEST(DEZedProgressIndicator, FractionsFillTheBarAndIndeterminateMakesItBusy)
{
    // QApplication keeps references to argc and argv, so they are static and live as long as the
    // application does.
    static int argc = 1;
    static char name[] = "tessakit-tests";
    static char* argv[] = { name, nullptr };
    static QApplication app(argc, argv);
    DEZedProgressIndicator bar;
    struct Case {
        double set, expected;
    } cases[] = { { 0.0, 0.0 }, { 0.5, 0.5 }, { 1.0, 1.0 }, { 1.7, 1.0 }, { -0.2, 0.0 } };
    for (const auto& c : cases) {
        bar.setDoubleValue(c.set);
        EXPECT_DOUBLE_EQ(bar.doubleValue(), c.expected);
        EXPECT_EQ(bar.value(), static_cast<int>(c.expected * bar.maximum()));
    }
    bar.setDoubleValue(0.25);
    bar.setIndeterminate(true);
    EXPECT_EQ(bar.maximum(), 0); // Qt's busy bar
    bar.setIndeterminate(false);
    // The 0.25 set before the busy spell comes back with the range.
    EXPECT_EQ(bar.value(), bar.maximum() / 4);
}
