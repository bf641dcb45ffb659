/*
 * Wraps the QuickTime movie of a video source for display: it seeks, draws frames into a target
 * world and renders stills. Connecting takes the movie from the source, works out a frame grid
 * (time scale and units per frame) and rescales the movie to it, so that frame numbers map to
 * whole time units. Playback and stills use two separate movie instances with the same time scale.
 * The source's offline and online notifications drop and rebuild this state, and the object posts
 * its own notifications in turn.
 */
#include "LoopMovie.h"

#include "ImageDescriptionAspect.h"
#include "VideoSource.h"

#include <CException.h>
#include <CallCore.h>
#include <CoreServices/MacMemory.h>
#include <Foundation/NotificationCenter.h>
#include <QuickTime/MovieReading.h>

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

const QString LoopMovieDidGoOnlineNotification = QStringLiteral("LoopMovie Did Go Online");
const QString LoopMovieWillGoOfflineNotification = QStringLiteral("LoopMovie Will Go Offline");

namespace
{

constexpr long kHighQualityHint = 0x100;

// Black: a '2vuy' pair (Cb, Y, Cr, Y), else zero bytes.
void fillWithBlack(GWorldPtr world)
{
    // The base address is checked because a world may have no pixels to write to. Counting by row
    // bytes fills the padding at the end of each row too: 480 rows of 1440 bytes make 172800
    // groups of four.
    PixMapHandle pixels = world ? GetGWorldPixMap(world) : nullptr;
    if (!pixels || !*pixels || !(*pixels)->baseAddr)
        return;
    const Rect& bounds = (*pixels)->bounds;
    const long rowBytes = GetPixRowBytes(pixels);
    const long groups = long(bounds.bottom - bounds.top) * rowBytes / 4;
    auto* bytes = reinterpret_cast<UInt8*>((*pixels)->baseAddr);
    const bool yuv = (*pixels)->pixelFormat == '2vuy';
    for (long i = 0; i < groups; ++i) {
        bytes[4 * i] = yuv ? 0x80 : 0;
        bytes[4 * i + 1] = yuv ? 0x10 : 0;
        bytes[4 * i + 2] = yuv ? 0x80 : 0;
        bytes[4 * i + 3] = yuv ? 0x10 : 0;
    }
}

// The whole rates that have a variant slowed by 1.001: 24 gives 23.976, 30 gives 29.97 and 60
// gives 59.94.
bool isNTSCBase(int base)
{
    return base == 24 || base == 30 || base == 60;
}

} // namespace

LoopMovie::LoopMovie(VideoSource& source)
    : m_source(source)
{
    connectVideoSource();
    // The flag changes after the work in both handlers: it is still false while the offline
    // notification is posted, and a connect that throws leaves it true.
    auto& center = Foundation::NotificationCenter::defaultCenter();
    center.addObserver(this, VideoSourceWillGoOfflineNotification, &m_source, [this](const auto&) {
        disconnectVideoSource();
        m_isOffline = true;
    });
    center.addObserver(this, VideoSourceDidGoOnlineNotification, &m_source, [this](const auto&) {
        connectVideoSource();
        m_isOffline = false;
    });
}

LoopMovie::~LoopMovie()
{
    // The handlers capture this object, so they must be gone before its members are.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    setImageDescription(nullptr);
}

// Takes ownership of the handle and disposes of the one held before; null just drops it.
void LoopMovie::setImageDescription(ImageDescriptionHandle description)
{
    if (m_imageDescription)
        DisposeHandle(reinterpret_cast<Handle>(m_imageDescription));
    m_imageDescription = description;
}

// The caller gets a copy of its own and must dispose of it. The answer is null when there is no
// description or no memory for the copy.
ImageDescriptionHandle LoopMovie::imageDescriptionHandle() const
{
    if (!m_imageDescription)
        return nullptr;
    const Handle source = reinterpret_cast<Handle>(m_imageDescription);
    const Size size = GetHandleSize(source);
    Handle copy = NewHandle(size);
    if (!copy)
        return nullptr;
    std::memcpy(*copy, *source, std::size_t(size));
    return reinterpret_cast<ImageDescriptionHandle>(copy);
}

