#pragma once
// The application object that Qt event loops and main-thread dispatch need in tests.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <Eventually.h>

#include <chrono>
#include <functional>

inline QCoreApplication& testApp()
{
    static int argc = 1;
    static char name[] = "foundation-tests";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = new QCoreApplication(argc, argv); // lives until exit
    return *app;
}

// Turns the main event loop until done() holds or the time runs out.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    return lwtest::eventuallyPumping([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }, done,
        std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(0));
}
