// The media manager's loader and its missing-file dialogue, driven by scripted dialogs; pruning,
// related files, decoding and multichannel files.

#include "AudioSource.h"
#include "MediaManager.h"
#include "MediaTestSupport.h"
#include "VideoSource.h"

#include "CException.h"
#include "CNSExceptionBridge.h"
#include "CSRSampleCache.h"
#include "DecodedAudioBudget.h"
#include "ILoopFileUtilities.h"
#include "LocalizedString.h"
#include "PeaksManager.h"
#include "TestScratch.h"

#include <Foundation/Exception.h>
#include <Foundation/KeyedArchiver.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/UserDefaults.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

namespace fs = std::filesystem;

namespace
{

// Answers the alerts and open panels from a script; a question the script does not expect
// fails the test.
class ScriptedDialogs : public MediaManagerDialogs
{
public:
    // Answers are taken from the front, one for each alert: 1 finds the file, 0 is the alternate
    // button, -1 skips.
    std::deque<int> alertAnswers;
    std::deque<std::pair<std::optional<QString>, bool>> panelAnswers; // path, check box
    std::vector<Alert> alerts;
    std::vector<OpenPanel> panels;

    int runAlert(const Alert& alert) override
    {
        // The question is recorded before the script is consulted, so the counts the tests check
        // also include unexpected ones.
        alerts.push_back(alert);
        if (alertAnswers.empty()) {
            ADD_FAILURE() << "unexpected alert for " << alert.message.toStdString();
            return 0;
        }
        const int answer = alertAnswers.front();
        alertAnswers.pop_front();
        return answer;
    }
    std::optional<QString> runOpenPanel(OpenPanel& panel) override
    {
        // The copy is made before useThisPath is overwritten below, so panels shows what the
        // loader passed in, not what the script answered.
        panels.push_back(panel);
        if (panelAnswers.empty()) {
            ADD_FAILURE() << "unexpected open panel";
            return std::nullopt;
        }
        const auto [path, useThisPath] = panelAnswers.front();
        panelAnswers.pop_front();
        // The check box goes back through the reference even when the path is empty, so a
        // cancelled panel can carry a state too.
        panel.useThisPath = useThisPath;
        return path;
    }
};

// A video source as the video layer will make them, offline only.
class FakeVideoSource : public loop::IMediaSource
{
public:
    explicit FakeVideoSource(const CURLRef& url)
        : m_url(url)
    {
    }
    double lengthInBeats() override { return 0; }
    CURLRef getURL() override { return m_url; }
    void setURL(const CURLRef& url) override { m_url = url; }
    void rename(const CURLRef& url) override { m_url = url; }
    void setUserWord(std::uint32_t) override { }
    void noop() override { }
    void setDontCache(bool) override { }
    bool dontCache() override { return false; }
    std::int32_t mediaSourceType() override { return kVideoMediaSource; }
    bool isOffline() override { return m_offline; }
    // Answers true only for the step from offline to online. A new source starts offline, so
    // setOffline(false) answers true once and a second call answers false.
    bool setOffline(bool offline) override
    {
        const bool back = m_offline && !offline;
        m_offline = offline;
        return back;
    }
    bool isAudioBeingExtracted() override { return false; }
    void reload() override { }

private:
    CURLRef m_url;
    bool m_offline = true;
};

// Supplies the naming and folder creation that createMultichannelFileFromFiles needs, working
// directly on the disk.
class FolderUtilities : public loop::ILoopFileUtilities
{
public:
    // A free path comes back unchanged. Otherwise a number is put between stem and extension until
    // a name is free: with the delimiter "-", a taken x/Song.qzap gives x/Song-1.qzap, then
    // x/Song-2.qzap. The stem is that of the original path, so numbers do not pile up.
    std::string uniqueFileName(const std::string& path, const std::string& delim) override
    {
        const fs::path p(path);
        std::string candidate = path;
        for (int n = 1; fs::exists(candidate); ++n)
            candidate
                = (p.parent_path() / (p.stem().string() + delim + std::to_string(n) + p.extension().string()))
                      .string();
        return candidate;
    }
    std::string ensureDirectoryExists(const std::string& path) override
    {
        // The error code overload keeps a failure from throwing. The result is judged by whether
        // the directory is there afterwards, so one that already existed also counts, and an empty
        // string reports failure.
        std::error_code ec;
        fs::create_directories(path, ec);
        return fs::is_directory(path) ? path : std::string();
    }
};

// Gives each test a new shared manager whose questions go to the script, and counts the reconnect
// notifications. The dialogs, the offline source factory and the project opener are set through
// static or free functions, so what SetUp or a test installs has to be taken out in TearDown.
class MediaManagerLoader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallCNSExceptionBridge();
        // An instance left from before is dropped first, and the new one is fetched only after the
        // dialogs and the factory are in place.
        MediaManager::resetSharedInstanceForTesting();
        MediaManager::setDialogs(script);
        // Offline videos become FakeVideoSource objects; the other kinds take the ordinary route
        // through createMediaSource.
        MediaManager::setOfflineSourceFactory(
            [](const CURLRef& url, std::int32_t kind) -> loop::IMediaSourceRef {
                if (kind == loop::IMediaSource::kVideoMediaSource)
                    return loop::IMediaSourceRef(new FakeVideoSource(url));
                return loop::createMediaSource(url, true, kind, true);
            });
        manager = MediaManager::sharedMediaManager();
        Foundation::NotificationCenter::defaultCenter().addObserver(this, DidReconnectMediaSourceNotification,
            nullptr, [this](const Foundation::Notification&) { ++reconnects; });
    }
    void TearDown() override
    {
        // The observer's block captures the fixture, so it must be removed before the fixture is
        // destroyed.
        Foundation::NotificationCenter::defaultCenter().removeObserver(this);
        MediaManager::resetSharedInstanceForTesting();
        MediaManager::setDialogs(nullptr);
        MediaManager::setOfflineSourceFactory(nullptr);
        // Tests install an opener that is a local of their own body, so the pointer may not be
        // kept beyond the test.
        loop::InstallAudioProjectOpener(nullptr);
    }

    // Creates missing parent folders and returns the path as text, so a call can be nested
    // directly in url().
    std::string sine(const fs::path& path, double seconds = 0.05)
    {
        fs::create_directories(path.parent_path());
        mediatest::makeSine(path.string(), seconds);
        return path.string();
    }
    static QUrl url(const fs::path& path)
    {
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }
    // A null source gives an empty string, so a load that returned nothing shows up as a failed
    // comparison instead of a crash.
    static QString pathOf(const std::shared_ptr<MediaSource>& source)
    {
        return source ? source->filePath() : QString();
    }

    lwtest::ScratchDir dir;
    std::shared_ptr<ScriptedDialogs> script = std::make_shared<ScriptedDialogs>();
    MediaManager* manager = nullptr;
    // Raised by the observer set in SetUp, once for each reconnect notification.
    int reconnects = 0;
};

} // namespace

