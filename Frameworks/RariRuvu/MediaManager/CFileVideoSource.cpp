/*
 * Opens a movie file for its picture and reports its length, rate, sound tracks and references to
 * outside media. Opening has a fixed order: the sound tracks are counted, the length is taken, the
 * non-picture tracks are disabled and the data references are examined. Going offline swaps the
 * movie for an empty one, and reload repeats the opening steps from m_url. The excerpt constructor
 * instead writes the other source's movie to a new file, removes its video tracks and copies in
 * the wanted range of picture.
 */
#include "CFileVideoSource.h"

#include "CException.h"
#include "CHandle.h"
#include "FileSpecification.h"
#include "MovieSearchMask.h"

#include <QuickTime/MovieEditing.h>
#include <QuickTime/MovieReading.h>
#include <QuickTime/Movies.h>
#include <QuickTime/QuickTimeComponents.h>

#include <cmath>

namespace loop
{

namespace
{

// The user-data item the movie layer tags chapter and scoring text tracks with: a four-character
// code, stored with or without a trailing byte.
constexpr OSType kTextTrackTag = 'zbtx';

constexpr OSType kMovieCreator = 'qzpr';
constexpr ScriptCode kSystemScript = -1;

// Compares to four decimals, so a rate that went through arithmetic still matches: 29.97 and
// 29.970001 both round to 299700.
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
    const auto stored = [&] { return GetHandleSize(item); };
    // GetUserDataItem resizes the handle to the item, so the size shows whether a whole code was
    // read; with fewer than four bytes the reads below would run past the end.
    if (GetUserDataItem(userData, item, 0, kTextTrackTag, 1) == noErr && (stored() == 4 || stored() == 5)) {
        const auto* bytes = reinterpret_cast<const UInt8*>(*item);
        // The code is stored first character first; putting it together by shifts gives the same
        // value on either byte order.
        const OSType code
            = OSType(bytes[0]) << 24 | OSType(bytes[1]) << 16 | OSType(bytes[2]) << 8 | bytes[3];
        marker = code == 'chap' || code == 'scor';
    }
    DisposeHandle(item);
    return marker;
}

// Calls f(track, media, media handler type) for every track of movie that has media.
template <class F> void forEachTrack(Movie movie, F&& f)
{
    const long count = movie ? GetMovieTrackCount(movie) : 0;
    // QuickTime numbers tracks from 1, so the last index is count itself. The count is read once,
    // so f must not add or delete tracks.
    for (long i = 1; i <= count; ++i) {
        Track track = GetMovieIndTrack(movie, i);
        Media media = track ? GetTrackMedia(track) : nullptr;
        if (!media)
            continue;
        OSType type = 0;
        GetMediaHandlerDescription(media, &type, nullptr, nullptr);
        f(track, media, type);
    }
}

// 'eyes' is QuickTime's visual media characteristic. The answer stays false when the media has no
// handler.
bool hasVisualMedia(Media media)
{
    Boolean visual = false;
    if (MediaHandler handler = GetMediaHandler(media))
        MediaHasCharacteristic(handler, 'eyes', &visual);
    return visual;
}

} // namespace

IVideoSourceRef CFileVideoSource::create(const CURLRef& url, bool createEmpty, bool offline)
{
    return IVideoSourceRef(new CFileVideoSource(url, createEmpty, offline));
}

CFileVideoSource::CFileVideoSource(const CURLRef& url, bool createEmpty, bool offline)
    : m_offline(offline)
{
    // The file is not opened here, so the audio track count stays 0 and m_hasReferences stays
    // false.
    if (createEmpty || offline) {
        m_movie = emptyMovie();
        takeLength();
        m_url = url;
        return;
    }
    m_movie = openMovie(url, true);
    // Held at 0 because a negative count would become a huge unsigned number.
    m_audioTrackCount = std::uint32_t(std::max<SInt32>(0, m_movie->getAudioTrackCount()));
    takeLength();
    m_url = url;
    hideNonVisualTracks(m_movie);
    findReferences();
}

