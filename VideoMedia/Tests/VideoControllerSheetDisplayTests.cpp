// The video controller and the desktop around its external output: on a virtual X display with two
// screens, a sheet switches a desktop preview off only when it begins on a window of the screen the
// preview covers (the windows in a child process, this executable again, on xcb); and a device
// error leaves external video off in the preferences file as another tool reads it.

#include "OutputDeviceFixtures.h"
#include "SteppedVideoClock.h"
#include "VideoController.h"
#include "ZRKNDevice.h"
#include "ZRKNDevices.h"

#include <LoopMovie.h>
#include <VideoSource.h>

#include <AppKit/Alert.h>
#include <AppKit/Event.h>
#include <AppKit/ModalSession.h>
#include <AudioUnit/AUComponent.h>
#include <CoreFoundation/CFPreferences.h>
#include <Foundation/UserDefaults.h>
#include <QuickTime/DesktopPreviewOutput.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <VirtualDisplay.h>
#include <WidgetsTestApp.h>

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace
{

// The parent test hands this name to the child run, and the suite below looks for it in its
// environment. Where it is unset, the SheetOnScreens set-up makes no application and its test
// skips.
constexpr const char* kChildVariable = "LW_VIDEO_SHEET_CHILD";

// A 29.97 movie of two seconds, 96 × 64, made by ffmpeg in the folder.
std::string smallMovie(const std::filesystem::path& folder)
{
    const std::string path = (folder / "sheet.mov").string();
    // The path stands in single quotes for the shell, so the folder's name may hold spaces but no
    // single quote. With -y a second call on the same folder overwrites the first movie.
    lwtest::commandOutput(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=30000/1001:d=2 -c:v mpeg4 '" + path
        + "'");
    return path;
}

// Text for the failure message when the screen count is wrong: an 800 by 600 screen whose left
// edge is at 800 reads "name 800x600+800+0; ".
QString describeScreens()
{
    QString text;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        text += QStringLiteral("%1 %2x%3+%4+%5; ")
                    .arg(screen->name())
                    .arg(g.width())
                    .arg(g.height())
                    .arg(g.x())
                    .arg(g.y());
    }
    return text;
}

} // namespace

