// The shared previewer: which files it takes and what it announces, when it is enabled, the
// movie and one-shot paths, and the gain and mute it reports.

#include "Preview.h"

#include <Configuration.h>
#include <ExportManager.h>
#include <FileNode.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>
#include <Foundation/KeyedArchiver.h>
#include <Foundation/NotificationCenter.h>
#include <Tessakit/DEZedViewModule.h>
#include <Tessakit/DEZedWindow.h>

#include <MovieFixtures.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>
#include <QTest>

#include <stdexcept>

#include <thread>

// Checks the previewer by what it posts, with no audio engine behind it. The fixture opens a
// document, makes its own Preview and records the notifications that Preview sends; a test clears
// the record, acts, and compares the names in order. The start and stop tests use a silent movie,
// because a tone gets no source here and loses its node. Work the previewer puts off to the main
// thread happens when the test calls processEvents(), so checks before and after that call mean
// different things.
class PreviewTestAccess
{
public:
    static std::shared_ptr<Preview> make() { return Preview::create(); }
};

namespace
{
// Keeps the name and user info by value, since the callback has the notification by reference and
// the tests read it later.
struct Posted {
    QString name;
    QVariantMap userInfo;
};

// A document whose export state a test can flip. Changing the flag posts nothing, so the previewer
// has to ask the document each time it is asked whether it is enabled.
class ExportingDocument : public AppKit::Document
{
public:
    bool isExporting() const override { return exporting; }
    bool exporting = false;
};

// The members are public because the case table's lambdas reach them through a PreviewTests
// reference. A test body is in a derived class, and protected members could not be used through a
// reference to the base.
class PreviewTests : public ::testing::Test
{
public:
    void SetUp() override
    {
        lwtest::widgetsApp();
        auto& controller = AppKit::DocumentController::sharedDocumentController();
        // The maker hands out the same document at each opening, so one reopened after
        // closeAllDocuments() still answers to m_document's flag.
        controller.setDocumentMaker([this](QString*) { return m_document; });
        QString error;
        controller.openUntitledDocumentAndDisplay(false, &error);
        m_preview = PreviewTestAccess::make();
        // The empty name matches any notification, and the sender limits them to this previewer.
        // What a test posts itself with a null sender therefore stays out of m_posted.
        Foundation::NotificationCenter::defaultCenter().addObserver(
            this, {}, m_preview.get(), [this](const Foundation::Notification& note) {
                m_posted.push_back({ note.name(), note.userInfo() });
            });
    }

    void TearDown() override
    {
        // Also drops the extra observer of the error test, whose lambda refers to a local variable
        // that is gone by now.
        Foundation::NotificationCenter::defaultCenter().removeObserver(this);
        // The handler set by the enabling test writes to a local list, so it must not outlive that
        // test.
        Foundation::AssertionHandler::currentHandler().setMethodHandler({});
        AppKit::DocumentController::sharedDocumentController().closeAllDocuments();
        // The maker captures this fixture and has to go before the fixture does.
        AppKit::DocumentController::sharedDocumentController().setDocumentMaker({});
    }

    std::string file(const std::string& name) const { return (m_scratch / name).string(); }
    // Sox picks the format from the name's extension, so the same call makes a WAV or an AIFF
    // file.
    std::string tone(const std::string& name)
    {
        lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + file(name) + "' synth 0.2 sine 440 2>&1");
        return file(name);
    }
    static std::string movie(bool withSound)
    {
        return lwtest::MovieFixtures::shared().path(withSound ? "timecode-sound.mov" : "video.mov");
    }
    // A movie whose only track is AC-3 sound, which must be decompressed before it can be read.
    std::string ac3Movie()
    {
        lwtest::commandOutput(
            "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=48000:d=1 -ac 2 -c:a ac3 '"
            + file("ac3.mov") + "' 2>&1");
        return file("ac3.mov");
    }

    QStringList names() const
    {
        // Keeps the order of posting and any repeats, so a comparison with a list also catches a
        // doubled notification.
        QStringList result;
        for (const auto& posted : m_posted)
            result << posted.name;
        return result;
    }

    lwtest::ScratchDir m_scratch;
    std::shared_ptr<Configuration> m_configuration = Configuration::create();
    std::shared_ptr<ExportingDocument> m_document = std::make_shared<ExportingDocument>();
    std::shared_ptr<Preview> m_preview;
    std::vector<Posted> m_posted;
};