IVideoSourceRef CFileVideoSource::createExcerpt(
    const IVideoSourceRef& other, double start, double end, double position)
{
    return IVideoSourceRef(new CFileVideoSource(other, start, end, position));
}

CFileVideoSource::CFileVideoSource(const IVideoSourceRef& other, double start, double end, double position)
    : m_hasReferences(true)
    , m_excerptStart(start)
    , m_excerptPosition(position)
{
    if (!other)
        rurize::raiseNullPointer("other");
    const rurize::CMovieInstanceRef source = other->movie();
    const Movie sourceMovie = source ? source->getMovie() : nullptr;
    if (!sourceMovie)
        rurize::raiseNullPointer("movie");
    const CURLRef unique = rurize::createUniqueFileURL(CURLRef());
    // A unique path such as /tmp/abc becomes /tmp/video-abc.mov.
    const std::string path = std::string(unique->getPath(CURL::kPOSIXPathStyle)->getUTF8String());
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    const std::string name = "video-" + path.substr(path.rfind('/') + 1) + ".mov";
    m_url = CURLRef(new CURL(
        rurize::CStringRef(new rurize::CString((folder + name).c_str(), kCFStringEncodingUTF8)), false));

    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    OSErr status = OSErr(QTNewDataReferenceFromCFURL(m_url->getCFURL(), 0, &dataRef, &dataRefType));
    DataHandler storage = nullptr;
    Movie created = nullptr;
    if (status == noErr)
        status = CreateMovieStorage(dataRef, dataRefType, kMovieCreator, kSystemScript,
            createMovieFileDeleteCurFile, &storage, &created);
    if (dataRef)
        DisposeHandle(dataRef);
    if (status == noErr)
        status = AddMovieToStorage(sourceMovie, storage);
    if (storage) {
        // Closing can fail as well, but an earlier error stays the one that is reported.
        const OSErr closed = CloseMovieStorage(storage);
        if (status == noErr)
            status = closed;
    }
    // This instance only served to write the file. It is disposed of before a failure is raised,
    // and m_movie is opened afresh from the file.
    if (created)
        DisposeMovie(created);
    if (status != noErr)
        rurize::CParamException(status, "could not write the excerpt movie").raise();

    // The markers are left alone here, unlike in the other openings, because this movie is edited
    // and written back.
    m_movie = openMovie(m_url, false);
    const Movie m = m_movie->getMovie();
    for (long i = 1; i <= GetMovieTrackCount(m); ++i) {
        Track track = GetMovieIndTrack(m, i);
        Media media = track ? GetTrackMedia(track) : nullptr;
        OSType type = 0;
        if (media)
            GetMediaHandlerDescription(media, &type, nullptr, nullptr);
        if (type == 'vide') {
            DisposeMovieTrack(track);
            // Deleting a track moves the later ones down by one: with video at 1 and sound at 2,
            // the sound becomes track 1 and has to be looked at next.
            --i;
        }
    }
    // The picture is the source's first enabled visual track; without one nothing is copied in.
    Track picture
        = GetMovieIndTrackType(sourceMovie, 1, 'eyes', movieTrackCharacteristic | movieTrackEnabledOnly);
    if (picture) {
        if (start == -1.0 || end == -1.0) {
            m_movie->copyTrack(picture, nullptr, 0, 0, GetTrackDuration(picture), 0, false);
        } else {
            // The source range counts in the source movie's scale, the place in the new one's.
            const double from = double(GetMovieTimeScale(sourceMovie));
            // With a source scale of 600 and a new scale of 1000, start 2.5 becomes 1500 and
            // position 2.5 becomes 2500.
            const double to = double(GetMovieTimeScale(m));
            m_movie->copyTrack(picture, nullptr, 0, TimeValue(start * from), TimeValue(end * from),
                TimeValue(position * to), false);
        }
    }
    // The file is written once the picture is in place, and the length is taken last so that it
    // covers the inserted range.
    m_movie->flattenToFile(m_url, 0);
    m_audioTrackCount = std::uint32_t(std::max<SInt32>(0, m_movie->getAudioTrackCount()));
    takeLength();
}

