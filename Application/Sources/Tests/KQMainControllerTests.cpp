// The program's start-up and its application delegate: the installed layers, the key equivalents
// of the menus, the build text, open requests and quitting.

#include "KQMainController.h"
#include "KQMainInterface.h"
#include "LoopwrightStartup.h"

#include <KQDocument.h>
#include <KQFileList.h>
#include <KQSaveController.h>
#include <KQTaggerSettings.h>
#include <KQUIController.h>

#include <AudioSourceTimeBase.h>
#include <CallCore.h>
#include <Configuration.h>
#include <DrawingPalette.h>
#include <ILoopFileUtilities.h>
#include <MediaManager.h>
#include <MiddleMan.h>
#include <PlaybackServices.h>
#include <ZodiZerivazeriz.h>

#include <TestScratch.h>
#include <ToolOutput.h>
#include <WidgetsTestApp.h>

#include <Tessakit/DEZedApplication.h>

#include <AppKit/Alert.h>
#include <AppKit/Application.h>
#include <AppKit/DocumentController.h>
#include <AppKit/Event.h>
#include <AppKit/KeyEquivalent.h>
#include <AppKit/Responder.h>
#include <AppKit/TaggedControls.h>
#include <Foundation/Exception.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/Thread.h>
#include <Foundation/UserDefaults.h>

#include <QThread>