// The front is the shared MediaSource the manager hands out; the core is the object behind its
// sourceRef(), which the registry keeps.
TEST_F(MediaManagerLoader, RepeatedLoadsAnswerOneFrontWhileItLivesAndAlwaysOneCore)
{
    const fs::path file = sine(dir / "a.aif");
    auto first = manager->loadWithURL(url(file), false);
    ASSERT_TRUE(first);
    EXPECT_EQ(manager->loadWithURL(url(file), false), first);
    // A raw pointer is kept on purpose: the test adds no reference of its own, so after
    // first.reset() it is the registry that keeps the core alive.
    const loop::IMediaSource* core = first->sourceRef().get();
    first.reset();
    const auto again = manager->loadWithURL(url(file), false);
    // Only the core is compared. The front was released in between, and nothing is said about its
    // identity.
    EXPECT_EQ(again->sourceRef().get(), core);
    EXPECT_TRUE(script->alerts.empty());
}

TEST_F(MediaManagerLoader, FileFoundElsewhereIsLaterFoundUnderItsOldURLWithoutAsking)
{
    const fs::path moved = sine(dir / "new" / "a.aif");
    const fs::path old = dir / "old" / "a.aif";
    // One alert answered with 1 leads to one open panel, which returns the new place of the file
    // with the check box off.
    script->alertAnswers = { 1 };
    script->panelAnswers = { { QString::fromStdString(moved.string()), false } };
    const auto found = manager->loadWithURLWithHint(url(old), MediaManager::kHintAudio);
    ASSERT_TRUE(found);
    EXPECT_EQ(pathOf(found), QString::fromStdString(moved.string()));
    EXPECT_EQ(reconnects, 1);
    ASSERT_EQ(script->panels.size(), 1u);
    EXPECT_EQ(script->panels[0].title, QStringLiteral("a.aif"));
    // Only the end of the text is checked, which must be the old path; the wording before it is
    // left open.
    EXPECT_TRUE(script->panels[0].reconnectText.endsWith(QString::fromStdString(old.string())));

    // Both queues are empty by now, so another question would fail the test. The old URL has to
    // lead to the same front without a second notification.
    EXPECT_EQ(manager->loadWithURLWithHint(url(old), MediaManager::kHintAudio), found);
    EXPECT_EQ(reconnects, 1);
    EXPECT_EQ(script->alerts.size(), 1u);
    EXPECT_TRUE(manager->searchDirectories().isEmpty()) << "check box off: nothing learnt";
}

