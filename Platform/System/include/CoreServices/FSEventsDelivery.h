#pragma once
// How file-system event streams reach the thread that scheduled them. This layer has no event
// loop: the layer that owns the threads' loops installs a hook at start-up
// (Foundation::InstallFileSystemEventDelivery). Without one, reports run on the reader thread.

#include <functional>

namespace fsevents
{

struct DeliveryHook {
    // A token for the calling thread's loop; null when the thread has none.
    void* (*currentLoop)() = nullptr;
    // Runs fn later on the loop of token.
    void (*post)(void* token, std::function<void()> fn) = nullptr;
};

// Replaces the hook for streams scheduled from now on.
void installDeliveryHook(const DeliveryHook& hook);

} // namespace fsevents
