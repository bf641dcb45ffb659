// The zoom scroller's parts and end dragging, view modules, the heartbeat, sliders and panels.

#include <Foundation/FilePathText.h>
#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedArguments.h>
#include <Tessakit/DEZedSplitView.h>
#include <Tessakit/Tessakit.h>

#include <TestScratch.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <AppKit/Application.h>

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// Qt widgets need a QApplication before the first one is constructed, so the tests call this
// before making any.
QApplication& app()
{
    return lwtest::widgetsApp();
}

// Keeps the selectors in the order they were sent, so a test can check both which actions arrived
// and how many.
struct Recorder : AppKit::ActionTarget {
    std::vector<QString> actions;
    void performAction(const QString& selector, void*) override { actions.push_back(selector); }
};
} // namespace

// Checks the scroller's geometry first, because the later clicks and the drag are placed relative
// to the knob it reports.
TEST(DEZedZoomScroller, HitPartsAndDraggingAnEndZooms)
{
    app();
    DEZedZoomScroller scroller;
    scroller.resize(228, 15); // a 200-pixel slot
    // The knob takes a quarter of the 200-pixel slot, 50 pixels, and stands halfway along the
    // remaining 150, so it starts 75 pixels after the 14-pixel button and covers 89 to 138.
    scroller.setFloatValue(0.5, 0.25);
    const QRect knob = scroller.knobRect();
    EXPECT_EQ(knob.width(), 50);
    EXPECT_EQ(knob.left(), 14 + 75);
    struct Case {
        int x;
        DEZedZoomScroller::Part part;
    } cases[] = {
        { 3, DEZedZoomScroller::DecrementLine },
        { 224, DEZedZoomScroller::IncrementLine },
        { 40, DEZedZoomScroller::DecrementPage },
        { 200, DEZedZoomScroller::IncrementPage },
        { knob.left() + 1, DEZedZoomScroller::KnobStartEnd },
        { knob.right() - 1, DEZedZoomScroller::KnobFinishEnd },
        { knob.center().x(), DEZedZoomScroller::Knob },
    };
    // With the knob at 89 to 138, x = 40 and x = 200 lie in the slot on either side of it, while
    // 90 and 137 are one pixel inside its ends.
    for (const Case& c : cases)
        EXPECT_EQ(scroller.testPart(QPoint(c.x, 7)), c.part) << c.x;
    EXPECT_EQ(scroller.testPart(QPoint(-1, 7)), DEZedZoomScroller::NoPart);

    int changes = 0;
    scroller.setAction([&](DEZedZoomScroller&) { ++changes; });
    // Dragging the right end 50 pixels doubles the knob and keeps its left edge.
    QTest::mousePress(&scroller, Qt::LeftButton, {}, QPoint(knob.right() - 1, 7));
    EXPECT_EQ(scroller.hitPart(), DEZedZoomScroller::KnobFinishEnd);
    // The move is built by hand with the left button among the held buttons, so that it arrives as
    // part of a drag. It goes from 137 to 187, which is 50 pixels.
    QMouseEvent move(QEvent::MouseMove, QPointF(knob.right() + 49, 7), QPointF(knob.right() + 49, 7),
        Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&scroller, &move);
    QTest::mouseRelease(&scroller, Qt::LeftButton, {}, QPoint(knob.right() + 49, 7));
    // The knob grows from 50 to 100 of the 200 pixels, a proportion of 0.5, and the zoom value is
    // the reciprocal, 2.
    EXPECT_NEAR(scroller.knobProportion(), 0.5, 0.01);
    EXPECT_NEAR(scroller.zoomValue(), 2.0, 0.05);
    EXPECT_EQ(scroller.knobRect().left(), knob.left());
    // How many times the action fires during a drag is left open; at least one call is required.
    EXPECT_GE(changes, 1);

    // The position stops at 1, and a proportion of 0 is raised to the minimum so that a knob
    // remains.
    scroller.setFloatValue(2.0, 0.0); // clamped
    EXPECT_DOUBLE_EQ(scroller.floatValue(), 1.0);
    EXPECT_DOUBLE_EQ(scroller.knobProportion(), DEZedZoomScroller::kMinimumProportion);
}

namespace
{
// Logs each hook as it is called, so a test can compare the order of a view's life: made, loaded,
// installed, shown or hidden, removed.
struct Module : DEZedViewModule {
    std::vector<QString> calls;
    QWidget* makeView() override
    {
        calls.push_back(QStringLiteral("make"));
        return new QWidget;
    }
    void viewDidLoad() override { calls.push_back(QStringLiteral("loaded")); }
    void viewWasInstalled() override { calls.push_back(QStringLiteral("installed")); }
    void viewWillBeRemoved() override { calls.push_back(QStringLiteral("removing")); }
    void moduleDidBecomeVisible(bool visible) override
    {
        calls.push_back(visible ? QStringLiteral("visible") : QStringLiteral("hidden"));
    }
};
} // namespace

