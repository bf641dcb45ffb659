// Drawing the surround panner with five lobes into a 300 x 300 image, as a ratio to drawing the
// same five lobe paths, the dish and the puck images with plain QPainter calls in the same run
// (target: at most 1.5x).

#include "SurroundPannerView.h"

#include <AppKit/GraphicsContext.h>

#include <WidgetsTestApp.h>

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{

// Sources 0 to 4 stand at -110, -55, 0, 55 and 110 degrees, with heights from 30 to 62 and widths
// from 20 to 60. Only the odd sources, 1 and 3, have a second lobe, 90 degrees further on, so one
// drawing holds seven lobes. The values depend on the source number alone, so each pass draws the
// same picture.
struct FiveLobes : SurroundPannerVisualDataSource {
    SurroundPannerVisualData visualDataForSource(int source) override
    {
        SurroundPannerVisualData d;
        d.angle = -110.0f + 55.0f * float(source);
        d.height = 30.0f + 8.0f * float(source);
        d.width = 20.0f + 10.0f * float(source);
        d.secondAngle = d.angle + 90.0f;
        d.secondHeight = source % 2 ? 20.0f : 0.0f;
        d.fillColor[0] = 0.2f * float(source);
        d.fillColor[1] = 0.6f;
        d.fillColor[3] = 0.5f;
        d.strokeColor[2] = d.strokeColor[3] = 1.0f;
        return d;
    }
    float gainForSpeaker(int) override { return 1.0f; }
};

// The same lobes built as plain paths once, outside the timed loop.
std::vector<QPainterPath> plainLobePaths(FiveLobes& lobes)
{
    // Degrees run from the x axis towards positive y; the drawing code flips y, so on screen they
    // turn counterclockwise.
    auto polar = [](double r, double degrees) {
        const double a = degrees * 3.14159265358979323846 / 180.0;
        return QPointF(r * std::cos(a), r * std::sin(a));
    };
    auto one = [&](double angle, double height, double width) {
        // Lobe angles are measured from the top, these from the x axis: a lobe at 0 points to
        // theta 90.
        const double theta = 90.0 - angle, half = width / 2.0;
        // A wider lobe reaches less far into the dish: height 30 and width 20 give (1 - sqrt(10 /
        // 240)) * 30, about 23.9.
        const double h = (1.0 - std::sqrt(half / 240.0)) * height;
        // One side of the lobe is a quadratic curve from rim to rim, 15 degrees either way, with
        // its control point c pulled inwards by h. The five points are that curve split at its
        // middle, so either half can be drawn alone: p0, p1 and the midpoint, or the midpoint, p3
        // and p4.
        auto points = [&](double alpha) {
            const double phi = 90.0 - alpha;
            const QPointF p0 = polar(100, phi + 15), p4 = polar(100, phi - 15), c = polar(100 - h, phi);
            const QPointF p1 = (c + p0) / 2, p3 = (c + p4) / 2;
            return std::array<QPointF, 5> { p0, p1, (p1 + p3) / 2, p3, p4 };
        };
        const auto a = points(angle + half), b = points(angle - half);
        QPainterPath path;
        path.moveTo(b[0]);
        // This corner lies at radius 200, well outside the dish; the clip circle of radius 100
        // cuts the outline off at the rim.
        path.lineTo(polar(200, theta));
        path.lineTo(a[4]);
        path.quadTo(a[3], a[2]);
        const double r = std::hypot(a[2].x(), a[2].y());
        // QPainterPath counts arc angles for a y axis that points down, so both are negated here.
        // The arc starts at a[2], where the path already is, and sweeps the lobe's width to b[2],
        // which has the same radius.
        path.arcTo(QRectF(-r, -r, 2 * r, 2 * r), -(theta - half), -2 * half);
        path.quadTo(b[1], b[0]);
        path.closeSubpath();
        return path;
    };
    std::vector<QPainterPath> paths;
    for (int source = 0; source < 5; ++source) {
        const SurroundPannerVisualData d = lobes.visualDataForSource(source);
        paths.push_back(one(d.angle, d.height, d.width));
        if (d.secondHeight > 0)
            paths.push_back(one(d.secondAngle, d.secondHeight, d.width));
    }
    return paths;
}

void SurroundPannerDrawing(benchmark::State& state)
{
    // Drawn off screen: no display is needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin when the application object is made, so the variable must be
    // set before this, and the widgets created after it.
    lwtest::widgetsApp();
    FiveLobes lobes;
    SurroundPannerView view;
    view.resize(300, 300);
    // Declared after the view, so it is destroyed first and leaves its parent before the view
    // deletes its remaining children.
    QWidget placeholder(&view);
    placeholder.setGeometry(50, 50, 200, 200);
    view.setDishPlaceholder(&placeholder);
    view.awakeFromNib();
    view.setVisualDatasource(&lobes);
    QImage dish(128, 128, QImage::Format_ARGB32_Premultiplied);
    dish.fill(QColor(70, 76, 88));
    QImage puck(14, 14, QImage::Format_ARGB32_Premultiplied);
    puck.fill(Qt::white);
    view.setDishImage(dish);
    view.setPuckImage(puck);
    const std::vector<QPainterPath> paths = plainLobePaths(lobes);

    QImage target(300, 300, QImage::Format_ARGB32_Premultiplied);
    using Clock = std::chrono::steady_clock;
    Clock::duration ours {}, plain {};
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            // The painter lives in its own block so that ending it falls within the measured time;
            // the plain half does the same.
            QPainter painter(&target);
            AppKit::GraphicsContext context(painter);
            view.drawRect(view.bounds(), context);
        }
        const auto middle = Clock::now();
        {
            QPainter painter(&target);
            painter.drawImage(QRectF(50, 50, 200, 200), dish);
            painter.save();
            painter.translate(150, 149.5);
            painter.scale(1, -1);
            QPainterPath circle;
            circle.addEllipse(QPointF(0, 0), 100, 100);
            // Set after the transform, so the circle is in the lobes' own coordinates, centred on
            // the dish.
            painter.setClipPath(circle);
            painter.setCompositionMode(QPainter::CompositionMode_Screen);
            painter.setRenderHint(QPainter::Antialiasing);
            for (const QPainterPath& path : paths) {
                painter.setBrush(QColor::fromRgbF(0.4f, 0.6f, 0, 0.5f));
                painter.setPen(QPen(QColor(0, 0, 255), 1.0));
                painter.drawPath(path);
            }
            // Drops the flip, the clip and the Screen mode, none of which may apply to the puck.
            painter.restore();
            painter.drawImage(QRectF(143, 143, 14, 14), puck);
        }
        const auto end = Clock::now();
        benchmark::DoNotOptimize(target.constBits());
        ours += middle - start;
        plain += end - middle;
        // Only the view's drawing counts as the benchmark's time; the plain drawing shows up
        // solely in the ratio below.
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    state.counters["ratioToPlainQPainter"]
        = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(plain).count();
}

} // namespace

BENCHMARK(SurroundPannerDrawing)->UseManualTime()->Unit(benchmark::kMicrosecond);
