#pragma once
// The widgets application that widget tests need: made on first use and kept until the process
// ends (a QApplication destroyed by static destruction crashes in Qt's input devices).

#include <QApplication>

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

} // namespace lwtest
