/*
 * Shows three rings that spread and fade at a screen point, then runs the caller's callback. The
 * window works out each frame from its own clock, so a late or skipped repaint changes only the
 * smoothness and not the length. A repeating timer asks for repaints and a single-shot timer ends
 * the show; both are tied to the window and stop with it.
 */
#include <AppKit/DisappearingItem.h>

#include <QElapsedTimer>

#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace AppKit
{

namespace
{

// Rings that grow and fade: drawn from the elapsed share of the animation.
class PuffWindow : public QWidget
{
public:
    PuffWindow(int durationMillis)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
        , m_duration(durationMillis > 0 ? durationMillis : 1)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize(48, 48);
        m_clock.start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Capped at 1 because a repaint can come after the duration has passed, and a larger share
        // would make the alpha negative.
        const double t = std::min(1.0, double(m_clock.elapsed()) / m_duration);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = rect().center();
        for (int ring = 0; ring < 3; ++ring) {
            // At t = 0.5 ring 1 has radius 6 + 17 * 0.5 = 14.5 and alpha 200 * 0.5 / 2 = 50.
            const double radius = 6 + (ring * 5 + 12) * t;
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(235, 235, 235, int(200 * (1 - t) / (ring + 1))));
            painter.drawEllipse(
                centre + QPointF((ring - 1) * 6 * t, (ring % 2 ? -1 : 1) * 4 * t), radius, radius);
        }
    }

private:
    int m_duration;
    QElapsedTimer m_clock;
};

} // namespace

void showDisappearingItemAnimation(
    const QPoint& globalCenter, std::function<void()> didEnd, int durationMillis)
{
    auto* puff = new PuffWindow(durationMillis);
    puff->move(globalCenter - QPoint(puff->width() / 2, puff->height() / 2));
    puff->show();
    auto* frames = new QTimer(puff);
    QObject::connect(frames, &QTimer::timeout, puff, [puff] { puff->update(); });
    frames->start(16);
    QTimer::singleShot(durationMillis, puff, [puff, didEnd = std::move(didEnd)] {
        // Hidden at once, since deleteLater waits for the event loop.
        puff->hide();
        puff->deleteLater();
        if (didEnd)
            didEnd();
    });
}

} // namespace AppKit
