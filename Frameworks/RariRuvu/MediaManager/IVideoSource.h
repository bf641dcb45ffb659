#pragma once
// loop::IVideoSource: a movie as a media source: its frame rate and drop-frame flag and the
// movie instance that plays it. Its front peer is a VideoSource.

#include "CMovieInstance.h"
#include "IMediaSource.h"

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
};

using IVideoSourceRef = rurize::CSharedObjectRef<IVideoSource>;

} // namespace loop
