// A full repaint of a 1280 x 300 timeline (a looped section, the markers row, the beats ruler and
// 50 markers) as a ratio to drawing the same images, lines and texts with plain QPainter calls,
// in the same run (target: at most 2x). The plain drawing replays what one repaint of the view
// drew, recorded once, so both draw exactly the same things.
//
// Counters: ratio_to_plain_painter, repaint_microseconds, plain_microseconds.

#include "BasicTimeline.h"
#include "BasicTimelineCoordinator.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <CFileAudioSource.h>
#include <CNSExceptionBridge.h>
#include <DrawingPalette.h>
#include <Envelope.h>
#include <EnvelopePoint.h>
#include <LoopMarkerContainer.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <RowInstance.h>
#include <TimelineMarker.h>
#include <ZodiZerivazeriz.h>

#include <PaintRecorder.h>
#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <WidgetsTestApp.h>

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace
{

constexpr int kWidth = 1280;
constexpr int kHeight = 300;

// Takes any paint device, so the same full repaint can go to the recorder or to an image.
class RepaintedTimeline : public BasicTimeline
{
public:
    void repaintInto(QPaintDevice& device)
    {
        QPainter painter(&device);
        AppKit::GraphicsContext context(painter);
        drawRect(QRectF(0, 0, kWidth, kHeight), context);
    }
};

// The recorded drawing replayed with the painter's own calls.
void drawPlain(const std::vector<lwtest::PaintOp>& ops, QImage& target)
{
    QPainter painter(&target);
    for (const lwtest::PaintOp& op : ops) {
        painter.setCompositionMode(op.mode);
        painter.setOpacity(op.opacity);
        // One painter serves all the operations, so an operation without a clip must switch off
        // the one its predecessor left.
        if (!op.clip.isNull())
            painter.setClipRect(op.clip);
        else
            painter.setClipping(false);
        switch (op.kind) {
        case lwtest::PaintOp::Rect:
            painter.fillRect(op.rect, op.brush);
            break;
        case lwtest::PaintOp::Line:
            painter.setPen(op.pen);
            // A line travels as a rectangle whose top left and bottom right corners are its two
            // ends.
            painter.drawLine(op.rect.topLeft(), op.rect.bottomRight());
            break;
        case lwtest::PaintOp::Image:
            // A null source rectangle stands for the whole image.
            painter.drawImage(op.rect, op.image, op.source.isNull() ? QRectF(op.image.rect()) : op.source);
            break;
        case lwtest::PaintOp::Text:
            painter.setPen(op.pen);
            painter.setFont(RulerLabelAttributes.font);
            painter.drawText(op.rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, op.text);
            break;
        // Paths and polygons are replayed as a fill of the operation's rectangle, so the baseline
        // pays the price of a rectangle for them.
        case lwtest::PaintOp::Path:
        case lwtest::PaintOp::Polygon:
            painter.fillRect(op.rect, op.brush);
            break;
        }
    }
}

// Opaque, so the compiler cannot specialise the baseline for these operations.
void (*volatile gDrawPlain)(const std::vector<lwtest::PaintOp>&, QImage&) = drawPlain;

// Builds a model from a generated sound file, binds a view to it, records one repaint and then
// times the view against the replay of that record. The record is taken once, so whatever changes
// the view's look must come before it, or the two halves would draw different things.
void BM_TimelineRepaint(benchmark::State& state)
{
    // Drawn off screen: no display is needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform variable is read when the application object is made, so it has to be set by
    // now.
    lwtest::widgetsApp();
    InstallCNSExceptionBridge();
    ZodiZerivazeriz::initializeDefaults();
    LoopBuildLabelAttributes();

    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "Loop.wav").string();
    // Two seconds of sound are 4 beats at the 120 beats a minute set below.
    lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + path + "' synth 2 sine 220 2>&1");
    const auto source = AudioSource::initWithAudioSourceRef(
        loop::CFileAudioSource::create(lwtest::fileURL(path), 0, false, false, false, false));
    // Without a readable file there is nothing to loop, so the run ends here with an error instead
    // of timing an emptier view.
    if (!source) {
        state.SkipWithError("the loop could not be read (is sox installed?)");
        return;
    }

    auto model = std::make_shared<LoopModel>();
    model->createRowWithName(QStringLiteral("Row"), 0);
    model->createPattern(QStringLiteral("Main"), 0);
    model->setTempo(120.0f);
    model->tempoEnvelope()->envelopePointAtIndex(0)->setValue(120.0f);
    // Comes after the tempo and the envelope's first point have both been set to 120.
    model->updateTempoMap();
    // 64 beats at 20 pixels each are 1280 pixels, exactly the view's width, so the whole sequence
    // is in sight.
    model->mainSequence()->setDuration(64);
    model->setPixelsPerBeat(20);
    model->setShowMarkerTitle(true);
    const auto section = std::make_shared<AudioSection>(source, 0.0, 60.0);
    section->setMode(1); // looped: the 4-beat source repeats
    model->mainSequence()->rowInstanceAtIndex(0)->addObject(section);
    for (int i = 1; i <= 50; ++i) {
        // Every tenth marker, five of the 50, is a sync point.
        auto marker = std::make_shared<TimelineMarker>(i % 10 == 0 ? BasicMarkersRow::kSyncPointType : 0);
        marker->setMarkerUnit(2);
        marker->setBasicMarkerDisplayType(i % 2);
        marker->setMarkerContainer(model->markers().get());
        // Positions run from 1.25 to 62.5, so the last marker still lies before the sequence's end
        // at 64.
        marker->setPosition(i * 1.25);
        marker->setTitle(QStringLiteral("Marker %1").arg(i));
        model->markers()->addMarker(marker);
    }

    RepaintedTimeline view;
    BasicTimelineCoordinator coordinator;
    coordinator.setTimeline(&view);
    view.setCoordinator(&coordinator);
    view.setHasMarkerRow(true);
    view.setHasBeatRuler(true);
    view.setHasMarkerSelection(true);
    view.resize(kWidth, kHeight);
    view.bindToModel(model.get());
    view.bindToPattern(model->mainSequence().get());
    view.setHorizontalZoom(20);
    view.setPlayhead(10);

    lwtest::PaintRecorder recorder(QSize(kWidth, kHeight));
    view.repaintInto(recorder);
    // A copy, so that the replay does not depend on the recorder's state.
    const std::vector<lwtest::PaintOp> ops = recorder.ops;
    QImage ours(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    QImage plain(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    // The first of each loads fonts and glyph caches: not part of the figure.
    view.repaintInto(ours);
    // Called through the volatile pointer, as in the timed loop.
    gDrawPlain(ops, plain);

    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> repaintTime {};
    std::chrono::duration<double> plainTime {};
    std::int64_t rounds = 0;
    // Each round times the view and the replay back to back, so a slow spell of the machine tends
    // to hit both and disturbs the ratio less than two separate runs would.
    for (auto _ : state) {
        const auto start = Clock::now();
        view.repaintInto(ours);
        const auto middle = Clock::now();
        gDrawPlain(ops, plain);
        const auto end = Clock::now();
        repaintTime += middle - start;
        plainTime += end - middle;
        ++rounds;
    }
    // Keeps the compiler from treating the drawn pixels as unused.
    benchmark::DoNotOptimize(ours.constBits());
    benchmark::DoNotOptimize(plain.constBits());
    // No counters are reported without a round or a measurable baseline, since both are divisors
    // below.
    if (rounds == 0 || plainTime.count() <= 0.0)
        return;
    // Both sums cover the same rounds, so their quotient is also the ratio of the mean times.
    state.counters["ratio_to_plain_painter"] = repaintTime / plainTime;
    state.counters["repaint_microseconds"] = repaintTime.count() * 1e6 / double(rounds);
    state.counters["plain_microseconds"] = plainTime.count() * 1e6 / double(rounds);
    // Tells a change in the amount drawn apart from a change in speed.
    state.counters["drawing_operations"] = static_cast<double>(ops.size());
}

// The benchmark's own time covers both halves of a round; the counters give them separately.
BENCHMARK(BM_TimelineRepaint)->Unit(benchmark::kMicrosecond);

} // namespace
