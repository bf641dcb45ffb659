// Painting a name list of 1,000 colours while scrolling through it, a view's height at a time,
// against a QListView with Qt's default delegate over the same names and colour icons, timed in
// the same run (counter ratio_to_list_view).

#include "DEZedColorPickerViews.h"

#include "BenchmarkSupport.h"

#include <AppKit/ColorNameList.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStandardItemModel>

#include <vector>

namespace
{

QApplication& app()
{
    static int argc = 1;
    static char name[] = "name-list-benchmarks";
    static char* argv[] = { name, nullptr };
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

constexpr int kColours = 1000;
constexpr int kWidth = 180;
constexpr int kHeight = 200;

void NameListScroll(benchmark::State& state)
{
    app();
    std::vector<std::pair<QString, QColor>> colours;
    for (int i = 0; i < kColours; ++i)
        colours.emplace_back(
            QStringLiteral("Colour %1").arg(i), QColor::fromHsv((i * 37) % 360, 60 + i % 190, 200));

    AppKit::ColorNameList source;
    source.setColors(colours);
    source.setSelectedIndex(kColours / 2);
    DEZedColorPickerPageableNameListView ours;
    ours.setPagingSource(&source);
    ours.resize(kWidth, 17 * kColours + 4);

    QStandardItemModel model;
    for (const auto& [name, colour] : colours) {
        QPixmap sample(25, 15);
        sample.fill(colour);
        model.appendRow(new QStandardItem(QIcon(sample), name));
    }
    QListView theirs;
    theirs.setModel(&model);
    theirs.setIconSize(QSize(25, 15));
    theirs.setUniformItemSizes(true);
    theirs.resize(kWidth, kHeight);
    theirs.setCurrentIndex(model.index(kColours / 2, 0));
    theirs.show();
    QApplication::processEvents();
    QScrollBar* bar = theirs.verticalScrollBar();

    QImage canvas(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ratios;
    for (auto _ : state) {
        // One pass from the top to the foot of the list.
        const int steps = (17 * kColours) / kHeight;
        const double oursTime = lwtest::secondsPerCall(1, canvas.bits(), [&] {
            for (int step = 0; step <= steps; ++step)
                ours.render(&canvas, QPoint(), QRegion(0, step * kHeight, kWidth, kHeight));
        });
        const double theirsTime = lwtest::secondsPerCall(1, canvas.bits(), [&] {
            for (int step = 0; step <= steps; ++step) {
                bar->setValue(bar->maximum() * step / steps);
                theirs.viewport()->render(&canvas);
            }
        });
        ratios.push_back(oursTime / theirsTime);
    }
    // The last page shows the last colour's sample: the whole list was drawn.
    canvas.fill(Qt::black);
    ours.render(&canvas, QPoint(), QRegion(0, 17 * (kColours - 1), kWidth, 17));
    if (canvas.pixelColor(10, 8).rgb() != colours.back().second.rgb())
        state.SkipWithError("the list's last row does not show its colour");
    state.counters["ratio_to_list_view"] = lwtest::percentile(ratios, 0.5);
}
BENCHMARK(NameListScroll)->Iterations(30)->UseRealTime();

} // namespace
