#include "VideoSource.h"

#include "AudioSource.h"
#include "TimelineMarker.h"

#include <CallCore.h>

VideoSource::VideoSource(const loop::IVideoSourceRef& source)
    : MediaSource(loop::IMediaSourceRef(source))
{
}

VideoSource::~VideoSource() = default;

loop::IVideoSourceRef VideoSource::sourceRef() const
{
    return loop::IVideoSourceRef(dynamic_cast<loop::IVideoSource*>(MediaSource::sourceRef().get()));
}

double VideoSource::frameRate() const
{
    return CallCore([&] {
        const loop::IVideoSourceRef source = sourceRef();
        return source ? source->frameRate() : 0.0;
    });
}

bool VideoSource::isDropFrame() const
{
    return CallCore([&] {
        const loop::IVideoSourceRef source = sourceRef();
        return source && source->isDropFrame();
    });
}

bool VideoSource::hasAudio()
{
    return false;
}

std::shared_ptr<AudioSource> VideoSource::audioForTrackIndex(std::uint32_t)
{
    return nullptr;
}

std::vector<std::shared_ptr<TimelineMarker>> VideoSource::markers()
{
    return {};
}
