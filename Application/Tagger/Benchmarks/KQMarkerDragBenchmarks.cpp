// One drag step of a transient marker in the tagging window (the tag-set edit with its undo
// registration, the sort, the parser's transient update, the marker refresh and the redraw
// request) in a file with 1,000 transients, against the same step with 100 transients in the same
// run. "time_ratio_to_100" is the first's seconds over the second's (target: at most about 10).

#include "Tests/TaggerTestSupport.h"

#include "KQUIController.h"

#include <BasicTimeline.h>
#include <LoopMarkerContainer.h>
#include <MTModel.h>
#include <TimelineMarker.h>

#include <Foundation/Thread.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

constexpr int kSteps = 200;

// The window with one selected 10-second loop holding transients evenly spread (at least 10 ms
// apart: the reader drops those closer than 5 ms); the mean seconds of one drag step of the
// middle transient's marker, back and forth by a few samples.
double secondsPerDragStep(const lwtest::ScratchDir& dir, int transients)
{
    const std::string path = (dir / ("loop-" + std::to_string(transients) + ".aif")).string();
    lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 10 sine 440 2>&1");
    taggertest::LoopDescription d;
    d.beats = 20;
    for (int i = 0; i < transients; ++i)
        d.transients.push_back(std::uint32_t(40 + i * (440000 / transients)));
    taggertest::describeLoop(path, kAudioFileAIFFType, taggertest::integerFormat(44100, 2, 16, true), d);

    std::shared_ptr<KQUIController> ui;
    InstallKQUIControllerMaker([&ui] {
        ui = KQUIController::create();
        return ui;
    });
    auto document = std::make_shared<KQDocument>();
    document->makeWindowControllers();
    ui->windowDidLoad();
    ui->oneFileSelected(QString::fromStdString(path));
    taggertest::endEvent();
    const auto tagger = document->currentTaggers().front();
    if (int(tagger->numberOfTransients()) != transients)
        throw std::runtime_error("the loop holds other transients than written");
    const std::size_t middle = std::size_t(transients / 2);
    const auto marker = ui->markerForTransientAtIndex(middle);
    const double from = marker->position();
    const double step = 0.25 * (ui->markerForTransientAtIndex(middle + 1)->position() - from);

    const auto* model = static_cast<const Foundation::Object*>(ui->previewModel());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSteps; ++i) {
        marker->setPosition(i % 2 == 0 ? from + step : from);
        Foundation::NotificationCenter::defaultCenter().postNotificationName(kBasicMarkerChangeNotification,
            model, { { QStringLiteral("Marker"), QVariant::fromValue<Foundation::ObjectRef>(marker) } });
        taggertest::endEvent(); // the parser takes the list, the undo group closes
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (ui->markerForTransientAtIndex(middle) != marker
        || tagger->numberOfTransients() != std::size_t(transients))
        throw std::runtime_error("a drag step moved another marker");

    Foundation::cancelPreviousPerformRequests(ui.get());
    document.reset();
    ui.reset();
    InstallKQUIControllerMaker(nullptr);
    taggertest::endEvent();
    MediaManager::resetSharedInstanceForTesting();
    return seconds / kSteps;
}

void DragATransientMarkerAmongAThousandAgainstAHundred(benchmark::State& state)
{
    try {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        const lwtest::ScratchDir dir;
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        ZodiZerivazeriz::initializeDefaults();
        InstallDocumentAudioSourceTimeBase();
        double best = 0, bestBaseline = 0;
        for (auto _ : state) {
            const double baseline = secondsPerDragStep(dir, 100);
            const double ours = secondsPerDragStep(dir, 1000);
            state.SetIterationTime(ours);
            best = best == 0 ? ours : std::min(best, ours);
            bestBaseline = bestBaseline == 0 ? baseline : std::min(bestBaseline, baseline);
        }
        state.counters["seconds_per_step_1000"] = best;
        state.counters["seconds_per_step_100"] = bestBaseline;
        state.counters["time_ratio_to_100"] = best / bestBaseline;
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

BENCHMARK(DragATransientMarkerAmongAThousandAgainstAHundred)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);

} // namespace
