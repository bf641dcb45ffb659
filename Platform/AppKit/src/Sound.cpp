#include <AppKit/Sound.h>

#include <QApplication>

#include <atomic>

namespace AppKit
{

namespace
{
std::atomic<int> beeps { 0 };
}

void beep()
{
    ++beeps;
    // Without a window system there is nothing to beep with; the count still tells.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QApplication::beep();
}

int beepCount()
{
    return beeps.load();
}

} // namespace AppKit
