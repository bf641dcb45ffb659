// The performance controller: the monitoring switch read once, the six dump switches and their
// menu items, the hooks answering as the installed controller, the activity timing driven by
// redraws on a replaced clock, scroll timings without a scroller, memory figures against ps,
// logging through the "General" instrument, the waveform builder's timings, and the document
// statistics and timeline dump.

#include "PerformanceController.h"
#include "PerformanceTestSupport.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <CFileAudioSource.h>
#include <LoopPattern.h>
#include <MTModel.h>
#include <PeaksManager.h>
#include <RowInstance.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Application.h>
#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>
#include <AppKit/Menu.h>
#include <AppKit/Scroller.h>
#include <AppKit/Sound.h>
#include <Foundation/UserDefaults.h>

#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <WidgetsTestApp.h>

#include <QDirIterator>
#include <QFile>
#include <QMenu>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

using perftest::WatcherSetUp;

namespace
{

// The controller reads this default once, while it is being constructed. The tests therefore
// choose monitoring through makeController, and a later write leaves an existing controller as it
// was.
const QString kMonitoring = QStringLiteral("PERFORMANCE_MONITORING");

// The real controller, with what it logs recorded as well.
class RecordingController : public PerformanceController
{
public:
    // Records first, then forwards to the base, so the real logging still runs and a test can
    // compare both what was asked for and what reached the log.
    void logItemKey(const QString& key, double value) override
    {
        doubles.emplace_back(key, value);
        PerformanceController::logItemKey(key, value);
    }
    void logItemKeySInt64Value(const QString& key, std::int64_t value) override
    {
        integers.emplace_back(key, value);
        PerformanceController::logItemKeySInt64Value(key, value);
    }
    // Entries keep the order of the calls and nothing clears them, so sizes and indexes add up
    // over a whole test. There is no lock: while a second thread may be logging, the test must not
    // touch these until that thread is joined.
    std::vector<std::pair<QString, double>> doubles;
    std::vector<std::pair<QString, std::int64_t>> integers;
};

// The default has to be written before the constructor runs, since that is when it is read. The
// value stays in the defaults afterwards, so each test passes the setting it needs and does not
// count on the one before.
std::shared_ptr<RecordingController> makeController(bool monitoring)
{
    Foundation::UserDefaults::standardUserDefaults().setBool(monitoring, kMonitoring);
    return std::make_shared<RecordingController>();
}

// One row ties together the three ways to reach a switch: the menu action's selector, the getter
// on the controller and the free function that asks the installed controller.
struct Toggle {
    const char* action;
    bool (PerformanceController::*accessor)() const;
    bool (*hook)(); // null where no plain hook exists
};
// A new dump switch needs a row here to be covered by both menu tests. The rows are also told
// apart by address, so loops over the table must take them by reference and not by copy.
const Toggle kToggles[] = {
    { "performance_toggleDumpAFETimes:", &PerformanceController::dumpAFETimes, PerformanceDumpAFETimes },
    { "performance_toggleDumpAllEventTimes:", &PerformanceController::dumpAllEventTimes,
        PerformanceDumpAllEventTimes },
    { "performance_toggleDumpEngineTimes:", &PerformanceController::dumpEngineTimes,
        PerformanceDumpEngineTimes },
    { "performance_toggleDumpPlaybackTimes:", &PerformanceController::dumpPlaybackTimes, nullptr },
    { "performance_toggleDumpPeaksManagerTimes:", &PerformanceController::dumpPeaksManagerTimes, nullptr },
    { "performance_toggleDumpSaveTimes:", &PerformanceController::dumpSaveTimes, PerformanceDumpSaveTimes },
};

// The menu item bound to the action in the installed Performance menu.
QAction* menuItem(const PerformanceController& controller, const QString& action)
{
    // The item is found by its "selector" property, which must equal the action text exactly, with
    // the trailing colon. The menu exists only after installPerformanceMenu, so call that first.
    // No match gives null, which the callers assert against.
    for (QAction* item : controller.performanceMenuItem()->menu()->actions())
        if (item->property("selector").toString() == action)
            return item;
    return nullptr;
}

TEST(PerformanceController, WithMonitoringOffEverySwitchAnswersNoAndTimingDoesNothing)
{
    // Qt needs its application object before any widget is built, and the QMenu below is a widget.
    lwtest::widgetsApp();
    QMenu mainMenu;
    AppKit::setMainMenu(&mainMenu);
    const auto controller = makeController(false);
    controller->installPerformanceMenu();
    ASSERT_TRUE(mainMenu.actions().contains(controller->performanceMenuItem()));
    InstallPerformanceController(controller);
    for (const Toggle& t : kToggles) {
        SCOPED_TRACE(t.action);
        QAction* item = menuItem(*controller, t.action);
        ASSERT_TRUE(item);
        // Validation does two things: its answer says whether the item is enabled, and on the way
        // it sets the item's check state. That is why the state is read only after this call.
        EXPECT_TRUE(controller->validateMenuItem({ t.action, 0, item }));
        EXPECT_EQ(AppKit::state(item), AppKit::OffState) << "the switch is on, but monitoring is off";
        EXPECT_FALSE(((*controller).*t.accessor)());
        if (t.hook) {
            EXPECT_FALSE(t.hook());
        }
    }
    EXPECT_FALSE(PerformanceMonitoringEnabled());
    // With monitoring off, the call must leave both sides idle: the controller stays in state 0
    // and the shared watcher is not started.
    controller->timeEvent(QStringLiteral("Open"));
    EXPECT_EQ(controller->watcherState(), 0);
    EXPECT_FALSE(DrawingWatcher::sharedDrawingWatcher().isTiming());

    // Turning the default on while the program runs changes nothing.
    Foundation::UserDefaults::standardUserDefaults().setBool(true, kMonitoring);
    EXPECT_FALSE(controller->performanceMonitoringEnabled());
    EXPECT_FALSE(controller->dumpEngineTimes());
    // The hooks are global, so the controller is taken out again before the next test. The main
    // menu is cleared as well, because AppKit was handed the address of a local object that ends
    // with this scope.
    InstallPerformanceController(nullptr);
    AppKit::setMainMenu(nullptr);
}

TEST(PerformanceController, WithMonitoringOnTheTogglesInvertTheirSwitchesAndShowThem)
{
    lwtest::widgetsApp();
    const auto controller = makeController(true);
    controller->installPerformanceMenu(); // no main menu: the item stays with the controller
    InstallPerformanceController(controller);
    // Putting the default back to false after construction shows that the hooks answer from the
    // controller's own copy and do not look the default up again.
    Foundation::UserDefaults::standardUserDefaults().setBool(false, kMonitoring);
    EXPECT_TRUE(PerformanceMonitoringEnabled()) << "read once, when the controller was made";
    for (const Toggle& t : kToggles) {
        SCOPED_TRACE(t.action);
        QAction* item = menuItem(*controller, t.action);
        ASSERT_TRUE(item);
        // With monitoring on, each switch starts on. The three passes see on, off, on, and each
        // ends with a trigger, so the switch is off when the loop is done.
        for (bool expected : { true, false, true }) {
            controller->validateMenuItem({ t.action, 0, item });
            EXPECT_EQ(AppKit::state(item), expected ? AppKit::OnState : AppKit::OffState);
            EXPECT_EQ(((*controller).*t.accessor)(), expected);
            if (t.hook) {
                EXPECT_EQ(t.hook(), expected);
            }
            // Triggering flips the switch. The check mark is compared only after the next pass has
            // validated the item again.
            item->trigger();
        }
        // Only its own switch moved.
        for (const Toggle& other : kToggles)
            EXPECT_EQ(((*controller).*other.accessor)(), &other != &t);
        // The fourth flip puts the switch back on, so the next row again finds all six switches
        // on.
        item->trigger();
    }
    // These actions are validated without a menu item, so validation has to accept a null item and
    // simply answer yes.
    for (const char* action :
        { "performance_timeAnActivity:", "performance_recordRAMUsage:", "printTimelineXML:" })
        EXPECT_TRUE(controller->validateMenuItem({ action, 0, nullptr })) << action;
    EXPECT_FALSE(controller->validateMenuItem({ "copy:", 0, nullptr }));

    // Uninstalled, the hooks are as before: no, and nothing logged.
    InstallPerformanceController(nullptr);
    EXPECT_FALSE(PerformanceMonitoringEnabled());
    EXPECT_FALSE(PerformanceDumpEngineTimes());
    PerformanceLogItemDouble("Playback engine CPU percentage", 1.0);
    // The controller is still alive here, but the hook no longer leads to it, so its record stays
    // empty.
    EXPECT_TRUE(controller->doubles.empty());
}

// The second thread goes through the free hooks, as an engine thread would, while this thread
// flips the switch. How often it logs depends on scheduling and is not checked; only the final
// state of the switch is.
TEST(PerformanceController, TheEngineSwitchReadsCleanlyFromAControlThreadWhileTheMenuTogglesIt)
{
    const auto controller = makeController(true);
    InstallPerformanceController(controller);
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 };
    std::thread engine([&] {
        while (!stop) {
            if (PerformanceMonitoringEnabled() && PerformanceDumpEngineTimes())
                PerformanceLogItemDouble("Playback engine CPU percentage", 3.0);
            ++reads;
        }
    });
    for (int i = 0; i < 2000; ++i)
        controller->performance_toggleDumpEngineTimes(nullptr);
    // The 2000 toggles can be over before the new thread gets to run, so wait until it has made at
    // least ten passes.
    while (reads < 10)
        std::this_thread::yield();
    // Stop and join come before the controller is uninstalled, because the thread uses the
    // installed controller and holds references to locals of this test.
    stop = true;
    engine.join();
    EXPECT_TRUE(controller->dumpEngineTimes()) << "an even number of toggles";
    InstallPerformanceController(nullptr);
}

