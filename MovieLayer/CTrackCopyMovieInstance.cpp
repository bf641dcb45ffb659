/*
 * Fills a new movie with copies of the source's tracks and forwards questions about duration,
 * picture and pixel formats to the source. The source is held for as long as the copies exist, so
 * edits made to the copy do not show in the forwarded answers.
 */
#include "CTrackCopyMovieInstance.h"

#include "CException.h"

#include <QuickTime/MovieEditing.h>

namespace rurize
{

CTrackCopyMovieInstance::CTrackCopyMovieInstance(const CMovieInstanceRef& source)
    : CMovieInstance(false)
    , m_source(source)
{
    Movie from = m_source->getMovie();
    // A null movie counts as having no tracks. Track indices start at 1.
    const long count = from ? GetMovieTrackCount(from) : 0;
    for (long i = 1; i <= count; ++i)
        copyTrack(GetMovieIndTrack(from, i), nullptr, 0, 0, -1, 0, false);
}

CTrackCopyMovieInstance::~CTrackCopyMovieInstance() noexcept(false)
{
    // The tracks go before the source they refer to.
    if (Movie movie = getMovie()) {
        // Index 1 is taken each time because the remaining tracks move down after a disposal.
        while (Track track = GetMovieIndTrack(movie, 1))
            DisposeMovieTrack(track);
    }
    m_source = nullptr;
}

CTimeCode CTrackCopyMovieInstance::getDuration(CTimeCode* start)
{
    return m_source->getDuration(start);
}

CRect CTrackCopyMovieInstance::getNaturalBounds()
{
    return m_source->getNaturalBounds();
}

CRect CTrackCopyMovieInstance::getVideoRect()
{
    return m_source->getVideoRect();
}

double CTrackCopyMovieInstance::getPixelAspectRatio()
{
    return m_source->getPixelAspectRatio();
}

SInt32 CTrackCopyMovieInstance::getFieldDominance()
{
    return m_source->getFieldDominance();
}

bool CTrackCopyMovieInstance::supportsPixelFormat(OSType pixelFormat)
{
    return m_source->supportsPixelFormat(pixelFormat);
}

CMovieInstanceRef CTrackCopyMovieInstance::getSourceObjectRef()
{
    m_source->getMovie(); // an empty source raises here
    return m_source;
}

} // namespace rurize
