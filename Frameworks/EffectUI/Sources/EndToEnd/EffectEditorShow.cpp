// Shows the effect editor with its chooser in a window at the top-left of the screen, bound to a
// model whose one track is selected, with the chooser's first group that lists a unit open (a
// stereo unit registered in the process).
// Prints "ready <x> <y> <x> <y>": the screen points of the chooser's first unit and of the empty
// part of the outline. On a line "q" on its input it saves the window's picture to the path
// given, prints "effects <names of the track's effects, comma-separated>" and quits.
//
// Usage: EffectUI_EditorShow <picture.png>

#include "EffectEditor.h"
#include "EffectTestUnits.h"

#include <AudioTrack.h>
#include <CNSExceptionBridge.h>
#include <Configuration.h>
#include <LoopEffect.h>
#include <LoopModel.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/TableView.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <picture.png>\n", argv[0]);
        return 2;
    }
    const QString picture = QString::fromLocal8Bit(argv[1]);
    InstallCNSExceptionBridge();
    ZodiZerivazeriz::initializeDefaults();
    const auto configuration = Configuration::create();
    // A stereo unit for the chooser to list.
    effecttest::Registry registry;
    registry.add('aufx', 'gain', 'Acme', "Acme: Stereo Gain", std::vector<AUChannelInfo> { { 2, 2 } });
    const auto model = std::make_shared<LoopModel>();
    const auto track = std::make_shared<AudioTrack>(QStringLiteral("Track"));
    model->appendRow(track);
    track->setSelected(true);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Effects"));
    window.setGeometry(0, 0, 600, 560);
    const auto editor = EffectEditor::create();
    editor->installInView(&window);
    editor->bindToModel(model);
    window.show();

    auto* categories = window.findChild<AppKit::TableView*>(QStringLiteral("CategoryTable"));
    auto* effects = window.findChild<AppKit::TableView*>(QStringLiteral("EffectTable"));
    EffectChooser* chooser = editor->effectChooser();
    for (int row = 0; row < chooser->categories().size(); ++row)
        if (!chooser->audioUnitInfosForCategory(chooser->categories()[row]).empty()) {
            categories->selectRow(row);
            break;
        }

    QTimer::singleShot(500, &app, [&] {
        const QRect unit = effects->visualRect(effects->model()->index(0, 0));
        const QPoint from = effects->viewport()->mapToGlobal(unit.center());
        QWidget* outline = editor->effectOutline()->viewport();
        const QPoint to = outline->mapToGlobal(QPoint(outline->width() / 2, outline->height() - 10));
        std::printf("ready %d %d %d %d\n", from.x(), from.y(), to.x(), to.y());
        std::fflush(stdout);
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[64] = {};
        if (::read(STDIN_FILENO, line, sizeof line - 1) <= 0 || line[0] == 'q') {
            window.grab().save(picture);
            QStringList names;
            for (const auto& effect : track->arrayWithEffects())
                names << effect->name();
            std::printf("effects %s\n", names.join(QLatin1Char(',')).toUtf8().constData());
            std::fflush(stdout);
            QCoreApplication::quit();
        }
    });
    const int status = app.exec();
    editor->bindToModel(nullptr);
    return status;
}
