#include "LoopMovie.h"

#include "ImageDescriptionAspect.h"
#include "VideoSource.h"

#include <CException.h>
#include <CallCore.h>
#include <Foundation/NotificationCenter.h>
#include <MacMemory.h>
#include <QuickTime/MovieReading.h>

#include <QDebug>

#include <algorithm>
#include <cmath>

const QString LoopMovieDidGoOnlineNotification = QStringLiteral("LoopMovie Did Go Online");
const QString LoopMovieWillGoOfflineNotification = QStringLiteral("LoopMovie Will Go Offline");

namespace
{

constexpr long kHighQualityHint = 0x100;

bool isNTSCBase(int base)
{
    return base == 24 || base == 30 || base == 60;
}

} // namespace

LoopMovie::LoopMovie(VideoSource& source)
    : m_source(source)
{
    connectVideoSource();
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
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void LoopMovie::connectVideoSource()
{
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
    m_timeScale = m_qtMovie ? int(GetMovieTimeScale(m_qtMovie)) : 0;
    m_duration = m_qtMovie ? int(GetMovieDuration(m_qtMovie)) : 0;
    Foundation::NotificationCenter::defaultCenter().postNotificationName(LoopMovieDidGoOnlineNotification, this);
}

void LoopMovie::disconnectVideoSource()
{
    Foundation::NotificationCenter::defaultCenter().postNotificationName(LoopMovieWillGoOfflineNotification, this);
    m_qtMovie = nullptr;
    m_movieInstance.reset();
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

double LoopMovie::currentTime() const
{
    if (!m_qtMovie || m_timeScale == 0)
        return 0.0;
    return double(GetMovieTime(m_qtMovie, nullptr)) / m_timeScale;
}

double LoopMovie::frameRate() const
{
    if (m_ntscRate)
        return m_framebase / 1.001;
    return m_frameDuration == 0 ? 0.0 : double(m_movieScale / m_frameDuration);
}

double LoopMovie::framesPerSecond() const
{
    return m_timeScale == 0 ? 0.0 : m_timeCode.m_rate.getValue();
}

Track LoopMovie::videoTrackFromMovie(Movie movie)
{
    const long count = movie ? GetMovieTrackCount(movie) : 0;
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
    if (!(rate >= 0.5)) {
        m_movieScale = m_mediaScale > 0 ? int(m_mediaScale) : 600;
        m_frameDuration = int(std::max<TimeValue>(1, m_sampleDuration));
        m_framebase = int(std::lround(double(m_movieScale) / m_frameDuration));
        m_ntscRate = false;
        return;
    }
    m_framebase = int(std::lround(rate));
    m_ntscRate = rate != std::floor(rate) && isNTSCBase(m_framebase);
    if (m_ntscRate && m_framebase == 24) {
        m_movieScale = 2997;
        m_frameDuration = 125;
        return;
    }
    m_frameDuration = 100;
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
    m_sampleDuration = samples > 0 ? duration / samples : 0;

    Handle description = NewHandle(0);
    GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(description));
    const auto image = reinterpret_cast<ImageDescriptionHandle>(description);
    const bool whole = description && GetHandleSize(description) >= long(sizeof(ImageDescription));
    m_videoFormat = whole ? (*image)->cType : 0;
    m_width = int(m_naturalBounds.width());
    m_height = int(m_naturalBounds.height());
    m_movieScale = int(scale);

    if (m_videoFormat == 'm2v ') {
        setInfoForRate(rate);
    } else if (scale >= 10000 && scale != 90000) {
        m_frameDuration = scale == 23976 ? 1000 : 1001;
        m_ntscRate = true;
        m_framebase = (int(scale) + m_frameDuration - 1) / m_frameDuration;
    } else if (scale >= 1000 && scale < 10000) {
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
    if (std::abs(m_framebase - int(std::lround(rate))) >= 2 || (m_ntscRate && !isNTSCBase(m_framebase)))
        setInfoForRate(rate);

    SetMovieTimeScale(m_qtMovie, m_movieScale);
    SetMoviePlayHints(m_qtMovie, kHighQualityHint, kHighQualityHint);
    m_movieDurationInFrames = m_frameDuration > 0 ? int(GetMovieDuration(m_qtMovie) / m_frameDuration) : 0;

    SInt32 encodedWidth = m_width;
    SInt32 encodedHeight = m_height;
    if (whole) {
        ICMImageDescriptionGetProperty(image, 'idsc', 'encw', 4, &encodedWidth, nullptr);
        ICMImageDescriptionGetProperty(image, 'idsc', 'ench', 4, &encodedHeight, nullptr);
    }
    const float ratio = whole ? rurize::pixelAspectRatioForImageDescription(image) : 1.0f;
    m_squarePixelBounds = QRectF(0, 0, encodedWidth * double(ratio), encodedHeight);
    if (description)
        DisposeHandle(description);
}

bool LoopMovie::setConstrainedTimeValue(TimeValue value, Movie movie, TimeValue range)
{
    if (!movie)
        return false;
    const TimeValue target = value < 0 ? 0 : std::min<TimeValue>(value, m_duration);
    const TimeValue current = GetMovieTime(movie, nullptr);
    if (range == 0) {
        if (target == current)
            return false;
    } else {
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
    return setConstrainedTimeValue(TimeValue(std::ceil(seconds * m_timeScale)), m_qtMovie,
        TimeValue(tolerance * m_timeScale));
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
        const double scale = std::min(rect.width() / natural.width(), rect.height() / natural.height());
        size = natural * scale;
    }
    return QSizeF(std::floor(size.width()), std::floor(size.height()));
}
