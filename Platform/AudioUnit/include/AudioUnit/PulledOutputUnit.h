#pragma once
// Our own addition: the output unit the engine switches to when a peer program, not a device,
// takes its output. Nothing here plays it: the caller pulls it with AudioUnitRender, as it pulls
// the generic output unit, or through its render entry point into a target of its own.

#include <AudioUnit/AUComponent.h>

constexpr OSType kAudioUnitSubType_PulledOutput = 'rewr';

// Private properties (global scope, element 0). A size other than the one stated answers paramErr.
// Read, sizeof(PulledOutputRenderEntry): the render entry point.
constexpr AudioUnitPropertyID kPulledOutputProperty_RenderEntry = 65002;
// Written, sizeof(PulledOutputTarget*): where the entry point renders; a null pointer renders
// nowhere. The caller keeps the target and its buffers alive until it sets another one or closes
// the unit.
constexpr AudioUnitPropertyID kPulledOutputProperty_Target = 65003;

// The buffers the entry point renders into: one per channel, framesPerBuffer floats each.
// Channels the unit mixes beyond bufferCount are dropped; buffers beyond its channels read silence.
struct PulledOutputTarget {
    float* const* buffers;
    UInt32 bufferCount;
    UInt32 framesPerBuffer;
};

// Renders `frames` frames of the unit's input into the current target, at most its
// framesPerBuffer; answers the frames rendered (0 without a target or when the render failed).
// The caller's thread renders, holding the graph edit lock for the call, so it never overlaps a
// device cycle; nothing allocates.
using PulledOutputRenderProc = UInt32 (*)(void* context, UInt32 frames);

struct PulledOutputRenderEntry {
    void* context;
    PulledOutputRenderProc render;
};
