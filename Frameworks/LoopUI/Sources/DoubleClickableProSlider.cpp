/*
 * Keeps the touch notices to the target paired: mTouching is true from a press that starts
 * tracking until the release or double-click that ends that touch.
 */
#include "DoubleClickableProSlider.h"

void DoubleClickableProSlider::setDefaultValue(double value)
{
    mDefaultValue = value;
    mHasSetDefaultValue = true;
}

void DoubleClickableProSlider::tellTarget(bool touched)
{
    if (auto* target = dynamic_cast<SliderTouchTarget*>(this->target()))
        target->sliderTouched(action(), touched);
}

void DoubleClickableProSlider::mouseDown(const AppKit::Event& event)
{
    if (event.clickCount == 2 && mHasSetDefaultValue && isEnabled()) {
        // The first press may still hold a touch open, so it is ended before the reset reports its
        // own. mTouching stays false, so the release after the double-click reports nothing.
        if (mTouching) {
            tellTarget(false);
            mTouching = false;
        }
        tellTarget(true);
        setDoubleValue(mDefaultValue);
        if (target() && !action().isEmpty())
            target()->performAction(action(), this);
        tellTarget(false);
        return;
    }
    tellTarget(true);
    mTouching = true;
    DEZedSlider::mouseDown(event);
}

void DoubleClickableProSlider::mouseUp(const AppKit::Event& event)
{
    DEZedSlider::mouseUp(event);
    if (mTouching) {
        mTouching = false;
        tellTarget(false);
    }
}