// The controller's state follows the activity: 1 while waiting for the screen to go quiet, 2 once
// the signal is given, 3 from the first redraw, and 0 again when the screen is quiet and the time
// is logged.
TEST(PerformanceController, AnActivityIsTimedFromItsFirstRedrawAfterTheSignal)
{
    lwtest::widgetsApp();
    // From here the watcher's time moves only when the test advances it, so the expected durations
    // do not depend on how fast the test runs.
    WatcherSetUp setUp;
    perftest::ConsoleCapture console;
    const auto controller = makeController(true);
    // The count runs on for the whole process, so only the difference is compared.
    const int beeps = AppKit::beepCount();
    DrawingWatcher& watcher = DrawingWatcher::sharedDrawingWatcher();

    controller->performance_timeAnActivity(nullptr);
    EXPECT_TRUE(console.contains("About to time an action. Wait for the signal..."));
    EXPECT_EQ(controller->watcherState(), 1);
    // The screen draws, then goes quiet: the signal.
    watcher.screenRefreshed({ QRect(100, 100, 300, 200) });
    ASSERT_TRUE(setUp.endWatch());
    EXPECT_EQ(controller->watcherState(), 2);
    EXPECT_EQ(AppKit::beepCount(), beeps + 1);
    EXPECT_TRUE(console.contains("QUICK -- begin the action within five seconds !"));
    EXPECT_TRUE(watcher.isTiming()) << "watching for the user's action";

    // The user acts 2 s later; the action draws for 1.5 s.
    setUp.clock->advance(2.0);
    watcher.screenRefreshed({ QRect(100, 100, 300, 200) });
    EXPECT_EQ(controller->watcherState(), 3);
    controller->timeEvent(QStringLiteral("Ignored")); // a timing runs: ignored
    setUp.clock->advance(1.5);
    watcher.screenRefreshed({ QRect(120, 100, 30, 20) });
    // On the manual clock the first redraw comes at 1007.1 and the last at 1008.6, and endWatch
    // then moves on by 5.1. The logged time is 1.5: neither the 2 s before the action nor the
    // quiet period at the end counts.
    ASSERT_TRUE(setUp.endWatch());
    EXPECT_EQ(controller->watcherState(), 0);
    ASSERT_EQ(controller->doubles.size(), 1u);
    EXPECT_EQ(controller->doubles[0].first, "Task");
    EXPECT_NEAR(controller->doubles[0].second, 1.5, 1e-6);

    // A named event is timed from the call.
    controller->timeEvent(QStringLiteral("Open a File"));
    EXPECT_EQ(controller->watcherState(), 3);
    setUp.clock->advance(0.25);
    watcher.screenRefreshed({ QRect(100, 100, 300, 200) });
    ASSERT_TRUE(setUp.endWatch());
    ASSERT_EQ(controller->doubles.size(), 2u);
    EXPECT_EQ(controller->doubles[1].first, "Open a File");
    EXPECT_NEAR(controller->doubles[1].second, 0.25, 1e-6);
}

