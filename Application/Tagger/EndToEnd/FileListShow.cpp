// The tagging window's file list in a window at the top-left of the screen, for keyboard runs
// under a virtual display: the table with the given files (none selected), and beside it three
// arrow cells (enabled, disabled, leaf) on white. Prints "ready", then one line for each thing
// the window hears: "none", "one <name>", "several <count>" for the selection, "focus <tag>",
// "remove", "play", "to start" for what the keys ask of the window's controller, and before ready
// "arrow <state> <x> <y>" for the middle of each arrow, in window pixels. Input lines: "d"
// deselects every row; "a <path>" prints "adding", adds the file or folder and prints "added"; "q"
// prints every listed name ("file <name>") and quits.
//
// Usage: ApplicationTagger_FileListShow <audio file>...

#include "KQArrowCell.h"
#include "KQFileList.h"
#include "KQFileListTable.h"
#include "KQWindow.h"

#include <CNSExceptionBridge.h>
#include <DocumentAudioSourceTimeBase.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Event.h>
#include <Foundation/NotificationCenter.h>

#include <QApplication>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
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

class ShowController : public KQWindowDelegate
{
public:
    KQFileList* list = nullptr;
    void switchPlaybackSettings() override { say(QStringLiteral("switch")); }
    void selectPreviousTransientDivision() override { say(QStringLiteral("previous division")); }
    void selectNextTransientDivision() override { say(QStringLiteral("next division")); }
    void play() override { say(QStringLiteral("play")); }
    void playheadToBeginning() override { say(QStringLiteral("to start")); }
    bool isPlaying() const override { return false; }
    void changeFocus(int tag) override { say(QStringLiteral("focus %1").arg(tag)); }
    void removeSelectedFiles() override
    {
        say(QStringLiteral("remove"));
        if (list)
            list->removeSelectedFiles();
    }
};

// Three arrow cells, one above the other, each kCellHeight high.
class ArrowCells : public QWidget
{
public:
    static constexpr int kCellHeight = 24;
    using QWidget::QWidget;

    std::array<KQArrowCell, 3> cells;
    static constexpr std::array<const char*, 3> kStates { "enabled", "disabled", "leaf" };

    QRectF frameOfCell(std::size_t i) const
    {
        return QRectF(0, static_cast<double>(i) * kCellHeight, width(), kCellHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        for (std::size_t i = 0; i < cells.size(); ++i)
            cells[i].drawWithFrame(painter, frameOfCell(i), this);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <audio file>...\n", argv[0]);
        return 2;
    }
    InstallCNSExceptionBridge();
    ZodiZerivazeriz::initializeDefaults();
    InstallDocumentAudioSourceTimeBase();
    AppKit::trackCurrentEvents();

    KQWindow window;
    ShowController controller;
    window.setDelegate(&controller);
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window.setGeometry(0, 0, 400, 200);

    auto* table = new KQFileListTable(&window);
    table->setGeometry(0, 0, 250, 200);
    KQFileList list(table, nullptr);
    controller.list = &list;

    auto* arrows = new ArrowCells(&window);
    arrows->setGeometry(260, 0, 120, ArrowCells::kCellHeight * 3);
    arrows->cells[0].setStringValue(QStringLiteral("Drums"));
    arrows->cells[1].setStringValue(QStringLiteral("Bass"));
    arrows->cells[1].setEnabled(false);
    arrows->cells[2].setStringValue(QStringLiteral("Kick"));
    arrows->cells[2].setLeaf(true);

    QStringList files;
    for (int i = 1; i < argc; ++i)
        files.append(QString::fromLocal8Bit(argv[i]));
    list.addFiles(files);
    list.deselectAll();

    auto& center = Foundation::NotificationCenter::defaultCenter();
    center.addObserver(&list, KQNoFilesSelectedNotification, &list,
        [](const Foundation::Notification&) { say(QStringLiteral("none")); });
    center.addObserver(&list, KQOneFileSelectedNotification, &list, [](const Foundation::Notification& note) {
        say(QStringLiteral("one ") + note.userInfo().value(QStringLiteral("Name")).toString());
    });
    center.addObserver(
        &list, KQMultipleFilesSelectedNotification, &list, [](const Foundation::Notification& note) {
            say(QStringLiteral("several %1")
                    .arg(note.userInfo().value(QStringLiteral("Selected Files")).toList().size()));
        });

    for (std::size_t i = 0; i < arrows->cells.size(); ++i) {
        const KQArrowCell& cell = arrows->cells[i];
        const QPointF corner = cell.arrowDrawPointFromCellFrame(arrows->frameOfCell(i));
        const QPoint middle = arrows->mapTo(&window,
            QPoint(static_cast<int>(corner.x()) + cell.leafImage().width() / 2,
                static_cast<int>(corner.y()) - cell.leafImage().height() / 2 - 1));
        say(QStringLiteral("arrow %1 %2 %3")
                .arg(QLatin1String(ArrowCells::kStates[i]))
                .arg(middle.x())
                .arg(middle.y()));
    }

    window.show();
    window.activateWindow();
    table->setFocus();
    QTimer::singleShot(300, &window, [] { say(QStringLiteral("ready")); });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
        char line[4096] = {};
        if (std::fgets(line, sizeof line, stdin) && line[0] == 'd') {
            list.deselectAll();
            return;
        }
        if (line[0] == 'a' && line[1] == ' ') {
            say(QStringLiteral("adding"));
            list.addFiles({ QString::fromLocal8Bit(line + 2).trimmed() });
            say(QStringLiteral("added"));
            return;
        }
        for (const QVariantMap& entry : list.files())
            say(QStringLiteral("file ") + entry.value(QStringLiteral("Name")).toString());
        center.removeObserver(&list);
        QCoreApplication::quit();
    });
    const int status = app.exec();
    center.removeObserver(&list);
    return status;
}