// Follows a parent and a child module through registration, document sharing, installing, showing
// and removal; the steps build on each other, so their order matters.
TEST(DEZedViewModule, LoadsOnceInstallsAndSharesTheDocumentDownTheTree)
{
    app();
    DEZedViewModule::registerModuleClass(
        QStringLiteral("Test Module"), [] { return std::make_shared<Module>(); });
    EXPECT_EQ(DEZedViewModule::moduleWithIdentifier(QStringLiteral("Nobody")), nullptr);
    // The registry hands back the base type; the cast reaches the call log and gives null if the
    // factory made something else.
    auto parent = std::dynamic_pointer_cast<Module>(
        DEZedViewModule::moduleWithIdentifier(QStringLiteral("Test Module")));
    ASSERT_NE(parent, nullptr);
    auto child = std::make_shared<Module>();
    parent->addSubmodule(child);
    EXPECT_EQ(child->supermodule(), parent.get());

    auto document = std::make_shared<Foundation::Object>();
    // The document is set only on the parent, after the child was added, so the child's copy must
    // have come down the tree.
    parent->setDocument(document);
    EXPECT_EQ(child->document(), document);

    QWidget window;
    // The size is given before the view exists and checked once it does, so the module has to
    // remember it until the view is loaded.
    parent->setMinimumViewSize(QSize(120, 80));
    parent->installInView(&window);
    child->installInView(parent->view());
    EXPECT_EQ(parent->view()->minimumSize(), QSize(120, 80));
    // The view has been asked for several times by now, yet "make" and "loaded" appear once each,
    // and "installed" follows them.
    EXPECT_EQ(parent->calls, (std::vector<QString> { "make", "loaded", "installed" }));
    EXPECT_FALSE(child->isVisible());
    window.show();
    // The child is hidden explicitly, so the visible window and parent are not enough: it shows
    // again only through makeVisible.
    child->view()->hide();
    EXPECT_FALSE(child->isVisible());
    EXPECT_TRUE(parent->isVisible());
    child->makeVisible();
    EXPECT_TRUE(child->isVisible());
    EXPECT_EQ(child->calls.back(), QStringLiteral("visible"));
    child->removeFromSuperview();
    // The removal notice must be the last entry, so no "hidden" may follow it when the view leaves
    // its parent.
    EXPECT_EQ(child->calls.back(), QStringLiteral("removing"));
    EXPECT_FALSE(child->isVisible());
    parent->setLabel(QStringLiteral("Mixer"));
    EXPECT_EQ(parent->label(), QStringLiteral("Mixer"));
    EXPECT_EQ(
        DEZedSelectedObjectsChangedNotification, QStringLiteral("DEZedSelectedObjectsChangedNotification"));
}

// Covers modules that do not build their own view: the form registered under the module's name
// fills it in.
TEST(DEZedViewModule, ViewComesFromTheFormNamedByTheModule)
{
    app();
    struct FormModule : DEZedViewModule {
        QString nibName() const override { return QStringLiteral("PresetPanels"); }
    };
    // The builder receives the widget to fill and makes its contents children of it; the object
    // name is what findChild looks up below.
    DEZedViewModule::registerForm(QStringLiteral("PresetPanels"), [](QWidget* widget) {
        auto* title = new QLabel(QStringLiteral("Presets"), widget);
        title->setObjectName(QStringLiteral("title"));
    });
    FormModule module;
    auto* label = module.view()->findChild<QLabel*>(QStringLiteral("title"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Presets"));
    // The second call to view() must return the widget that already holds the label, not a newly
    // built one.
    EXPECT_EQ(module.view(), label->parentWidget()); // loaded once
    // A module that names no form still gets a view, with nothing in it.
    DEZedViewModule plain;
    EXPECT_TRUE(plain.view()->children().isEmpty());
}

// Four small controls in turn; they share no state, so each block can be changed by itself.
TEST(DEZedControls, SliderPanelMenuAndHeartbeat)
{
    app();
    DEZedSlider slider;
    Recorder target;
    slider.setTarget(&target);
    slider.setAction(QStringLiteral("volumeChanged:"));
    slider.setMinValue(-96);
    slider.setMaxValue(12);
    slider.setDoubleValue(0);
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 0.0);
    EXPECT_TRUE(target.actions.empty()); // setting a value sends nothing
    // Moving the slider through its whole-number QSlider value, as a user's drag does, sends the
    // action. The top step must read back as the maximum, 12.0.
    slider.setValue(slider.maximum());
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 12.0);
    EXPECT_EQ(target.actions, (std::vector<QString> { "volumeChanged:" }));
    // A value beyond the range is held at the maximum instead of being refused.
    slider.setDoubleValue(50);
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 12.0);

    DEZedPanel panel;
    panel.setHUDAlpha(0.3);
    EXPECT_DOUBLE_EQ(panel.alphaValue(), 0.3);
    // Opacity is capped at 1, so 7 becomes fully opaque, while 0.3 above was kept as given.
    panel.setHUDAlpha(7);
    EXPECT_DOUBLE_EQ(panel.alphaValue(), 1.0);

    DEZedMenu pro;
    QMenu plain;
    EXPECT_TRUE(isProMenu(&pro));
    EXPECT_FALSE(isProMenu(&plain));
    EXPECT_FALSE(isProMenu(nullptr));

    DEZedProgressIndicator bar;
    bar.setIndeterminate(true);
    bar.setAnimationDelay(0.01);
    bar.startAnimation();
    // The wait runs the event loop, which the animation needs to advance, and ends at the first
    // step; 5000 ms is only the cap.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.animationStep() > 0; }, 5000));
    bar.stopAnimation();
    const long steps = bar.animationStep();
    // Events are processed during this pause too, so a heartbeat that outlived the stop would move
    // the count.
    QTest::qWait(30);
    EXPECT_EQ(bar.animationStep(), steps);
}

