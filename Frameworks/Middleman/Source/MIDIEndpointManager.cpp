/*
 * Holds one process-wide instance behind a mutex: create makes it or returns the existing one, and
 * destroy drops the shared reference.
 */
#include "MIDIEndpointManager.h"

#include <mutex>

namespace
{
std::mutex gSharedMutex;
std::shared_ptr<MIDIEndpointManager> gShared;
} // namespace

std::shared_ptr<MIDIEndpointManager> MIDIEndpointManager::createSharedInstance()
{
    const std::lock_guard<std::mutex> guard(gSharedMutex);
    if (!gShared)
        gShared = std::make_shared<MIDIEndpointManager>();
    return gShared;
}

std::shared_ptr<MIDIEndpointManager> MIDIEndpointManager::sharedInstance()
{
    const std::lock_guard<std::mutex> guard(gSharedMutex);
    return gShared;
}

void MIDIEndpointManager::destroySharedInstance()
{
    // Declared outside the locked block, so a last release runs the destructor after the mutex is
    // unlocked.
    std::shared_ptr<MIDIEndpointManager> last;
    {
        const std::lock_guard<std::mutex> guard(gSharedMutex);
        last.swap(gShared);
    }
}
