/*
 * Passes the previewer's notifications on to a movie view and keeps that view fitted and framed.
 * Nothing arrives until awakeFromNib has registered the three observers; setVideoSource then gives
 * the start and stop handlers something to act on, since both do nothing without a source. The
 * geometry set when a source arrives is also what paintEvent draws the frame around.
 */
#include "MovieHolder.h"

#include "DraggableMovieView.h"
#include "Preview.h"

#include <FileNode.h>
#include <LoopMovie.h>
#include <NumericUtilities.h>
#include <VideoSource.h>

#include <QPainter>

MovieHolder::MovieHolder(QWidget* parent)
    : QWidget(parent)
    , m_movieView(new DraggableMovieView(this))
{
}

MovieHolder::~MovieHolder()
{
    // The observers capture this, so they must be gone before the object is.
    applicationWillTerminate();
}

void MovieHolder::awakeFromNib()
{
    auto& center = Foundation::NotificationCenter::defaultCenter();
    center.addObserver(this, kPreviewGainInfoChangedNotification, nullptr,
        [this](const Foundation::Notification& note) { setGain(note); });
    center.addObserver(this, kPreviewMovieStartNotification, nullptr,
        [this](const Foundation::Notification&) { startPreview(); });
    center.addObserver(this, kPreviewMovieStopNotification, nullptr,
        [this](const Foundation::Notification&) { stopPreview(); });
}

void MovieHolder::applicationWillTerminate()
{
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void MovieHolder::setVideoSource(const std::shared_ptr<VideoSource>& source)
{
    if (m_movieView->videoSource() == source)
        return;
    if (source)
        resizeMovieViewToFitSource(*source);
    m_movieView->setVideoSource(source);
    update();
}

void MovieHolder::resizeMovieViewToFitSource(const VideoSource& source)
{
    auto movie = const_cast<VideoSource&>(source).movie();
    if (!movie)
        return;
    // Two points are kept free on each side for the frame that paintEvent draws outside the view:
    // a 324 x 244 holder leaves an area of 320 x 240 at (2, 2).
    const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Placed at the area's corner first, so that only its size decides whether it is scaled.
    const QRectF fitted = ConstrainRectInsideRect(
        movie->squarePixelBounds().translated(-movie->squarePixelBounds().topLeft() + area.topLeft()), area);
    m_movieView->setGeometry(FloorRect(CenterRectInRect(fitted, area)).toRect());
}

void MovieHolder::startPreview()
{
    if (!m_movieView->videoSource())
        return;
    m_movieView->gotoBeginning();
    m_movieView->start();
}

void MovieHolder::stopPreview()
{
    if (m_movieView->videoSource())
        m_movieView->stop();
}

void MovieHolder::setGain(const Foundation::Notification& note)
{
    const QVariantMap& info = note.userInfo();
    // A missing value reads as 0 or false. With a minimum of 0, a maximum of 4 and a current gain
    // of 1 the volume becomes 0.25; while muted it is left alone.
    const double minimum = info.value(QStringLiteral("Minimum Gain")).toDouble();
    const double maximum = info.value(QStringLiteral("Maximum Gain")).toDouble();
    const double current = info.value(QStringLiteral("Current Gain")).toDouble();
    const bool muted = info.value(QStringLiteral("Is Muted?")).toBool();
    m_movieView->setMuted(muted);
    // An empty range gives no share; the volume stays.
    if (!muted && maximum > minimum)
        m_movieView->setVolume(float((current - minimum) / (maximum - minimum)));
}

void MovieHolder::paintEvent(QPaintEvent*)
{
    if (m_movieView->movie()) {
        QPainter painter(this);
        const QRectF frame = m_movieView->geometry();
        // The second fill covers all but a one-point ring of the first; the third recolours that
        // ring's bottom edge.
        painter.fillRect(frame.adjusted(-2, -2, 2, 2), QColor(200, 207, 217));
        painter.fillRect(frame.adjusted(-1, -1, 1, 1), QColor(49, 62, 81));
        painter.fillRect(QRectF(frame.x() - 2, frame.y() + frame.height() + 1, frame.width() + 4, 1),
            QColor(158, 165, 177));
    }
    m_movieView->update();
}