// A plain QWidget with a parent is embedded in it. Here the child's window() must stop at the
// DEZedWindow and not climb on to the owner.
TEST(DEZedWindow, IsATopLevelWindowEvenWithAParent)
{
    lwtest::widgetsApp();
    QWidget owner;
    DEZedWindow window(&owner);
    QWidget child(&window);
    EXPECT_TRUE(window.isWindow());
    EXPECT_EQ(child.window(), &window);
}

// Goes through the cases in which no module is answered: no key window, a key window without a
// module, a module that has died, and another window being key.
TEST(DEZedWindow, TheKeyWindowsActiveModuleIsAnsweredOnlyWhileBothLive)
{
    lwtest::widgetsApp();
    EXPECT_FALSE(DEZedWindow::keyWindowActiveModule()) << "no window is key";
    DEZedWindow window;
    window.show();
    window.activateWindow();
    // Activation is carried out by the window system later on, so the test must wait before it
    // asks for the key window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_FALSE(DEZedWindow::keyWindowActiveModule()) << "the key window has no module";

    auto module = std::make_shared<DEZedViewModule>();
    window.setActiveModule(module);
    EXPECT_EQ(DEZedWindow::keyWindowActiveModule(), module);
    // This drops the only strong reference; an empty answer afterwards shows that the window holds
    // the module weakly.
    module.reset();
    EXPECT_FALSE(DEZedWindow::keyWindowActiveModule()) << "not retained by the window";

    // Another key window: the first one's module is not the key window's.
    module = std::make_shared<DEZedViewModule>();
    // The module stays alive from here to the end, so the empty answer below can come only from
    // the change of key window.
    window.setActiveModule(module);
    QWidget plain;
    plain.show();
    plain.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&plain));
    EXPECT_FALSE(DEZedWindow::keyWindowActiveModule());
}

