/*
 * Finds the moment painting settles after an action. startWatching resets the state, installs the
 * event filter and starts a thread; counted paints then push the quiet deadline forward through
 * screenRefreshed, while run sleeps until that deadline or the emergency one. When run ends the
 * watch, it has the main thread remove the filter and post the closing notice. Both threads share
 * the watch's state under m_mutex, and notices are posted with it released, so that observers can
 * call the watcher.
 */
#include "DrawingWatcher.h"

#include <Foundation/MainThread.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/UserDefaults.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <thread>

const QString DrawingWatcherFirstDrawingNotification = QStringLiteral("DrawingWatcherFirstDrawing");
const QString DrawingWatcherNoMoreDrawingNotification = QStringLiteral("DrawingWatcherNoMoreDrawing");

namespace
{

class SteadyClock final : public DrawingWatcherClock
{
public:
    double now() override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void waitUntil(
        std::condition_variable& condition, std::unique_lock<std::mutex>& lock, double deadline) override
    {
        // A deadline already passed returns at once. Waking early does no harm, since run reads
        // the time again on each pass.
        const double left = deadline - now();
        if (left > 0)
            condition.wait_for(lock, std::chrono::duration<double>(left));
    }
};

} // namespace

// Sees the paint events of every widget and hands their regions, in display pixels, to the
// watcher.
class DrawingWatcher::PaintFilter final : public QObject
{
public:
    explicit PaintFilter(DrawingWatcher& watcher)
        : m_watcher(watcher)
    {
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || !object->isWidgetType())
            return false;
        const auto* widget = static_cast<QWidget*>(object);
        const QRegion& region = static_cast<QPaintEvent*>(event)->region();
        const QScreen* primary = QGuiApplication::primaryScreen();
        const QPoint screenOrigin = primary ? primary->geometry().topLeft() : QPoint();
        const qreal ratio = widget->devicePixelRatioF();
        m_rects.clear();
        for (const QRect& r : region) {
            // The offset comes before the scaling: a point 100 to the right of the primary
            // screen's corner becomes pixel 200 at a ratio of 2.
            const QPoint global = widget->mapToGlobal(r.topLeft()) - screenOrigin;
            m_rects.emplace_back(qRound(global.x() * ratio), qRound(global.y() * ratio),
                qRound(r.width() * ratio), qRound(r.height() * ratio));
        }
        m_watcher.screenRefreshed(m_rects);
        return false;
    }

private:
    DrawingWatcher& m_watcher;
    std::vector<QRect> m_rects; // kept between events: no allocation per paint
};

DrawingWatcher& DrawingWatcher::sharedDrawingWatcher()
{
    // Never released: watch threads may still be finishing when the program ends.
    static DrawingWatcher* watcher = new DrawingWatcher;
    return *watcher;
}

DrawingWatcher::DrawingWatcher()
    : m_clock(std::make_shared<SteadyClock>())
    , m_filter(std::make_unique<PaintFilter>(*this))
{
}

// Defined here, where PaintFilter is complete, because unique_ptr needs the full type to delete
// it.
DrawingWatcher::~DrawingWatcher() = default;

QObject* DrawingWatcher::paintFilter() const
{
    return m_filter.get();
}

// Takes no lock: callers hold m_mutex, which guards m_clock and is not recursive.
double DrawingWatcher::now() const
{
    return m_clock->now();
}

void DrawingWatcher::setClock(std::shared_ptr<DrawingWatcherClock> clock)
{
    const std::lock_guard hold(m_mutex);
    if (clock)
        m_clock = std::move(clock);
    else
        m_clock = std::make_shared<SteadyClock>();
}

void DrawingWatcher::wake()
{
    {
        // The empty locked block has a purpose: run holds the mutex from reading the time until it
        // waits, so the wake-up cannot fall between the two and be lost.
        const std::lock_guard hold(m_mutex);
    }
    m_wake.notify_all();
}

void DrawingWatcher::setDisplaySizeOverride(const QSize& size)
{
    const std::lock_guard hold(m_mutex);
    m_displayOverride = size;
}

double DrawingWatcher::quietPeriodFromDefaults()
{
    const float seconds
        = Foundation::UserDefaults::standardUserDefaults().floatForKey(QStringLiteral("PMR Watcher Timeout"));
    return seconds > 0.0f ? double(seconds) : 5.0;
}

bool DrawingWatcher::isTiming() const
{
    const std::lock_guard hold(m_mutex);
    return m_isTiming;
}

double DrawingWatcher::clockSeconds() const
{
    const std::lock_guard hold(m_mutex);
    return now();
}

double DrawingWatcher::endTime() const
{
    const std::lock_guard hold(m_mutex);
    return m_endTime;
}

double DrawingWatcher::timeSpentDrawing() const
{
    const std::lock_guard hold(m_mutex);
    return m_endTime - m_startTime;
}

