#pragma once
// The process-wide state behind the feeder settings that only the feeder code reaches.

#include <cstdint>

namespace loop::feedersettings
{

// Control thread: makes what the render side of a track's feeders uses (the shared caches whose
// render misses a short read takes, the render notification slots), so the render thread never
// makes them.
void prepareRenderSide();
// Control thread: the slot and the main-loop observer that release retired feeders.
void prepareRetirement();
// Render thread: the render misses of the three caches since the last call.
std::int32_t takeCacheMisses() noexcept;
// Control thread: the engine frame at which the send-to-engine offset of offsetBeats applies.
void setSendOffsetFrame(double offsetBeats, double frame) noexcept;
// Render thread: a block at sampleTime applies the pending send-to-engine offset once it has
// reached that offset's frame.
void applySendOffsetAt(double sampleTime) noexcept;
// Render thread: posts "Disk Overload" through its registered slot.
void postDiskOverload() noexcept;

} // namespace loop::feedersettings
