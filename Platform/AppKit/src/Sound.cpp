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
    QApplication::beep();
}

int beepCount()
{
    return beeps.load();
}

} // namespace AppKit