#include <KQMainBundle.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace
{

// Runs the program's start-up, menus, delegate and document windows inside one test process and
// checks the state they leave. The earlier tests work on freshly made menus or a lone controller,
// while the fixture's tests get a new delegate that is hooked into the installed layers beforehand
// and unhooked afterwards. Tests that open files install a document maker first, because an open
// request without a document builds one through it. Alerts are answered by a modal runner set in
// code, which is replaced by an empty one when the test is done. User defaults, installed makers
// and the document controller are shared by the whole process, so what one test leaves there can
// reach the next.
QAction* itemWithTag(QMenu* menu, int tag)
{
    for (QAction* item : menu->actions())
        if (AppKit::tagOf(item) == tag)
            return item;
    // Callers assert the result before using it, so a missing tag ends the test with a message
    // instead of a null dereference.
    return nullptr;
}

// The layers are checked by their effects: a translated exception, the dynamic type of an
// installed interface and a directory made on disk.
TEST(Startup, InstallsEveryLayerAndTheDrawingSettings)
{
    // The Qt application comes first, since widgets need one and the services are installed into a
    // running program.
    lwtest::widgetsApp();
    InstallLoopwrightServices();
    KQMainController::initialize();

    // A core exception raised through a front call arrives as the wrapper.
    EXPECT_THROW(
        CallCore([] { throw rurize::CException(2, 17, "failed"); }), Foundation::CNSExceptionWrapper);
    // Each upward interface answers through its implementation, not the neutral one.
    EXPECT_NE(typeid(*PlaybackServices::current()), typeid(PlaybackServices));
    EXPECT_TRUE(AudioSourceTimeBaseFactoryInstalled());
    lwtest::ScratchDir dir;
    const std::string folder = (dir / "made").string();
    // Nothing has made this folder yet, so the returned path together with the directory on disk
    // shows that a working implementation answered.
    EXPECT_EQ(loop::ILoopFileUtilities::current()->ensureDirectoryExists(folder), folder);
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    EXPECT_FLOAT_EQ(SectionFillOpacity, 1.0f);
    // The colour is stated as 8-bit parts over 255, so red is 49 / 255, about 0.19216. The
    // tolerance leaves room for floating-point rounding but is far smaller than one 8-bit step,
    // about 0.0039.
    EXPECT_NEAR(WaveformColor.redF(), 49.0 / 255, 1e-6);
    EXPECT_NEAR(WaveformColor.greenF(), 93.0 / 255, 1e-6);
    EXPECT_NEAR(WaveformColor.blueF(), 78.0 / 255, 1e-6);
}

// One expected menu item, seen from both sides. The key is the lower-case character and Shift is
// carried in the modifiers, while the shortcut is what Qt must hold for the same pair: "c" with
// the shift mask goes with Shift+C.
struct Equivalent {
    int tag;
    const char* key;
    unsigned modifiers;
    QKeySequence shortcut;
};

// Builds the real menus, lets assignKeyEquivalents fill them in, then finds the items by tag and
// compares the stored key equivalent with the Qt shortcut, so the two cannot drift apart.
TEST(KeyEquivalents, KeyScaleAndDescriptorMenus)
{
    lwtest::widgetsApp();
    const KQMainMenu menu = KQMakeMainMenu();
    // The menu structure hands out a plain pointer to the bar; this takes ownership of it for the
    // length of the test.
    std::unique_ptr<QMenuBar> bar(menu.bar);
    // An item the table does not know keeps what the form gave it.
    QAction* outside = menu.key->addAction(QStringLiteral("C above"));
    // Tag 60 is one past 59, the last of the run of key tags listed below, so it tests the upper
    // edge of the table.
    AppKit::bindAction(outside, QStringLiteral("changeKey:"), 60);
    // Set before the assignment runs, so that an overwrite would show: the item has to come back
    // with "x" and the Command mask, which Qt holds as Ctrl+X.
    AppKit::setKeyEquivalent(outside, QStringLiteral("x"), AppKit::CommandKeyMask);

    KQMainController::Menus menus;
    menus.key = menu.key;
    menus.scale = menu.scale;
    menus.descriptor = menu.descriptor;
    menus.noFocus = menu.noFocus;
    KQMainController::assignKeyEquivalents(menus);

    const unsigned shift = AppKit::ShiftKeyMask;
    // Tags 48 to 59 climb in semitones from C to B. A natural note takes its plain letter and the
    // sharp above it the same letter with Shift, so 48 is C and 49 is Shift+C; E at 52 is followed
    // directly by F at 53. Tag 0 takes Shift+N, because plain N belongs to the scale menu.
    const Equivalent keys[] = {
        { 0, "n", shift, QKeySequence(Qt::SHIFT | Qt::Key_N) },
        { 48, "c", 0, QKeySequence(Qt::Key_C) },
        { 49, "c", shift, QKeySequence(Qt::SHIFT | Qt::Key_C) },
        { 50, "d", 0, QKeySequence(Qt::Key_D) },
        { 51, "d", shift, QKeySequence(Qt::SHIFT | Qt::Key_D) },
        { 52, "e", 0, QKeySequence(Qt::Key_E) },
        { 53, "f", 0, QKeySequence(Qt::Key_F) },
        { 54, "f", shift, QKeySequence(Qt::SHIFT | Qt::Key_F) },
        { 55, "g", 0, QKeySequence(Qt::Key_G) },
        { 56, "g", shift, QKeySequence(Qt::SHIFT | Qt::Key_G) },
        { 57, "a", 0, QKeySequence(Qt::Key_A) },
        { 58, "a", shift, QKeySequence(Qt::SHIFT | Qt::Key_A) },
        { 59, "b", 0, QKeySequence(Qt::Key_B) },
        { 60, "x", AppKit::CommandKeyMask, QKeySequence(Qt::CTRL | Qt::Key_X) },
    };
    for (const Equivalent& e : keys) {
        SCOPED_TRACE(e.tag);
        QAction* item = itemWithTag(menu.key, e.tag);
        // Stops here when the item is missing, as the lines below dereference it.
        ASSERT_TRUE(item);
        EXPECT_EQ(AppKit::keyEquivalent(item), e.key);
        EXPECT_EQ(AppKit::keyEquivalentModifierMask(item), e.modifiers);
        EXPECT_EQ(item->shortcut(), e.shortcut);
    }
    // These keys must stay clear of those in the key menu, since Qt treats one sequence on two
    // enabled actions as ambiguous and triggers neither. Hence Shift+B for tag 4: plain B is
    // already the key with tag 59. The modifiers are compared through the shortcut alone here.
    const Equivalent scales[] = {
        { 1, "m", 0, QKeySequence(Qt::Key_M) },
        { 2, "m", shift, QKeySequence(Qt::SHIFT | Qt::Key_M) },
        { 3, "n", 0, QKeySequence(Qt::Key_N) },
        { 4, "b", shift, QKeySequence(Qt::SHIFT | Qt::Key_B) },
    };
    for (const Equivalent& e : scales) {
        SCOPED_TRACE(e.tag);
        QAction* item = itemWithTag(menu.scale, e.tag);
        ASSERT_TRUE(item);
        EXPECT_EQ(AppKit::keyEquivalent(item), e.key);
        EXPECT_EQ(item->shortcut(), e.shortcut);
    }
    const QList<QAction*> descriptors = menu.descriptor->actions();
    // The count is fixed before the loop because the items are numbered by position: index 0 gets
    // "1" and index 8 gets "9". A tenth item would need "10", which is not a single key.
    ASSERT_EQ(descriptors.size(), 9);
    for (int i = 0; i < descriptors.size(); ++i) {
        EXPECT_EQ(AppKit::keyEquivalent(descriptors[i]), QString::number(i + 1));
        EXPECT_EQ(AppKit::keyEquivalentModifierMask(descriptors[i]), 0u);
    }
    // Character 27 is the ASCII escape character, and Qt has to hold it as the Escape key.
    EXPECT_EQ(AppKit::keyEquivalent(menu.noFocus), QString(QChar(27)));
    EXPECT_EQ(menu.noFocus->shortcut(), QKeySequence(Qt::Key_Escape));
}

// Every command of the File and Edit menus is one the tagging window answers: a misspelt action
// would leave its item disabled for good. Undo and Redo have the standard keys.
TEST(FileMenu, EveryCommandReachesTheTaggingWindow)
{
    lwtest::widgetsApp();
    const KQMainMenu menu = KQMakeMainMenu();
    std::unique_ptr<QMenuBar> bar(menu.bar);
    // No document or window is opened here; the controller is asked just whether it knows the
    // action's name.
    KQUIController controller;
    QStringList commands;
    for (QAction* top : bar->actions()) {
        // An entry of the bar without a menu has no commands to look at.
        if (!top->menu())
            continue;
        for (QAction* item : top->menu()->actions()) {
            const QString action = AppKit::actionOf(item);
            // The key, scale and descriptor menus are left out of this check, and so are items
            // without an action, such as separators.
            if (top->menu() == menu.key || top->menu() == menu.scale || top->menu() == menu.descriptor
                || action.isEmpty())
                continue;
            commands << action;
            EXPECT_TRUE(controller.respondsToAction(action)) << action.toStdString();
        }
    }
    // The loop above passes for whatever items exist, even for none. This list makes sure that the
    // commands named here are in the menus at all.
    for (const char* expected : { "openFiles:", "saveChanges:", "saveDocumentAs:", "saveAllChanges:",
             "revertDocumentToSaved:", "changeSaveLocation:", "previousFile:", "nextFile:", "selectAllFiles:",
             "removeSelectedFiles:", "undo:", "redo:", "noFocus:", "changeFocus:" })
        EXPECT_TRUE(commands.contains(QLatin1String(expected))) << expected;
    // Compared with Qt's own list for the platform rather than with fixed keys, because the
    // standard bindings differ between desktops and can hold more than one sequence.
    EXPECT_EQ(menu.undo->shortcuts(), QKeySequence::keyBindings(QKeySequence::Undo));
    EXPECT_EQ(menu.redo->shortcuts(), QKeySequence::keyBindings(QKeySequence::Redo));
}

TEST(VersionCredits, TheBuildBetweenTheParentheses)
{
    // The text runs from the first opening parenthesis to the closing one after it, so "Version
    // 2.0 (build 7) extra (8)" gives "build 7" and not "8". An empty pair, a missing closing
    // parenthesis, a string without parentheses and one that begins with the parenthesis give an
    // empty result.
    const struct {
        const char* info;
        const char* credits;
    } cases[] = {
        { "0.1 (1234)", "1234" },
        { "Version 2.0 (build 7) extra (8)", "build 7" },
        { "(1234)", "" },
        { "0.1 (1234", "" },
        { "0.1 ()", "" },
        { "0.1", "" },
        { "", "" },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.info);
        EXPECT_EQ(KQMainController::versionCreditsFromInfoString(QString::fromUtf8(k.info)), k.credits);
    }
}