namespace
{

// A fresh folder directly under /tmp, removed with everything in it at the end of the scope: a
// runtime folder inside it fits a socket address wherever the tree is cloned, so the channel never
// falls back to the user's shared folder.
class ShortFolder
{
public:
    // mkdtemp replaces the X characters in place and creates the folder for this user alone. On
    // failure the path stays empty, which made() reports and the destructor skips.
    ShortFolder()
    {
        char pattern[] = "/tmp/lwtest-XXXXXX";
        if (mkdtemp(pattern))
            m_path = pattern;
    }
    ~ShortFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would remove the same folder a second time, while the other object still uses it.
    ShortFolder(const ShortFolder&) = delete;
    ShortFolder& operator=(const ShortFolder&) = delete;
    bool made() const { return !m_path.empty(); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace

// Compares a short runtime folder, which must be used directly, with two too deep to hold a
// socket, which must still give short and distinct channels.
TEST(LaunchMessage, TheChannelFitsASocketAddressHoweverDeepTheRuntimeFolder)
{
    // qgetenv answers an unset and an empty variable alike, so whether it was set is remembered
    // separately. The one fatal assertion comes before the first change, so an early return leaves
    // the environment as it was.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    lwtest::ScratchDir scratch;
    // The shallow folder must fit a socket address wherever the tree is cloned.
    const ShortFolder shortFolder;
    ASSERT_TRUE(shortFolder.made());
    const std::filesystem::path shallow = shortFolder.path() / "r";
    // The 120-character component alone exceeds what a socket address holds, whatever path comes
    // before it.
    const std::filesystem::path deep = scratch / std::string(120, 'd') / "run";
    const std::filesystem::path deeper = scratch / std::string(120, 'e') / "run";
    std::filesystem::create_directories(shallow);
    std::filesystem::create_directories(deep);
    std::filesystem::create_directories(deeper);
    std::map<std::string, QString> channels;
    for (const auto& folder : { shallow, deep, deeper }) {
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(folder.string()));
        const QString channel = DEZedSingleInstanceChannelPath();
        // On Linux sun_path has 108 bytes including the terminating NUL, which leaves 107. The
        // encoded name is measured, as a character may take several bytes.
        EXPECT_LE(QFile::encodeName(channel).size(), 107) << channel.toStdString();
        EXPECT_TRUE(channel.contains(QStringLiteral("loopwright-"))) << channel.toStdString();
        channels[folder.string()] = channel;
    }
    if (wasSet)
        qputenv("XDG_RUNTIME_DIR", saved);
    else
        qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_TRUE(channels[shallow.string()].startsWith(QString::fromStdString(shallow.string())));
    // Two deep runtime folders never share one channel.
    EXPECT_NE(channels[deep.string()], channels[deeper.string()]);
}

// Sets environment variables for a scope (null: unset) and puts them back after it.
class ScopedEnvironment
{
public:
    // The old value is copied into a string before the change, because setenv may invalidate the
    // pointer getenv returned.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }
    // Values go back in the order they were listed, so a name should appear only once in a scope;
    // a variable that was unset is removed again.
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : m_saved)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Fixes the order in which places are tried: an absolute runtime folder, then TMPDIR if it exists
// and is short enough, then /tmp.
TEST(LaunchMessage, WithoutARuntimeFolderTheChannelIsInAPrivateFolderOfTheTemporaryOne)
{
    lwtest::ScratchDir scratch;
    // A socket address is short: a folder this deep cannot hold the channel, wherever the
    // scratch folder lies.
    const std::filesystem::path deep = scratch / std::string(110, 'd');
    std::filesystem::create_directories(deep);
    const ShortFolder shortFolder;
    ASSERT_TRUE(shortFolder.made());
    const std::string temporary = shortFolder.path().string();
    // The last case names this folder as its runtime folder, so it has to exist beforehand.
    std::filesystem::create_directories(temporary + "/run");
    const std::string user = "loopwright-" + std::to_string(getuid());
    // A case without a value unsets the variable, which differs from the case that sets it to an
    // empty string.
    struct Case {
        const char* what;
        std::optional<std::string> runtime, temporary;
        std::string expected;
    };
    // In a runtime folder the socket itself carries the user's name. In a temporary folder that
    // name belongs to a private folder, and the socket inside it is called "channel".
    const Case cases[] = {
        { "no runtime folder", std::nullopt, temporary, temporary + "/" + user + "/channel" },
        { "a temporary folder too deep for a socket address", std::nullopt, deep.string(),
            "/tmp/" + user + "/channel" },
        { "a temporary folder that is missing", std::nullopt, (scratch / "missing").string(),
            "/tmp/" + user + "/channel" },
        { "a relative runtime folder is none", std::string("run"), std::nullopt,
            "/tmp/" + user + "/channel" },
        { "an empty one too", std::string(""), temporary, temporary + "/" + user + "/channel" },
        { "a runtime folder", temporary + "/run", std::nullopt, temporary + "/run/" + user },
    };
    for (const Case& c : cases) {
        // The scope ends with each pass, so no case sees the variables of the one before.
        const ScopedEnvironment environment { { "XDG_RUNTIME_DIR", c.runtime }, { "TMPDIR", c.temporary } };
        EXPECT_EQ(DEZedSingleInstanceChannelPath().toStdString(), c.expected) << c.what;
    }
}

namespace
{

// Stands in for the program's delegate and reports each path as opened, keeping the order of
// arrival for comparison.
struct OpenRecorder : AppKit::ApplicationDelegate {
    QStringList opened;
    bool applicationOpenFile(const QString& path) override
    {
        opened << path;
        return true;
    }
};

// Runs a launch's hand-over on its own thread while the main thread serves the listener; its
// answer, or none when it did not end within the cap.
std::optional<bool> handOver(const QStringList& paths)
{
    // -1 means the launch is still running; afterwards 0 is a refusal and 1 an acceptance. It is
    // atomic because the launch thread writes it while this one polls.
    std::atomic<int> result { -1 };
    std::thread launch([&] { result = DEZedHandToRunningInstance(paths) ? 1 : 0; });
    QElapsedTimer waited;
    waited.start();
    // The listener is served by this thread's event loop, so the loop must keep turning while the
    // launch waits for its answer.
    while (result.load() < 0 && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Destroying a thread that is still joinable ends the program, and this one refers to locals
    // of this function, so it has to finish before they go.
    launch.join();
    return result.load() < 0 ? std::nullopt : std::optional<bool>(result.load() == 1);
}

// A listener of this user that is not the program: it takes a message and hangs up unanswered.
class ForeignListener
{
public:
    explicit ForeignListener(const std::string& path)
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        // bind fails if the path already exists, so a socket file left there is removed first.
        unlink(path.c_str());
        // The file gets the same 0700 mode the program's own socket is given in the test below, so
        // a refusal must come from the missing answer and not from the mode.
        m_ready = bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && chmod(path.c_str(), 0700) == 0 && listen(m_fd, 4) == 0;
        m_thread = std::thread([this] {
            const int peer = accept(m_fd, nullptr, nullptr);
            if (peer < 0)
                return;
            char bytes[256];
            // The flag is stored before the hang-up, so it is already set when a launch returns
            // because the connection closed.
            m_took = read(peer, bytes, sizeof bytes) > 0;
            close(peer);
        });
    }
    ~ForeignListener()
    {
        // Shutting the socket down wakes an accept that no one has answered; without it the join
        // could wait forever. The descriptor is closed only after the join, so its number cannot
        // be reused under the thread.
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
    }
    bool ready() const { return m_ready; }
    bool took() const { return m_took.load(); }

private:
    int m_fd = -1;
    bool m_ready = false;
    std::atomic<bool> m_took { false };
    std::thread m_thread;
};

} // namespace

// A launch hands its paths only to this user's own program; for any other listener it starts a
// window of its own (the hand-over answers NO) and the paths go nowhere.
TEST(LaunchMessage, ALaunchHandsItsPathsOnlyToThisUsersProgram)
{
    app();
    const ShortFolder runtime;
    ASSERT_TRUE(runtime.made());
    // Declared after the folder, so the variable is restored before the folder it points to is
    // removed.
    const ScopedEnvironment environment { { "XDG_RUNTIME_DIR", runtime.path().string() } };
    const std::string channel = DEZedSingleInstanceChannelPath().toStdString();
    // This is fatal on purpose: the steps below change the mode of the channel file and replace
    // it, which must happen only inside the test's folder.
    ASSERT_EQ(channel.rfind(runtime.path().string(), 0), 0u) << channel;
    const auto recorder = std::make_shared<OpenRecorder>();
    AppKit::setApplicationDelegate(recorder);
    const QStringList paths { QStringLiteral("/a/Loop one.aif"), QStringLiteral("/b/\u00e9t\u00e9.wav") };

    EXPECT_EQ(handOver(paths), false) << "nothing listens";
    {
        // The inner scope ends this listener before the foreign one takes over the same path.
        const auto listener = DEZedListenForLaterLaunches();
        ASSERT_TRUE(listener);
        EXPECT_EQ(handOver(paths), true);
        QElapsedTimer waited;
        waited.start();
        // The launch may have its answer before the delegate has all the paths, so events are
        // processed until both have arrived or 10 seconds have passed.
        while (recorder->opened.size() < paths.size() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(recorder->opened, paths);
        // Emptied so that the check after the refused launches sees only what they delivered.
        recorder->opened.clear();

        // The same listener behind a socket file others may use, or owned by another user.
        ASSERT_EQ(chmod(channel.c_str(), 0777), 0);
        EXPECT_EQ(handOver(paths), false) << "a socket others may use";
        ASSERT_EQ(chmod(channel.c_str(), 0700), 0);
        if (getuid() == 0) { // only the superuser gives a file away
            // A group of -1 leaves the group unchanged, so only the owner differs for this check;
            // the line after it gives the file back.
            ASSERT_EQ(lchown(channel.c_str(), 65534, gid_t(-1)), 0);
            EXPECT_EQ(handOver(paths), false) << "a socket of another user";
            ASSERT_EQ(lchown(channel.c_str(), 0, gid_t(-1)), 0);
        }
        // One more turn of the event loop lets a wrongly accepted message reach the recorder
        // before it is checked to be empty.
        QCoreApplication::processEvents();
        EXPECT_TRUE(recorder->opened.isEmpty());
    }
    {
        ForeignListener foreign(channel);
        ASSERT_TRUE(foreign.ready());
        EXPECT_EQ(handOver(paths), false) << "a listener that does not answer as the program does";
        EXPECT_TRUE(foreign.took());
    }
    // Later tests share this process, so the recorder is taken out and their opened files do not
    // go to it.
    AppKit::setApplicationDelegate(nullptr);
}

TEST(LaunchMessage, PathsSurviveTheChannelAndAnOversizedMessageIsDropped)
{
    const QStringList paths { QStringLiteral("/a/Loop one.aif"), QStringLiteral("/b/\u00e9t\u00e9.wav") };
    const QByteArray message = DEZedEncodeLaunchMessage(paths);
    EXPECT_EQ(DEZedDecodeLaunchMessage(message), paths);
    EXPECT_TRUE(DEZedLaunchMessageIsComplete(message));
    // Without its last byte the message lacks its full ending, so the reader must go on waiting.
    EXPECT_FALSE(DEZedLaunchMessageIsComplete(message.chopped(1)));
    // An empty list still encodes to a finished message, so a launch without paths is told apart
    // from one that is still sending.
    EXPECT_TRUE(DEZedLaunchMessageIsComplete(DEZedEncodeLaunchMessage({})));
    // The cast matters where char is signed: a byte such as 0xC3 would be negative and pass the
    // comparison unnoticed.
    for (const char byte : message)
        EXPECT_LT(static_cast<unsigned char>(byte), 0x80) << "plain ASCII: valid UTF-8 whatever the names";
    // Blank lines in front are skipped, and a last line without its newline still counts as a
    // path.
    EXPECT_EQ(DEZedDecodeLaunchMessage("\n\n/c.caf"), QStringList { QStringLiteral("/c.caf") });
    // The message exceeds the limit by the 8 bytes added below. Its last line is a valid path, but
    // the message is dropped as a whole.
    QByteArray oversized(DEZedLaunchMessageLimit, 'x');
    oversized += "\n/d.aif\n";
    EXPECT_TRUE(DEZedDecodeLaunchMessage(oversized).isEmpty());
}

// Names that are not UTF-8 go over the channel and come from the command line byte for byte.
TEST(LaunchMessage, NamesThatAreNotUTF8KeepTheirBytes)
{
    // A lone 0xE9 or 0xFF is not valid UTF-8. The names also hold a space, a percent sign, a colon
    // and a newline, which would upset the URL or line form if left unescaped.
    const QStringList paths { Foundation::pathOfFileSystemBytes("/m/Dossi\xe9r/Caf\xe9 100%:a.aif"),
        Foundation::pathOfFileSystemBytes("/m/line\nbreak\xff.wav") };
    const QByteArray message = DEZedEncodeLaunchMessage(paths);
    for (const char byte : message)
        EXPECT_LT(static_cast<unsigned char>(byte), 0x80) << message.toStdString();
    const QStringList decoded = DEZedDecodeLaunchMessage(message);
    // Two entries show that the newline inside the second name did not split it. The check is
    // fatal because the entries are indexed next.
    ASSERT_EQ(decoded.size(), 2);
    EXPECT_EQ(Foundation::fileSystemBytesOfPath(decoded[0]), QByteArray("/m/Dossi\xe9r/Caf\xe9 100%:a.aif"));
    EXPECT_EQ(Foundation::fileSystemBytesOfPath(decoded[1]), QByteArray("/m/line\nbreak\xff.wav"));
    // A URL of another host names no file here.
    EXPECT_TRUE(DEZedDecodeLaunchMessage("file://elsewhere/a.aif\n\n").isEmpty());

    // An argument is tidied on the way, dropping "/./" and the doubled slash, while the odd byte
    // is kept.
    EXPECT_EQ(Foundation::fileSystemBytesOfPath(DEZedPathOfArgument("/m/./Dossi\xe9r//Caf\xe9.aif")),
        QByteArray("/m/Dossi\xe9r/Caf\xe9.aif"));
    // A relative argument is made absolute. The folder depends on where the tests run, so only the
    // start and the end are checked.
    const QByteArray relative = Foundation::fileSystemBytesOfPath(DEZedPathOfArgument("Caf\xe9.aif"));
    EXPECT_TRUE(relative.startsWith('/'));
    EXPECT_TRUE(relative.endsWith("/Caf\xe9.aif")) << relative.toStdString();
}

// Only what a launch can send is handed on: absolute paths that name a file as written.
TEST(LaunchMessage, OnlyAbsolutePathsWithoutNulBytesAreHandedOn)
{
    struct Case {
        const char* what;
        QByteArray message;
        QStringList paths;
    };
    const Case cases[] = {
        { "file URL and bare line", "file:///a/b%20c.aif\n/d/\xc3\xa9.wav\n\n",
            { QStringLiteral("/a/b c.aif"), QStringLiteral("/d/\u00e9.wav") } },
        { "relative URL", "file://loop.aif\nfile:///x.aif\n\n", { QStringLiteral("/x.aif") } },
        { "relative bare line", "loop.aif\n../up.aif\n\n", {} },
        { "NUL escaped", "file:///etc/passwd%00.aif\n/ok.aif\n\n", { QStringLiteral("/ok.aif") } },
        { "NUL as a byte", QByteArray("/etc/passwd\0.aif\n\n", 18), {} },
        { "empty URL", "file://\n\n", {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(DEZedDecodeLaunchMessage(c.message), c.paths) << c.what;
}

// The listener's reader: a message in pieces however it is cut, one message after another on a
// connection, and a peer that sends past the limit dropped without its bytes kept.
TEST(LaunchMessage, TheReaderCollectsPiecesUpToTheLimit)
{
    const QStringList paths { QStringLiteral("/a/Loop one.aif"), QStringLiteral("/b/\u00e9t\u00e9.wav") };
    const QByteArray message = DEZedEncodeLaunchMessage(paths);
    // One byte at a time puts a cut at every position, including inside the ending; the full size
    // delivers everything in one piece.
    for (const qsizetype piece : { qsizetype(1), qsizetype(2), qsizetype(7), message.size() }) {
        DEZedLaunchMessageReader reader;
        // The second round uses the same reader, so it passes only if the first message was
        // cleared away completely.
        for (int round = 0; round < 2; ++round) {
            QStringList got;
            DEZedLaunchMessageReader::State state = DEZedLaunchMessageReader::State::Waiting;
            for (qsizetype at = 0; at < message.size(); at += piece) {
                // Checked before each piece goes in, so a message reported as complete before its
                // last piece fails here.
                EXPECT_EQ(state, DEZedLaunchMessageReader::State::Waiting) << piece;
                state = reader.take(message.mid(at, piece), &got);
            }
            EXPECT_EQ(state, DEZedLaunchMessageReader::State::Complete) << piece;
            EXPECT_EQ(got, paths) << piece;
        }
    }
    DEZedLaunchMessageReader reader;
    QStringList got;
    // One byte below the limit is still accepted. The two newlines after it make limit + 1, and
    // that is refused although they would end the message.
    EXPECT_EQ(reader.take(QByteArray(DEZedLaunchMessageLimit - 1, 'x'), &got),
        DEZedLaunchMessageReader::State::Waiting);
    EXPECT_EQ(reader.take("\n\n", &got), DEZedLaunchMessageReader::State::TooLarge);
    // What was cut off is gone: the next message starts afresh.
    EXPECT_EQ(reader.take(message, &got), DEZedLaunchMessageReader::State::Complete);
    EXPECT_EQ(got, paths);
}

// Tags must stay with their items through late assignment, selection and removal, and a disabled
// state must survive automatic enabling.
TEST(DEZedControls, PopUpItemsCarryTags)
{
    app();
    DEZedPopUpButton menu;
    // Tags given by a form arrive as a property over items that already exist.
    menu.addItem(QStringLiteral("a"));
    menu.addItem(QStringLiteral("b"));
    // The list is matched to the items by position: "a" gets 10 and "b" gets 20.
    menu.setProperty("itemTags", QStringLiteral("10,20"));
    menu.addItemWithTitle(QStringLiteral("c"), 30);
    struct Row {
        int tag;
        int index;
    };
    // Tags 0 and 99 belong to no item, so selecting them clears the selection left by the row
    // before.
    for (const Row& row : { Row { 10, 0 }, Row { 20, 1 }, Row { 30, 2 }, Row { 0, -1 }, Row { 99, -1 } }) {
        EXPECT_EQ(menu.indexOfItemWithTag(row.tag), row.index) << row.tag;
        menu.selectItemWithTag(row.tag);
        EXPECT_EQ(menu.currentIndex(), row.index) << row.tag;
        // No selection reads as tag 0.
        EXPECT_EQ(menu.tagOfSelectedItem(), row.index < 0 ? 0 : row.tag) << row.tag;
    }
    // The tags move up with their items: 20 is now at index 0 and 30 at index 1.
    menu.removeItemAtIndex(0);
    EXPECT_EQ(menu.indexOfItemWithTag(20), 0);
    EXPECT_EQ(menu.tagOfItem(1), 30);

    // While items are enabled automatically the request is only remembered; it takes effect once
    // the automatic mode is switched off below.
    menu.setItemEnabled(1, false);
    EXPECT_TRUE(menu.isItemEnabled(1)); // enabled automatically
    menu.setAutoenablesItems(false);
    EXPECT_FALSE(menu.isItemEnabled(1));
    EXPECT_TRUE(menu.isItemEnabled(0));
    menu.setItemEnabled(1, true);
    EXPECT_TRUE(menu.isItemEnabled(1));
}

TEST(DEZedControls, TextFieldDelegateKeepsARefusedValueInEditing)
{
    app();
    // Lets editing end only for negative values and counts the questions, so a test can tell a
    // refusal from never having been asked.
    struct Veto : DEZedTextField::Delegate {
        int asked = 0;
        bool textShouldEndEditing(DEZedTextField* control) override
        {
            ++asked;
            return control->intValue() < 0;
        }
    } veto;
    DEZedTextField field;
    field.setDelegate(&veto);
    field.setIntValue(10);
    EXPECT_FALSE(field.endEditing());
    field.setIntValue(-10);
    EXPECT_TRUE(field.endEditing());
    EXPECT_EQ(veto.asked, 2);

    // Return with a refused value leaves the text as typed and the field editing.
    field.setText(QStringLiteral("5"));
    // Return must go through the same question as endEditing, which raises the count from 2 to 3.
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(veto.asked, 3);
    EXPECT_EQ(field.text(), QStringLiteral("5"));

    DEZedButton box;
    // Only values above zero turn the button on: 7 reads back as 1, and -1 as 0.
    for (int value : { 1, 0, 7, -1 }) {
        box.setIntValue(value);
        EXPECT_EQ(box.intValue(), value > 0 ? 1 : 0) << value;
    }
}

TEST(DEZedControls, ATextFieldCellTakesEveryPropertyOfAnother)
{
    // A made-up address that is only stored and compared. It must never be dereferenced, so no
    // action may be sent from these cells.
    AppKit::ActionTarget* const target = reinterpret_cast<AppKit::ActionTarget*>(0x10);
    DEZedTextFieldCell from;
    QFont font;
    font.setPointSize(17);
    from.setFont(font);
    from.setControlSize(2);
    from.setType(1);
    from.setState(1);
    from.setTarget(target);
    from.setAction(QStringLiteral("takeName:"));
    from.setTag(42);
    from.setContinuous(true);
    from.setEditable(true);
    from.setBordered(true);
    from.setBezeled(true);
    from.setScrollable(true);
    from.setSelectable(true);
    from.setAlignment(Qt::AlignRight);
    from.setEntryType(3);
    from.setWraps(true);
    from.setSendsActionOnEndEditing(true);
    from.setEnabled(false);
    DEZedTextFieldCell to;
    // The destination comes first, the source second.
    DEZedTextFieldCell::_setInstance(to, from);
    EXPECT_EQ(17, to.font().pointSize());
    EXPECT_EQ(2, to.controlSize());
    EXPECT_EQ(1, to.type());
    EXPECT_EQ(1, to.state());
    EXPECT_EQ(target, to.target());
    EXPECT_EQ(QStringLiteral("takeName:"), to.action());
    EXPECT_EQ(42, to.tag());
    EXPECT_TRUE(
        to.isContinuous() && to.isEditable() && to.isBordered() && to.isBezeled() && to.isScrollable());
    EXPECT_TRUE(to.isSelectable() && to.wraps() && to.sendsActionOnEndEditing());
    EXPECT_EQ(Qt::AlignRight, to.alignment());
    EXPECT_EQ(3, to.entryType());
    EXPECT_FALSE(to.isEnabled());
}

// The window is locked by making its minimum and maximum equal, so the frame has to remember the
// real minimum until the lock is lifted.
TEST(DEZedWindowFrame, AWindowThatCannotBeResizedKeepsItsSizeAndGetsItsMinimumBack)
{
    lwtest::widgetsApp();
    QWidget window;
    window.resize(500, 300);
    DEZedWindowFrame frame(QRectF(0, 0, 500, 300), 0, &window);
    frame.setMinSize(QSize(400, 200));
    EXPECT_EQ(QSize(400, 200), window.minimumSize());
    // QWIDGETSIZE_MAX is Qt's value for no upper limit, so setting a minimum leaves the maximum
    // open.
    EXPECT_EQ(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), window.maximumSize());
    frame.setIsResizable(false);
    EXPECT_EQ(QSize(500, 300), window.minimumSize());
    EXPECT_EQ(QSize(500, 300), window.maximumSize());
    // A minimum set meanwhile waits for the window to be resizable again.
    frame.setMinSize(QSize(450, 250));
    EXPECT_EQ(QSize(500, 300), window.maximumSize());
    frame.setIsResizable(true);
    // The minimum that comes back is the one set during the lock, 450 by 250, not the 400 by 200
    // from before it.
    EXPECT_EQ(QSize(450, 250), window.minimumSize());
    EXPECT_EQ(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), window.maximumSize());
}

namespace
{
// Keeps the first divider from 20 to 60 and records the first view's height each time the
// subviews were resized.
struct Bounds : DEZedSplitViewDelegate {
    std::vector<std::pair<double, int>> proposals;
    std::vector<int> resizedHeights;
    double splitViewConstrainSplitPosition(DEZedSplitView&, double proposed, int dividerIndex) override
    {
        // The proposal is stored before clamping, so a test sees where the drag pointed and not
        // where the divider ended up.
        proposals.emplace_back(proposed, dividerIndex);
        return std::clamp(proposed, 20.0, 60.0);
    }
    void splitViewDidResizeSubviews(DEZedSplitView& view) override
    {
        resizedHeights.push_back(view.widget(0)->height());
    }
};
} // namespace

TEST(DEZedSplitView, ADraggedDividerGoesWhereItsDelegateAllows)
{
    app();
    // Each row holds the drag's target and where the divider must stop. Dragging to 5 gives 20
    // with the delegate and the view's own minimum of 15 without it; dragging to 80 gives 60 or
    // 80.
    struct Case {
        int dragTo;
        int withDelegate, withoutDelegate;
    };
    // The first view's minimum (15) must not hide the proposal from the delegate.
    for (const Case& c : { Case { 40, 40, 40 }, Case { 5, 20, 15 }, Case { 80, 60, 80 } }) {
        SCOPED_TRACE(c.dragTo);
        for (const bool delegated : { true, false }) {
            DEZedSplitView view(Qt::Vertical);
            view.addWidget(new QWidget);
            view.addWidget(new QWidget);
            view.widget(0)->setMinimumHeight(15);
            // Otherwise a drag to 5 could collapse the first view to nothing instead of stopping
            // at its minimum of 15.
            view.setChildrenCollapsible(false);
            view.resize(50, 109);
            view.setSizes({ 50, 50 });
            view.show();
            Bounds bounds;
            if (delegated)
                view.setDelegate(&bounds);
            // QSplitter counts its hidden first handle as 0, so handle 1 is the first divider,
            // which the delegate is told of as index 0.
            lwtest::dragSplitterDivider(view, 1, c.dragTo);
            EXPECT_EQ(delegated ? c.withDelegate : c.withoutDelegate, view.widget(0)->height()) << delegated;
            if (!delegated)
                continue;
            ASSERT_FALSE(bounds.proposals.empty());
            EXPECT_EQ(std::make_pair(double(c.dragTo), 0), bounds.proposals.front());
            // The subviews are told of once the divider stands where it may.
            ASSERT_FALSE(bounds.resizedHeights.empty());
            EXPECT_EQ(c.withDelegate, bounds.resizedHeights.back());
            // Growing the view changes the heights without a drag; the last recorded height must
            // match the new one once the events are processed.
            view.resize(50, 150);
            QApplication::processEvents();
            EXPECT_EQ(view.widget(0)->height(), bounds.resizedHeights.back())
                << "a resize tells the delegate too";
            // The delegate was declared after the view and is destroyed first, so it is detached
            // before the view can call it again.
            view.setDelegate(nullptr);
        }
    }
}
