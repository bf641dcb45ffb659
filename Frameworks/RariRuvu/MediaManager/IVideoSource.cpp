/*
 * Supplies the defaults for a movie source that has nothing to report: zero times, no tracks, an
 * empty instance.
 */
#include "IVideoSource.h"

namespace loop
{

IVideoSource::~IVideoSource() noexcept(false) = default;

double IVideoSource::lengthInSeconds()
{
    return 0.0;
}

double IVideoSource::excerptStart()
{
    return 0.0;
}

double IVideoSource::excerptPosition()
{
    return 0.0;
}

rurize::CMovieInstanceRef IVideoSource::imageMovie()
{
    return {};
}

void IVideoSource::enableAudioTracks() { }

bool IVideoSource::hasAudio()
{
    // Goes through the virtual count, so a source that overrides only audioTrackCount() gets a
    // matching answer here.
    return audioTrackCount() > 0;
}

std::uint32_t IVideoSource::audioTrackCount()
{
    return 0;
}

bool IVideoSource::hasVideo()
{
    return false;
}

bool IVideoSource::movieHasReferences()
{
    return false;
}

std::uint32_t IVideoSource::audioTrackChannelCount(std::uint32_t)
{
    return 0;
}

} // namespace loop