TEST(VersionCredits, ComesFromTheBundle)
{
    lwtest::widgetsApp();
    const auto controller = std::make_shared<KQMainController>();
    const QString credits = controller->versionCreditsString();
    EXPECT_FALSE(credits.isEmpty());
    bool number = false;
    // toInt reports success when the whole string is an integer, so "1234" passes while a text
    // such as "build 7" would fail.
    credits.toInt(&number);
    EXPECT_TRUE(number) << credits.toStdString();
}

// Gives a test a delegate wired up as in the running program. SetUp goes from the layers to the
// delegate and then to the hooks that point at it; TearDown closes the documents first, then takes
// the hooks away and finally lets the delegate go.
class DelegateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lwtest::widgetsApp();
        InstallLoopwrightServices();
        KQMainController::initialize();
        // Dropped before the delegate is created, so that the new playback objects do not meet a
        // media manager left by an earlier test.
        MediaManager::resetSharedInstanceForTesting();
        delegate = KQMainController::create();
        InstallMiddleManProtocol(delegate);
        // This hook takes a plain pointer, so the fixture's shared pointer has to keep the
        // delegate alive until TearDown clears the hook.
        InstallKQApplicationDelegate(delegate.get());
        AppKit::setApplicationDelegate(delegate);
    }
    void TearDown() override
    {
        // Documents close while the delegate and the hooks are still in place, because their
        // windows and controllers may call on them as they go.
        AppKit::DocumentController::sharedDocumentController().closeAllDocuments();
        AppKit::DocumentController::sharedDocumentController().setDocumentMaker({});
        InstallKQUIControllerMaker(nullptr);
        InstallKQApplicationDelegate(nullptr);
        InstallMiddleManProtocol(nullptr);
        // Comes after the plain pointer has been withdrawn, so no installed hook is left pointing
        // at a destroyed delegate.
        delegate.reset();
        // Lets events that were posted during the teardown run now instead of in the middle of the
        // next test.
        QCoreApplication::processEvents();
        MediaManager::resetSharedInstanceForTesting();
    }
    // The fixture's share of the delegate. A test may end the delegate's work by calling
    // applicationWillTerminate, but the object itself stays until TearDown.
    std::shared_ptr<KQMainController> delegate;
};

TEST_F(DelegateTest, MakesAndLinksThePlaybackObjects)
{
    ASSERT_TRUE(delegate->middleMan());
    ASSERT_TRUE(delegate->configuration());
    // The two objects must point at each other, and the shared accessor must give this same
    // middleman; an equal but separate object would fail these address comparisons.
    EXPECT_EQ(delegate->configuration()->middleMan(), delegate->middleMan().get());
    EXPECT_EQ(delegate->middleMan()->configuration(), delegate->configuration().get());
    EXPECT_EQ(MiddleMan::sharedMiddleMan(), delegate->middleMan());
    EXPECT_FALSE(delegate->isTerminating());
    EXPECT_FALSE(delegate->isOpeningFile());
}