void LoopMovie::connectVideoSource()
{
    // The duration's time code is read here because setupMovieData() needs its frame rate.
    CallCore([&] {
        const loop::IVideoSourceRef core = m_source.sourceRef();
        m_movieInstance = core ? core->movie() : rurize::CMovieInstanceRef();
        if (!m_movieInstance)
            rurize::raiseNullPointer("movie");
        m_qtMovie = m_movieInstance->getMovie();
        m_timeCode = m_movieInstance->getDuration();
    });
    Rect bounds {};
    if (m_qtMovie)
        GetMovieNaturalBoundsRect(m_qtMovie, &bounds);
    m_naturalBounds = QRectF(bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top);
    if (hasVideo())
        setupMovieData();
    // Read only after setupMovieData(), which may change the movie's time scale; values taken
    // earlier would be in the old units.
    m_timeScale = m_qtMovie ? int(GetMovieTimeScale(m_qtMovie)) : 0;
    m_duration = m_qtMovie ? int(GetMovieDuration(m_qtMovie)) : 0;
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        LoopMovieDidGoOnlineNotification, this);
}

void LoopMovie::disconnectVideoSource()
{
    // Posted before anything is released, so that observers can still use the movie. The Movie
    // values come from the instances and are cleared along with them.
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        LoopMovieWillGoOfflineNotification, this);
    m_qtMovie = nullptr;
    m_movieInstance.reset();
    m_imageQTMovie = nullptr;
    m_imageMovieInstance.reset();
}

bool LoopMovie::isOffline() const
{
    return m_source.offline();
}

bool LoopMovie::hasVideo() const
{
    return m_movieInstance && m_movieInstance->hasVideo();
}

double LoopMovie::duration() const
{
    return m_timeScale == 0 ? 0.0 : double(m_duration) / m_timeScale;
}

double LoopMovie::posterTime() const
{
    if (!m_qtMovie || m_timeScale == 0)
        return 0.0;
    return double(GetMoviePosterTime(m_qtMovie)) / m_timeScale;
}

double LoopMovie::currentTime() const
{
    if (!m_qtMovie || m_timeScale == 0)
        return 0.0;
    return double(GetMovieTime(m_qtMovie, nullptr)) / m_timeScale;
}

double LoopMovie::frameRate() const
{
    // An NTSC base of 30 gives 29.97. Otherwise the division is between integers, so a scale of
    // 2500 with 100 units a frame gives 25.0.
    if (m_ntscRate)
        return m_framebase / 1.001;
    return m_frameDuration == 0 ? 0.0 : double(m_movieScale / m_frameDuration);
}

double LoopMovie::framesPerSecond() const
{
    // This rate comes from the time code of the movie's duration, not from the frame grid that
    // frameRate() uses.
    return m_timeScale == 0 ? 0.0 : m_timeCode.m_rate.getValue();
}

Track LoopMovie::videoTrackFromMovie(Movie movie)
{
    const long count = movie ? GetMovieTrackCount(movie) : 0;
    // QuickTime numbers tracks from 1. The first track with video or MPEG-2 media wins.
    for (long i = 1; i <= count; ++i) {
        Track track = GetMovieIndTrack(movie, i);
        Media media = track ? GetTrackMedia(track) : nullptr;
        OSType type = 0;
        if (media)
            GetMediaHandlerDescription(media, &type, nullptr, nullptr);
        if (type == 'vide' || type == 'm2v ')
            return track;
    }
    return nullptr;
}

void LoopMovie::clearGrid()
{
    m_width = m_height = m_framebase = m_movieScale = m_frameDuration = m_movieDurationInFrames = 0;
    m_ntscRate = false;
}

