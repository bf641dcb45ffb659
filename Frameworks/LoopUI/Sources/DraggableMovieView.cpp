/*
 * Binds a movie view to one video source at a time. setVideoSource drops the old source, observes
 * the new one's offline and online notices, and hands its movie and sound to the base view; the
 * overrides supply frames, duration and frame rate from the same movie. Going offline takes away
 * only the shown movie, while m_movieObject stays so that coming online can show it again. A left
 * press drags the source's file.
 */
#include "DraggableMovieView.h"

#include "DraggableImageView.h"

#include <LoopMovie.h>
#include <VideoSource.h>

#include <Foundation/NotificationCenter.h>
#include <QuickTime/MovieSoundPlayer.h>

#include <QContextMenuEvent>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>

namespace
{

// The view's sound: the movie's sound track on the default output device.
class MovieSoundOutput final : public AppKit::MovieSound
{
public:
    explicit MovieSoundOutput(std::unique_ptr<quicktime::MovieSoundPlayer> player)
        : m_player(std::move(player))
    {
    }
    void startAtTime(double seconds) override { m_player->startAtTime(seconds); }
    void stop() override { m_player->stop(); }
    void setGain(float gain) override { m_player->setGain(gain); }

private:
    std::unique_ptr<quicktime::MovieSoundPlayer> m_player;
};

std::shared_ptr<AppKit::MovieSound> soundOf(LoopMovie* movie)
{
    // Gives null when there is no movie or no player could be created; the view then has no sound.
    auto player = movie ? quicktime::MovieSoundPlayer::create(movie->QTMovie()) : nullptr;
    return player ? std::make_shared<MovieSoundOutput>(std::move(player)) : nullptr;
}

} // namespace

DraggableMovieView::DraggableMovieView(QWidget* parent)
    : AppKit::MovieView(parent)
{
}

DraggableMovieView::~DraggableMovieView()
{
    // The observers' lambdas hold this, so they are removed before the view goes away.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    releaseCurrentMovie();
}

void DraggableMovieView::setVideoSource(const std::shared_ptr<VideoSource>& source)
{
    if (source == m_videoSource)
        return;
    auto& center = Foundation::NotificationCenter::defaultCenter();
    if (m_videoSource) {
        // The old source is observed by its address, so its observers go before
        // releaseCurrentMovie, which may drop the last reference to it.
        const void* old = m_videoSource.get();
        center.removeObserver(this, VideoSourceWillGoOfflineNotification, old);
        center.removeObserver(this, VideoSourceDidGoOnlineNotification, old);
    }
    // This also resets m_videoSource, so the new source is stored only afterwards.
    releaseCurrentMovie();
    m_videoSource = source;
    if (!m_videoSource)
        return;
    m_videoSource->enableAudioTracks();
    const void* sender = m_videoSource.get();
    center.addObserver(this, VideoSourceWillGoOfflineNotification, sender,
        [this](const Foundation::Notification&) { sourceWillBecomeOffline(); });
    center.addObserver(this, VideoSourceDidGoOnlineNotification, sender,
        [this](const Foundation::Notification&) { sourceDidBecomeOnline(); });
    auto wrapper = m_videoSource->movie();
    // m_loopMovie is a plain pointer that keeps nothing alive; releaseCurrentMovie clears it
    // together with the source.
    m_loopMovie = wrapper.get();
    m_movieObject = m_loopMovie ? std::make_shared<AppKit::Movie>(m_loopMovie->QTMovie()) : nullptr;
    setMovie(m_movieObject);
    setSound(soundOf(m_loopMovie));
}

double DraggableMovieView::lengthInSeconds() const
{
    return m_videoSource ? m_videoSource->lengthInSeconds() : 0.0;
}

void DraggableMovieView::releaseCurrentMovie()
{
    setMovie(nullptr);
    setSound(nullptr);
    m_loopMovie = nullptr;
    m_movieObject.reset();
    m_videoSource.reset();
}

void DraggableMovieView::sourceWillBecomeOffline()
{
    setMovie(nullptr);
}

void DraggableMovieView::sourceDidBecomeOnline()
{
    setMovie(m_movieObject);
}

QImage DraggableMovieView::frameAtTime(double seconds, const QSize& size)
{
    // m_loopMovie stays set while the source is offline, so the offline state is checked as well.
    if (!m_loopMovie || m_loopMovie->isOffline())
        return {};
    return m_loopMovie->imageForTime(seconds, QSizeF(size));
}

double DraggableMovieView::movieDurationSeconds() const
{
    return m_loopMovie ? m_loopMovie->duration() : 0.0;
}

double DraggableMovieView::movieFrameRate() const
{
    return m_loopMovie ? m_loopMovie->frameRate() : 0.0;
}

QImage DraggableMovieView::dragImage()
{
    // While the source is offline the view has no movie, so the file is dragged without a picture.
    if (!movie())
        return {};
    return fileDragImage(frameAtTime(currentTime(), size()));
}

void DraggableMovieView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_videoSource)
        return AppKit::MovieView::mousePressEvent(event);
    auto* drag = new QDrag(this);
    drag->setMimeData(fileDragData(m_videoSource->originalPath()));
    const QImage picture = dragImage();
    if (!picture.isNull())
        drag->setPixmap(QPixmap::fromImage(picture));
    drag->setHotSpot(QPoint(0, 0));
    // Copying is the only action offered, so a drop cannot ask to move the source's file.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void DraggableMovieView::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept(); // no menu
}
