#include <AppKit/MovieView.h>

#include <QPainter>
#include <QTimer>

#include <cmath>

namespace AppKit
{

MovieView::MovieView(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    QObject::connect(m_timer, &QTimer::timeout, this, [this] { advanceOneFrame(); });
}

MovieView::~MovieView() = default;

void MovieView::setMovie(std::shared_ptr<Movie> movie)
{
    if (movie == m_movie)
        return;
    m_timer->stop();
    m_movie = std::move(movie);
    m_currentTimeSeconds = 0.0;
    update();
}

void MovieView::start()
{
    const double rate = movieFrameRate();
    if (!m_movie || !(rate > 0.0) || !std::isfinite(rate))
        return;
    m_timer->start(std::max(1, int(std::lround(1000.0 / rate))));
}

void MovieView::stop()
{
    m_timer->stop();
}

void MovieView::gotoBeginning()
{
    m_currentTimeSeconds = 0.0;
    update();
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
        m_timer->stop();
        return;
    }
    m_currentTimeSeconds += 1.0 / rate;
    // The last frame stays up when the movie ends.
    if (m_currentTimeSeconds + 1.0 / rate > duration) {
        m_currentTimeSeconds = std::max(0.0, duration - 1.0 / rate);
        m_timer->stop();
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
