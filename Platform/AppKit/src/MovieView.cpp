/*
 * Plays a movie in a widget by moving a current time forward one frame per timer tick and painting
 * the frame for that time. The running timer is what counts as playing, and an attached sound is
 * started, stopped and moved along with it. Volume and mute reach the sound as a single gain.
 */
#include <AppKit/MovieView.h>

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace AppKit
{

MovieView::MovieView(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    QObject::connect(m_timer, &QTimer::timeout, this, [this] { advanceOneFrame(); });
}

MovieView::~MovieView()
{
    // The sound is shared and may outlive the view, so it must not be left running.
    if (m_timer->isActive())
        stopSound();
}

void MovieView::setMovie(std::shared_ptr<Movie> movie)
{
    if (movie == m_movie)
        return;
    stop();
    m_movie = std::move(movie);
    m_currentTimeSeconds = 0.0;
    update();
}

void MovieView::start()
{
    const double rate = movieFrameRate();
    // The negated comparison also refuses a NaN rate, which a plain rate <= 0 would let through.
    if (!m_movie || !(rate > 0.0) || !std::isfinite(rate))
        return;
    // Calling start() while playing only resets the timer's interval; the sound runs on without a
    // jump.
    const bool wasPlaying = m_timer->isActive();
    // The interval is in whole milliseconds: 24 frames a second gives 42. Rates above 2000 would
    // round to 0, hence the minimum of 1.
    m_timer->start(std::max(1, int(std::lround(1000.0 / rate))));
    if (m_sound && !wasPlaying)
        m_sound->startAtTime(m_currentTimeSeconds);
}

void MovieView::stop()
{
    // This has to be read before the timer stops, since the timer is the only record of playing.
    const bool wasPlaying = m_timer->isActive();
    m_timer->stop();
    if (wasPlaying)
        stopSound();
}

void MovieView::stopSound()
{
    if (m_sound)
        m_sound->stop();
}

void MovieView::gotoBeginning()
{
    m_currentTimeSeconds = 0.0;
    // The sound follows the picture back.
    if (m_sound && isPlaying()) {
        m_sound->stop();
        m_sound->startAtTime(0.0);
    }
    update();
}

void MovieView::setSound(std::shared_ptr<MovieSound> sound)
{
    if (sound == m_sound)
        return;
    if (isPlaying())
        stopSound();
    m_sound = std::move(sound);
    if (!m_sound)
        return;
    // The gain is set before the sound starts, so a muted view stays silent from the first moment.
    // A sound attached during play joins at the current picture time.
    m_sound->setGain(soundGain());
    if (isPlaying())
        m_sound->startAtTime(m_currentTimeSeconds);
}

void MovieView::setMuted(bool muted)
{
    m_muted = muted;
    if (m_sound)
        m_sound->setGain(soundGain());
}

void MovieView::setVolume(float volume)
{
    m_volume = volume;
    if (m_sound)
        m_sound->setGain(soundGain());
}

float MovieView::soundGain() const
{
    // A volume from outside (a share of another control's range) may fall outside 0 to 1.
    if (m_muted || !(m_volume > 0.0f))
        return 0.0f;
    return std::min(m_volume, 1.0f);
}

bool MovieView::isPlaying() const
{
    return m_timer->isActive();
}

void MovieView::advanceOneFrame()
{
    const double rate = movieFrameRate();
    const double duration = movieDurationSeconds();
    if (!(rate > 0.0)) {
        stop();
        return;
    }
    // Time moves by frames and not by the clock, so a late tick delays the picture and skips
    // nothing.
    m_currentTimeSeconds += 1.0 / rate;
    // The last frame stays up when the movie ends.
    if (m_currentTimeSeconds + 1.0 / rate > duration) {
        // Steps back to the start of the last frame. At 4 frames a second and a duration of 1.0,
        // the tick that reaches 1.0 is set back to 0.75. The lower bound covers movies shorter
        // than one frame.
        m_currentTimeSeconds = std::max(0.0, duration - 1.0 / rate);
        m_timer->stop();
        stopSound();
    }
    update();
}

void MovieView::paintEvent(QPaintEvent*)
{
    if (!m_movie)
        return;
    QPainter painter(this);
    const QImage frame = frameAtTime(m_currentTimeSeconds, size());
    if (frame.isNull())
        painter.fillRect(rect(), Qt::black);
    else
        painter.drawImage(rect(), frame);
}

} // namespace AppKit
