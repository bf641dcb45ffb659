#pragma once
// VideoSource: the front object of a movie source (loop::IVideoSource): the movie's picture
// rate, its sound tracks as audio sources and the scoring markers it brings. Main thread. Core
// exceptions reach callers through the exception bridge.
//
// The sound tracks and markers are read by the movie layer's track work; until a movie's tracks
// are read, it has no sound and brings no markers.

#include "IVideoSource.h"
#include "MediaSource.h"

#include <cstdint>
#include <memory>
#include <vector>

class AudioSource;
class TimelineMarker;

class VideoSource : public MediaSource
{
public:
    // Becomes the core source's front object. An empty reference raises the null-reference
    // error.
    explicit VideoSource(const loop::IVideoSourceRef& source);
    ~VideoSource() override;

    // Empty when the peer is not a video source.
    loop::IVideoSourceRef sourceRef() const;
    double frameRate() const;
    bool isDropFrame() const;
    // The movie file is missing.
    bool offline() const { return isOffline(); }

    virtual bool hasAudio();
    // The source of the movie's first sound track; null without sound.
    std::shared_ptr<AudioSource> audio() { return audioForTrackIndex(0); }
    // The source of that sound track (counted from 0); null when the movie has none.
    virtual std::shared_ptr<AudioSource> audioForTrackIndex(std::uint32_t index);
    // The scoring markers of the movie, each tagged with this source's file URL.
    virtual std::vector<std::shared_ptr<TimelineMarker>> markers();
};
