// What the module costs the program, each as a ratio to a plain baseline timed in the same run:
// - a path lookup of a registered form through the AppKit jumper, against QFileInfo::exists on
//   the file it answers (counter ratio_to_file_exists);
// - building, laying out and showing the professional alert, against a QMessageBox with the same
//   texts and buttons (counter ratio_to_message_box).
// - showing the open panel on a folder of 10,000 files until its browser lists them all, against a
//   bare QFileSystemModel loading the same folder (counter ratio_to_file_system_model).
// The module is loaded as the program loads it.

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedPanelkit.h>

#include <AppKit/AlertPanel.h>
#include <AppKit/PanelFactory.h>

#include <Foundation/Bundle.h>

#include "BenchmarkSupport.h"
#include "TestScratch.h"

#include <benchmark/benchmark.h>

#include <AppKit/OpenPanel.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPushButton>

#include <fstream>
#include <string>
#include <typeinfo>
#include <vector>

namespace
{

// The platform variable is set before the QApplication is constructed, because Qt picks its
// platform plugin in that constructor. The argument count and array are static because
// QApplication refers to them for its whole life. The application is created on the first call,
// shared by the later ones and never deleted.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "panelkit-benchmarks";
    static char* argv[] = { name, nullptr };
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// Calls app() first, so that a QApplication exists before the module is loaded.
bool loaded()
{
    app();
    return DEZedLoadPanelkit().loaded;
}

// Times the same lookup through the kit bundle and a bare existence check in each iteration, so
// that both sides meet the same machine load, and reports the median of the ratios.
void JumperPathLookup(benchmark::State& state)
{
    if (!loaded()) {
        state.SkipWithError("the module did not load");
        return;
    }
    const auto kit = AppKit::kitBundle();
    const QString name = QStringLiteral("NSAlertPanel");
    const QString type = QStringLiteral("nib");
    // Resolved once outside the timing, so that the baseline pays for the file check alone and not
    // for finding the path.
    const QString file = kit->pathForResource(name, type);
    std::vector<double> ratios;
    QString path;
    bool exists = false;
    for (auto _ : state) {
        constexpr int kBatch = 200;
        const double jumper
            = lwtest::secondsPerCall(kBatch, &path, [&] { path = kit->pathForResource(name, type); });
        const double plain
            = lwtest::secondsPerCall(kBatch, &exists, [&] { exists = QFileInfo::exists(file); });
        ratios.push_back(jumper / plain);
    }
    // The 0.5 percentile is the median, which a single disturbed batch hardly moves.
    state.counters["ratio_to_file_exists"] = lwtest::percentile(ratios, 0.5);
}
BENCHMARK(JumperPathLookup)->Iterations(50)->UseRealTime();

const QString kMessage = QStringLiteral("The loop was changed on disk.");
const QString kInformative = QStringLiteral("Keep your edits, or read the file again?");
const QStringList kButtons { QStringLiteral("Keep"), QStringLiteral("Cancel"), QStringLiteral("Read Again") };

// Each call makes its own panel or message box, so construction is part of the cost on both sides.
void AlertShown(benchmark::State& state)
{
    if (!loaded()) {
        state.SkipWithError("the module did not load");
        return;
    }
    std::vector<double> ratios;
    int touched = 0;
    for (auto _ : state) {
        constexpr int kBatch = 5;
        const double alert = lwtest::secondsPerCall(kBatch, &touched, [&] {
            const auto panel = AppKit::PanelFactory::makeAlert();
            panel->setInformativeText(kInformative);
            panel->buildAlertStyle(
                AppKit::AlertStyle::Warning, {}, kMessage, kButtons[0], kButtons[1], kButtons[2], false);
            panel->panel()->show();
            // Handles the events posted by show() inside the timed call; without this, work that
            // waits for the event loop would escape the measurement.
            QCoreApplication::processEvents();
            touched += panel->panel()->width();
            panel->panel()->hide();
        });
        // The box lives on the stack, so its destruction is timed too.
        const double box = lwtest::secondsPerCall(kBatch, &touched, [&] {
            QMessageBox message;
            message.setText(kMessage);
            message.setInformativeText(kInformative);
            for (const QString& title : kButtons)
                message.addButton(title, QMessageBox::AcceptRole);
            message.show();
            QCoreApplication::processEvents();
            touched += message.width();
            message.hide();
        });
        ratios.push_back(alert / box);
    }
    state.counters["ratio_to_message_box"] = lwtest::percentile(ratios, 0.5);
}
BENCHMARK(AlertShown)->Iterations(20)->UseRealTime();

constexpr int kFolderFiles = 10000;

// Runs the event loop until rows() reaches count; false when it never does.
template <class Rows> bool waitForRows(int count, Rows&& rows)
{
    // The bound counts turns, not time: processEvents returns as soon as no events are pending, so
    // 5 ms is the most a turn spends taking up events, not a wait. Rows are checked before events
    // are handled, so a listing that is already complete returns at once.
    for (int turn = 0; turn < 200000; ++turn) {
        if (rows() >= count)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return false;
}

void OpenPanelListsAFolder(benchmark::State& state)
{
    if (!loaded()) {
        state.SkipWithError("the module did not load");
        return;
    }
    lwtest::ScratchDir scratch;
    const QString folder = QString::fromStdString(scratch.path().string());
    // Each stream is a temporary that closes at the end of its statement, so every file is written
    // before any listing starts.
    for (int i = 0; i < kFolderFiles; ++i)
        std::ofstream(scratch / ("Loop " + std::to_string(i) + ".aif")) << "x";
    // The dynamic type is compared by its mangled name, where 14 is the length of
    // "DEZedSavePanel". This form belongs to the Itanium C++ ABI used by GCC and Clang. A panel of
    // another class ends the run before anything is timed.
    if (std::string(typeid(*AppKit::PanelFactory::makeOpenPanel()).name()) != "14DEZedSavePanel") {
        state.SkipWithError("the open panel is not the module's");
        return;
    }
    std::vector<double> ratios;
    int listed = 0;
    bool complete = true;
    for (auto _ : state) {
        const double panel = lwtest::secondsPerCall(1, &listed, [&] {
            auto open = AppKit::PanelFactory::makeOpenPanel();
            open->setAllowsMultipleSelection(true);
            open->beginSheetForDirectory(folder, QString(), nullptr, {});
            auto* browser = open->panelWindow()->findChild<QAbstractItemView*>(QStringLiteral("_navView"));
            // A missing browser short-circuits to false before it is dereferenced and marks the
            // run incomplete. The root index is read anew on each turn, so a root that changes
            // during loading is followed.
            complete &= browser && waitForRows(kFolderFiles, [&] {
                return listed = browser->model()->rowCount(browser->rootIndex());
            });
            open->cancel();
        });
        // A new model for each iteration, as QFileSystemModel keeps what it has listed. It gathers
        // files on another thread and delivers them through the event loop, hence the same wait as
        // for the panel.
        const double bare = lwtest::secondsPerCall(1, &listed, [&] {
            QFileSystemModel files;
            const QModelIndex root = files.setRootPath(folder);
            complete &= waitForRows(kFolderFiles, [&] { return listed = files.rowCount(root); });
        });
        ratios.push_back(panel / bare);
    }
    // Once a wait has given up, its time measures the turn limit and not a listing, so the run is
    // reported as an error.
    if (!complete)
        state.SkipWithError("a listing never reached the folder's files");
    state.counters["ratio_to_file_system_model"] = lwtest::percentile(ratios, 0.5);
}
BENCHMARK(OpenPanelListsAFolder)->Iterations(10)->UseRealTime();

} // namespace
