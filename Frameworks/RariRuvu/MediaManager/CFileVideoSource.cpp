#include "CFileVideoSource.h"

#include "CException.h"
#include "CHandle.h"
#include "MovieSearchMask.h"

#include <QuickTime/MovieReading.h>
#include <QuickTime/Movies.h>

#include <cmath>

namespace loop
{

namespace
{

// The user-data item the movie layer tags chapter and scoring text tracks with: a four-character
// code, five bytes stored.
constexpr OSType kTextTrackTag = 'zbtx';

bool isUnknownRate(double rate)
{
    return std::llround(rate * 10000.0) == std::llround(CRate::kUnknown * 10000.0);
}

// A 'text' track tagged as chapters or scoring is timing data, not picture.
bool isMarkerTextTrack(Track track)
{
    UserData userData = nullptr;
    if (GetTrackUserData(track, &userData) != noErr || !userData)
        return false;
    Handle item = NewHandle(0);
    if (!item)
        return false;
    bool marker = false;
    if (GetUserDataItem(userData, item, 0, kTextTrackTag, 1) == noErr && GetHandleSize(item) == 5) {
        const auto* bytes = reinterpret_cast<const UInt8*>(*item);
        const OSType code = OSType(bytes[0]) << 24 | OSType(bytes[1]) << 16 | OSType(bytes[2]) << 8 | bytes[3];
        marker = code == 'chap' || code == 'scor';
    }
    DisposeHandle(item);
    return marker;
}

} // namespace

IVideoSourceRef CFileVideoSource::create(const CURLRef& url, bool createEmpty, bool offline)
{
    return IVideoSourceRef(new CFileVideoSource(url, createEmpty, offline));
}

CFileVideoSource::CFileVideoSource(const CURLRef& url, bool createEmpty, bool offline)
    : m_offline(offline)
{
    if (createEmpty || offline) {
        m_movie = emptyMovie();
        takeLength();
        m_url = url;
        return;
    }
    m_movie = openMovie(url, true);
    m_audioTrackCount = std::uint32_t(std::max<SInt32>(0, m_movie->getAudioTrackCount()));
    takeLength();
    m_url = url;
    hideNonVisualTracks(m_movie);
    findReferences();
}

CFileVideoSource::~CFileVideoSource() noexcept(false) = default;

rurize::CMovieInstanceRef CFileVideoSource::openMovie(const CURLRef& url, bool disableMarkers)
{
    return rurize::CMovieInstanceRef(new rurize::CMovieInstance(url, disableMarkers, LoopSearchFileTypeMask(), false));
}

rurize::CMovieInstanceRef CFileVideoSource::emptyMovie()
{
    return rurize::CMovieInstanceRef(new rurize::CMovieInstance(false));
}

void CFileVideoSource::takeLength()
{
    // The start the movie layer fills in is not kept.
    CTimeCode start;
    m_length = m_movie ? m_movie->getDuration(&start) : CTimeCode();
}

void CFileVideoSource::hideNonVisualTracks(const rurize::CMovieInstanceRef& movie)
{
    const Movie m = movie ? movie->getMovie() : nullptr;
    const long count = m ? GetMovieTrackCount(m) : 0;
    for (long i = 1; i <= count; ++i) {
        Track track = GetMovieIndTrack(m, i);
        Media media = track ? GetTrackMedia(track) : nullptr;
        if (!media)
            continue;
        OSType type = 0;
        GetMediaHandlerDescription(media, &type, nullptr, nullptr);
        if (type == 'vide')
            continue;
        Boolean visual = false;
        if (MediaHandler handler = GetMediaHandler(media))
            MediaHasCharacteristic(handler, 'eyes', &visual);
        if (visual && type == 'text' && isMarkerTextTrack(track))
            visual = false;
        if (!visual)
            SetTrackEnabled(track, false);
    }
}

void CFileVideoSource::findReferences()
{
    m_hasReferences = false;
    const Movie m = m_movie ? m_movie->getMovie() : nullptr;
    const long count = m ? GetMovieTrackCount(m) : 0;
    for (long i = 1; i <= count && !m_hasReferences; ++i) {
        Track track = GetMovieIndTrack(m, i);
        Media media = track ? GetTrackMedia(track) : nullptr;
        short references = 0;
        if (!media || GetMediaDataRefCount(media, &references) != noErr)
            continue;
        for (short r = 1; r <= references && !m_hasReferences; ++r) {
            Handle dataRef = nullptr;
            OSType dataRefType = 0;
            long attributes = 0;
            if (GetMediaDataRef(media, r, &dataRef, &dataRefType, &attributes) != noErr)
                continue;
            if (dataRef)
                DisposeHandle(dataRef);
            m_hasReferences = (attributes & 1) == 0;
        }
    }
}

void CFileVideoSource::dropMovies()
{
    m_movie.reset();
    m_length = CTimeCode(m_length.m_rate.getValue(), m_length.m_isDropFrame);
    m_imageMovie.reset();
}

bool CFileVideoSource::setOffline(bool offline)
{
    if (m_offline && !offline) {
        m_offline = false;
        reload();
        return true;
    }
    if (!m_offline && offline) {
        dropMovies();
        m_movie = emptyMovie();
        takeLength();
        hideNonVisualTracks(m_movie);
        m_offline = true;
    }
    return false;
}

void CFileVideoSource::reload()
{
    dropMovies();
    m_movie = openMovie(m_url, true);
    if (!m_movie->hasVideo()) {
        rurize::CParamException error(-2000, "error: ");
        error.appendMessage("Video track missing or missing referenced media");
        throw error;
    }
    m_audioTrackCount = std::uint32_t(std::max<SInt32>(0, m_movie->getAudioTrackCount()));
    takeLength();
    hideNonVisualTracks(m_movie);
    findReferences();
}

double CFileVideoSource::lengthInSeconds()
{
    return m_length.getSeconds();
}

double CFileVideoSource::frameRate()
{
    if (isUnknownRate(m_length.m_rate.getValue()) && !m_offline)
        takeLength();
    return m_length.m_rate.getValue();
}

bool CFileVideoSource::isDropFrame()
{
    if (isUnknownRate(m_length.m_rate.getValue()) && !m_offline)
        takeLength();
    return m_length.m_isDropFrame;
}

rurize::CMovieInstanceRef CFileVideoSource::imageMovie()
{
    if (!m_imageMovie) {
        m_imageMovie = openMovie(m_url, true);
        hideNonVisualTracks(m_imageMovie);
    }
    return m_imageMovie;
}

void CFileVideoSource::enableAudioTracks()
{
    const Movie m = m_movie ? m_movie->getMovie() : nullptr;
    const long count = m ? GetMovieTrackCount(m) : 0;
    for (long i = 1; i <= count; ++i) {
        Track track = GetMovieIndTrack(m, i);
        Media media = track ? GetTrackMedia(track) : nullptr;
        if (!media)
            continue;
        OSType type = 0;
        GetMediaHandlerDescription(media, &type, nullptr, nullptr);
        Boolean visual = false;
        if (MediaHandler handler = GetMediaHandler(media))
            MediaHasCharacteristic(handler, 'eyes', &visual);
        if (type != 'vide' && !visual)
            SetTrackEnabled(track, true);
    }
}

bool CFileVideoSource::hasVideo()
{
    return m_movie && m_movie->hasVideo();
}

std::uint32_t CFileVideoSource::audioTrackChannelCount(std::uint32_t index)
{
    const Movie m = m_movie ? m_movie->getMovie() : nullptr;
    Track track = m ? GetMovieIndTrackType(m, long(index) + 1, 'ears', movieTrackCharacteristic) : nullptr;
    Media media = track ? GetTrackMedia(track) : nullptr;
    if (!media)
        return 0;
    rurize::CHandle description(36);
    if (!description.getHandle())
        rurize::raiseNullPointer("m_handle");
    GetMediaSampleDescription(media, 1, description.getHandle());
    if (GetMoviesError() != noErr)
        return 0;
    AudioStreamBasicDescription format {};
    if (QTSoundDescriptionGetProperty(SoundDescriptionHandle(description.getHandle()), 'sdes', 'asbd',
            sizeof format, &format, nullptr)
        != noErr)
        return 0;
    return format.mChannelsPerFrame;
}

} // namespace loop