TEST_F(PreviewTests, EachChoiceOfFileSetsTheSourcesAndAnnouncesThem)
{
    struct Case {
        const char* what;
        std::function<std::string(PreviewTests&)> make; // the path handed over; empty for none
        bool asNode;
        QStringList keys;
        // Separate from keys, because a tone's notification carries a FileNode entry even though
        // fileNode() is null afterwards.
        bool keepsNode;
    };
    const std::vector<Case> cases {
        // Without an engine no preview source can be made, so the node is dropped again.
        { "WAV, no engine", [](PreviewTests& t) { return t.tone("tone.wav"); }, true,
            { "FileNode", "FilePath" }, false },
        { "AIFF by path, no engine", [](PreviewTests& t) { return t.tone("tone.aiff"); }, false,
            { "FileNode", "FilePath" }, false },
        { "silent movie", [](PreviewTests& t) { return t.movie(false); }, true,
            { "FileNode", "FilePath", "VideoSource" }, true },
        { "movie with sound", [](PreviewTests& t) { return t.movie(true); }, false,
            { "FileNode", "FilePath", "VideoSource" }, true },
        // Refused: its sound would have to be decompressed first.
        { "AC-3 sound", [](PreviewTests& t) { return t.ac3Movie(); }, false, { "FilePath" }, false },
        { "missing path", [](PreviewTests& t) { return t.file("gone.wav"); }, false, { "FilePath" }, false },
        { "nothing", [](PreviewTests&) { return std::string(); }, false, {}, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = QString::fromStdString(c.make(*this));
        // Cleared at each case, so the last entry read below cannot come from the case before.
        m_posted.clear();
        if (c.asNode)
            m_preview->setFileNode(FileNode::initWithFullPath(path, nullptr, QStringLiteral("shown")), {});
        else
            m_preview->setFileNode(nullptr, path);

        // Must be fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(m_posted.empty());
        // Just the last notification is judged; anything posted earlier in the same call is left
        // open.
        const Posted& changed = m_posted.back();
        EXPECT_EQ(changed.name, kPreviewFileNodeChangedNotification);
        QStringList keys = changed.userInfo.keys();
        keys.sort();
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(m_preview->fileNode() != nullptr, c.keepsNode);
        EXPECT_EQ(m_preview->filePath(), path);
        // With nothing handed over there is no FilePath entry, and the missing value reads as an
        // empty string, which equals the empty path.
        EXPECT_EQ(changed.userInfo.value(QStringLiteral("FilePath")).toString(), path);
        if (c.keepsNode) {
            // The node is stored as a shared pointer to Foundation::Object. Asking the variant for
            // an unrelated type would give a null pointer, so the identity check below depends on
            // this exact type.
            const auto node = changed.userInfo.value(QStringLiteral("FileNode"))
                                  .value<std::shared_ptr<Foundation::Object>>();
            EXPECT_EQ(node.get(), m_preview->fileNode().get());
        }
        // No case here expects an AudioSource, so this checks that the source stays null in each
        // of them.
        EXPECT_EQ(m_preview->audioSource() != nullptr, c.keys.contains(QStringLiteral("AudioSource")));
        EXPECT_EQ(m_preview->videoSource() != nullptr, c.keys.contains(QStringLiteral("VideoSource")));
    }
}

TEST_F(PreviewTests, AMovieStartsAndStopsInTheViewerWithItsOwnPreviewingFlag)
{
    m_preview->setFileNode(nullptr, QString::fromStdString(movie(false)));
    ASSERT_TRUE(m_preview->fileNode());
    ASSERT_EQ(m_preview->fileNode()->nodeType(), kNodeTypeMovie);
    // Drops the announcement of the new file, so the list below holds what the toggle posts.
    m_posted.clear();

    m_preview->togglePreviewStopStart();
    // The viewer is told before the general start is announced, and stopping keeps the same order.
    EXPECT_EQ(names(), QStringList({ kPreviewMovieStartNotification, kPreviewStartedNotification }));
    EXPECT_TRUE(m_preview->isPreviewing());

    m_posted.clear();
    m_preview->togglePreviewStopStart();
    EXPECT_EQ(names(), QStringList({ kPreviewMovieStopNotification, kPreviewStoppedNotification }));
    EXPECT_FALSE(m_preview->isPreviewing());
}

TEST_F(PreviewTests, AnErrorOfTheFrameworkWhileStartingStopsThePreviewAndAnyOtherGoesOn)
{
    m_preview->setFileNode(nullptr, QString::fromStdString(movie(false)));
    ASSERT_TRUE(m_preview->fileNode());
    // Captured by reference, so each assignment below changes what the observer throws. It must be
    // set before a start, since calling an empty std::function throws std::bad_function_call.
    std::function<void()> viewerFails;
    // The movie viewer is the one that answers the start.
    Foundation::NotificationCenter::defaultCenter().addObserver(this, kPreviewMovieStartNotification, nullptr,
        [&](const Foundation::Notification&) { viewerFails(); });

    viewerFails
        = [] { throw Foundation::Exception(Foundation::NSGenericException, QStringLiteral("no movie")); };
    m_posted.clear();
    EXPECT_NO_THROW(m_preview->startPreview());
    // The exception is raised inside the start notification, so no started announcement follows:
    // the previewer tells the viewer to stop and then reports itself stopped.
    EXPECT_EQ(names(),
        QStringList(
            { kPreviewMovieStartNotification, kPreviewMovieStopNotification, kPreviewStoppedNotification }));
    EXPECT_FALSE(m_preview->isPreviewing());

    viewerFails = [] { throw std::runtime_error("not the framework's"); };
    // An exception of another type passes through the notification centre and startPreview() to
    // the caller.
    EXPECT_THROW(m_preview->startPreview(), std::runtime_error);
}

TEST_F(PreviewTests, APressWithoutAFileNodeTakesTheKeyWindowsPreviewPath)
{
    // Answers for a path as well as being a view module. The plain module used below lacks the
    // second base, which is how the two cases differ.
    struct PathModule : DEZedViewModule, DEZedPreviewPathProvider {
        QString path;
        QString previewPath() const override { return path; }
    };
    // A path alone: without an engine the tone gets no node.
    const QString tone = QString::fromStdString(PreviewTests::tone("tone.wav"));
    const QString clip = QString::fromStdString(movie(false));
    // Each press stores the tone again, so the previewer begins with a path and no node. The
    // toggle must not start anything at once; processEvents() then runs the part that was put off,
    // and the checks after press() see its result.
    const auto press = [&] {
        m_preview->setFileNode(nullptr, tone);
        ASSERT_FALSE(m_preview->fileNode());
        m_posted.clear();
        m_preview->togglePreviewStopStart();
        EXPECT_FALSE(names().contains(kPreviewStartedNotification)) << "started at once";
        QApplication::processEvents();
    };

    press(); // no key window: the stored path again
    EXPECT_FALSE(m_preview->fileNode());
    EXPECT_FALSE(names().contains(kPreviewStartedNotification));

    DEZedWindow window;
    window.show();
    window.activateWindow();
    // Activation is asynchronous, and until it has happened there is no key window to ask.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto plain = std::make_shared<DEZedViewModule>();
    window.setActiveModule(plain);
    press(); // a module that previews nothing: the stored path
    EXPECT_FALSE(names().contains(kPreviewStartedNotification));

    const auto showing = std::make_shared<PathModule>();
    showing->path = clip;
    window.setActiveModule(showing);
    press();
    ASSERT_TRUE(m_preview->fileNode());
    // The module's clip has replaced the stored tone, and being a movie it keeps its node and can
    // start.
    EXPECT_EQ(m_preview->filePath(), clip);
    EXPECT_TRUE(names().contains(kPreviewMovieStartNotification));
    EXPECT_TRUE(m_preview->isPreviewing());
    // The next press should begin from a stopped preview, not toggle a running one.
    m_preview->stopPreview();

    // An empty path is still an answer, so there is no return to the stored tone as with the plain
    // module.
    showing->path.clear();
    press(); // it answers no file: the previewer is cleared
    EXPECT_FALSE(m_preview->fileNode());
    EXPECT_TRUE(m_preview->filePath().isEmpty());
}

TEST_F(PreviewTests, TheEndOfAOneShotStopsThePreviewOnTheMainThread)
{
    m_preview->setFileNode(nullptr, QString::fromStdString(movie(false)));
    m_preview->startPreview();
    ASSERT_TRUE(m_preview->isPreviewing());
    m_posted.clear();

    // Posts from a second thread, as an engine would. The observer runs on the posting thread, so
    // the previewer has to pass the stop on to the main thread.
    std::thread engine([] {
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("Finished Previewing OneShot"), nullptr);
    });
    // Joining first makes it sound to read m_posted here, and shows that the post alone stopped
    // nothing.
    engine.join();
    EXPECT_TRUE(m_posted.empty()) << "stopped on the engine's thread";
    QApplication::processEvents();
    EXPECT_EQ(names(), QStringList({ kPreviewMovieStopNotification, kPreviewStoppedNotification }));
    EXPECT_FALSE(m_preview->isPreviewing());
}

