// The tagging window with one file selected and its "Transients" tab in front, frameless at the
// top-left of the screen, for mouse runs under a virtual display. Prints "slider <x50> <x70> <y>"
// (where the detection slider's handle is at 50 and at 70, in screen pixels) and "ready". Input lines: "p"
// prints "percent <tag set> <parser> <slider>" and "undo <can undo> <name>"; "u" undoes; "q" quits.
//
// Usage: ApplicationTagger_TagEditingShow <audio file>

#include "KQDocument.h"
#include "KQFileList.h"
#include "KQTaggerSettings.h"
#include "KQUIController.h"

#include <AudioSource.h>
#include <CNSExceptionBridge.h>
#include <DocumentAudioSourceTimeBase.h>
#include <Foundation/Thread.h>
#include <IAudioSource.h>
#include <MediaManager.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Event.h>
#include <Foundation/UndoManager.h>

#include <QApplication>
#include <QComboBox>
#include <QSlider>
#include <QSocketNotifier>
#include <QStyle>
#include <QStyleOptionSlider>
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <audio file>\n", argv[0]);
        return 2;
    }
    InstallCNSExceptionBridge();
    ZodiZerivazeriz::initializeDefaults();
    InstallDocumentAudioSourceTimeBase();
    AppKit::trackCurrentEvents();

    std::shared_ptr<KQUIController> ui;
    InstallKQUIControllerMaker([&ui] {
        ui = KQUIController::create();
        return ui;
    });
    auto document = std::make_shared<KQDocument>();
    document->makeWindowControllers();
    ui->windowDidLoad();
    // No open sheet at launch: it would take the keyboard from the window.
    Foundation::cancelPreviousPerformRequests(ui.get());
    QWidget* window = ui->mainWindow();
    window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window->setGeometry(0, 0, 1100, 700);
    ui->fileListObject()->addFiles({ QString::fromLocal8Bit(argv[1]) });
    const auto& c = ui->controls();
    c.tabs->setCurrentIndex(1);
    window->show();
    window->activateWindow();

    QTimer::singleShot(500, window, [&] {
        QSlider* slider = c.transientDetectionSlider;
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        const QRect groove
            = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
        const QRect handle
            = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
        // Where the handle's middle is at a value, as the slider maps the mouse.
        const int span = groove.right() - handle.width() + 1 - groove.x();
        const auto at = [&](int value) {
            return slider->mapToGlobal(QPoint(groove.x()
                    + QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), value, span)
                    + handle.width() / 2,
                handle.center().y()));
        };
        say(QStringLiteral("slider %1 %2 %3").arg(at(50).x()).arg(at(70).x()).arg(at(50).y()));
        say(QStringLiteral("ready"));
    });

    const auto print = [&] {
        // What the last command changed shows once its event has ended.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        const auto taggers = document->currentTaggers();
        if (taggers.empty())
            return;
        const auto& tagger = taggers.front();
        const auto source = tagger->audioSource();
        const auto parser = source ? source->sourceRef()->getParser() : loop::IFileParserRef();
        say(QStringLiteral("percent %1 %2 %3")
                .arg(tagger->transientDetectionPercent())
                .arg(parser ? int(parser->transientDetectionPercent()) : -1)
                .arg(c.transientDetectionSlider->value()));
        say(QStringLiteral("undo %1 %2")
                .arg(document->undoManager().canUndo() ? 1 : 0)
                .arg(document->undoManager().undoActionName()));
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
            if (command == 'q')
                QCoreApplication::quit();
            else if (command == 'u')
                document->undoManager().undo();
            else if (command == 'p')
                print();
        }
    });
    const int status = app.exec();
    ui.reset();
    document.reset();
    InstallKQUIControllerMaker(nullptr);
    return status;
}