void LoopMovie::setInfoForRate(double rate)
{
    // Written as a negation so that NaN lands here too. Without a usable rate the grid comes from
    // the media: a scale of 600 and samples of 25 units give a base of 24.
    if (!(rate >= 0.5)) {
        m_movieScale = m_mediaScale > 0 ? int(m_mediaScale) : 600;
        m_frameDuration = int(std::max<TimeValue>(1, m_sampleDuration));
        m_framebase = int(std::lround(double(m_movieScale) / m_frameDuration));
        m_ntscRate = false;
        return;
    }
    m_framebase = int(std::lround(rate));
    m_ntscRate = rate != std::floor(rate) && isNTSCBase(m_framebase);
    // 2997 / 125 is exactly 23.976; the general formula below with 100 units a frame would give
    // 2400 - 2 = 2398, or 23.98.
    if (m_ntscRate && m_framebase == 24) {
        m_movieScale = 2997;
        m_frameDuration = 125;
        return;
    }
    m_frameDuration = 100;
    // A rate of 25 gives 2500 and 29.97 gives 3000 - 3 = 2997, each with 100 units a frame.
    m_movieScale = m_framebase * 100 - (m_ntscRate ? m_framebase / 10 : 0);
}

void LoopMovie::setupMovieData()
{
    Track track = videoTrackFromMovie(m_qtMovie);
    Media media = track ? GetTrackMedia(track) : nullptr;
    if (!m_qtMovie || !media || GetMediaSampleDescriptionCount(media) < 1) {
        if (media)
            qWarning() << "LoopMovie: video media without a sample description";
        clearGrid();
        return;
    }
    const TimeScale scale = GetMediaTimeScale(media);
    const long samples = GetMediaSampleCount(media);
    const TimeValue duration = GetMediaDuration(media);
    const double rate = m_timeCode.m_rate.getValue();
    m_mediaScale = scale;
    // The average sample length in media units; setInfoForRate() falls back on it, so it must be
    // set before that call.
    m_sampleDuration = samples > 0 ? duration / samples : 0;

    // QuickTime resizes the handle to fit the description, so a size below the structure's means
    // that nothing usable was read.
    Handle description = NewHandle(0);
    GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(description));
    const bool read = description && GetHandleSize(description) >= long(sizeof(ImageDescription));
    m_videoFormat = read ? (*reinterpret_cast<ImageDescriptionHandle>(description))->cType : 0;
    m_width = int(m_naturalBounds.width());
    m_height = int(m_naturalBounds.height());
    m_movieScale = int(scale);

    if (m_videoFormat == 'm2v ') {
        setInfoForRate(rate);
        // Decoded frames of this codec are described as '2vuy' of the picture's size.
        if (ImageDescriptionHandle made
            = rurize::imageDescriptionForPixelType('2vuy', SInt16(m_width), SInt16(m_height))) {
            (*made)->cType = 'm2v ';
            // The made description replaces the one read, which is still owned here and has to be
            // disposed of first.
            DisposeHandle(description);
            description = reinterpret_cast<Handle>(made);
        }
    } else if (scale >= 10000 && scale != 90000) {
        // The base is rounded up: 30000 gives (30000 + 1000) / 1001 = 30, and 23976 gives (23976 +
        // 999) / 1000 = 24.
        m_frameDuration = scale == 23976 ? 1000 : 1001;
        m_ntscRate = true;
        m_framebase = (int(scale) + m_frameDuration - 1) / m_frameDuration;
    } else if (scale >= 1000 && scale < 10000) {
        // A scale of 2997 serves two rates: samples of 125 units mean 23.976, anything else is
        // taken as 29.97.
        if (scale == 2997 && samples > 0 && duration / samples == 125) {
            m_framebase = 24;
            m_frameDuration = 125;
            m_ntscRate = true;
        } else {
            m_frameDuration = 100;
            m_framebase = (int(scale) + 99) / 100;
            m_ntscRate = scale % 100 != 0 && isNTSCBase(m_framebase);
        }
    } else {
        setInfoForRate(rate);
    }
    // Checks the guess made from the media scale against the reported rate. A scale of 3000
    // suggests 30, but at a rate of 15 the grid is redone as 1500 / 100. A scale of 25000 was
    // marked NTSC with base 25, which has no such variant, so it is redone as well.
    if (std::abs(m_framebase - int(std::lround(rate))) >= 2 || (m_ntscRate && !isNTSCBase(m_framebase)))
        setInfoForRate(rate);

    SetMovieTimeScale(m_qtMovie, m_movieScale);
    SetMoviePlayHints(m_qtMovie, kHighQualityHint, kHighQualityHint);
    // The duration must be read after the time scale is set, since it is divided by units of the
    // new scale.
    m_movieDurationInFrames = m_frameDuration > 0 ? int(GetMovieDuration(m_qtMovie) / m_frameDuration) : 0;

    const auto image = reinterpret_cast<ImageDescriptionHandle>(description);
    const bool whole = description && GetHandleSize(description) >= long(sizeof(ImageDescription));
    SInt32 encodedWidth = m_width;
    SInt32 encodedHeight = m_height;
    if (whole) {
        ICMImageDescriptionGetProperty(image, 'idsc', 'encw', 4, &encodedWidth, nullptr);
        ICMImageDescriptionGetProperty(image, 'idsc', 'ench', 4, &encodedHeight, nullptr);
    }
    const float ratio = whole ? rurize::pixelAspectRatioForImageDescription(image) : 1.0f;
    // Only the width is stretched: 1440 encoded pixels at a ratio of 4:3 become 1920.
    m_squarePixelBounds = QRectF(0, 0, encodedWidth * double(ratio), encodedHeight);
    // A whole description passes to the member, which owns it from here on; any other is disposed
    // of below.
    setImageDescription(whole ? image : nullptr);
    if (!whole && description)
        DisposeHandle(description);
}

