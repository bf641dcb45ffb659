// Redrawing a full swatch of 200 colours (twenty columns of ten) in the professional look,
// against QPainter filling the same white and colour squares directly into the same image, timed
// in the same run (counter ratio_to_plain_fills).

#include "DEZedColorPanelControls.h"

#include "BenchmarkSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>

#include <vector>

namespace
{

QApplication& app()
{
    static int argc = 1;
    static char name[] = "swatch-benchmarks";
    static char* argv[] = { name, nullptr };
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

constexpr int kColours = 200;
// Twenty whole columns and ten rows: every colour shows, none twice.
constexpr int kWidth = 266;
constexpr int kHeight = 132;

// The plain fills: each cell's white square and colour square, flipped as the swatch draws.
void plainFills(QPainter& painter, const std::vector<QColor>& colours)
{
    for (int i = 0; i < int(colours.size()); ++i) {
        const int x = 13 * (i / 10);
        const int y = kHeight - 12 - 13 * (i % 10);
        painter.fillRect(QRectF(x + 2, y - 2, 12, 12), Qt::white);
        painter.fillRect(QRectF(x + 3, y - 1, 10, 10), colours[std::size_t(i)]);
    }
}

void SwatchRedraw(benchmark::State& state)
{
    app();
    DEZedColorSwatch swatch;
    swatch.resize(kWidth, kHeight);
    swatch.colors().clear();
    for (int i = 0; i < kColours; ++i)
        swatch.colors().push_back(QColor::fromHsv((i * 37) % 360, 40 + i % 200, 120 + i % 130));
    const std::vector<QColor> colours = swatch.colors();

    QImage canvas(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ratios;
    for (auto _ : state) {
        constexpr int kBatch = 50;
        const double ours = lwtest::secondsPerCall(kBatch, canvas.bits(), [&] {
            QPainter painter(&canvas);
            painter.translate(0, kHeight);
            painter.scale(1, -1);
            swatch.drawRect(painter, QRectF(0, 0, kWidth, kHeight));
        });
        const double theirs = lwtest::secondsPerCall(kBatch, canvas.bits(), [&] {
            QPainter painter(&canvas);
            painter.translate(0, kHeight);
            painter.scale(1, -1);
            plainFills(painter, colours);
        });
        ratios.push_back(ours / theirs);
    }
    // The swatch's own drawing shows the last colour in the last cell: the whole grid is drawn.
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        painter.translate(0, kHeight);
        painter.scale(1, -1);
        swatch.drawRect(painter, QRectF(0, 0, kWidth, kHeight));
    }
    if (canvas.pixelColor(13 * 19 + 8, 9 * 13 + 8).rgb() != colours.back().rgb())
        state.SkipWithError("the swatch's last cell does not show its colour");
    state.counters["ratio_to_plain_fills"] = lwtest::percentile(ratios, 0.5);
}
BENCHMARK(SwatchRedraw)->Iterations(60)->UseRealTime();

} // namespace