CFileVideoSource::~CFileVideoSource() noexcept(false) = default;

rurize::CMovieInstanceRef CFileVideoSource::openMovie(const CURLRef& url, bool disableMarkers)
{
    return rurize::CMovieInstanceRef(
        new rurize::CMovieInstance(url, disableMarkers, LoopSearchFileTypeMask(), false));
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
    forEachTrack(movie ? movie->getMovie() : nullptr, [](Track track, Media media, OSType type) {
        // Video tracks keep the enabled state the file gave them.
        if (type == 'vide')
            return;
        const bool visual = hasVisualMedia(media) && !(type == 'text' && isMarkerTextTrack(track));
        if (!visual)
            SetTrackEnabled(track, false);
    });
}

// Stops at the first data reference whose self-reference bit is clear, which means that the media
// lies outside the movie file. Tracks and references that cannot be read are passed over.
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
            // GetMediaDataRef hands out a copy that the caller has to dispose of; only the
            // attributes matter here.
            if (dataRef)
                DisposeHandle(dataRef);
            m_hasReferences = (attributes & 1) == 0;
        }
    }
}

// Carries the rate and the drop-frame flag over into the new m_length, so both still have a value
// while no movie is open.
void CFileVideoSource::dropMovies()
{
    m_movie.reset();
    m_length = CTimeCode(m_length.m_rate.getValue(), m_length.m_isDropFrame);
    m_imageMovie.reset();
}

// Answers true only when the file has been opened again. Going offline leaves the audio track
// count and the reference flag as the last opening set them.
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

// Lets go of both old movies before the file is opened again, then repeats the constructor's steps
// in the same order.
void CFileVideoSource::reload()
{
    dropMovies();
    m_movie = openMovie(m_url, true);
    // The constructor makes no such check. When this throws, m_movie already holds the new movie,
    // but its length and sound tracks have not been taken.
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
    // The movie is asked again on each call for as long as the rate is unknown. Offline there is
    // only the empty movie, so the stored value stands.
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
    // dropMovies clears this instance, so the first request after a reload opens the file anew.
    if (!m_imageMovie) {
        m_imageMovie = openMovie(m_url, true);
        hideNonVisualTracks(m_imageMovie);
    }
    return m_imageMovie;
}

void CFileVideoSource::enableAudioTracks()
{
    // Turns on what hideNonVisualTracks turned off, except chapter or scoring text whose media
    // counts as visual.
    forEachTrack(m_movie ? m_movie->getMovie() : nullptr, [](Track track, Media media, OSType type) {
        if (type != 'vide' && !hasVisualMedia(media))
            SetTrackEnabled(track, true);
    });
}

bool CFileVideoSource::hasVideo()
{
    return m_movie && m_movie->hasVideo();
}

std::uint32_t CFileVideoSource::audioTrackChannelCount(std::uint32_t index)
{
    const Movie m = m_movie ? m_movie->getMovie() : nullptr;
    // The index counts from 0 and QuickTime from 1. Leaving out the enabled-only flag lets the
    // sound tracks that hideNonVisualTracks disabled still be found.
    Track track = m ? GetMovieIndTrackType(m, long(index) + 1, 'ears', movieTrackCharacteristic) : nullptr;
    Media media = track ? GetTrackMedia(track) : nullptr;
    if (!media)
        return 0;
    rurize::CHandle description(36);
    if (!description.getHandle())
        rurize::raiseNullPointer("m_handle");
    // The call resizes the handle to fit the description and returns no status, so GetMoviesError
    // is asked for the result.
    GetMediaSampleDescription(media, 1, description.getHandle());
    if (GetMoviesError() != noErr)
        return 0;
    AudioStreamBasicDescription format {};
    if (QTSoundDescriptionGetProperty(
            SoundDescriptionHandle(description.getHandle()), 'sdes', 'asbd', sizeof format, &format, nullptr)
        != noErr)
        return 0;
    return format.mChannelsPerFrame;
}

} // namespace loop