// The preferences window shows the stored values, and the user's picks are stored.
TEST_F(DelegateTest, PreferencesShowAndStoreTheirKeys)
{
    // The first two rows store a tag that has a cell and expect it selected. The last two store
    // kAsk and 7, for which no cell exists, and expect an empty optional.
    const struct {
        bool openPanel;
        int switchEditing;
        std::optional<int> shown; // the selected cell's tag
    } cases[] = { { true, KQSaveController::kConvertAndSwitch, KQSaveController::kConvertAndSwitch },
        { false, KQSaveController::kConvertAndKeep, KQSaveController::kConvertAndKeep },
        // Asking each time, and a tag no cell has: no selection.
        { true, KQSaveController::kAsk, std::nullopt }, { true, 7, std::nullopt } };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.switchEditing);
        // Stored before the window is shown, since showing is what brings the values into the
        // controls. The window stays open from one row to the next, so the later rows also prove
        // that showing it again refreshes the controls, including clearing a selection.
        ZodiZerivazeriz::setBool(k.openPanel, "KQ Open Panel On Launch");
        ZodiZerivazeriz::setInt(k.switchEditing, "KQ Switch Editing After Converting WAV");
        delegate->showPreferences();
        ASSERT_TRUE(delegate->preferencesWindow());
        EXPECT_TRUE(delegate->preferencesWindow()->isVisible());
        EXPECT_EQ(delegate->openPanelPrefButton()->isChecked(), k.openPanel);
        EXPECT_EQ(AppKit::tagOfSelectedCell(delegate->switchEditingPrefMatrix()), k.shown);
    }
    // The last row left the button checked, so this click unchecks it and the stored value must
    // turn false. Comparing with the button would also hold for the opposite start.
    delegate->openPanelPrefButton()->click();
    EXPECT_EQ(
        ZodiZerivazeriz::boolForKey("KQ Open Panel On Launch"), delegate->openPanelPrefButton()->isChecked());
    // Each cell stores the conversion choice the save controller reads, never its "cancelled".
    for (const int choice : { KQSaveController::kConvertAndKeep, KQSaveController::kConvertAndSwitch }) {
        SCOPED_TRACE(choice);
        // Checked first because the next line calls through the pointer. No cell is selected at
        // this point, so the first click is a real change.
        ASSERT_TRUE(AppKit::cellWithTag(delegate->switchEditingPrefMatrix(), choice));
        AppKit::cellWithTag(delegate->switchEditingPrefMatrix(), choice)->click();
        EXPECT_EQ(ZodiZerivazeriz::intForKey("KQ Switch Editing After Converting WAV"), choice);
    }
    delegate->preferencesWindow()->hide();
}

// Without a stored choice a WAV file's save asks what to do; it is never cancelled before it
// starts (which would leave every save of a fresh install undone, silently).
TEST_F(DelegateTest, TheConversionChoiceAsksByDefault)
{
    // The defaults are shared by the process and the preferences test stores under this key, so
    // the value has to be removed before the default can show through.
    Foundation::UserDefaults::standardUserDefaults().removeObjectForKey(
        QStringLiteral("KQ Switch Editing After Converting WAV"));
    EXPECT_EQ(ZodiZerivazeriz::intForKey("KQ Switch Editing After Converting WAV"), KQSaveController::kAsk);
}

// The names of this process's threads, as /proc lists them.
static std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    // On Linux each directory here is one thread of the process, and its comm file holds the name.
    // The kernel cuts names to 15 characters, which "Middleman" fits within.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread can end between being listed and being read; its file then gives no line and
        // the thread is left out.
        if (std::getline(comm, name))
            names.push_back(name);
    }
    return names;
}

TEST_F(DelegateTest, QuittingStopsTheTransportAndReleasesThePlaybackObjects)
{
    const auto middlemanThreads = [] { return std::ranges::count(threadNames(), std::string("Middleman")); };
    // Exactly one also means that the threads of delegates from earlier tests are gone, so the
    // count of zero at the end speaks for this delegate.
    EXPECT_EQ(middlemanThreads(), 1);
    int stops = 0;
    // Listens for the notification from this delegate alone. The handler holds references to
    // locals, so it has to be removed before the test returns.
    Foundation::NotificationCenter::defaultCenter().addObserver(
        this, KQStopTransportNotification, delegate.get(), [&](const Foundation::Notification&) {
            // Runs inside applicationWillTerminate and so sees the state in between: the
            // terminating flag is already set, but the configuration still exists for whoever has
            // to stop playback.
            ++stops;
            EXPECT_TRUE(delegate->isTerminating());
            EXPECT_TRUE(delegate->configuration()); // released after the stop
        });
    // A weak pointer does not keep the middleman alive, so its expiry below proves that nobody
    // else still holds a share, which the delegate's empty accessor alone would not show.
    std::weak_ptr<MiddleMan> middleMan = delegate->middleMan();
    delegate->applicationWillTerminate();
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(delegate->isTerminating());
    EXPECT_FALSE(delegate->configuration());
    EXPECT_FALSE(delegate->middleMan());
    EXPECT_TRUE(middleMan.expired());
    EXPECT_FALSE(Configuration::configuration());
    EXPECT_FALSE(MiddleMan::sharedMiddleMan()); // answers nil while terminating
    EXPECT_FALSE(MediaManager::sharedMediaManager());
    // A joined thread can stay listed for a moment while the kernel finishes its exit.
    for (int i = 0; i < 500 && middlemanThreads() > 0; ++i)
        QThread::msleep(10);
    // The loop before this waits at most 500 times 10 ms, about five seconds, and ends early once
    // the thread has left the list.
    EXPECT_EQ(middlemanThreads(), 0) << "the middleman thread has ended";
}