TEST_F(PreviewTests, ItIsEnabledOnlyWithAFileADocumentNotExportingAndNoBatchRunning)
{
    auto& center = Foundation::NotificationCenter::defaultCenter();
    EXPECT_FALSE(m_preview->isEnabled()) << "no file yet";
    const QString clip = QString::fromStdString(movie(false));
    m_preview->setFileNode(nullptr, clip);
    EXPECT_TRUE(m_preview->isEnabled());

    m_document->exporting = true;
    EXPECT_FALSE(m_preview->isEnabled());
    m_document->exporting = false;

    AppKit::DocumentController::sharedDocumentController().closeAllDocuments();
    EXPECT_FALSE(m_preview->isEnabled());
    // Reopening makes the previewer usable again for the checks that follow.
    AppKit::DocumentController::sharedDocumentController().openUntitledDocumentAndDisplay(false, nullptr);

    // Overlapping batches keep it disabled until the last one completes.
    m_posted.clear();
    // Batches are counted: two begins give 2, one completion leaves 1 and keeps it disabled, and
    // the second reaches 0.
    center.postNotificationName(kPreviewWillBeginProcessingActionsNotification, nullptr);
    center.postNotificationName(kPreviewWillBeginProcessingActionsNotification, nullptr);
    center.postNotificationName(kPreviewDidCompleteProcessingActionsNotification, nullptr);
    EXPECT_FALSE(m_preview->isEnabled());
    center.postNotificationName(kPreviewDidCompleteProcessingActionsNotification, nullptr);
    EXPECT_TRUE(m_preview->isEnabled());
    // Each begin announces the disabled state again, while the completion that leaves one batch
    // open announces nothing.
    EXPECT_EQ(names(),
        QStringList({ kPreviewDidBecomeDisabledNotification, kPreviewDidBecomeDisabledNotification,
            kPreviewDidBecomeEnabledNotification }));

    // A disabled previewer keeps its file whatever it is handed.
    m_preview->setEnabled(false);
    m_posted.clear();
    // An empty path would clear an enabled previewer; here nothing is posted and the clip stays.
    m_preview->setFileNode(nullptr, {});
    m_preview->startPreview();
    EXPECT_TRUE(m_posted.empty());
    EXPECT_EQ(m_preview->filePath(), clip);

    // The export controller's notification switches it; any other sender is a fault.
    m_configuration->exportManager()->setExportInProgress(false);
    // The end of an export enables the previewer again even after the explicit setEnabled(false)
    // above.
    EXPECT_TRUE(m_preview->isEnabled());
    m_configuration->exportManager()->setExportInProgress(true);
    EXPECT_FALSE(m_preview->isEnabled());
    QStringList failures;
    // Collects the failed assertion's description in place of the default handling, so the fault
    // can be compared as text.
    Foundation::AssertionHandler::currentHandler().setMethodHandler(
        [&](const QString&, const void*, const QString&, int, const QString& description) {
            failures << description;
        });
    // The sender is this test fixture and not an export manager, which is what makes it a fault.
    center.postNotificationName(kExportInProgressNotification, this);
    EXPECT_EQ(failures, QStringList { QStringLiteral("Unexpected class") });
}