// The maker stays installed until closeDocument clears it. ASSERT_ macros need a function that
// returns void, and a failure here leaves only this helper, not the calling test.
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

// The first pass has no document at all, the second a plain one that does not offer the
// performance interface. In both, the actions must return without pressing anything or starting
// the watcher.
TEST(PerformanceController, WithoutATimelineScrollerTheScrollTimingsPostNothing)
{
    lwtest::widgetsApp();
    const auto controller = makeController(true);
    for (bool withDocument : { false, true }) {
        if (withDocument)
            openDocument([] { return std::make_shared<AppKit::Document>(); }); // offers no timeline
        controller->performance_horizontalScroll(nullptr);
        controller->performance_verticalScroll(nullptr);
        EXPECT_EQ(controller->watcherState(), 0);
        EXPECT_FALSE(DrawingWatcher::sharedDrawingWatcher().isTiming());
        EXPECT_FALSE(controller->simulateMouseClickScroller(true, true));
        closeDocument();
    }
}

// The reading by ps is taken between two recordings, so it should lie between their values even if
// the process grows or shrinks meanwhile.
TEST(PerformanceController, MemoryFiguresAgreeWithPsWithinOnePage)
{
    const auto controller = makeController(true);
    const std::string ps = "ps -o rss=,vsz= -p " + std::to_string(::getpid());
    // Running the command once beforehand keeps its first-use allocations out of the compared
    // figures.
    lwtest::commandOutput(ps); // warm-up
    controller->performance_recordRAMUsage(nullptr);
    std::istringstream figures(lwtest::commandOutput(ps));
    controller->performance_recordRAMUsage(nullptr);
    std::int64_t rssKiB = 0, vszKiB = 0;
    figures >> rssKiB >> vszKiB;
    ASSERT_GT(rssKiB, 0);
    // Each recording logs two integers, resident then virtual. Entries 0 and 1 come from the first
    // and 2 and 3 from the second, so i and i + 2 are the same figure.
    ASSERT_EQ(controller->integers.size(), 4u);
    EXPECT_EQ(controller->integers[0].first, "Resident RAM");
    EXPECT_EQ(controller->integers[1].first, "Virtual RAM");
    const std::int64_t page = ::sysconf(_SC_PAGESIZE);
    for (int i : { 0, 1 }) {
        // The figures from ps are in KiB and the logged ones in bytes: 51200 KiB becomes 52428800,
        // and with 4096-byte pages the bounds are widened by 4096 on either side.
        const std::int64_t ps = (i == 0 ? rssKiB : vszKiB) * 1024;
        // std::minmax returns references. Both arguments are elements of a vector that does not
        // grow in this loop, so they stay valid.
        const auto [low, high]
            = std::minmax(controller->integers[i].second, controller->integers[i + 2].second);
        EXPECT_GE(ps, low - page) << controller->integers[i].first.toStdString();
        EXPECT_LE(ps, high + page) << controller->integers[i].first.toStdString();
    }
}