bool LoopMovie::setConstrainedTimeValue(TimeValue value, Movie movie, TimeValue range)
{
    if (!movie)
        return false;
    // The limit is in the time scale of the main movie, so any movie passed in must run at that
    // scale.
    const TimeValue target = value < 0 ? 0 : std::min<TimeValue>(value, m_duration);
    const TimeValue current = GetMovieTime(movie, nullptr);
    if (range == 0) {
        if (target == current)
            return false;
    } else {
        // Closer to the start than the range, the tolerance is dropped and only the exact time
        // counts as reached. With a range of 100, a movie at 1000 stays put for 1050, but one at
        // 50 moves for 60.
        if (current < range)
            range = 0;
        if (target >= current - range && target <= current + range)
            return false;
    }
    SetMovieTimeValue(movie, target);
    MoviesTask(movie, 0);
    return true;
}

bool LoopMovie::setCurrentTime(double seconds, double tolerance)
{
    // Rounding up keeps a frame's start time in that frame: 100 / 2997 s may come back as 99.999
    // units, which truncation would turn into 99, the frame before.
    return setConstrainedTimeValue(
        TimeValue(std::ceil(seconds * m_timeScale)), m_qtMovie, TimeValue(tolerance * m_timeScale));
}

QSizeF LoopMovie::recommendedImageSizeForRect(const QRectF& rect) const
{
    const QSizeF natural = m_naturalBounds.size();
    QSizeF size;
    if (m_naturalBounds.isEmpty())
        size = rect.size();
    else if (rect.contains(m_naturalBounds))
        size = natural;
    else if (rect.isEmpty())
        size = QSizeF(0, 0);
    else {
        // The smaller factor keeps the proportions: 720 x 480 in 360 x 360 is scaled by 0.5 to 360
        // x 240.
        const double scale = std::min(rect.width() / natural.width(), rect.height() / natural.height());
        size = natural * scale;
    }
    return QSizeF(std::floor(size.width()), std::floor(size.height()));
}

bool LoopMovie::setTargetRect(const QRectF& rect)
{
    // Only the size counts, since the movie box is set at the origin; a rectangle that merely
    // moved is not stored.
    if (!m_qtMovie || rect.size() == m_targetRect.size())
        return false;
    m_targetRect = rect;
    const Rect box { 0, 0, SInt16(rect.height()), SInt16(rect.width()) };
    SetMovieBox(m_qtMovie, &box);
    return true;
}