TEST_F(MediaManagerLoader, MovedFolderLearntWithTheCheckBoxServesItsOtherFiles)
{
    const fs::path newA = sine(dir / "new" / "Take" / "a.aif");
    const fs::path newB = sine(dir / "new" / "Take" / "sub" / "b.aif");
    script->alertAnswers = { 1 };
    // The panel answers with the folder, not the file; the loader has to look for a.aif inside it.
    script->panelAnswers = { { QString::fromStdString((dir / "new" / "Take").string()), true } }; // a folder
    ASSERT_TRUE(manager->loadWithURLWithHint(url(dir / "old" / "Take" / "a.aif"), MediaManager::kHintAudio));
    // The old path old/Take/a.aif and the found path new/Take/a.aif share the tail Take/a.aif.
    // With that tail taken off, what remains is the pair old and new, so the rule covers more than
    // the Take folder.
    EXPECT_EQ(manager->reconnectSource(), QString::fromStdString((dir / "old").string()));
    EXPECT_EQ(manager->reconnectDestination(), QString::fromStdString((dir / "new").string()));

    // Replacing old by new at the start of old/Take/sub/b.aif gives new/Take/sub/b.aif, which
    // exists, so no second alert is needed.
    const auto b
        = manager->loadWithURLWithHint(url(dir / "old" / "Take" / "sub" / "b.aif"), MediaManager::kHintAudio);
    EXPECT_EQ(pathOf(b), QString::fromStdString(newB.string()));
    EXPECT_EQ(script->alerts.size(), 1u);
    (void)newA;
}

TEST_F(MediaManagerLoader, SearchFoldersAreTriedFromTheLastLearnt)
{
    sine(dir / "first" / "c.aif");
    const fs::path second = sine(dir / "second" / "c.aif");
    // Two reconnects are taught directly, without dialogs. The last argument plays the part of the
    // ticked check box, and the order of the two calls is what the test depends on.
    manager->updateReconnectPathsWithSourceURL(
        url(dir / "x" / "c.aif"), QString::fromStdString((dir / "first" / "c.aif").string()), true);
    manager->updateReconnectPathsWithSourceURL(
        url(dir / "y" / "c.aif"), QString::fromStdString(second.string()), true);
    // With the reconnect source emptied, the answer has to come from the search folders. Both of
    // them hold a c.aif, and the one learnt last must win.
    manager->setReconnectSource({});
    const auto found
        = manager->loadWithURLWithHint(url(dir / "elsewhere" / "c.aif"), MediaManager::kHintAudio);
    EXPECT_EQ(pathOf(found), QString::fromStdString(second.string()));
    EXPECT_TRUE(script->alerts.empty());
}

TEST_F(MediaManagerLoader, SkipAllMakesTheRestOfAProjectOfflineUntilItsOpeningEnds)
{
    // Two nested openings are begun, so the first end below must not yet clear the choice to skip
    // everything.
    manager->beginOpeningProject();
    manager->beginOpeningProject();
    // While a project opens, 0 stands for making all missing sources offline. Outside an opening
    // the same number is Don't Open and makes the load fail.
    script->alertAnswers = { 0 };
    const auto a = manager->loadWithURLWithHint(url(dir / "gone" / "a.aif"), MediaManager::kHintAudio);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->isOffline());
    ASSERT_EQ(script->alerts.size(), 1u);
    EXPECT_EQ(script->alerts[0].alternateButton,
        LocalizedString::forKeyFromBundleForClass(
            QStringLiteral("MakeAllOfflineSources"), kRariRuvuBundleIdentifier));
    // No answer is left in the script, so b can only become offline through the choice made for a.
    const auto b = manager->loadWithURLWithHint(url(dir / "gone" / "b.aif"), MediaManager::kHintAudio);
    EXPECT_TRUE(b && b->isOffline());
    EXPECT_EQ(script->alerts.size(), 1u);
    EXPECT_EQ(reconnects, 0);

    // The depth goes from 2 to 1 and the choice stays; the next end brings it to 0 and clears it,
    // which the alert for c.aif then proves.
    manager->endOpeningProject();
    EXPECT_TRUE(manager->skipAllOnReconnect()) << "the outer opening goes on";
    manager->endOpeningProject();
    // Here -1 skips just this one file: the load still returns a source, but the question had to
    // be asked.
    script->alertAnswers = { -1 };
    EXPECT_TRUE(manager->loadWithURLWithHint(url(dir / "gone" / "c.aif"), MediaManager::kHintAudio));
    EXPECT_EQ(script->alerts.size(), 2u);
}

