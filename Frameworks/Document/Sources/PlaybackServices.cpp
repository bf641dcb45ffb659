/*
 * Holds one services object for the whole process behind a mutex; readers get their own shared
 * reference, so an object already handed out survives a later replacement.
 */
#include "PlaybackServices.h"

#include <mutex>

namespace
{
std::mutex servicesLock;
std::shared_ptr<PlaybackServices> installedServices;
} // namespace

PlaybackServices::~PlaybackServices() = default;

std::shared_ptr<PlaybackServices> PlaybackServices::current()
{
    // Built once, on first use, and shared by every call that finds nothing installed.
    static const auto nilServices = std::make_shared<PlaybackServices>();
    std::lock_guard<std::mutex> hold(servicesLock);
    return installedServices ? installedServices : nilServices;
}

QVariantList PlaybackServices::defaultInputChannelsArray()
{
    return { 1, 2, 3, 4, 5, 6 };
}

void InstallPlaybackServices(std::shared_ptr<PlaybackServices> services)
{
    std::lock_guard<std::mutex> hold(servicesLock);
    installedServices = std::move(services);
}
