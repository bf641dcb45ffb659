#pragma once
// Our own addition: the output unit the engine switches to when a peer program, not a device,
// takes its output. Nothing here plays it: the caller pulls it with AudioUnitRender, as it pulls
// the generic output unit.

#include <AudioUnit/AUComponent.h>

constexpr OSType kAudioUnitSubType_PulledOutput = 'rewr';