void DrawingWatcher::startWatching()
{
    // The screen and the defaults are read here, on the main thread, before the first paint can
    // reach screenRefreshed.
    QSize display;
    {
        const std::lock_guard hold(m_mutex);
        // Set before the test: a call during a running watch moves the start time but leaves the
        // deadlines alone.
        m_startTime = now();
        if (m_isTiming)
            return; // the running watch goes on
        display = m_displayOverride;
    }
    if (display.isEmpty()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            display = (QSizeF(screen->geometry().size()) * screen->devicePixelRatio()).toSize();
    }
    const double quiet = quietPeriodFromDefaults();
    {
        const std::lock_guard hold(m_mutex);
        m_isTiming = true;
        m_display = display;
        m_heightThreshold = m_widthThreshold = 0.0f;
        m_quietSeconds = quiet;
        m_firstDrawingPending = true;
        m_emergency = false;
        const double started = now();
        m_nextQuietFire = started + quiet;
        m_emergencyAt = started + kEmergencySeconds;
    }
    if (qApp)
        qApp->installEventFilter(m_filter.get());
    // Started once the state is set, as run reads the deadlines at once. The thread holds a plain
    // this, so the watcher must outlive it.
    std::thread([this] { run(); }).detach();
}

// Called with m_mutex held. Position is judged by the top left corner alone: on a 1920 x 1080
// display x may be 1919 but not 1920, and y may be 980 but not 981.
bool DrawingWatcher::counts(const QRect& r) const
{
    if (r.x() >= m_display.width()) // another display
        return false;
    if (r.width() <= 3)
        return false;
    if (r.y() == 0) // the top row of the screen
        return false;
    if (r.y() > m_display.height() - kBottomMargin)
        return false;
    if (r.height() < m_heightThreshold && r.width() < m_widthThreshold)
        return false;
    return true;
}

void DrawingWatcher::screenRefreshed(const std::vector<QRect>& rects)
{
    bool first = false;
    {
        const std::lock_guard hold(m_mutex);
        if (!m_isTiming)
            return;
        bool counted = false;
        for (const QRect& r : rects) {
            if (!counts(r))
                continue;
            counted = true;
            if (m_firstDrawingPending) {
                m_firstDrawingPending = false;
                first = true;
            }
        }
        if (!counted)
            return;
        // Each counted refresh restarts the quiet period: one at 12 with a period of 5 moves the
        // deadline to 17.
        m_nextQuietFire = now() + m_quietSeconds;
    }
    m_wake.notify_all();
    if (first)
        notifyOfFirstDrawing();
}

void DrawingWatcher::run()
{
    std::unique_lock lock(m_mutex);
    const double quietSeconds = m_quietSeconds;
    const double emergencyAt = m_emergencyAt;
    bool quietEnded = false;
    for (;;) {
        const double t = now();
        if (t >= emergencyAt) {
            m_emergency = true;
            break;
        }
        if (t >= m_nextQuietFire) {
            // The quiet timer: the watch ends once something has drawn and then stayed quiet.
            if (!m_firstDrawingPending) {
                quietEnded = true;
                break;
            }
            // Nothing has drawn yet, so the timer steps on: a watch started at 100 with a period
            // of 5 looks at 105, 110 and so on, and without a counted redraw ends only at 700.
            m_nextQuietFire += quietSeconds;
            continue;
        }
        // A reference of its own keeps the clock alive while the wait releases the mutex and
        // setClock could replace the member.
        const auto clock = m_clock;
        clock->waitUntil(m_wake, lock, std::min(m_nextQuietFire, emergencyAt));
    }
    // The last counted redraw: the quiet timer was due one quiet period after it.
    m_endTime = (quietEnded ? m_nextQuietFire : now()) - quietSeconds;
    // Copied under the lock, because a new watch may reset the member before the main thread runs
    // the lambda.
    const bool emergency = m_emergency;
    m_isTiming = false;
    // Released before the call below, which waits for the main thread: isTiming there takes the
    // same mutex, and the two threads would block each other.
    lock.unlock();

    Foundation::runOnMainThread(
        [this, emergency] {
            // A new watch may have begun since m_isTiming was cleared. It uses the same filter,
            // which must then stay installed.
            if (qApp && !isTiming())
                qApp->removeEventFilter(m_filter.get());
            if (emergency)
                qInfo("**Emergency time out triggered**\nCheck for persistent animation on screen");
            notifyDrawingIsAllDone();
        },
        true);
}

void DrawingWatcher::notifyOfFirstDrawing()
{
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        DrawingWatcherFirstDrawingNotification, this);
}

void DrawingWatcher::notifyDrawingIsAllDone()
{
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        DrawingWatcherNoMoreDrawingNotification, this);
}

// Climbs through parentWidget until it is null, so a null view logs only the heading. The frame of
// a child widget is relative to its parent, not to the screen.
void printViewStack(const QWidget* view)
{
    qInfo("Printing view stack:");
    int depth = 0;
    for (const QWidget* v = view; v; v = v->parentWidget(), ++depth) {
        const QRect g = v->geometry();
        QString description
            = QString::asprintf("<%s: %p", v->metaObject()->className(), static_cast<const void*>(v));
        if (!v->objectName().isEmpty())
            description += QStringLiteral(" ") + v->objectName();
        description
            += QString::asprintf(" frame = {{%d, %d}, {%d, %d}}>", g.x(), g.y(), g.width(), g.height());
        qInfo("%d %s", depth, qPrintable(description));
    }
}
