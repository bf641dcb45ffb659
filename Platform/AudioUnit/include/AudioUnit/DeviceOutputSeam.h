#pragma once
// Lets a test act at the points of a device output unit's start and stop where threads meet: the
// gap where the unit has read its device stopped and has not yet taken that for a stop of its own
// (in which a busy machine may let the client start the unit again), and a start building the
// unit's device procedure while another start or stop comes.

#include <AudioUnit/AUComponent.h>

namespace audiounit
{

// Called on the notification thread with the unit, each time a device output unit reads its
// device stopped; null (the default) calls nothing.
using DeviceStoppedSeam = void (*)(AudioUnit unit);
void setDeviceStoppedSeamForTesting(DeviceStoppedSeam seam) noexcept;

enum class StartStopPoint {
    // A start that found the unit stopped begins to build its device procedure, rate converter
    // and times; it holds the unit's start/stop turn meanwhile.
    BuildsDeviceProcedure,
    // A start or stop finds another start or stop of the unit under way and waits for its turn.
    WaitsForTurn,
};
// Called on the starting or stopping thread; null (the default) calls nothing.
using StartStopSeam = void (*)(AudioUnit unit, StartStopPoint point);
void setStartStopSeamForTesting(StartStopSeam seam) noexcept;

} // namespace audiounit
