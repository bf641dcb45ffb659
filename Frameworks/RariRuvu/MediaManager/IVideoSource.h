#pragma once
// loop::IVideoSource: a movie as a media source: its length, frame rate and drop-frame flag, the
// movie instance that plays it and its sound tracks. Its front peer is a VideoSource. The
// queries past movie answer "nothing there" unless a source overrides them.

#include "CMovieInstance.h"
#include "IMediaSource.h"

#include <cstdint>

namespace loop
{

class IVideoSource : public IMediaSource
{
public:
    ~IVideoSource() noexcept(false) override;

    // Frames per second of the movie's picture.
    virtual double frameRate() = 0;
    virtual bool isDropFrame() = 0;
    // The opened movie; empty when there is none.
    virtual rurize::CMovieInstanceRef movie() = 0;

    virtual double lengthInSeconds();
    // Start of the excerpt copied from another source and where it was placed (seconds); 0.0
    // for a source over a whole file.
    virtual double excerptStart();
    virtual double excerptPosition();
    // A second instance of the movie for still images; empty when there is none.
    virtual rurize::CMovieInstanceRef imageMovie();
    // Turns on the tracks the source disabled because they are not picture.
    virtual void enableAudioTracks();
    virtual bool hasAudio();
    // Sound tracks of the movie when it was opened.
    virtual std::uint32_t audioTrackCount();
    virtual bool hasVideo();
    // Some track reads media outside the movie file.
    virtual bool movieHasReferences();
    // Channels of the index-th (from 0) sound track; 0 without one.
    virtual std::uint32_t audioTrackChannelCount(std::uint32_t index);
};

using IVideoSourceRef = rurize::CSharedObjectRef<IVideoSource>;

} // namespace loop
