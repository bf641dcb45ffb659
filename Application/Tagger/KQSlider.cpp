/*
 * Brackets a drag with two notifications, sent only while the slider is enabled. The first goes
 * out before the base class handles the press, the second after it has handled the release, so
 * observers of the end find the base class done.
 */
#include "KQSlider.h"

#include <Foundation/NotificationCenter.h>

const QString KQSensitivitySliderIsChangingNotification
    = QStringLiteral("Sensitivity Slider Is Changing Notification");
const QString KQSensitivitySliderDidChangeNotification
    = QStringLiteral("Sensitivity Slider Did Change Notification");

void KQSlider::mouseDown(const AppKit::Event& event)
{
    if (isEnabled())
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            KQSensitivitySliderIsChangingNotification, this);
    DEZedSlider::mouseDown(event);
}

// The drag that mouseDown began ends here: Qt tracks the mouse between press and release.
void KQSlider::mouseUp(const AppKit::Event& event)
{
    DEZedSlider::mouseUp(event);
    if (isEnabled())
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            KQSensitivitySliderDidChangeNotification, this);
}
