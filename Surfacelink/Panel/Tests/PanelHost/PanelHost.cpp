// A program that links only the control-surface library and opens its configuration panel
// through the library's entry point: once the panel's window is on the screen it says how large
// it is and whether each named part shows whole in it, then cancels the panel and says what the
// entry point answered.

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>

// The library's entry point, as a program without the library's headers declares it.
extern "C" const void* QZControlSurfaceRunConfigurationPanel(const void* configuration);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &watch, [&watch] {
        QWidget* panel = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == QLatin1String("QZCSConfigurationPanel") && window->isVisible()
                && window->windowHandle() && window->windowHandle()->isExposed())
                panel = window;
        if (!panel)
            return;
        watch.stop();
        std::printf("mapped %d %d\n", panel->width(), panel->height());
        for (QWidget* part : panel->findChildren<QWidget*>()) {
            if (!part->isVisible() || part->objectName().isEmpty()
                || part->objectName().startsWith(QLatin1String("qt_")))
                continue;
            const QRect frame(part->mapTo(panel, QPoint(0, 0)), part->size());
            const QSize wanted = part->minimumSizeHint();
            const bool whole = panel->rect().contains(frame) && part->width() >= wanted.width()
                && part->height() >= wanted.height();
            std::printf("part %s %s\n", qPrintable(part->objectName()), whole ? "whole" : "cut");
        }
        std::fflush(stdout);
        if (auto* discard = panel->findChild<QAbstractButton*>(QStringLiteral("btnDiscardConfiguration")))
            discard->click();
    });
    watch.start(50);
    const void* result = QZControlSurfaceRunConfigurationPanel(nullptr);
    std::printf("result %s\n", result ? "configuration" : "none");
    return 0;
}
