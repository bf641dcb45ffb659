/*
 * Drives the edit wheel and the four keys that choose what it controls. A key press goes through
 * HandlePrimitiveCallback to SetWheelMode, which updates the keys and stores the mode. Wheel
 * events are then sent to the device as scrub steps of that mode, or dropped while no mode is on.
 */
#include "QZEuConProcessors.h"

using QZControlSurface::DeferredPrimitiveCallback;
using QZControlSurface::ScrubParameter;

namespace
{

struct ModeKey {
    const char* label;
    std::int32_t number;
};

// Shuttle, scrub, zoom horizontal, zoom vertical: ids 1 to 4, wheel modes 1 to 4.
constexpr ModeKey kModeKeys[]
    = { { "Shuttle", 7 }, { "Scrub", 6 }, { "Zoom Horiz", 10 }, { "Zoom Vert", 11 } };

// Indexed by wheel mode, so entry 0 only fills the place before modes 1 to 4.
constexpr ScrubParameter kScrubOfMode[]
    = { ScrubParameter(0), QZControlSurface::ScrubShuttle, QZControlSurface::ScrubWheel,
          QZControlSurface::ScrubZoomHorizontal, QZControlSurface::ScrubZoomVertical };

} // namespace

ExProcessorEditController::ExProcessorEditController(QZControlSurface::EuConDevice* device)
    : ExProcessor(device)
{
    SetAttribute(17, 1.0);
    SetAttribute(48, 1.0);
    SetAttribute(27, 5.0);
    SetAttribute(5, tEuString("Edit Controller"));
    ExUtils::InitWheel(mWheel, *this, 0);
    for (std::size_t k = 0; k < mModeKeys.size(); ++k) {
        EuControlSwitch& key = mModeKeys[k];
        const tEuString label(kModeKeys[k].label);
        ExUtils::InitSwitch(key, *this, std::int32_t(k) + 1, kModeKeys[k].number, 0);
        key.SetLedOverride(true);
        key.SetAttribute(5, label);
        key.SetPersistenceID(label);
    }
}

ExProcessorEditController::~ExProcessorEditController()
{
    RemoveControl(mWheel);
    for (EuControlSwitch& key : mModeKeys)
        RemoveControl(key);
}

// Mode m belongs to key m - 1. The old key is set to 0 before the new one is set to 1, so setting
// the same mode again leaves its key at 1.
void ExProcessorEditController::SetWheelMode(tWheelModes mode)
{
    if (mWheelMode >= kShuttle && mWheelMode <= kZoomVertical)
        mModeKeys[std::size_t(mWheelMode) - 1].Primitive(1).SetCurrentIndex(0);
    if (mode >= kShuttle && mode <= kZoomVertical)
        mModeKeys[std::size_t(mode) - 1].Primitive(1).SetCurrentIndex(1);
    mWheelMode = mode;
}

void ExProcessorEditController::HandlePrimitiveCallback(const DeferredPrimitiveCallback& event)
{
    if (event.event != kValueSetEvent || event.b > 4)
        return;
    if (event.b == 0) {
        // One call per event, whatever the step's size; a step of 0 counts as forward.
        if (mWheelMode != kNone)
            mDevice->HandleScrubOnce(kScrubOfMode[mWheelMode], event.step >= 0);
        return;
    }
    // Pressing the current mode's key turns the mode off: in mode 2, id 2 gives kNone, while id 3
    // switches to mode 3.
    const auto key = tWheelModes(event.b);
    SetWheelMode(mWheelMode == key ? kNone : key);
}