// Every case asks for the same file, which does not exist, and differs in the scripted answer, the
// hint and whether a dialogue may be shown.
TEST_F(MediaManagerLoader, LoadsThatFailRaiseTheBridgedError)
{
    struct Case {
        const char* what;
        std::deque<int> alertAnswers;
        std::int32_t hint;
        bool showDialog;
    };
    // The first case answers -1, which yields an offline source under kHintAudio but raises an
    // error under kHintNone. The last two have no answers, so an alert shown in spite of
    // showDialog being false would be reported by the script.
    const std::vector<Case> cases = {
        { "offline asked with hint 0", { -1 }, MediaManager::kHintNone, true },
        { "Don't Open", { 0 }, MediaManager::kHintAudio, true },
        { "no dialogue", {}, MediaManager::kHintAudio, false },
        { "video without dialogue outside an audio project", {}, MediaManager::kHintVideo, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script->alertAnswers = c.alertAnswers;
        EXPECT_THROW(
            manager->loadWithURL(url(dir / "gone.aif"), false, c.showDialog, c.hint), Foundation::Exception);
        // An empty queue shows that the alert was really put where an answer was provided, so the
        // error did not come from an earlier step.
        EXPECT_TRUE(script->alertAnswers.empty());
    }
    // A failed load must leave no entry behind in the registry.
    EXPECT_EQ(manager->mediaManagerRef()->size(), 0u);
}

TEST_F(MediaManagerLoader, MissingVideoIsOfflineWithoutDialogueOnlyWhileAnAudioProjectOpensIgnoringVideo)
{
    // Loads the missing video from inside the opening of a project, as a project's own document
    // would. The result is kept in loaded because the opener itself returns no source.
    struct Opener : loop::IAudioProjectOpener {
        MediaManager* manager = nullptr;
        QUrl video;
        std::shared_ptr<MediaSource> loaded;
        loop::IMediaSourceRef audioSourceOfProject(const CURLRef&) override
        {
            // Outside an opening project these same arguments, dialogue off and video hint, raise
            // an error, as the last case of LoadsThatFailRaiseTheBridgedError shows.
            loaded = manager->loadWithURL(video, false, false, MediaManager::kHintVideo);
            return {};
        }
    } opener;
    opener.manager = manager;
    opener.video = url(dir / "clip.mov");
    loop::InstallAudioProjectOpener(&opener);
    manager->setIgnoreVideoWhenOpeningAudioProject(true);
    // The opener runs within this call, so both conditions hold at the moment of the nested load:
    // a project is being opened and video is to be ignored.
    manager->mediaManagerRef()->loadAudioProject(mediatest::fileURL((dir / "p.qzap").string()));
    ASSERT_TRUE(opener.loaded);
    EXPECT_EQ(opener.loaded->mediaSourceType(), loop::IMediaSource::kVideoMediaSource);
    EXPECT_TRUE(opener.loaded->isOffline());
    EXPECT_EQ(manager->videoSources().size(), 1u);
    EXPECT_TRUE(script->alerts.empty());
}

// Only Beat.caf is written, while Beat.aiff is asked for. The loader must swap the extension by
// itself: no alert is put and no reconnect is announced.
TEST_F(MediaManagerLoader, LoopLibraryAIFFNameLoadsItsCAFFileQuietly)
{
    const fs::path library = dir / "Vardane Vuzev for Sonavex Pro" / "Drums";
    fs::create_directories(library);
    mediatest::makeSine((library / "Beat.caf").string(), 0.05);
    const auto source = manager->loadWithURLWithHint(url(library / "Beat.aiff"), MediaManager::kHintAudio);
    EXPECT_EQ(pathOf(source), QString::fromStdString((library / "Beat.caf").string()));
    EXPECT_TRUE(script->alerts.empty());
    EXPECT_EQ(reconnects, 0);
}

// The sequence is alert, panel cancelled, alert again, panel with the text file, panel with the
// good file. That makes two alerts and three panels: a cancel goes back to the alert, an
// unsuitable file only to the panel.
TEST_F(MediaManagerLoader, UnsuitableChoiceShowsThePanelAgainAndCancelReturnsToTheAlert)
{
    const fs::path text = dir / "notes.txt";
    // The file exists, so it is its content or type that makes it unsuitable, not a wrong path.
    std::ofstream(text) << "not audio";
    const fs::path good = sine(dir / "found" / "a.aif");
    script->alertAnswers = { 1, 1 };
    script->panelAnswers = { { std::nullopt, true }, { QString::fromStdString(text.string()), false },
        { QString::fromStdString(good.string()), false } };
    const auto source = manager->loadWithURLWithHint(url(dir / "lost" / "a.aif"), MediaManager::kHintAudio);
    EXPECT_EQ(pathOf(source), QString::fromStdString(good.string()));
    EXPECT_EQ(script->alerts.size(), 2u);
    EXPECT_EQ(script->panels.size(), 3u);
}

// Both candidates are .mov files, so the extension cannot decide. The one with only a sound track
// is refused and the panel is shown again, without a new alert.
TEST_F(MediaManagerLoader, AMovieChosenForAMovieMustHavePicture)
{
    const fs::path sound = dir / "found" / "sound.mov";
    const fs::path picture = dir / "found" / "picture.mov";
    fs::create_directories(sound.parent_path());
    // Writes a movie with a single audio stream of 0.2 seconds. The ffmpeg tool must be installed
    // where the tests run.
    lwtest::commandOutput(
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=d=0.2 -c:a pcm_s16le '" + sound.string() + "'");
    // Writes a movie with a picture and no sound: 0.2 seconds at 25 frames a second, that is five
    // frames of 32 by 32 pixels.
    lwtest::commandOutput(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=32x32:rate=25:d=0.2 -c:v mpeg4 '"
        + picture.string() + "'");
    script->alertAnswers = { 1 };
    script->panelAnswers = { { QString::fromStdString(sound.string()), false },
        { QString::fromStdString(picture.string()), false } };
    const auto source
        = manager->loadWithURLWithHint(url(dir / "lost" / "clip.mov"), MediaManager::kHintVideo);
    EXPECT_EQ(pathOf(source), QString::fromStdString(picture.string()));
    EXPECT_EQ(script->panels.size(), 2u);
    ASSERT_TRUE(std::dynamic_pointer_cast<VideoSource>(source));
    EXPECT_TRUE(std::dynamic_pointer_cast<VideoSource>(source)->hasVideo());
}

// Three sources cover the three ways of being held: kept through its front, held through its core
// alone, and dropped by everything but the registry.
TEST_F(MediaManagerLoader, UpdateRemovesOnlySourcesNothingElseHolds)
{
    const auto kept = manager->loadWithURL(url(sine(dir / "kept.aif")), false);
    // The returned front is not stored and dies at the end of the statement, which leaves the
    // registry as the only holder.
    manager->loadWithURL(url(sine(dir / "dropped.aif")), false);
    loop::IMediaSourceRef heldByCore;
    {
        // The front goes away with this block while heldByCore keeps the core, so a reference to
        // the core alone must be enough to protect an entry.
        const auto held = manager->loadWithURL(url(sine(dir / "held.aif")), false);
        heldByCore = held->sourceRef();
    }
    ASSERT_EQ(manager->mediaManagerRef()->size(), 3u);
    EXPECT_FALSE(manager->updateMediaSources());
    std::vector<QString> left;
    for (const auto& source : manager->mediaSources())
        left.push_back(source->fileString(true));
    EXPECT_EQ(left, (std::vector<QString> { QStringLiteral("held.aif"), QStringLiteral("kept.aif") }));
}

// Destroying a source can run code that calls the manager again while it is still pruning. Such a
// nested call must answer false and leave the work to the outer one.
TEST_F(MediaManagerLoader, UpdateCalledFromWithinItselfAnswersNoAndRemovesNothingTwice)
{
    // A source that, as the update destroys it, asks for another update.
    struct Reentering : FakeVideoSource {
        using FakeVideoSource::FakeVideoSource;
        MediaManager* manager = nullptr;
        int* nestedCalls = nullptr;
        ~Reentering() noexcept(false) override
        {
            EXPECT_FALSE(manager->updateMediaSources());
            ++*nestedCalls;
        }
    };
    int nestedCalls = 0;
    // Two such sources are needed so that one is still waiting to be removed when the destructor
    // of the other asks for an update.
    for (int i = 0; i < 2; ++i) {
        auto* source
            = new Reentering(mediatest::fileURL((dir / ("v" + std::to_string(i) + ".mov")).string()));
        source->manager = manager;
        source->nestedCalls = &nestedCalls;
        // The registry gets the only reference, so the update below destroys the source. Both
        // pointers must be set before that, since the destructor uses them.
        manager->mediaManagerRef()->add(loop::IMediaSourceRef(source));
    }
    const auto kept = manager->loadWithURL(url(sine(dir / "kept.aif")), false);
    EXPECT_FALSE(manager->updateMediaSources());
    // Exactly two calls mean that each source was destroyed once, and the registry is left with
    // kept.aif.
    EXPECT_EQ(nestedCalls, 2);
    EXPECT_EQ(manager->mediaManagerRef()->size(), 1u);
}

// Loop.wav is written only after Loop.aif has been loaded. The relation is therefore unknown at
// first and has to be found by the update.
TEST_F(MediaManagerLoader, RelatedFilesArriveAfterAnUpdateOnItsThread)
{
    const auto source = manager->loadWithURL(url(sine(dir / "Loop.aif")), false);
    sine(dir / "Loop.wav");
    EXPECT_FALSE(manager->relatedFilesForSource(*source));
    std::atomic<bool> done = false;
    std::atomic<bool> related = false;
    // The source travels as an ObjectRef, the type the completion reads it back as; QVariant
    // matches by the stored type.
    QVariantMap info { { QStringLiteral("source"), QVariant::fromValue<Foundation::ObjectRef>(source) } };
    manager->updateSourceOnNewThread(info, [&](const QVariantMap& back) {
        EXPECT_EQ(back.value(QStringLiteral("source")).value<Foundation::ObjectRef>(), source);
        related = bool(manager->relatedFilesForSource(*source));
        // Set last, so that related already has its value when the waiting loop sees done.
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    // Events must be processed while waiting so that the answer can be delivered. The limit of 10
    // seconds turns a lost answer into a failed test instead of a hang.
    while (!done && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(done);
    EXPECT_TRUE(related);
    // The thread let go of the registry before it answered: the manager can go at once, and a new
    // one can take its place.
    MediaManager::resetSharedInstanceForTesting();
    // The source is still held here, so a living front does not keep the registry alive either.
    EXPECT_EQ(loop::gCMediaManager, nullptr);
}

// An update that fails on its thread says so, with the source it was for, and the caller's
// completion does not run.
TEST_F(MediaManagerLoader, AFailedUpdateOnItsThreadIsReported)
{
    // Qt takes the message handler as a plain function pointer, which cannot carry captures, so
    // the lines are collected in statics. The mutex is needed because the update's thread may log
    // while this one reads.
    static std::mutex linesMutex;
    static QStringList lines;
    lines.clear();
    const auto previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
              std::lock_guard lock(linesMutex);
              lines.append(text);
          });
    const fs::path file = sine(dir / "Loop.aif");
    const auto source = manager->loadWithURL(url(file), false);
    // A second file with a similar name gives the finder a candidate to look at, and so a moment
    // to call the observer that raises.
    sine(dir / "Loop 2.aif");
    loop::CRelatedFileFinder& finder = manager->mediaManagerRef()->relatedFileFinder();
    finder.setCandidateObserver(
        [](const CURLRef&) { rurize::CParamException("the folder went away").raise(); });
    bool done = false;
    QVariantMap info { { QStringLiteral("source"), QVariant::fromValue<Foundation::ObjectRef>(source) } };
    manager->updateSourceOnNewThread(info, [&](const QVariantMap&) { done = true; });
    QElapsedTimer timer;
    timer.start();
    const auto reported = [] {
        std::lock_guard lock(linesMutex);
        return !lines.isEmpty();
    };
    while (!reported() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The observer and the message handler are put back before the assertions, because a failed
    // ASSERT leaves the test at once.
    finder.setCandidateObserver({});
    qInstallMessageHandler(previous);
    ASSERT_TRUE(reported());
    // The URL in the message is the source's, fully encoded, followed by the text of the raised
    // exception.
    EXPECT_EQ(lines.front(),
        QStringLiteral("Related files of %1 not updated: the folder went away")
            .arg(url(file).toString(QUrl::FullyEncoded)));
    EXPECT_FALSE(done);
}

TEST_F(MediaManagerLoader, LoadLoggingFollowsTheUserDefault)
{
    static QStringList lines;
    lines.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { lines.append(text); });
    // The space in the name shows that the log uses the encoded form: "a b.aif" appears as
    // "a%20b.aif".
    const fs::path file = sine(dir / "a b.aif");
    // Loaded while the default is not set; the single line expected at the end proves that this
    // load wrote nothing.
    manager->loadWithURL(url(file), false);
    Foundation::UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("ENABLE_LOAD_LOGGING"));
    MediaManager::resetSharedInstanceForTesting(); // read once per process
    // The old pointer died with the reset, so the member has to be fetched again before it is
    // used.
    manager = MediaManager::sharedMediaManager();
    manager->loadWithURL(url(file), false);
    // The default is taken away before the comparison, so logging does not stay switched on for
    // later tests.
    Foundation::UserDefaults::standardUserDefaults().removeObjectForKey(
        QStringLiteral("ENABLE_LOAD_LOGGING"));
    qInstallMessageHandler(previous);
    EXPECT_EQ(lines,
        QStringList {
            QStringLiteral("About to load file at URL: ") + url(file).toString(QUrl::FullyEncoded) });
}

// Decoding must not create a second front for a file that is already loaded, whether the archive
// was made from the real source or from an object that stores only the URL.
TEST_F(MediaManagerLoader, DecodingAnArchivedSourceAnswersTheRegisteredOne)
{
    const auto source = manager->loadWithURL(url(sine(dir / "a.aif")), false);
    // Set to a value other than the expected -1, so the last check can show that decoding into the
    // registered source resets the width.
    source->setLabelWidth(12);
    // Writes an archive with nothing but a URL under the class name MediaSource, so the unarchiver
    // builds a MediaSource from it.
    struct Archived : Foundation::Object, Foundation::Coding {
        QUrl url;
        QString archiveClassName() const override { return QStringLiteral("MediaSource"); }
        void encodeWithCoder(Foundation::KeyedArchiver& coder) const override
        {
            coder.encodeValue(QVariant(url));
        }
    };
    // The second root comes from a lambda called on the spot, since the URL must be filled in
    // before the object is converted to a reference.
    for (const Foundation::ObjectRef& root : { Foundation::ObjectRef(source), [&] {
                                                  auto plain = std::make_shared<Archived>();
                                                  plain->url = source->fileURL();
                                                  return Foundation::ObjectRef(plain);
                                              }() }) {
        const QByteArray data = Foundation::KeyedArchiver::archivedDataWithRootObject(root);
        EXPECT_EQ(Foundation::KeyedUnarchiver::unarchiveObjectWithData(data), source);
    }
    EXPECT_EQ(source->labelWidth(), -1.0f);
}

TEST_F(MediaManagerLoader, MultichannelFileIsAPackageOrNothing)
{
    loop::ILoopFileUtilities::install(std::make_shared<FolderUtilities>());
    // The document layer opens packages; here the package's one file stands for it.
    struct Opener : loop::IAudioProjectOpener {
        loop::IMediaSourceRef audioSourceOfProject(const CURLRef& package) override
        {
            // A package out/MultichannelFile.qzap leads to the file
            // out/MultichannelFile.qzap/Multichannel.aif.
            const std::string path = package->getPath(CURL::kPOSIXPathStyle)->getUTF8String();
            return loop::createMediaSource(mediatest::fileURL(path + "/Multichannel.aif"), false, 1, false);
        }
    } opener;
    loop::InstallAudioProjectOpener(&opener);
    // Two inputs of different length, 0.1 and 0.2 seconds, are to become the two channels of one
    // file.
    const QStringList inputs { QString::fromStdString(sine(dir / "in" / "l.aif", 0.1)),
        QString::fromStdString(sine(dir / "in" / "r.aif", 0.2)) };
    const fs::path out = dir / "out";
    fs::create_directories(out);
    const auto made = std::dynamic_pointer_cast<AudioSource>(
        manager->createMultichannelFileFromFiles(inputs, QString::fromStdString(out.string())));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->numberOfChannels(), 2u);
    EXPECT_TRUE(fs::exists(out / "MultichannelFile.qzap" / "Multichannel.aif"));

    EXPECT_FALSE(manager->createMultichannelFileFromFiles(
        { QString::fromStdString((dir / "in" / "missing.aif").string()) },
        QString::fromStdString(out.string())));
    // The first package has taken the plain name, so a second one would be
    // MultichannelFile-1.qzap. Its absence shows that the failed attempt left nothing on disk.
    EXPECT_FALSE(fs::exists(out / "MultichannelFile-1.qzap"));
    // TearDown clears the opener but not these utilities, so they are taken out here.
    loop::ILoopFileUtilities::install(nullptr);
}

// Song.qzap is never written to disk. The load can only succeed by matching the package's path
// with the project path that the loaded source carries.
TEST_F(MediaManagerLoader, ProjectPackageAnswersTheOpenProjectsSource)
{
    const auto source
        = std::dynamic_pointer_cast<AudioSource>(manager->loadWithURL(url(sine(dir / "a.aif")), false));
    ASSERT_TRUE(source);
    const fs::path package = dir / "Song.qzap";
    source->setEscapedProjectPath(QString::fromStdString(package.string()));
    EXPECT_EQ(manager->loadWithURL(url(package), false, false, MediaManager::kHintNone), source);
}

// Files listed one after another, each read as the list reads it (its whole description, the
// transients found in its audio), drawn, and streamed at the engine's rate as the preview of a
// one-shot plays it: however many are listed, the decoded audio kept stays within the one budget,
// and the files removed from the list give theirs back.
TEST_F(MediaManagerLoader, ListedFilesKeepDecodedAudioWithinTheBudgetAndRemovalGivesItBack)
{
    constexpr double kSeconds = 20; // 7.7 MB at 48 kHz in 32-bit stereo: six are beyond the budget
    const double engineRate = loop::CSRSampleCache::instance()->engineSampleRate();
    // Keeps every front alive through the loop, so the budget has to hold with all six files
    // listed and not because earlier ones went away.
    std::vector<std::shared_ptr<AudioSource>> listed;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const fs::path path = dir / ("loop" + std::to_string(i) + ".aif");
        // Writes a stereo file of 16 bits at 44.1 kHz without an input file. The sox tool must be
        // installed where the tests run.
        lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + path.string() + "' synth "
            + std::to_string(kSeconds) + " sine 300");
        const auto source = std::dynamic_pointer_cast<AudioSource>(
            manager->loadWithURL(url(path), true, false, MediaManager::kHintNone));
        ASSERT_TRUE(source);
        listed.push_back(source);
        const loop::IAudioSourceRef core = source->sourceRef();
        core->getParser()->parse(loop::kParseAll);
        EXPECT_FALSE(source->peaksManager()->waveformImageForSize(QSizeF(600, 100)).isNull());

        const loop::IFileContextRef preview
            = core->getFileData()->createContext(loop::IFileData::kConvertingContext);
        AudioStreamBasicDescription format {};
        preview->getFormat(format);
        // Only the rate is changed in the format the context reported, so its other fields stay
        // consistent and the context converts to the engine's rate.
        format.mSampleRate = engineRate;
        preview->setClientFormat(format);
        // Room for 4096 frames of two interleaved channels, 8192 floats, which matches the frame
        // count asked for below.
        std::vector<float> piece(4096 * 2);
        std::int64_t played = 0;
        // Each read starts where the last one ended, and a read of zero frames ends the loop.
        while (const std::int64_t got = preview->readFrames(played, 4096, piece.data(), true))
            played += got;
        // At an engine rate of 48 kHz this asks for at least 959999 of the 960000 frames; one
        // frame is allowed for rounding in the conversion.
        EXPECT_GE(played, std::int64_t(kSeconds * engineRate) - 1);
        // Checked after each file, so going over the budget for a while in the middle of the list
        // is noticed too.
        EXPECT_LE(loop::decodedaudio::cachedBytes() + loop::decodedaudio::wholeFileBytes(),
            loop::decodedaudio::kBudgetBytes);
    }
    // Some audio must be cached at this point, or the zero expected after the removal would prove
    // nothing.
    EXPECT_GT(loop::decodedaudio::cachedBytes(), 0u);

    for (const auto& source : listed)
        manager->remove(*source, true);
    // Removal takes the sources out of the registry, but listed still holds the fronts; the
    // decoded audio is expected to be gone only after these are released as well.
    listed.clear();
    EXPECT_EQ(loop::decodedaudio::cachedBytes(), 0u);
    EXPECT_EQ(loop::decodedaudio::wholeFileBytes(), 0u);
}
