#pragma once
// Whether the user is holding a mouse button or tracking a control (an open menu or popup runs
// its own tracking loop). Background work that runs on the main loop (peak building, periodic
// audio extraction) does less per call meanwhile, so the interface keeps up. Main thread.

#include <functional>

bool mouseIsDownOrTracking();
// Replaces the answer (tests); an empty function restores the real query.
void setMouseIsDownOrTrackingForTesting(std::function<bool()> query);