TEST(PerformanceController, LogsGoThroughTheGeneralInstrumentToItsXMLLog)
{
    const auto controller = makeController(true);
    controller->logItemKey(QStringLiteral("Building Peaks (timer)"), 0.125);
    controller->logItemKeySInt64Value(QStringLiteral("Resident RAM"), 1234567);
    controller->logItemKeyValue(QStringLiteral("Phase"), QStringLiteral("a & b"));
    QString log;
    // XDG_CACHE_HOME must be set when the test runs, as a std::string cannot be made from null.
    // Subfolders are searched too, so the test does not depend on where below the cache the log
    // lies.
    QDirIterator files(QString::fromStdString(std::getenv("XDG_CACHE_HOME")), { "General.log" }, QDir::Files,
        QDirIterator::Subdirectories);
    ASSERT_TRUE(files.hasNext()) << "no General.log under the cache folder";
    QFile file(files.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    log = QString::fromUtf8(file.readAll());
    // The patterns stop after the value, so further attributes may follow. 0.125 is one eighth,
    // which a double holds exactly, so its text has no rounding digits.
    EXPECT_TRUE(log.contains("<Measurement key=\"Building Peaks (timer)\" value=\"0.125\""))
        << log.toStdString();
    EXPECT_TRUE(log.contains("<Measurement key=\"Resident RAM\" value=\"1234567\""));
    EXPECT_TRUE(log.contains("<Measurement key=\"Phase\" value=\"a &amp; b\""));
}

} // namespace