TEST_F(DelegateTest, AnOpenRequestWithoutADocumentOpensTheWindowFirst)
{
    lwtest::ScratchDir dir;
    const QString a = QString::fromStdString((dir / "a.aif").string());
    const QString b = QString::fromStdString((dir / "b.aif").string());
    // Writes real audio for the opener to read: half a second of a 440 Hz tone, mono, 16 bit,
    // which is 22050 frames at 44100 Hz.
    for (const QString& path : { a, b })
        lwtest::commandOutput(
            "sox -n -r 44100 -c 1 -b 16 '" + path.toStdString() + "' synth 0.5 sine 440 2>&1");
    ZodiZerivazeriz::setBool(false, QStringLiteral("KQ Open Panel On Launch"));
    // The frame the window had when the program last ran.
    Foundation::UserDefaults::standardUserDefaults().setObject(
        QStringLiteral("30 40 1250 800"), QStringLiteral("NSWindow Frame MainWindow"));
    // The document gets its window controller through this maker, so it has to be installed before
    // the first file is opened.
    InstallKQUIControllerMaker(
        []() -> std::shared_ptr<KQUIControllerProtocol> { return KQUIController::create(); });
    int made = 0;
    // Counts the documents made, to tell a reused window from a second one.
    AppKit::DocumentController::sharedDocumentController().setDocumentMaker(
        [&made](QString*) -> std::shared_ptr<AppKit::Document> {
            ++made;
            return std::make_shared<KQDocument>();
        });

    // The first request finds no document and has one made; the second finds that document and
    // adds its file to it. That is why the count stays at 1 while the list holds two files.
    EXPECT_TRUE(delegate->applicationOpenFile(a));
    EXPECT_TRUE(delegate->applicationOpenFile(b));
    EXPECT_EQ(made, 1);
    const auto document = std::dynamic_pointer_cast<KQDocument>(
        AppKit::DocumentController::sharedDocumentController().currentDocument());
    ASSERT_TRUE(document);
    const auto controller = std::dynamic_pointer_cast<KQUIController>(document->controller());
    ASSERT_TRUE(controller);
    ASSERT_TRUE(controller->mainWindow());
    EXPECT_TRUE(controller->mainWindow()->isVisible());
    EXPECT_EQ(controller->windowFrameAutosaveName(), QStringLiteral("MainWindow"));
    // The stored string reads as x, y, width and height, and the window takes it because its
    // autosave name is the last part of the defaults key.
    EXPECT_EQ(controller->mainWindow()->geometry(), QRect(30, 40, 1250, 800));
    ASSERT_TRUE(controller->fileListObject());
    ASSERT_EQ(controller->fileListObject()->files().size(), 2u);
    controller->mainWindow()->hide();
    // Taken out again so that windows in later tests do not open with this frame.
    Foundation::UserDefaults::standardUserDefaults().removeObjectForKey(
        QStringLiteral("NSWindow Frame MainWindow"));
}

