// What the module costs the program, each as a ratio to a plain baseline timed in the same run:
// - a path lookup of a registered form through the AppKit jumper, against QFileInfo::exists on
//   the file it answers (counter ratio_to_file_exists);
// - building, laying out and showing the professional alert, against a QMessageBox with the same
//   texts and buttons (counter ratio_to_message_box).
// The module is loaded as the program loads it.

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedPanelkit.h>

#include <AppKit/AlertPanel.h>
#include <AppKit/PanelFactory.h>

#include <Foundation/Bundle.h>

#include "BenchmarkSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace
{

QApplication& app()
{
    static int argc = 1;
    static char name[] = "panelkit-benchmarks";
    static char* argv[] = { name, nullptr };
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

bool loaded()
{
    app();
    return DEZedLoadPanelkit().loaded;
}

void JumperPathLookup(benchmark::State& state)
{
    if (!loaded()) {
        state.SkipWithError("the module did not load");
        return;
    }
    const auto kit = AppKit::kitBundle();
    const QString name = QStringLiteral("NSAlertPanel");
    const QString type = QStringLiteral("nib");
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
    state.counters["ratio_to_file_exists"] = lwtest::percentile(ratios, 0.5);
}
BENCHMARK(JumperPathLookup)->Iterations(50)->UseRealTime();

const QString kMessage = QStringLiteral("The loop was changed on disk.");
const QString kInformative = QStringLiteral("Keep your edits, or read the file again?");
const QStringList kButtons { QStringLiteral("Keep"), QStringLiteral("Cancel"), QStringLiteral("Read Again") };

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
            QCoreApplication::processEvents();
            touched += panel->panel()->width();
            panel->panel()->hide();
        });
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

} // namespace