// Two X screens of one server, which Qt lists as two screens, the first the main one. Not with
// Xvfb's +xinerama: it has no layout, so it joins the screens into one X screen the size of the
// first with both heads at its origin, and Qt lists a single screen.
TEST(VideoControllerSheets, ASheetSwitchesOffOnlyThePreviewOfItsOwnScreen)
{
    lwtest::VirtualDisplay display;
    // An empty answer means the display is up; otherwise the text is the reason, and the test
    // skips with it.
    const QString why = display.start(QStringLiteral("800x600x24"),
        { QStringLiteral("-screen"), QStringLiteral("1"), QStringLiteral("800x600x24") });
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const lwtest::ScratchDir scratch;
    const auto child
        = display.runTestsInChild(scratch.path(), kChildVariable, QStringLiteral("SheetOnScreens.*"));
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // The exit code alone proves too little, since gtest also exits with 0 when the filter matches
    // nothing or the test skips. The summary must count exactly one passed test, so a second test
    // added to SheetOnScreens needs this text changed.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

namespace
{

class SheetOnScreens : public ::testing::Test
{
protected:
    // gtest runs this before the skip in SetUp can act, so it needs its own check of the variable.
    // Qt reads QT_QPA_PLATFORM when the application object is made, so it has to be set before
    // widgetsApp().
    static void SetUpTestSuite()
    {
        if (!std::getenv(kChildVariable))
            return;
        qputenv("QT_QPA_PLATFORM", "xcb");
        lwtest::widgetsApp();
        QTRegisterDesktopPreviewOutput();
    }
    void SetUp() override
    {
        if (!std::getenv(kChildVariable))
            LW_DESIGN_SKIP() << "runs in the child process of ASheetSwitchesOffOnlyThePreviewOfItsOwnScreen";
        AppKit::setApplicationActiveForTesting(true);
        // Alerts are answered at once with the first button and their text is kept, so none waits
        // for a user. The runner captures this fixture, so TearDown must replace it before the
        // fixture goes.
        AppKit::Alert::setModalRunner([this](const AppKit::Alert& alert) {
            alerts << alert.messageText();
            return AppKit::AlertFirstButtonReturn;
        });
    }
    void TearDown() override
    {
        // gtest calls TearDown after a skip in SetUp too, so there may be no controller here.
        if (const auto controller = VideoController::sharedVideoControllerNoAlloc())
            controller->setExternalVideoEnabled(false);
        VideoController::releaseSharedVideoController();
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(nullptr);
        AppKit::Alert::setModalRunner({});
        AppKit::setApplicationActiveForTesting(std::nullopt);
    }

    lwtest::ScratchDir scratch;
    QStringList alerts;
};

Component desktopPreview()
{
    // Zero flags with a zero mask match on type, subtype and manufacturer alone, and the null
    // start searches from the first component. The preview is found only after SetUpTestSuite has
    // registered it.
    ComponentDescription looking { QTVideoOutputComponentType, 'Desk', kAudioUnitManufacturer_System, 0, 0 };
    return FindNextComponent(nullptr, &looking);
}

} // namespace

TEST_F(SheetOnScreens, OnlyASheetOnThePreviewsScreenSwitchesItOff)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    // The cases index this list with 0 and 1, so the count must hold before they run.
    ASSERT_EQ(screens.size(), 2) << describeScreens().toStdString();
    const Component preview = desktopPreview();
    ASSERT_NE(preview, nullptr);
    const auto source = VideoSource::initWithPath(QString::fromStdString(smallMovie(scratch.path())));
    ASSERT_NE(source, nullptr);

    const RegisteredOutput other { 'Shee', kTestMaker, modes({ mode(1, "NTSC", 720, 486, kRate29_97) }) };

    // Mode 1 is the first screen's NTSC preview, mode 5 the second's.
    const struct {
        const char* what;
        Component output;
        SInt32 mode;
        int sheetScreen;
        // False only where the sheet's screen is the one the preview covers: mode 1 with screen 0,
        // or mode 5 with screen 1. Mode 5 with a sheet on screen 0 stays on, as does the plain
        // output wherever the sheet is.
        bool staysOn;
    } cases[] = {
        { "main-screen preview, sheet on the main screen", preview, 1, 0, false },
        { "main-screen preview, sheet on the second screen", preview, 1, 1, true },
        { "second-screen preview, sheet on the second screen", preview, 5, 1, false },
        { "second-screen preview, sheet on the main screen", preview, 5, 0, true },
        { "an output that is not a preview, sheet on the second screen", other.component(), 1, 1, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto device = ZRKNDevice::deviceValidatedForComponent(c.output, c.mode);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->isXQD(), c.output == preview);
        ASSERT_EQ(device->isXQDMain(), c.output == preview && c.mode == 1);
        const auto controller = VideoController::sharedVideoController();
        controller->setMovie(source->movie());
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(device);
        controller->setExternalVideoEnabled(true);
        ASSERT_TRUE(device->inUse());

        QScreen* screen = screens[c.sheetScreen];
        QWidget host;
        // An X window belongs to one X screen from its creation, so the screen is chosen before
        // the window is shown. The position counts from that screen's corner: with a corner at
        // 800,0 the window goes to 840,40.
        host.setScreen(screen);
        host.setGeometry(QRect(screen->geometry().topLeft() + QPoint(40, 40), QSize(320, 200)));
        host.show();
        host.activateWindow();
        // The X server grants focus asynchronously, so the sheet has to wait until the host really
        // is the focus window.
        ASSERT_TRUE(
            lwtest::spinUntil([&] { return QGuiApplication::focusWindow() == host.windowHandle(); }, 10000))
            << "the key window";
        ASSERT_EQ(host.windowHandle()->screen(), screen);

        QWidget panel;
        panel.resize(200, 100);
        {
            // Both checks run while the sheet is still open, so they see what its beginning did.
            // The session ends before the panel and the host it points to are destroyed.
            AppKit::ModalSession sheet(&panel, &host, {});
            EXPECT_EQ(controller->externalVideoEnabled(), c.staysOn);
            EXPECT_EQ(device->inUse(), c.staysOn);
            sheet.endSheet();
        }
        // Each case must leave no window and no active output to the next. Where the preview
        // stayed on, this is what turns it off.
        host.hide();
        controller->setExternalVideoEnabled(false);
        EXPECT_FALSE(device->inUse());
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(nullptr);
        QCoreApplication::processEvents();
    }
    // Switching off for a sheet is silent; an alert in any case would show up here.
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QStringLiteral("; ")).toStdString();
}

