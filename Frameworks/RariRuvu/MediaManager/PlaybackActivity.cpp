/*
 * Keeps one installed query behind a mutex and calls a copy of it outside the lock, so the query
 * may itself install another.
 */
#include "PlaybackActivity.h"

#include <mutex>

namespace
{
std::mutex gQueryMutex;
std::function<bool()> gQuery;
} // namespace

void InstallPlaybackActivityQuery(std::function<bool()> isAnythingPlaying)
{
    const std::lock_guard<std::mutex> guard(gQueryMutex);
    gQuery = std::move(isAnythingPlaying);
}

bool isAnythingPlaying()
{
    std::function<bool()> query;
    {
        const std::lock_guard<std::mutex> guard(gQueryMutex);
        query = gQuery;
    }
    return query && query();
}
