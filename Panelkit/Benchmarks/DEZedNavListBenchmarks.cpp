// Painting the list mode while scrolling through a folder of 10,000 files, with its property
// columns, per row painted, as a ratio to a plain tree view with Qt's own delegate over the same
// property model, timed in the same run (counter ratio_to_plain_tree_view).

#include "DEZedNavDataSource.h"
#include "DEZedNavOutlineView.h"
#include "DEZedNavView.h"

#include "BenchmarkSupport.h"
#include "TestScratch.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTreeView>

#include <fstream>
#include <string>
#include <vector>

namespace
{

constexpr int kFolderFiles = 10000;

QApplication& app()
{
    static int argc = 1;
    static char name[] = "navlist-benchmarks";
    static char* argv[] = { name, nullptr };
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

template <class Done> bool waitFor(Done&& done)
{
    for (int turn = 0; turn < 200000; ++turn) {
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return false;
}

// Paints the list at every page from top to bottom; answers the rows painted.
long paintWhileScrolling(QTreeView& list, QImage& canvas)
{
    QScrollBar* bar = list.verticalScrollBar();
    const int rowHeight = std::max(1, list.visualRect(list.model()->index(0, 0, list.rootIndex())).height());
    const int rowsPerPage = std::max(1, list.viewport()->height() / rowHeight);
    long rows = 0;
    for (int value = bar->minimum();; value += bar->pageStep()) {
        bar->setValue(std::min(value, bar->maximum()));
        list.viewport()->render(&canvas);
        rows += rowsPerPage;
        if (value >= bar->maximum())
            break;
    }
    return rows;
}

void ListModePaintsWhileScrolling(benchmark::State& state)
{
    app();
    DEZedNavView::install();
    lwtest::ScratchDir scratch;
    const QString folder = QString::fromStdString(scratch.path().string());
    for (int i = 0; i < kFolderFiles; ++i)
        std::ofstream(scratch / ("Loop " + std::to_string(i) + ".aif")) << "x";

    DEZedNavDataSource source(nullptr);
    source.setRootPath(folder);
    DEZedNavOutlineView list;
    auto delegate
        = std::dynamic_pointer_cast<NSNavOutlineDelegate>(source.delegateForMode(NSNavDataSource::ListMode));
    delegate->setOutline(&list);
    list.resize(640, 600);
    list.show();

    // The same columns and values through Qt's own delegate.
    QTreeView plain;
    plain.setModel(list.model());
    plain.setUniformRowHeights(true);
    plain.resize(640, 600);
    plain.show();

    const bool listed = waitFor([&] {
        const QModelIndex root = delegate->outlineIndexForListingIndex(source.rootIndex());
        return root.isValid() && list.model()->rowCount(root) == kFolderFiles;
    });
    if (!listed) {
        state.SkipWithError("the list never listed the folder's files");
        return;
    }
    const QModelIndex root = delegate->outlineIndexForListingIndex(source.rootIndex());
    list.setRootIndex(root);
    plain.setRootIndex(root);
    QImage canvas(
        list.viewport()->size().expandedTo(plain.viewport()->size()), QImage::Format_ARGB32_Premultiplied);
    // One pass each first, so that icons, fonts and file properties are cached in both.
    paintWhileScrolling(list, canvas);
    paintWhileScrolling(plain, canvas);

    std::vector<double> ratios;
    long rows = 0;
    for (auto _ : state) {
        long oursRows = 0;
        long theirRows = 0;
        const double oursSeconds
            = lwtest::secondsPerCall(1, &canvas, [&] { oursRows = paintWhileScrolling(list, canvas); });
        const double theirSeconds
            = lwtest::secondsPerCall(1, &canvas, [&] { theirRows = paintWhileScrolling(plain, canvas); });
        rows += oursRows;
        ratios.push_back((oursSeconds / double(oursRows)) / (theirSeconds / double(theirRows)));
    }
    state.counters["rows_painted"] = double(rows);
    state.counters["ratio_to_plain_tree_view"] = lwtest::percentile(ratios, 0.5);
}
BENCHMARK(ListModePaintsWhileScrolling)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
