#pragma once
// rurize::CMovieInstance: the wrapper of one QuickTime movie, made here over a movie that
// someone else made. Only the wrapping and the movie's start timecode and reel name are here;
// opening movies by URL, their tracks and their audio come with the movie edit model.
// Until that model reads tracks, a movie reports no timecode track and no reel name.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CString.h"
#include "CTimeCode.h"

#include <QuickTime/Movies.h>

namespace rurize
{

class CMovieInstance;
using CMovieInstanceRef = CSharedObjectRef<CMovieInstance>;

class CMovieInstance : public CSharedObject
{
public:
    // Wraps movie (may be null). A borrowed movie stays its maker's: it is never disposed of.
    CMovieInstance(Movie movie, bool borrowed) noexcept;
    ~CMovieInstance() noexcept(false) override;

    // The wrapped movie, not a new ownership.
    Movie getMovie() const noexcept { return m_movie; }

    // The timecode at the start of the movie's timecode track; the unknown rate, not drop
    // frame, when there is no such track.
    virtual CTimeCode getStartTimeCode();
    // The reel name of the first timecode track; empty when there is none.
    virtual CStringRef getTimeCodeSourceName();
    // A movie has a timecode track exactly when it reports a start timecode of a known rate.
    bool hasTimeCodeTrack();

private:
    Movie m_movie;
    // Read by the destructor once movies can be disposed of here.
    [[maybe_unused]] bool m_borrowed;
};

} // namespace rurize
