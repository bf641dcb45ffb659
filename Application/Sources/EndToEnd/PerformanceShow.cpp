// The tagging window with one file and performance monitoring on (quiet period 1 s), for timing
// runs under a virtual display. Prints "tab <x> <y>" (the middle of the "Timeline" tab, in screen
// pixels) and "ready". Input lines: "t" times an activity (the menu closing redraws the window);
// "h" and "v" start the scroll timings and print "scroll 1" when one is timing, else "scroll 0";
// "s" prints "state <n>"; "a" gives the window's timeline a horizontal and a vertical scroller
// (zoomed in so that there is something to scroll) and prints "scrollers <h enabled> <v enabled>";
// "r" prints "hits <h> <v>", the actions the two scrollers sent; "q" quits.
//
// Usage: Application_PerformanceShow <audio file>

#include "PerformanceController.h"

#include <CNSExceptionBridge.h>
#include <DocumentAudioSourceTimeBase.h>
#include <KQDocument.h>
#include <KQFileList.h>
#include <KQUIController.h>
#include <PerformanceDocument.h>
#include <ZodiZerivazeriz.h>

#include <BasicTimeline.h>

#include <AppKit/DocumentController.h>
#include <AppKit/Event.h>
#include <AppKit/Scroller.h>
#include <Foundation/Thread.h>
#include <Foundation/UserDefaults.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace
{

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setCursorFlashTime(0); // a blinking caret would keep the screen drawing
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <audio file>\n", argv[0]);
        return 2;
    }
    InstallCNSExceptionBridge();
    ZodiZerivazeriz::initializeDefaults();
    InstallDocumentAudioSourceTimeBase();
    AppKit::trackCurrentEvents();
    auto& defaults = Foundation::UserDefaults::standardUserDefaults();
    defaults.setBool(true, QStringLiteral("PERFORMANCE_MONITORING"));
    defaults.setFloat(1.0f, QStringLiteral("PMR Watcher Timeout"));
    const auto controller = PerformanceController::create();
    InstallPerformanceController(controller);

    std::shared_ptr<KQUIController> ui;
    InstallKQUIControllerMaker([&ui] {
        ui = KQUIController::create();
        return ui;
    });
    auto& documents = AppKit::DocumentController::sharedDocumentController();
    documents.setDocumentMaker([](QString*) { return std::make_shared<KQDocument>(); });
    QString error;
    if (!documents.openUntitledDocumentAndDisplay(false, &error) || !ui) {
        std::fprintf(stderr, "no document: %s\n", qPrintable(error));
        return 1;
    }
    if (!ui->isWindowLoaded())
        ui->windowDidLoad();
    Foundation::cancelPreviousPerformRequests(ui.get());
    QWidget* window = ui->mainWindow();
    window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window->setGeometry(50, 50, 1100, 600);
    ui->fileListObject()->addFiles({ QString::fromLocal8Bit(argv[1]) });
    const auto& c = ui->controls();
    c.tabs->setCurrentIndex(0);
    window->show();
    window->activateWindow();

    QTimer::singleShot(500, window, [&] {
        QTabBar* bar = c.tabs->tabBar();
        const QPoint tab = bar->mapToGlobal(bar->tabRect(1).center());
        say(QStringLiteral("tab %1 %2").arg(tab.x()).arg(tab.y()));
        say(QStringLiteral("ready"));
    });

    // The tagging window's timeline has no scrollers of its own: these lie over its edges. Made
    // once; "a" again zooms again, for a file that was still loading the first time.
    int horizontalHits = 0;
    int verticalHits = 0;
    AppKit::Scroller* horizontal = nullptr;
    AppKit::Scroller* vertical = nullptr;
    const auto attachScrollers = [&] {
        const auto* document = dynamic_cast<PerformanceDocument*>(documents.currentDocument().get());
        BasicTimeline* timeline = document ? document->firstResponderTimelineView() : nullptr;
        if (!timeline || !timeline->parentWidget()) {
            say(QStringLiteral("scrollers none"));
            return;
        }
        if (!horizontal) {
            c.tabs->setCurrentIndex(1);
            const QRect frame = timeline->geometry();
            const int bar = 15;
            horizontal = new AppKit::Scroller(Qt::Horizontal, timeline->parentWidget());
            horizontal->setGeometry(frame.left(), frame.bottom() + 1 - bar, frame.width() - bar, bar);
            vertical = new AppKit::Scroller(Qt::Vertical, timeline->parentWidget());
            vertical->setGeometry(frame.right() + 1 - bar, frame.top(), bar, frame.height() - bar);
            timeline->setHorizontalScroller(horizontal);
            timeline->setVerticalScroller(vertical);
            horizontal->setAction([timeline, &horizontalHits](AppKit::Scroller& sender) {
                ++horizontalHits;
                timeline->horizontalScroll(sender);
            });
            vertical->setAction([timeline, &verticalHits](AppKit::Scroller& sender) {
                ++verticalHits;
                timeline->verticalScroll(sender);
            });
            horizontal->show();
            vertical->show();
            horizontal->raise();
            vertical->raise();
        }
        timeline->setHorizontalZoom(400);
        say(QStringLiteral("scrollers %1 %2")
                .arg(horizontal->isEnabled() ? 1 : 0)
                .arg(vertical->isEnabled() ? 1 : 0));
    };

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, window, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, qsizetype(got));
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const char command = end > 0 ? pending[0] : ' ';
            pending.remove(0, end + 1);
            if (command == 'q') {
                QCoreApplication::quit();
            } else if (command == 't') {
                controller->performance_timeAnActivity(nullptr);
                window->update();
            } else if (command == 'h' || command == 'v') {
                command == 'h' ? controller->performance_horizontalScroll(nullptr)
                               : controller->performance_verticalScroll(nullptr);
                // A scroll timing that pressed a scroller is timing now.
                say(QStringLiteral("scroll %1").arg(controller->watcherState() == 3 ? 1 : 0));
            } else if (command == 's') {
                say(QStringLiteral("state %1").arg(controller->watcherState()));
            } else if (command == 'a') {
                attachScrollers();
            } else if (command == 'r') {
                say(QStringLiteral("hits %1 %2").arg(horizontalHits).arg(verticalHits));
            }
        }
    });
    const int status = app.exec();
    documents.closeAllDocuments();
    ui.reset();
    InstallKQUIControllerMaker(nullptr);
    InstallPerformanceController(nullptr);
    return status;
}
