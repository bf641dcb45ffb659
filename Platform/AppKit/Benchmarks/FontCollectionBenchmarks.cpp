// Filling the font panel's family list with every installed family (the "All Fonts" collection
// into a list model), against the font configuration listing the same families (`fc-list :
// family`) in the same run (counter ratio_to_fc_list).

#include <AppKit/FontCollection.h>

#include "BenchmarkSupport.h"
#include "ToolOutput.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStandardItemModel>

#include <vector>

namespace
{

QApplication& app()
{
    static int argc = 1;
    static char name[] = "font-collection-benchmarks";
    static char* argv[] = { name, nullptr };
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

void AllFontsFamilyList(benchmark::State& state)
{
    app();
    QStandardItemModel model;
    std::string listed;
    std::vector<double> ratios;
    for (auto _ : state) {
        const double oursTime = lwtest::secondsPerCall(1, &model, [&] {
            model.clear();
            for (const QString& family :
                AppKit::FontCollections::_familyNamesForCollection(AppKit::AllFontsCollectionName))
                model.appendRow(new QStandardItem(family));
        });
        const double theirsTime = lwtest::secondsPerCall(
            1, &listed, [&] { listed = lwtest::commandOutput("LC_ALL=C fc-list : family 2>/dev/null"); });
        ratios.push_back(oursTime / theirsTime);
    }
    if (model.rowCount() == 0 || listed.empty())
        state.SkipWithError("no installed families");
    state.counters["families"] = model.rowCount();
    state.counters["ratio_to_fc_list"] = lwtest::percentile(ratios, 0.5);
}
BENCHMARK(AllFontsFamilyList)->Iterations(30)->UseRealTime();

} // namespace
