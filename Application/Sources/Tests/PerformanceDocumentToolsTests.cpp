// The scroll timings over a document whose timeline has scrollers: the press is held on the
// increment arrow while the screen draws and released once it is quiet.

#include "PerformanceController.h"
#include "PerformanceTestSupport.h"

#include <PerformanceDocument.h>

#include <BasicTimeline.h>
#include <BasicTimelineCoordinator.h>

#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>
#include <AppKit/Scroller.h>
#include <Foundation/UserDefaults.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <functional>

using perftest::WatcherSetUp;

namespace
{

// Keeps each logged time in call order and still passes it on to the real logging. The entries of
// both scroll cases collect in the same vector, so the latest one is at the back.
class RecordingController : public PerformanceController
{
public:
    void logItemKey(const QString& key, double value) override
    {
        doubles.emplace_back(key, value);
        PerformanceController::logItemKey(key, value);
    }
    std::vector<std::pair<QString, double>> doubles;
};

std::shared_ptr<RecordingController> makeController(bool monitoring)
{
    // Written before the controller is made, because the constructor is where the default is read.
    Foundation::UserDefaults::standardUserDefaults().setBool(
        monitoring, QStringLiteral("PERFORMANCE_MONITORING"));
    return std::make_shared<RecordingController>();
}

// A document with a timeline and its two scrollers in a shown window.
class ScrollingDocument : public AppKit::Document, public PerformanceDocument
{
public:
    ScrollingDocument()
    {
        window.resize(600, 300);
        // The timeline shows nothing here; only its scrollers are pressed.
        timeline = new BasicTimeline(&window);
        timeline->setGeometry(0, 0, 585, 285);
        timeline->hide();
        // The raw pointers own nothing: the timeline and both scrollers are children of the
        // window, and Qt deletes them with it.
        horizontal = new AppKit::Scroller(Qt::Horizontal, &window);
        horizontal->setGeometry(0, 285, 585, 15);
        vertical = new AppKit::Scroller(Qt::Vertical, &window);
        vertical->setGeometry(585, 0, 15, 285);
        coordinator.setTimeline(timeline);
        timeline->setCoordinator(&coordinator);
        timeline->setHorizontalScroller(horizontal);
        timeline->setVerticalScroller(vertical);
        // The timeline disables scrollers with nothing to scroll; these take presses.
        horizontal->setEnabled(true);
        vertical->setEnabled(true);
        // Whatever the timeline makes of it, each press reaches the test.
        horizontal->setAction([this](AppKit::Scroller& s) { horizontalHits.push_back(s.hitPart()); });
        vertical->setAction([this](AppKit::Scroller& s) { verticalHits.push_back(s.hitPart()); });
        window.show();
    }
    // Members are destroyed in reverse order, so the coordinator goes before the window and the
    // timeline inside it. Detaching it here keeps the timeline from holding a pointer to a
    // coordinator that is already gone.
    ~ScrollingDocument() override { timeline->setCoordinator(nullptr); }
    // The scroll timings work without a model, so none is offered.
    LoopModel* performanceModel() const override { return nullptr; }
    BasicTimelineCoordinator* timelineCoordinator() const override
    {
        // The interface asks for a mutable pointer from a const method, while the object is held
        // here by value.
        return const_cast<BasicTimelineCoordinator*>(&coordinator);
    }
    BasicTimeline* firstResponderTimelineView() const override { return timeline; }
    QWidget* mainWindow() const override { return const_cast<QWidget*>(&window); }
    QUrl fileURL() const override { return {}; }

    QWidget window;
    BasicTimelineCoordinator coordinator;
    BasicTimeline* timeline = nullptr;
    AppKit::Scroller* horizontal = nullptr;
    AppKit::Scroller* vertical = nullptr;
    std::vector<int> horizontalHits, verticalHits;
};

void openDocument(std::function<std::shared_ptr<AppKit::Document>()> make)
{
    auto& documents = AppKit::DocumentController::sharedDocumentController();
    documents.setDocumentMaker([make](QString*) { return make(); });
    QString error;
    ASSERT_TRUE(documents.openUntitledDocumentAndDisplay(false, &error)) << error.toStdString();
}

void closeDocument()
{
    auto& documents = AppKit::DocumentController::sharedDocumentController();
    documents.closeAllDocuments();
    documents.setDocumentMaker({});
}

// The press is held on real time, as the arrow repeats by its own timer, but the duration is
// measured on the manual clock. Pumping events therefore adds repeats without adding to the logged
// time.
TEST(PerformanceController, AScrollTimingHoldsTheArrowUntilTheScreenIsQuiet)
{
    lwtest::widgetsApp();
    WatcherSetUp setUp;
    const auto controller = makeController(true);
    std::shared_ptr<ScrollingDocument> document;
    // The maker keeps a second owner in the test's own variable, so the hit lists can be read
    // without asking the document controller for the document.
    openDocument([&] { return document = std::make_shared<ScrollingDocument>(); });
    ASSERT_TRUE(perftest::waitFor([&] { return document->window.isVisible(); }));
    // Lets the events of the newly shown window be handled before the first timing starts.
    perftest::pump(100);
    DrawingWatcher& watcher = DrawingWatcher::sharedDrawingWatcher();

    // Each row names the scroller that must be pressed and the other one, which must stay
    // untouched.
    struct Case {
        const char* name;
        void (PerformanceController::*action)(void*);
        std::vector<int> ScrollingDocument::*hits;
        const std::vector<int> ScrollingDocument::*otherHits;
    } cases[] = {
        { "Horizontal Scroll", &PerformanceController::performance_horizontalScroll,
            &ScrollingDocument::horizontalHits, &ScrollingDocument::verticalHits },
        { "Vertical Scroll", &PerformanceController::performance_verticalScroll,
            &ScrollingDocument::verticalHits, &ScrollingDocument::horizontalHits },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        document->horizontalHits.clear();
        document->verticalHits.clear();
        ((*controller).*c.action)(nullptr);
        // State 3 straight away: the time runs from the press itself, with no signal to wait for.
        // The single hit is there before the event loop has turned.
        EXPECT_EQ(controller->watcherState(), 3);
        EXPECT_EQ((*document).*c.hits, std::vector<int> { AppKit::Scroller::IncrementLine });
        EXPECT_TRUE(((*document).*c.otherHits).empty());
        // Held: the arrow repeats while the timeline keeps drawing.
        perftest::pump(AppKit::Scroller::kRepeatDelayMs + 3 * AppKit::Scroller::kRepeatIntervalMs);
        EXPECT_GE(((*document).*c.hits).size(), 2u);
        setUp.clock->advance(0.5);
        watcher.screenRefreshed({ QRect(100, 100, 300, 200) });
        // The redraw came 0.5 after the press. endWatch then adds 5.1 to reach the quiet period,
        // which ends the timing but is not part of the logged 0.5.
        ASSERT_TRUE(setUp.endWatch());
        ASSERT_FALSE(controller->doubles.empty());
        EXPECT_EQ(controller->doubles.back().first, c.name);
        EXPECT_NEAR(controller->doubles.back().second, 0.5, 1e-6) << "up to the last redraw";
        // Released: no more repeats.
        const std::size_t released = ((*document).*c.hits).size();
        // An arrow still held would repeat within three intervals, so an unchanged count shows
        // that it was let go.
        perftest::pump(3 * AppKit::Scroller::kRepeatIntervalMs);
        EXPECT_EQ(((*document).*c.hits).size(), released);
    }
    closeDocument();
}

} // namespace
