#pragma once
// The widgets application that widget tests need: made on first use and kept until the process
// ends (a QApplication destroyed by static destruction crashes in Qt's input devices).

#include <QApplication>
#include <QElapsedTimer>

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

} // namespace lwtest