// A launch hands the window a folder where a good loop sits beside files that cannot be opened:
// the window lists the loop, names the others in one alert, and keeps the edit it had.
TEST_F(DelegateTest, AnOpenRequestWithFilesThatCannotBeOpenedKeepsTheWindowAndItsEdits)
{
    lwtest::ScratchDir dir;
    // Creates the parent folder and returns the path, but does not make the file itself; sox or
    // the streams below do that. Called with "Folder" it gives the path of the folder that already
    // exists.
    const auto made = [&dir](const std::string& name) {
        const std::string path = (dir / name).string();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        return QString::fromStdString(path);
    };
    const QString edited = made("Edited.aif");
    const QString good = made("Folder/Good.aif");
    for (const QString& path : { edited, good })
        lwtest::commandOutput(
            "sox -n -r 44100 -c 1 -b 16 '" + path.toStdString() + "' synth 0.5 sine 440 2>&1");
    // Two different kinds of failure: a file with the right extension but no audio in it, and
    // below it one with no bytes at all.
    std::ofstream(made("Folder/x.aif").toStdString()) << "not audio\n";
    std::ofstream(made("Folder/z.wav").toStdString());
    ZodiZerivazeriz::setBool(false, QStringLiteral("KQ Open Panel On Launch"));
    InstallKQUIControllerMaker(
        []() -> std::shared_ptr<KQUIControllerProtocol> { return KQUIController::create(); });
    AppKit::DocumentController::sharedDocumentController().setDocumentMaker(
        [](QString*) -> std::shared_ptr<AppKit::Document> { return std::make_shared<KQDocument>(); });
    QStringList shown;
    AppKit::Alert::setModalRunner([&](const AppKit::Alert& alert) {
        shown << alert.informativeText();
        return AppKit::AlertFirstButtonReturn;
    });

    ASSERT_TRUE(AppKit::openFile(edited));
    const auto document = std::dynamic_pointer_cast<KQDocument>(
        AppKit::DocumentController::sharedDocumentController().currentDocument());
    ASSERT_TRUE(document);
    const auto tagger = document->taggerForFileAtPath(edited);
    ASSERT_TRUE(tagger);
    // The edit made here is the thing at stake: the later requests must neither drop it nor save
    // it.
    tagger->setAuthor(QStringLiteral("Kept"));
    ASSERT_TRUE(tagger->isEdited());

    // As the program's start and a second launch hand it over; the first argument again too.
    for (const QStringList& given :
        { QStringList { made("Folder") }, QStringList { good, made("Folder/x.aif") } }) {
        shown.clear();
        // The result is true even for a file that cannot be opened, as the request was handled;
        // the failure is told through the alert.
        for (const QString& path : given)
            EXPECT_TRUE(AppKit::openFile(path));
        const auto controller = std::dynamic_pointer_cast<KQUIController>(document->controller());
        ASSERT_TRUE(controller);
        QStringList listed;
        for (const QVariantMap& entry : controller->fileListObject()->files())
            listed << entry.value("Name").toString();
        // The second round hands over Good.aif once more, and the list still has it a single time.
        EXPECT_EQ(listed, (QStringList { "Edited.aif", "Good.aif" }));
        // One alert per round: in the first it covers both bad files of the folder, in the second
        // it comes from x.aif, while the loop that is already listed brings none.
        ASSERT_EQ(shown.size(), 1) << shown.join("|").toStdString();
        EXPECT_TRUE(shown[0].contains(made("Folder/x.aif"))) << shown[0].toStdString();
        EXPECT_TRUE(document->taggerForFileAtPath(good));
        // The same tagger object, not just one with the same author, so the file was not read
        // again over the edit.
        EXPECT_EQ(document->taggerForFileAtPath(edited), tagger);
        EXPECT_EQ(tagger->author(), QStringLiteral("Kept"));
        EXPECT_TRUE(tagger->isEdited());
    }
    AppKit::Alert::setModalRunner({});
}

// A good loop handed over beside files that cannot be opened, in a folder or as arguments one at a
// time, in any order: after the alerts the loop is selected and the window shows it.
TEST_F(DelegateTest, ALaunchSelectsTheGoodLoopBesideFilesThatCannotBeOpened)
{
    lwtest::ScratchDir dir;
    const auto made
        = [&dir](const std::string& name) { return QString::fromStdString((dir / name).string()); };
    std::filesystem::create_directories(dir / "Folder");
    const QString good = made("Folder/Good.aif");
    lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + good.toStdString() + "' synth 0.5 sine 440 2>&1");
    const QString notAudio = made("Folder/Bad.aif");
    const QString empty = made("Folder/Empty.wav");
    std::ofstream(notAudio.toStdString()) << "not audio\n";
    std::ofstream(empty.toStdString());
    ZodiZerivazeriz::setBool(false, QStringLiteral("KQ Open Panel On Launch"));
    InstallKQUIControllerMaker(
        []() -> std::shared_ptr<KQUIControllerProtocol> { return KQUIController::create(); });
    AppKit::DocumentController::sharedDocumentController().setDocumentMaker(
        [](QString*) -> std::shared_ptr<AppKit::Document> { return std::make_shared<KQDocument>(); });
    QString alerts;
    AppKit::Alert::setModalRunner([&](const AppKit::Alert& alert) {
        alerts += alert.informativeText();
        return AppKit::AlertFirstButtonReturn;
    });
    // The same three files in different orders, because the selection must not depend on whether
    // the good loop comes first, last or in between.
    const struct {
        const char* name;
        QStringList given;
    } cases[] = {
        { "a folder", { made("Folder") } },
        { "bad, good, bad", { notAudio, good, empty } },
        { "good, then bad", { good, notAudio, empty } },
        { "bad, then good", { notAudio, empty, good } },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case begins without a document; otherwise the loop listed and selected by the case
        // before could make this one pass.
        AppKit::DocumentController::sharedDocumentController().closeAllDocuments();
        alerts.clear();
        for (const QString& path : k.given)
            EXPECT_TRUE(AppKit::openFile(path));
        // The alert texts were joined into one string, so this holds whether a single alert names
        // both files or each gets its own.
        EXPECT_TRUE(alerts.contains(notAudio) && alerts.contains(empty)) << alerts.toStdString();
        const auto document = std::dynamic_pointer_cast<KQDocument>(
            AppKit::DocumentController::sharedDocumentController().currentDocument());
        ASSERT_TRUE(document);
        const auto controller = std::dynamic_pointer_cast<KQUIController>(document->controller());
        ASSERT_TRUE(controller);
        const KQFileList& list = *controller->fileListObject();
        QStringList selected;
        // The selection is a set of row numbers into files(), so the names are looked up there to
        // compare them with the expected file.
        for (const std::uint32_t row : list.selectedRowIndexes())
            selected << list.files()[row].value("Name").toString();
        EXPECT_EQ(selected, QStringList { "Good.aif" });
        // Beyond the marked row, the document itself must be working on one file, and its first
        // tagger must be that of the good loop.
        EXPECT_EQ(document->taggingState(), KQDocument::kOneFile);
        ASSERT_TRUE(document->currentTaggerAtIndex(0));
        EXPECT_EQ(document->currentTaggerAtIndex(0)->fileLocation(), good);
        controller->mainWindow()->hide();
    }
    AppKit::Alert::setModalRunner({});
}

