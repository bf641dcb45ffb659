#pragma once
// The widgets application that widget tests need: made on first use and kept until the process
// ends (a QApplication destroyed by static destruction crashes in Qt's input devices).

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QSplitter>
#include <QSplitterHandle>

#include <functional>

namespace lwtest
{

inline QApplication& widgetsApp()
{
    static int argc = 1;
    static char name[] = "loopwright-widget-tests";
    static char* argv[] = { name, nullptr };
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs the main thread's events until done answers true (false after `milliseconds`); without
// done, for the whole time.
inline bool spinUntil(const std::function<bool()>& done, int milliseconds = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!(done && done())) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Drags a shown splitter's divider (its handle, counted from 1) with the left button, as a user
// does: pressed at the divider's leading edge, moved and released with its edge at `position`
// (the splitter's coordinates).
inline void dragSplitterDivider(QSplitter& splitter, int handleIndex, int position)
{
    QSplitterHandle* handle = splitter.handle(handleIndex);
    const bool horizontal = splitter.orientation() == Qt::Horizontal;
    const QPoint pressed(horizontal ? 0 : handle->width() / 2, horizontal ? handle->height() / 2 : 0);
    const QPoint target = splitter.mapToGlobal(horizontal ? QPoint(position, handle->y() + pressed.y())
                                                          : QPoint(handle->x() + pressed.x(), position));
    const auto send
        = [&](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
              QMouseEvent event(type, QPointF(handle->mapFromGlobal(global)), QPointF(global), button,
                  buttons, Qt::NoModifier);
              QApplication::sendEvent(handle, &event);
          };
    send(QEvent::MouseButtonPress, handle->mapToGlobal(pressed), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, target, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, target, Qt::LeftButton, Qt::NoButton);
}

} // namespace lwtest
