#pragma once
// A slider that jumps to its default value on a double-click and tells its target when the user
// starts and stops touching it. Main thread.

#include <Tessakit/DEZedControls.h>

// Optional: a slider's target that wants to know when the slider is touched.
class SliderTouchTarget
{
public:
    virtual ~SliderTouchTarget() = default;
    // action: the slider's action selector.
    virtual void sliderTouched(const QString& action, bool touched) = 0;
};

class DoubleClickableProSlider : public DEZedSlider
{
public:
    using DEZedSlider::DEZedSlider;

    void setDefaultValue(double value);
    double defaultValue() const { return mDefaultValue; }
    bool hasDefaultValue() const { return mHasSetDefaultValue; }
    void setAccessibilityTitle(const QString& title) { mAccessibilityTitle = title; }

    // A double-click with a default set (enabled): touched, the default, the action, untouched.
    // Otherwise touched, then the base tracking; the touch ends when the mouse goes up.
    void mouseDown(const AppKit::Event& event) override;
    void mouseUp(const AppKit::Event& event) override;

private:
    void tellTarget(bool touched);

    double mDefaultValue = 0.0;
    bool mHasSetDefaultValue = false;
    bool mTouching = false;
    QString mAccessibilityTitle;
};