// After typing in a text field, Escape (the No Focus item) or a click on the window's background
// leaves no field with the keyboard: the edit is kept and the Key menu's keys set the key.
TEST_F(DelegateTest, EscapeAndABackgroundClickGiveTheKeysBackToTheMenus)
{
    lwtest::ScratchDir dir;
    const QString loop = QString::fromStdString((dir / "Keys.aif").string());
    lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + loop.toStdString() + "' synth 0.5 sine 440 2>&1");
    ZodiZerivazeriz::setBool(false, QStringLiteral("KQ Open Panel On Launch"));
    const KQMainMenu menu = KQMakeMainMenu();
    KQMainController::Menus menus;
    menus.key = menu.key;
    menus.scale = menu.scale;
    menus.descriptor = menu.descriptor;
    menus.noFocus = menu.noFocus;
    KQMainController::assignKeyEquivalents(menus);
    // The window has to carry the menu bar, because Qt fires an action's shortcut through the
    // widgets of the active window. Without it the key presses below would reach no menu item.
    InstallKQUIControllerMaker([bar = menu.bar]() -> std::shared_ptr<KQUIControllerProtocol> {
        auto controller = KQUIController::create();
        controller->setMenuBar(bar);
        return controller;
    });
    AppKit::DocumentController::sharedDocumentController().setDocumentMaker(
        [](QString*) -> std::shared_ptr<AppKit::Document> { return std::make_shared<KQDocument>(); });
    ASSERT_TRUE(delegate->applicationOpenFile(loop));
    const auto document = std::dynamic_pointer_cast<KQDocument>(
        AppKit::DocumentController::sharedDocumentController().currentDocument());
    ASSERT_TRUE(document);
    const auto controller = std::dynamic_pointer_cast<KQUIController>(document->controller());
    ASSERT_TRUE(controller);
    const auto tagger = document->taggerForFileAtPath(loop);
    ASSERT_TRUE(tagger);
    QWidget* window = controller->mainWindow();
    window->show();
    window->activateWindow();
    // Qt reports no focus widget and runs no window shortcuts while the window is inactive, so the
    // checks that follow would mean nothing before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const KQUIController::Controls& c = controller->controls();
    const auto typeInto = [](QLineEdit* field, const char* text) {
        field->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(field, QString::fromLatin1(text));
    };
    const auto press = [window](Qt::Key key) {
        // Sends the key where a real keyboard would: to the focused widget, or to the window when
        // none has focus. A field that still had the focus would take the letter as text.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, key);
        QCoreApplication::processEvents();
    };
    const auto isTextField = [] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr; };

    // Both letters are menu keys too, D for a key and M for a scale, so this also shows that a
    // focused field takes them as text.
    typeInto(c.themeField, "dm");
    press(Qt::Key_Escape);
    EXPECT_FALSE(isTextField());
    press(Qt::Key_E);
    // E carries tag 52 in the key menu. The theme is still "dm", so the letter went to the menu
    // and not into the field.
    EXPECT_EQ(tagger->keyType(), 52);
    EXPECT_EQ(tagger->theme(), QStringLiteral("dm"));
    EXPECT_EQ(c.themeField->text(), QStringLiteral("dm"));

    // The menu item does the same.
    typeInto(c.authorField, "Zed");
    ASSERT_TRUE(isTextField());
    // A disabled QAction ignores trigger(), so the item has to be valid before it is set off.
    ASSERT_TRUE(AppKit::validateAction(menu.noFocus));
    menu.noFocus->trigger();
    EXPECT_FALSE(isTextField());
    EXPECT_EQ(tagger->author(), QStringLiteral("Zed"));

    // A click where no control is.
    typeInto(c.commentField, "3");
    // Looks for the visible caption with the localized text, as a label is a part of the window
    // that takes no keyboard focus itself.
    QLabel* label = nullptr;
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->isVisible() && l->text() == KQLocalizedString(QStringLiteral("Comment")))
            label = l;
    ASSERT_TRUE(label);
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_FALSE(isTextField());
    // A different key from the earlier E, so that the change from 52 to 50 can be seen.
    press(Qt::Key_D);
    EXPECT_EQ(tagger->keyType(), 50);
    EXPECT_EQ(tagger->comment(), QStringLiteral("3"));
    window->hide();
}

