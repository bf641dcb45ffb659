// Laying out and painting a professional toolbar of 40 items (buttons with images and labels, and
// a flexible space between the halves),
// against a QToolBar with 40 actions of the same icons and titles, timed in the same run
// (counter ratio_to_qtoolbar). The module is loaded as the program loads it.

#include <Tessakit/DEZedPanelkit.h>
#include <Tessakit/DEZedToolbar.h>
#include <Tessakit/DEZedWindow.h>

#include <AppKit/Toolbar.h>

#include "BenchmarkSupport.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QPainter>
#include <QToolBar>

#include <vector>

namespace
{

QApplication& app()
{
    static int argc = 1;
    static char name[] = "toolbar-benchmarks";
    static char* argv[] = { name, nullptr };
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

constexpr int kItems = 40;
constexpr int kWidth = 3000;

QString titleOf(int i)
{
    return QStringLiteral("Item %1").arg(i);
}

QImage imageOf(int i)
{
    QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromHsv((i * 37) % 360, 160, 220));
    return image;
}

class Delegate : public AppKit::ToolbarDelegate
{
public:
    QStringList identifiers;
    Delegate()
    {
        for (int i = 0; i < kItems; ++i)
            identifiers << titleOf(i);
        // A flexible space in the middle moves the second half with every width.
        identifiers.insert(kItems / 2, AppKit::ToolbarFlexibleSpaceItemIdentifier);
    }
    QStringList toolbarAllowedItemIdentifiers(AppKit::Toolbar&) override { return identifiers; }
    QStringList toolbarDefaultItemIdentifiers(AppKit::Toolbar&) override { return identifiers; }
    std::shared_ptr<AppKit::ToolbarItem> toolbarItemForItemIdentifier(
        AppKit::Toolbar&, const QString& identifier, bool) override
    {
        if (identifier == AppKit::ToolbarFlexibleSpaceItemIdentifier)
            return nullptr;
        auto item = std::make_shared<DEZedToolbarItem>(identifier);
        item->setLabel(identifier);
        item->setImage(imageOf(int(identifiers.indexOf(identifier))));
        return item;
    }
};

void ToolbarLayoutAndPaint(benchmark::State& state)
{
    app();
    if (!DEZedLoadPanelkit().loaded) {
        state.SkipWithError("the module did not load");
        return;
    }
    Delegate delegate;
    DEZedWindow window;
    auto toolbar = std::make_shared<DEZedToolbar>(QStringLiteral("Bench"));
    toolbar->setDelegate(&delegate);
    toolbar->_setToolbarViewWindow(&window);
    AppKit::ToolbarView* view = toolbar->_makeToolbarView(&window);
    view->resize(kWidth, 60);

    QWidget plainWindow;
    auto* plain = new QToolBar(&plainWindow);
    plain->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    plain->setIconSize(QSize(22, 22));
    for (int i = 0; i < kItems; ++i)
        plain->addAction(QIcon(QPixmap::fromImage(imageOf(i))), titleOf(i));
    plain->resize(kWidth, 60);
    // Shown (on the offscreen platform), each lays itself out as it is resized.
    window.resize(kWidth, 80);
    plainWindow.resize(kWidth, 80);
    window.show();
    plainWindow.show();

    QImage canvas(kWidth, 80, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ratios;
    int width = kWidth;
    for (auto _ : state) {
        constexpr int kBatch = 10;
        // A different width each time, so that each side lays out anew.
        const double ours = lwtest::secondsPerCall(kBatch, canvas.bits(), [&] {
            view->resize(--width, 60);
            view->render(&canvas);
        });
        const double theirs = lwtest::secondsPerCall(kBatch, canvas.bits(), [&] {
            plain->resize(--width, 60);
            plain->render(&canvas);
        });
        if (width < kWidth - 400)
            width = kWidth;
        ratios.push_back(ours / theirs);
    }
    // Each width was laid out: the last item ends at the right margin of the last width.
    const QRect last = view->_itemViewers().back()->geometry();
    if (last.x() + last.width() != view->width() - int((*toolbar->_metrics())[1]))
        state.SkipWithError("the toolbar was not laid out at its last width");
    state.counters["ratio_to_qtoolbar"] = lwtest::percentile(ratios, 0.5);
}
BENCHMARK(ToolbarLayoutAndPaint)->Iterations(40)->UseRealTime();

} // namespace
