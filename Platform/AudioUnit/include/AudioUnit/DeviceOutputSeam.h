#pragma once
// Lets a test act in the gap where a device output unit has read its device stopped and has not
// yet taken that for a stop of its own: the gap in which a busy machine may let the client start
// the unit again.

#include <AudioUnit/AUComponent.h>

namespace audiounit
{

// Called on the notification thread with the unit, each time a device output unit reads its
// device stopped; null (the default) calls nothing.
using DeviceStoppedSeam = void (*)(AudioUnit unit);
void setDeviceStoppedSeamForTesting(DeviceStoppedSeam seam) noexcept;

} // namespace audiounit
