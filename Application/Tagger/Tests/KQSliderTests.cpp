// The sensitivity slider announces the start and end of a drag, only while it is enabled.

#include "KQSlider.h"

#include <WidgetsTestApp.h>

#include <Foundation/NotificationCenter.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <vector>

// Sends a press and a release to a slider, first enabled and then disabled, and compares the names
// it posts, in order, with what a drag should announce.
TEST(KQSlider, AnnouncesTheDragOnlyWhileEnabled)
{
    lwtest::widgetsApp();
    KQSlider slider;
    slider.resize(200, 20);
    std::vector<QString> heard;
    auto& center = Foundation::NotificationCenter::defaultCenter();
    for (const QString& name :
        { KQSensitivitySliderIsChangingNotification, KQSensitivitySliderDidChangeNotification })
        center.addObserver(&heard, name, &slider,
            [&heard](const Foundation::Notification& n) { heard.push_back(n.name()); });

    const auto drag = [&slider] {
        const QPointF from(20, 10), to(150, 10);
        QMouseEvent press(QEvent::MouseButtonPress, from, slider.mapToGlobal(from), Qt::LeftButton,
            Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, to, slider.mapToGlobal(to), Qt::LeftButton,
            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&slider, &press);
        QCoreApplication::sendEvent(&slider, &release);
    };
    drag();
    EXPECT_EQ(heard,
        (std::vector<QString> {
            KQSensitivitySliderIsChangingNotification, KQSensitivitySliderDidChangeNotification }));

    heard.clear();
    slider.setEnabled(false);
    drag();
    // Qt itself drops mouse events for a disabled widget, so the handlers are also called directly
    // to show that they post nothing either.
    slider.mouseDown({});
    slider.mouseUp({});
    EXPECT_TRUE(heard.empty());
    // The handler writes to a local vector through a reference, so it must leave the shared center
    // before the vector is gone.
    center.removeObserver(&heard);
}
