// Shows a loop file on the timeline in a window at the top-left of the screen, the way the tagging
// window does: 8 beats fitted in 681 pixels, the markers row and the beats ruler, two sync points,
// snapping off, marker selection on. Clicks on the ruler move the playhead, markers are created,
// dragged and removed with the mouse. Prints "ready <grid interval in beats>" once shown; on a
// line "q" on its input prints every marker ("marker <type> <beats>") and the playhead
// ("playhead <beats>") and quits.
//
// Usage: LoopUI_TimelineShow <loop file> <beats>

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
#include <LoopTimelineSettings.h>
#include <RowInstance.h>
#include <TimelineMarker.h>
#include <ZodiZerivazeriz.h>

#include <RurizeTestSupport.h>

#include <AppKit/Event.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace
{

class ShowDelegate : public BasicTimelineDelegate, public BasicTimelineMarkerProtocol
{
public:
    explicit ShowDelegate(BasicTimeline& view)
        : m_view(view)
    {
    }
    BasicTimelineMarkerProtocol* markerProtocol() override { return this; }
    bool respondsToSetPlayhead() const override { return true; }
    void setPlayhead(double beats) override { m_view.setPlayhead(beats); }
    bool shouldCreateMarker() override { return true; }
    void didCreateMarker(const std::shared_ptr<TimelineMarker>&) override { }
    bool shouldRemoveMarker() override { return true; }
    void didRemoveMarker(const std::shared_ptr<TimelineMarker>&) override { }

private:
    BasicTimeline& m_view;
};

void printStateAndQuit(const BasicTimeline& view)
{
    const auto& markers = view.model()->markers();
    for (std::size_t i = 0; i < markers->numberOfMarkers(); ++i) {
        const auto marker = markers->markerAtIndex(i);
        std::printf("marker %d %.4f\n", marker->markerType(), marker->positionInBeats());
    }
    std::printf("playhead %.4f\n", view.playhead());
    std::fflush(stdout);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <loop file> <beats>\n", argv[0]);
        return 2;
    }
    InstallCNSExceptionBridge();
    ZodiZerivazeriz::initializeDefaults();
    LoopBuildLabelAttributes();
    AppKit::trackCurrentEvents();

    const auto source = AudioSource::initWithAudioSourceRef(
        loop::CFileAudioSource::create(lwtest::fileURL(argv[1]), 0, false, false, false, false));
    if (!source) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const double beats = std::atof(argv[2]);

    auto model = std::make_shared<LoopModel>();
    model->createRowWithName(QStringLiteral("Preview"), 0);
    model->createPattern(QStringLiteral("Main"), 0);
    model->setTempo(120.0f);
    model->tempoEnvelope()->envelopePointAtIndex(0)->setValue(120.0f);
    model->updateTempoMap();
    model->timelineSettings()->setSnapping(false);
    const auto section = std::make_shared<AudioSection>(source, 0.0, beats);
    model->mainSequence()->rowInstanceAtIndex(0)->addObject(section);
    section->setDuration(beats, model.get()); // the whole loop, whatever the row made of it

    for (double at : { 2.0, 6.0 }) {
        auto sync = std::make_shared<TimelineMarker>(BasicMarkersRow::kSyncPointType);
        sync->setMarkerUnit(2);
        sync->setMarkerContainer(model->markers().get());
        sync->setPosition(at);
        model->markers()->addMarker(sync);
    }

    BasicTimeline view;
    BasicTimelineCoordinator coordinator;
    ShowDelegate delegate(view);
    coordinator.setTimeline(&view);
    view.setCoordinator(&coordinator);
    view.setDelegate(&delegate);
    view.setHasMarkerRow(true);
    view.setHasBeatRuler(true);
    view.setHasEndOfPattern(false);
    view.setHasSectionSelection(false);
    view.setHasMarkerSelection(true);
    view.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    view.setGeometry(0, 0, 681, 200);
    view.bindToModel(model.get());
    view.bindToPattern(model->mainSequence().get());
    coordinator.zoomToFitSection(beats);
    view.show();
    view.activateWindow();
    view.setFocus();
    QTimer::singleShot(300, &view, [&view] {
        std::printf("ready %.6f\n", view.gridInterval());
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &view, [&] {
        char line[16] = {};
        if (!std::fgets(line, sizeof line, stdin) || line[0] == 'q')
            printStateAndQuit(view);
    });
    return app.exec();
}
