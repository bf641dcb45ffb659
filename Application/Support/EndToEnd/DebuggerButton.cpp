// A report panel whose Debugger button is pressed at once, for the run under the debugger.

#include <LoopAssertionPanel.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    LoopAssertionPanel panel(QStringLiteral("message"));
    panel.a_debugger();
    std::puts("the program went on");
    return 0;
}
