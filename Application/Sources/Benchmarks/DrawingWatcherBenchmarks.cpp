// The drawing watcher's cost on the screen it watches: full repaints of a 1280 x 300 timeline
// shown in a window (a looped section, the markers row, the beats ruler and 50 markers) while a
// watch runs with its event filter installed, as a ratio to the same repaints without it, in the
// same run (target: at most 1.1x). Repaints alternate between the two so drift hits both alike.
//
// Counters: ratio_to_unwatched, watched_microseconds, unwatched_microseconds.

#include "DrawingWatcher.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <BasicMarkersRow.h>
#include <BasicTimeline.h>
#include <BasicTimelineCoordinator.h>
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

#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <WidgetsTestApp.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>

namespace
{

constexpr int kWidth = 1280;
constexpr int kHeight = 300;

// Stands still until the benchmark ends the watch.
class HeldClock final : public DrawingWatcherClock
{
public:
    double now() override { return seconds.load(); }
    void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, double) override
    {
        condition.wait_for(lock, std::chrono::milliseconds(20));
    }
    std::atomic<double> seconds { 1000.0 };
};

void BM_WatchedTimelineRepaint(benchmark::State& state)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    lwtest::widgetsApp();
    InstallCNSExceptionBridge();
    ZodiZerivazeriz::initializeDefaults();
    LoopBuildLabelAttributes();

    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "Loop.wav").string();
    lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + path + "' synth 2 sine 220 2>&1");
    const auto source = AudioSource::initWithAudioSourceRef(
        loop::CFileAudioSource::create(lwtest::fileURL(path), 0, false, false, false, false));
    if (!source) {
        state.SkipWithError("the loop could not be read (is sox installed?)");
        return;
    }
    auto model = std::make_shared<LoopModel>();
    model->createRowWithName(QStringLiteral("Row"), 0);
    model->createPattern(QStringLiteral("Main"), 0);
    model->setTempo(120.0f);
    model->tempoEnvelope()->envelopePointAtIndex(0)->setValue(120.0f);
    model->updateTempoMap();
    model->mainSequence()->setDuration(64);
    model->setPixelsPerBeat(20);
    model->setShowMarkerTitle(true);
    const auto section = std::make_shared<AudioSection>(source, 0.0, 60.0);
    section->setMode(1);
    model->mainSequence()->rowInstanceAtIndex(0)->addObject(section);
    for (int i = 1; i <= 50; ++i) {
        auto marker = std::make_shared<TimelineMarker>(i % 10 == 0 ? BasicMarkersRow::kSyncPointType : 0);
        marker->setMarkerUnit(2);
        marker->setBasicMarkerDisplayType(i % 2);
        marker->setMarkerContainer(model->markers().get());
        marker->setPosition(i * 1.25);
        marker->setTitle(QStringLiteral("Marker %1").arg(i));
        model->markers()->addMarker(marker);
    }

    BasicTimeline view;
    BasicTimelineCoordinator coordinator;
    coordinator.setTimeline(&view);
    view.setCoordinator(&coordinator);
    view.setHasMarkerRow(true);
    view.setHasBeatRuler(true);
    view.setHasMarkerSelection(true);
    view.setGeometry(100, 100, kWidth, kHeight);
    view.bindToModel(model.get());
    view.bindToPattern(model->mainSequence().get());
    view.setHorizontalZoom(20);
    view.setPlayhead(10);
    view.show();
    QCoreApplication::processEvents();
    view.repaint(); // fonts and glyph caches: not part of the figure

    DrawingWatcher& watcher = DrawingWatcher::sharedDrawingWatcher();
    const auto clock = std::make_shared<HeldClock>();
    watcher.setClock(clock);
    watcher.setDisplaySizeOverride(QSize(1920, 1080));

    // One watch runs throughout (its clock stands still); the filter is taken off for the
    // unwatched repaint and put back.
    watcher.startWatching();
    QObject* filter = watcher.paintFilter();
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> watched {}, unwatched {};
    std::int64_t rounds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        view.repaint();
        const auto middle = Clock::now();
        qApp->removeEventFilter(filter);
        const auto unwatchedStart = Clock::now();
        view.repaint();
        const auto end = Clock::now();
        qApp->installEventFilter(filter);
        watched += middle - start;
        unwatched += end - unwatchedStart;
        ++rounds;
    }
    // The emergency ending closes the watch.
    clock->seconds = clock->seconds + DrawingWatcher::kEmergencySeconds + 1;
    watcher.wake();
    while (watcher.isTiming())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::msleep(1);
    }
    watcher.setClock(nullptr);
    watcher.setDisplaySizeOverride({});
    if (rounds == 0 || unwatched.count() <= 0.0)
        return;
    state.counters["ratio_to_unwatched"] = watched / unwatched;
    state.counters["watched_microseconds"] = watched.count() * 1e6 / double(rounds);
    state.counters["unwatched_microseconds"] = unwatched.count() * 1e6 / double(rounds);
}

BENCHMARK(BM_WatchedTimelineRepaint)->Unit(benchmark::kMicrosecond);

} // namespace
