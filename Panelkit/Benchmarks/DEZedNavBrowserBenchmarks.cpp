// Painting a column of the navigation browser while scrolling through a folder of 10,000 files,
// rows with their icons, per row painted, as a ratio to a plain column view over a file system
// model with Qt's own delegate, timed in the same run (counter ratio_to_plain_column_view).

#include "DEZedNavDataSource.h"
#include "DEZedNavView.h"

#include "BenchmarkSupport.h"
#include "TestScratch.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QColumnView>
#include <QFileSystemModel>
#include <QImage>
#include <QListView>
#include <QScrollBar>

#include <fstream>
#include <string>
#include <vector>

namespace
{

constexpr int kFolderFiles = 10000;

QApplication& app()
{
    static int argc = 1;
    static char name[] = "navbrowser-benchmarks";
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

// The first column of a column view: the visible list view under its viewport.
QAbstractItemView* firstColumn(QColumnView& view)
{
    for (QObject* child : view.viewport()->children())
        if (auto* column = dynamic_cast<QListView*>(child); column && !column->isHidden())
            return column;
    return nullptr;
}

// Paints the column at every page from top to bottom; answers the rows painted.
long paintWhileScrolling(QAbstractItemView& column, QImage& canvas)
{
    QScrollBar* bar = column.verticalScrollBar();
    const int rowHeight
        = std::max(1, column.visualRect(column.model()->index(0, 0, column.rootIndex())).height());
    const int rowsPerPage = std::max(1, column.viewport()->height() / rowHeight);
    long rows = 0;
    for (int value = bar->minimum();; value += bar->pageStep()) {
        bar->setValue(std::min(value, bar->maximum()));
        column.viewport()->render(&canvas);
        rows += rowsPerPage;
        if (value >= bar->maximum())
            break;
    }
    return rows;
}

void BrowserColumnPaintsWhileScrolling(benchmark::State& state)
{
    app();
    DEZedNavView::install();
    lwtest::ScratchDir scratch;
    const QString folder = QString::fromStdString(scratch.path().string());
    for (int i = 0; i < kFolderFiles; ++i)
        std::ofstream(scratch / ("Loop " + std::to_string(i) + ".aif")) << "x";

    DEZedNavDataSource source(nullptr);
    source.setRootPath(folder);
    DEZedNavBrowser browser;
    std::dynamic_pointer_cast<NSNavBrowserDelegate>(source.delegateForMode(1))->setBrowser(&browser);
    browser.resize(320, 600);
    browser.show();

    QFileSystemModel files;
    QColumnView plain;
    plain.setModel(&files);
    plain.setRootIndex(files.setRootPath(folder));
    plain.resize(320, 600);
    plain.show();

    const bool listed = waitFor([&] {
        return source.model()->rowCount(browser.rootIndex()) == kFolderFiles && !browser.matrices().isEmpty()
            && files.rowCount(plain.rootIndex()) == kFolderFiles && firstColumn(plain);
    });
    if (!listed) {
        state.SkipWithError("a column never listed the folder's files");
        return;
    }
    QAbstractItemView* ours = browser.matrices().first();
    QAbstractItemView* theirs = firstColumn(plain);
    QImage canvas(
        ours->viewport()->size().expandedTo(theirs->viewport()->size()), QImage::Format_ARGB32_Premultiplied);
    // One pass each first, so that icons and fonts are cached in both.
    paintWhileScrolling(*ours, canvas);
    paintWhileScrolling(*theirs, canvas);

    std::vector<double> ratios;
    long rows = 0;
    for (auto _ : state) {
        long oursRows = 0;
        long theirRows = 0;
        const double oursSeconds
            = lwtest::secondsPerCall(1, &canvas, [&] { oursRows = paintWhileScrolling(*ours, canvas); });
        const double theirSeconds
            = lwtest::secondsPerCall(1, &canvas, [&] { theirRows = paintWhileScrolling(*theirs, canvas); });
        rows += oursRows;
        ratios.push_back((oursSeconds / double(oursRows)) / (theirSeconds / double(theirRows)));
    }
    state.counters["rows_painted"] = double(rows);
    state.counters["ratio_to_plain_column_view"] = lwtest::percentile(ratios, 0.5);
    browser.setDelegate(nullptr);
}
BENCHMARK(BrowserColumnPaintsWhileScrolling)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
