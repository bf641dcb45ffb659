/*
 * Ties a window to its controller: shows it, marks it as edited, and keeps its frame in the user
 * defaults under an autosave name. Both setWindow and setWindowFrameAutosaveName take the watcher
 * off the window and end in restoreFrame, which applies a usable saved frame and then starts
 * watching. From there moves and resizes reach saveFrame, and hiding the window also writes the
 * defaults to disk. With no window or an empty name nothing is restored or saved.
 */
#include <AppKit/WindowController.h>

#include <Foundation/UserDefaults.h>

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace AppKit
{

namespace
{

// Tells its controller of every move and resize of the window it watches, and when the window
// hides (the frame then reaches the disk).
class FrameWatcher : public QObject
{
public:
    FrameWatcher(std::function<void()> changed, std::function<void()> hidden)
        : m_changed(std::move(changed))
        , m_hidden(std::move(hidden))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            m_changed();
        else if (event->type() == QEvent::Hide)
            m_hidden();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_changed;
    std::function<void()> m_hidden;
};

// A partial overlap is enough. A frame saved on a monitor that is now unplugged fails here, so the
// window isn't restored out of sight.
bool onSomeScreen(const QRect& frame)
{
    const auto screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(),
        [&](const QScreen* screen) { return screen->geometry().intersects(frame); });
}

} // namespace

WindowController::WindowController() = default;

// Moves and resizes store the frame without synchronizing, so the last one may still have to reach
// the disk. A controller that watched no frame skips this.
WindowController::~WindowController()
{
    if (m_window && m_frameWatcher)
        m_window->removeEventFilter(m_frameWatcher.get());
    if (m_frameWatcher)
        Foundation::UserDefaults::standardUserDefaults().synchronize();
}

// The watcher leaves the old window first, so that window can no longer overwrite the saved frame;
// restoreFrame puts it on the new one. The edited mark carries over.
void WindowController::setWindow(QWidget* window)
{
    if (m_window && m_frameWatcher)
        m_window->removeEventFilter(m_frameWatcher.get());
    m_window = window;
    if (m_window)
        m_window->setWindowModified(m_documentEdited);
    restoreFrame();
}

void WindowController::showWindow()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void WindowController::setDocumentEdited(bool edited)
{
    m_documentEdited = edited;
    if (m_window)
        m_window->setWindowModified(edited);
}

QString WindowController::frameAutosaveKey(const QString& name)
{
    return QStringLiteral("NSWindow Frame ") + name;
}

// Reads "x y width height": "100 50 800 600" gives a rectangle at 100, 50 of 800 x 600. Three
// numbers, or a part such as "12.5", give an invalid rectangle, which restoreFrame ignores.
QRect WindowController::frameFromAutosaveString(const QString& saved)
{
    const QStringList parts = saved.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return {};
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok)
            return {};
    }
    constexpr int kLargest = 1 << 16;
    if (values[2] <= 0 || values[3] <= 0 || values[2] > kLargest || values[3] > kLargest
        || std::abs(values[0]) > kLargest || std::abs(values[1]) > kLargest)
        return {};
    return QRect(values[0], values[1], values[2], values[3]);
}

void WindowController::setWindowFrameAutosaveName(const QString& name)
{
    if (m_window && m_frameWatcher)
        m_window->removeEventFilter(m_frameWatcher.get());
    // Dropping the watcher means that an empty name leaves none behind; for any other name
    // restoreFrame makes a new one.
    m_frameWatcher.reset();
    m_frameAutosaveName = name;
    restoreFrame();
}

void WindowController::restoreFrame()
{
    if (!m_window || m_frameAutosaveName.isEmpty())
        return;
    const QRect frame = frameFromAutosaveString(
        Foundation::UserDefaults::standardUserDefaults().stringForKey(frameAutosaveKey(m_frameAutosaveName)));
    if (frame.isValid() && onSomeScreen(frame)) {
        // While this is set saveFrame returns at once, so events sent from inside setGeometry
        // don't write the frame back.
        m_restoringFrame = true;
        m_window->setGeometry(frame);
        m_restoringFrame = false;
    }
    // The callbacks hold `this`; the watcher is owned by the controller, so it goes when the
    // controller does.
    if (!m_frameWatcher)
        m_frameWatcher = std::make_unique<FrameWatcher>([this] { saveFrame(false); },
            [this] {
                // The frame it had when it was last seen, also where it never moved.
                saveFrame(true);
                Foundation::UserDefaults::standardUserDefaults().synchronize();
            });
    m_window->installEventFilter(m_frameWatcher.get());
}

// By the time a Hide event arrives the window no longer counts as visible, so `hiding` lifts that
// one condition.
void WindowController::saveFrame(bool hiding)
{
    // Qt moves and sizes a window it has not shown yet as it lays it out: only a shown frame counts.
    if (m_restoringFrame || !m_window || (!hiding && !m_window->isVisible()) || m_frameAutosaveName.isEmpty())
        return;
    // geometry() leaves out the decorations, as setGeometry does on restoring; mixing in the outer
    // frame would shift the window with each save and restore.
    const QRect frame = m_window->geometry();
    Foundation::UserDefaults::standardUserDefaults().setObject(
        QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()),
        frameAutosaveKey(m_frameAutosaveName));
}

} // namespace AppKit
