#pragma once
// How a call reaches another thread's run loop. CF has no event loop of its own: the layer that
// owns the loops (Platform/Foundation) installs the hand-over at start. Without it a call runs at
// once on the caller's thread and every loop is NULL.

#include <CoreFoundation/CFRunLoop.h>

#include <functional>

namespace cf
{

struct RunLoopHandOver {
    CFRunLoopRef (*current)();
    CFRunLoopRef (*main)();
    // Queues fn for loop's thread; it must run it later even when called on that thread.
    void (*perform)(CFRunLoopRef loop, std::function<void()> fn);
};

// Main thread, at start; a hand-over with a null member uninstalls.
void installRunLoopHandOver(const RunLoopHandOver& handOver);

// Runs fn on loop's thread at a later turn of that loop; with a NULL loop or no hand-over, at
// once on the caller.
void performOnRunLoop(CFRunLoopRef loop, std::function<void()> fn);

} // namespace cf
