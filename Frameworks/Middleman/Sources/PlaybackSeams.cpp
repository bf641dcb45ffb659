// The upward seams of the playback framework: the application delegate and the video controller.

#include "MiddleManProtocol.h"
#include "PlaybackVideoController.h"

#include <mutex>

namespace
{
std::mutex gSeamsMutex;
// Held weakly, so installing a delegate does not keep it alive; once its last owner lets go,
// installedMiddleManProtocol answers null.
std::weak_ptr<MiddleManProtocol> gDelegate;
std::function<std::shared_ptr<PlaybackVideoController>()> gVideoProvider;
} // namespace

void InstallMiddleManProtocol(const std::shared_ptr<MiddleManProtocol>& delegate)
{
    const std::lock_guard<std::mutex> guard(gSeamsMutex);
    gDelegate = delegate;
}

std::shared_ptr<MiddleManProtocol> installedMiddleManProtocol()
{
    const std::lock_guard<std::mutex> guard(gSeamsMutex);
    // The shared pointer made here keeps the delegate alive for the caller after the mutex is
    // released.
    return gDelegate.lock();
}

void InstallPlaybackVideoController(std::function<std::shared_ptr<PlaybackVideoController>()> provider)
{
    const std::lock_guard<std::mutex> guard(gSeamsMutex);
    gVideoProvider = std::move(provider);
}

std::shared_ptr<PlaybackVideoController> PlaybackVideoController::sharedVideoControllerNoAlloc()
{
    std::function<std::shared_ptr<PlaybackVideoController>()> provider;
    {
        // Only the copy is made under the lock. The provider runs after it is released, so one
        // that calls back into these functions does not deadlock on the non-recursive mutex.
        const std::lock_guard<std::mutex> guard(gSeamsMutex);
        provider = gVideoProvider;
    }
    return provider ? provider() : nullptr;
}
