#pragma once
// rurize::CTrackCopyMovieInstance: a new movie of copies of every track of another movie. The
// copies refer to the source's samples, so the copy can be edited and played on its own; the
// picture questions are answered by the source. An empty source raises "Error: this is null!".

#include "CMovieInstance.h"

namespace rurize
{

class CTrackCopyMovieInstance : public CMovieInstance
{
public:
    // Raises what copying a track raises.
    explicit CTrackCopyMovieInstance(const CMovieInstanceRef& source);
    ~CTrackCopyMovieInstance() noexcept(false) override;

    CTimeCode getDuration(CTimeCode* start = nullptr) override;
    CRect getNaturalBounds() override;
    CRect getVideoRect() override;
    double getPixelAspectRatio() override;
    SInt32 getFieldDominance() override;
    bool supportsPixelFormat(OSType pixelFormat) override;
    // The movie the tracks were copied from.
    virtual CMovieInstanceRef getSourceObjectRef();

private:
    CMovieInstanceRef m_source;
};

} // namespace rurize