namespace
{

// The controller over a 29.97 movie with a test output active, on the stepped clock.
class DeviceErrorPreferences : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lwtest::widgetsApp();
        // The clocks are in place before the test body creates its controller, and TearDown
        // removes them only after that controller is gone.
        VideoController::setClock(clock);
        VideoController::setTimeBaseClockComponent(SteppedVideoClock::component());
        AppKit::setApplicationActiveForTesting(true);
        AppKit::Alert::setModalRunner([this](const AppKit::Alert& alert) {
            alerts << alert.messageText();
            return AppKit::AlertFirstButtonReturn;
        });
    }
    void TearDown() override
    {
        if (controller) {
            controller->setExternalVideoEnabled(false);
            controller.reset();
        }
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(nullptr);
        AppKit::Alert::setModalRunner({});
        AppKit::setApplicationActiveForTesting(std::nullopt);
        VideoController::setClock(nullptr);
        VideoController::setTimeBaseClockComponent(nullptr);
    }

    std::shared_ptr<SteppedVideoClock> clock = std::make_shared<SteppedVideoClock>();
    // Declared ahead of the controller, so the registration outlives it when the members are
    // destroyed in reverse order.
    RegisteredOutput output { 'Pref', kTestMaker, modes({ mode(1, "NTSC", 720, 486, kRate29_97) }) };
    lwtest::ScratchDir scratch;
    std::shared_ptr<VideoController> controller;
    QStringList alerts;
};

// The value the program's preferences file holds for the key, as plistutil prints it in XML
// ("<true/>"); empty when the file or the key is missing.
std::string storedValue(const std::string& key)
{
    CFStringRef path = _CFPreferencesCopyAppFilePath(kCFPreferencesCurrentApplication);
    if (!path)
        return {};
    char bytes[4096] = {};
    CFStringGetCString(path, bytes, sizeof bytes, kCFStringEncodingUTF8);
    CFRelease(path);
    if (!std::filesystem::exists(bytes))
        return {};
    const std::string xml = lwtest::commandOutput(std::string("plistutil -i '") + bytes + "' -f xml -o -");
    const std::string entry = "<key>" + key + "</key>";
    const size_t at = xml.find(entry);
    if (at == std::string::npos)
        return {};
    // Takes the first tag after the key: from "<key>VideoOutputEnabled</key> <true/>" it returns
    // "<true/>". This suits booleans; a string value would yield only its opening tag. If no tag
    // follows, both searches end at npos and the result is empty.
    const size_t open = xml.find('<', at + entry.size());
    const size_t close = xml.find('>', open);
    return close == std::string::npos ? std::string() : xml.substr(open, close - open + 1);
}

} // namespace

TEST_F(DeviceErrorPreferences, ADeviceErrorLeavesExternalVideoOffInThePreferencesFile)
{
    const auto source = VideoSource::initWithPath(QString::fromStdString(smallMovie(scratch.path())));
    ASSERT_NE(source, nullptr);
    controller = std::make_shared<VideoController>();
    controller->setMovie(source->movie());
    const auto device = ZRKNDevice::deviceValidatedForComponent(output.component(), 1);
    ASSERT_NE(device, nullptr);
    ZRKNDevices::sharedZRKNDevices()->setActiveDevice(device);
    // The failure is armed before the output starts, so it is waiting when frames begin to go out.
    static_cast<quicktime::TestVideoOutput&>(output.provider()).failFrame(1, -8969);
    auto& defaults = Foundation::UserDefaults::standardUserDefaults();

    controller->setExternalVideoEnabled(true);
    ASSERT_TRUE(device->inUse());
    // plistutil is another process and sees only what is on disk, so the value is flushed first.
    // Finding true there makes the later false a real change.
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(storedValue("VideoOutputEnabled"), "<true/>");

    // A step of 34 ms is just longer than the frame period of 1001/30000 s, about 33.37 ms, so
    // each one crosses a frame boundary. Up to 40 sleeps of 5 ms then give other threads about 200
    // ms of real time to react.
    for (int frame = 1; frame <= 60 && device->inUse(); ++frame) {
        SteppedClockAdvance(34'000'000);
        for (int i = 0; i < 40 && device->inUse(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(device->inUse());
    // The device going out of use does not show that the alert has been presented, so that is
    // awaited separately.
    ASSERT_TRUE(lwtest::spinUntil([&] { return !alerts.isEmpty(); }, 10000));
    EXPECT_EQ(alerts, QStringList { QStringLiteral("Device error -8969.  External Video disabled.") });

    // In the file before any other write of the program.
    EXPECT_EQ(storedValue("VideoOutputEnabled"), "<false/>");
}