// The program quits with an unsaved edit, and while its prompt asks whether to save, a later
// start hands a file over, which is listed behind the prompt. Whatever the answer the program
// stays, with the file listed; Save has saved the edit, the others keep it.
TEST_F(DelegateTest, AFileHandedOverWhileTheQuitPromptIsUpKeepsTheProgramWithIt)
{
    lwtest::ScratchDir dir;
    const auto made = [&dir](const char* name) {
        const QString path = QString::fromStdString((dir / name).string());
        lwtest::commandOutput(
            "sox -n -r 44100 -c 1 -b 16 '" + path.toStdString() + "' synth 0.5 sine 440 2>&1");
        return path;
    };
    const QString edited = made("A.aif");
    ZodiZerivazeriz::setBool(false, QStringLiteral("KQ Open Panel On Launch"));
    InstallKQUIControllerMaker(
        []() -> std::shared_ptr<KQUIControllerProtocol> { return KQUIController::create(); });
    AppKit::DocumentController::sharedDocumentController().setDocumentMaker(
        [](QString*) -> std::shared_ptr<AppKit::Document> { return std::make_shared<KQDocument>(); });
    // Held until the end of the test, so that later launches find this process listening in all
    // three rounds.
    const std::unique_ptr<QObject> channel = DEZedListenForLaterLaunches();
    ASSERT_TRUE(channel);
    ASSERT_TRUE(AppKit::openFile(edited));
    const auto document = std::dynamic_pointer_cast<KQDocument>(
        AppKit::DocumentController::sharedDocumentController().currentDocument());
    ASSERT_TRUE(document);
    const auto controller = std::dynamic_pointer_cast<KQUIController>(document->controller());
    ASSERT_TRUE(controller);
    const auto tagger = document->taggerForFileAtPath(edited);
    ASSERT_TRUE(tagger);
    // Reads the list anew at each call, because it changes while the prompt is up.
    const auto listed = [&] {
        QStringList names;
        for (const QVariantMap& entry : controller->fileListObject()->files())
            names << entry.value("Name").toString();
        return names;
    };

    // The button is what the prompt returns, and the last column says whether the edit is saved by
    // it; the tagger must then be edited exactly when that column is false.
    const struct {
        const char* answer;
        int button;
        const char* handedOver;
        bool saved;
    } cases[] = {
        { "Save", AppKit::AlertFirstButtonReturn, "B.aif", true },
        { "Don't Save", AppKit::AlertThirdButtonReturn, "C.aif", false },
        { "Cancel", AppKit::AlertSecondButtonReturn, "D.aif", false },
    };
    QStringList expected { "A.aif" };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.answer);
        const QString later = made(k.handedOver);
        // A new text for each round makes the file edited again after the Save round, so that
        // quitting has something to ask about.
        tagger->setAuthor(QStringLiteral("Unsaved ") + k.answer);
        ASSERT_TRUE(tagger->isEdited());
        int prompts = 0;
        bool taken = false;
        AppKit::Alert::setModalRunner([&](const AppKit::Alert& alert) {
            ++prompts;
            EXPECT_EQ(alert.messageText(), KQLocalizedString(QStringLiteral("SAVE_CHANGES")));
            // A later start, meanwhile: it waits for the program's answer.
            std::thread start([&] { taken = DEZedHandToRunningInstance({ later }); });
            // The other thread is waiting for this program's answer, so this one must keep running
            // until the file is listed. Joining first would leave both waiting for each other.
            const bool shown = lwtest::spinUntil([&] { return listed().contains(k.handedOver); }, 60000);
            // Has to happen before the handler returns: destroying a thread that was not joined
            // ends the process, and the join makes the value written to "taken" readable here.
            start.join();
            EXPECT_TRUE(shown) << "listed behind the prompt";
            return k.button;
        });
        // Returns to the test because the quit is given up; the prompt and the handover both take
        // place inside this call.
        AppKit::terminate(nullptr);
        AppKit::Alert::setModalRunner({});
        EXPECT_EQ(prompts, 1);
        EXPECT_TRUE(taken);
        // The list grows by one in each round, from A.aif alone to four names after the last, and
        // the order of arrival is kept.
        expected << k.handedOver;
        EXPECT_EQ(listed(), expected);
        EXPECT_FALSE(AppKit::isTerminating()) << "the program stays for the file handed over";
        EXPECT_FALSE(delegate->isTerminating());
        EXPECT_NE(tagger->isEdited(), k.saved);
        EXPECT_TRUE(controller->mainWindow()->isVisible());
    }
    controller->mainWindow()->hide();
}

TEST_F(DelegateTest, AnOpenRequestWhoseDocumentFailsPresentsTheError)
{
    QStringList shown;
    AppKit::Alert::setModalRunner([&](const AppKit::Alert& alert) {
        shown << alert.messageText();
        return AppKit::AlertFirstButtonReturn;
    });
    // A maker reports failure by filling in the error text and returning null. The text must reach
    // the user unchanged as the message of one alert.
    AppKit::DocumentController::sharedDocumentController().setDocumentMaker(
        [](QString* error) -> std::shared_ptr<AppKit::Document> {
            *error = QStringLiteral("no document today");
            return nullptr;
        });
    // Answers true although no document came of it, since the error has been presented and the
    // request is finished. The path does not need to exist, as the maker fails before a file is
    // read.
    EXPECT_TRUE(delegate->applicationOpenFile(QStringLiteral("/nowhere/a.aif")));
    AppKit::Alert::setModalRunner({});
    EXPECT_EQ(shown, QStringList { "no document today" });
    EXPECT_FALSE(AppKit::DocumentController::sharedDocumentController().currentDocument());
}

} // namespace