TEST_F(PreviewTests, GainAndMuteAreReportedAndTheGainIsKept)
{
    for (const float gain : { -6.0f, 0.0f, 1000.0f, -1000.0f }) {
        SCOPED_TRACE(gain);
        m_posted.clear();
        m_preview->setGain(gain);
        ASSERT_EQ(names(), QStringList { kPreviewGainInfoChangedNotification });
        const QVariantMap& info = m_posted.back().userInfo;
        // An exact comparison is right because the value goes through with no arithmetic or
        // clamping.
        EXPECT_EQ(info.value(QStringLiteral("Current Gain")).toFloat(), gain)
            << "stored unchanged, even out of range";
        EXPECT_EQ(info.value(QStringLiteral("Minimum Gain")).toFloat(), m_preview->minimumGain());
        EXPECT_EQ(info.value(QStringLiteral("Maximum Gain")).toFloat(), m_preview->maximumGain());
        // The gain is also written to the stored preferences, not just kept in the object.
        EXPECT_EQ(ZodiZerivazeriz::floatForKey(kPreviewVolumeKey), gain);
    }
    m_preview->setGain(-3.0f);
    m_posted.clear();
    m_preview->setMuted(true);
    ASSERT_EQ(names(), QStringList { kPreviewGainInfoChangedNotification });
    EXPECT_TRUE(m_posted.back().userInfo.value(QStringLiteral("Is Muted?")).toBool());
    // Muting is reported as a flag of its own and leaves the gain at -3, so there is a level to
    // return to.
    EXPECT_EQ(m_posted.back().userInfo.value(QStringLiteral("Current Gain")).toFloat(), -3.0f);
    EXPECT_EQ(m_preview->gain(), -3.0f);

    EXPECT_FALSE(Preview::playsPreviewOnSelection());
    Preview::setPlaysPreviewOnSelection(true);
    EXPECT_TRUE(Preview::playsPreviewOnSelection());
    // The preference is static and would outlast this fixture, so it is put back to the value
    // found at the start.
    Preview::setPlaysPreviewOnSelection(false);
}
} // namespace