void LoopMovie::setTargetGWorld(GWorldPtr world)
{
    // Kept even without a movie, because getVideoForFrameNumber() paints black into it past the
    // end.
    m_targetGWorld = world;
    if (m_qtMovie)
        SetMovieGWorld(m_qtMovie, world, nullptr);
}

void LoopMovie::getVideoForFrameNumber(int n)
{
    if (!m_qtMovie)
        return;
    if (n < m_movieDurationInFrames) {
        SetMovieTimeValue(m_qtMovie, frameNumberToMovieTime(n));
        MoviesTask(m_qtMovie, 0);
        if (const OSErr error = GetMoviesError(); error != noErr)
            qWarning().noquote()
                << QStringLiteral("getVideoForFrameNumber: Error %1 from MoviesTask().").arg(error);
        return;
    }
    fillWithBlack(m_targetGWorld);
}

QImage LoopMovie::imageForVideoFrame(int n, const QSizeF& size)
{
    const int width = int(size.width());
    const int height = int(size.height());
    if (width < 1 || height < 1 || m_isOffline)
        return {};
    // Stills use their own instance, so that rendering one does not move the playing movie. It is
    // opened on first use and kept until the source goes offline.
    if (!m_imageQTMovie) {
        try {
            CallCore([&] {
                const loop::IVideoSourceRef core = m_source.sourceRef();
                m_imageMovieInstance = core ? core->imageMovie() : rurize::CMovieInstanceRef();
            });
        } catch (...) {
            return {};
        }
        m_imageQTMovie = m_imageMovieInstance ? m_imageMovieInstance->getMovie() : nullptr;
        if (!m_imageQTMovie)
            return {};
        // Frame times and the limit in setConstrainedTimeValue() are in the main movie's units, so
        // this instance has to use them too.
        SetMovieTimeScale(m_imageQTMovie, m_timeScale);
    }
    // 32-bit ARGB rows, 16-byte aligned, turned into the image's byte order at the end.
    const long rowBytes = (long(width) * 4 + 15) / 16 * 16;
    // The world draws straight into this buffer, which must therefore outlive it. A width of 5
    // needs 20 bytes and gets rows of 32.
    std::vector<UInt8> pixels(std::size_t(rowBytes) * std::size_t(height), 0);
    const Rect bounds { 0, 0, SInt16(height), SInt16(width) };
    GWorldPtr world = nullptr;
    if (QTNewGWorldFromPtr(&world, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, pixels.data(), rowBytes)
            != noErr
        || !world)
        return {};
    bool failed = false;
    try {
        SetMovieGWorld(m_imageQTMovie, world, nullptr);
        CallCore([&] { m_imageMovieInstance->fitToSize(rurize::CRect(), SInt16(width), SInt16(height)); });
        if (n > m_movieDurationInFrames) {
            fillWithBlack(world);
        } else {
            // When the movie is already at this time there is no seek to cause drawing, so the
            // update makes it draw into the new world.
            if (!setConstrainedTimeValue(frameNumberToMovieTime(n), m_imageQTMovie, 0))
                UpdateMovie(m_imageQTMovie);
            MoviesTask(m_imageQTMovie, 0);
            failed = GetMoviesError() != noErr;
        }
    } catch (...) {
        failed = true;
    }
    // Reached on failure too, as exceptions are caught above. The movie is detached first, or it
    // would keep pointing at a disposed world.
    SetMovieGWorld(m_imageQTMovie, nullptr, nullptr);
    DisposeGWorld(world);
    if (failed)
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const UInt8* row = pixels.data() + std::size_t(rowBytes) * std::size_t(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Byte 0 of each pixel is alpha and is skipped; qRgb() makes the result opaque.
        for (int x = 0; x < width; ++x)
            out[x] = qRgb(row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]);
    }
    return image;
}

QImage LoopMovie::imageForTime(double seconds, const QSizeF& size)
{
    return imageForVideoFrame(movieTimeToFrameNumber(int(seconds * m_timeScale)), size);
}