namespace
{

// Has sox write two seconds of a 440 Hz stereo tone. The single quotes let names with spaces or
// "&" through the shell, so a name must not contain a single quote itself.
std::shared_ptr<AudioSource> shortSource(const lwtest::ScratchDir& scratch, const std::string& name)
{
    const std::string path = (scratch / name).string();
    lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 2 sine 440 2>&1");
    return AudioSource::initWithAudioSourceRef(
        loop::CFileAudioSource::create(lwtest::fileURL(path), 0, false, false, false, false));
}

TEST(PerformanceController, TheWaveformBuilderLogsItsTimingsThroughTheRealController)
{
    lwtest::widgetsApp();
    ZodiZerivazeriz::initializeDefaults();
    lwtest::ScratchDir scratch;
    for (bool monitoring : { true, false }) {
        SCOPED_TRACE(monitoring ? "monitoring" : "not monitoring");
        const auto controller = makeController(monitoring);
        InstallPerformanceController(controller);
        // Each pass gets a file of its own, so nothing made for the first can stand in for the
        // second.
        const auto source = shortSource(scratch, monitoring ? "short.aiff" : "other.aiff");
        ASSERT_TRUE(source);
        ASSERT_FALSE(source->shouldBuildPeaksWithTimer()) << "a short file is built at once";
        ASSERT_TRUE(source->peaksManager());
        source->peaksManager()->invalidate(); // a short source is built at once
        InstallPerformanceController(nullptr);
        // Looks for one matching entry and ignores the rest, since the builder may log other
        // timings or the same one more than once.
        const bool logged = std::any_of(controller->doubles.begin(), controller->doubles.end(),
            [](const auto& item) { return item.first == "Building Peaks (immediate)"; });
        EXPECT_EQ(logged, monitoring);
    }
}

TEST(PerformanceController, TheTimelineDumpIsWellFormedXMLWhateverTheSectionsAreCalled)
{
    ZodiZerivazeriz::initializeDefaults();
    lwtest::ScratchDir scratch;
    const auto model = std::make_shared<MTModel>();
    model->createRowWithName(QStringLiteral("Preview"), 0);
    const auto main = model->createPattern(QStringLiteral("Main"), 0);
    // The pattern without sections gives the exact frame of the dump, with sectionCount 0. The
    // checks further down look only at the parts that the two sections add.
    EXPECT_EQ(PerformanceController::timelineXML(*model),
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n  <pattern>\n    <rowInstance index=\"0\" "
        "sectionCount=\"0\">\n"
        "    </rowInstance>\n  </pattern>\n");

    const auto drums = std::make_shared<AudioSection>(shortSource(scratch, "Drums & Bass.aiff"), 0.0, 8.0);
    drums->_setName(QStringLiteral("Drums & Bass"));
    const auto intro = std::make_shared<AudioSection>(shortSource(scratch, "intro.aiff"), 8.0, 4.0);
    intro->_setName(QStringLiteral("<Intro> \"take 2\""));
    main->rowInstanceAtIndex(0)->addObject(drums);
    main->rowInstanceAtIndex(0)->addObject(intro);
    model->setTempo(120.0f);

    const QString xml = PerformanceController::timelineXML(*model);
    EXPECT_TRUE(xml.contains("sectionCount=\"2\""));
    EXPECT_TRUE(xml.contains("<name value=\"Drums &amp; Bass\"/>"));
    EXPECT_TRUE(xml.contains("<name value=\"&lt;Intro&gt; &quot;take 2&quot;\"/>"));
    // The space becomes %20, while "&" is allowed in a URL path and passes through, to be turned
    // into &amp; by the XML step.
    EXPECT_TRUE(xml.contains("Drums%20&amp;%20Bass.aiff\"/>")) << "percent-escaped, then XML-escaped";
    const std::string file = (scratch / "timeline.xml").string();
    {
        // The inner block closes the stream, which writes out its buffer before xmllint opens the
        // file.
        std::ofstream out(file, std::ios::binary);
        // The bytes must match the ISO-8859-1 encoding that the XML declaration names.
        out << xml.toLatin1().toStdString();
    }
    // The output holds any messages followed by the exit status, so exactly "0\n" means that
    // xmllint succeeded and printed nothing.
    EXPECT_EQ(lwtest::commandOutput("xmllint --noout '" + file + "' 2>&1; echo $?"), "0\n");

    const QStringList lines
        = PerformanceController::documentInfoLines(*model, QStringLiteral("/music/set.lwdoc"));
    // The literal counts follow from what this test built: one row, two sections and two sources,
    // both in use. The mixer, send and output counts are asked of the model, so its defaults can
    // change without breaking the test.
    const QStringList expected {
        " ",
        "Printing document info...",
        "Document Path:\t\t/music/set.lwdoc",
        " ",
        QStringLiteral("Mixer Objects:\t\t%1").arg(model->numberOfMixerObjects()),
        "\tAudio Tracks:\t1",
        QStringLiteral("\tSend Busses:\t%1").arg(model->numberOfSendBusses()),
        QStringLiteral("\tOutput Busses:\t%1").arg(model->numberOfOutputBusses()),
        " ",
        "Audio Sources:",
        "\tUsed:\t\t\t2",
        "\tUnused:\t\t\t0",
        " ",
        "Clips:\t\t\t\t2",
        "",
    };
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(lines.mid(0, expected.size()), expected);
    EXPECT_TRUE(lines[expected.size()].startsWith("Envelopes:\t\t\t"));
    EXPECT_TRUE(lines.last().startsWith("Markers:\t\t\t"));
}

} // namespace
