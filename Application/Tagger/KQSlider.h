#pragma once
// KQSlider: the transient-sensitivity slider. It announces the start and the end of each drag,
// so that the window can keep the moves of one drag out of the undo list. Main thread only.

#include <Tessakit/DEZedControls.h>

#include <QString>

// Object the slider; posted only while it is enabled.
extern const QString KQSensitivitySliderIsChangingNotification;
extern const QString KQSensitivitySliderDidChangeNotification;

class KQSlider : public DEZedSlider
{
public:
    using DEZedSlider::DEZedSlider;

    void mouseDown(const AppKit::Event& event) override;
    void mouseUp(const AppKit::Event& event) override;
};
