#pragma once
// Umbrella header of the hardware layer.

#include <CoreAudio/AudioHardware.h>
#include <CoreAudio/CoreAudioTypes.h>
#include <CoreAudio/HostTime.h>
#include <CoreAudio/NullDevice.h>
