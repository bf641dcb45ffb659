#pragma once
// Local notifications posted from the render thread. The render thread may neither allocate nor
// lock, so each name it posts is registered ahead in a fixed slot; a post only sets the slot's
// atomic mark and wakes a delivery thread, which posts the notification on the local center as a
// normal one (queued for the main run loop; at once on the delivery thread when no run loop
// hand-over is installed). Posts of one slot that arrive before it is delivered coalesce.

#include <CoreFoundation/CFString.h>

namespace cf
{

using RenderNotificationSlot = int;
constexpr RenderNotificationSlot kNoRenderNotificationSlot = -1;
constexpr int kMaxRenderNotificationSlots = 32;

// Control threads: the slot of name, registered on first request; kNoRenderNotificationSlot
// for a null name or when every slot is taken.
RenderNotificationSlot registerRenderNotification(CFStringRef name);

// Any thread, render thread included: no allocation, no lock, no system call but a semaphore
// post. An unregistered slot is ignored.
void postRenderNotification(RenderNotificationSlot slot) noexcept;

} // namespace cf
