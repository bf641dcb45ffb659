// Without any audio output the delegate shows the critical "HardwareRequirement" alert and quits
// before any window. Its own executable: the device list is built once per process, and quitting
// cannot be undone.

#include "KQMainController.h"
#include "KQMainInterface.h"
#include "LoopwrightStartup.h"

#include <KQMainBundle.h>

#include <HardwareUtilities.h>

#include <WidgetsTestApp.h>

#include <AppKit/Alert.h>
#include <AppKit/Application.h>
#include <AppKit/DocumentController.h>

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <QApplication>

#include <ToolOutput.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

// What a child run does: start the program's delegate and print each alert it shows.
TEST(HardwareRequirementChild, PrintsTheAlertsOfTheStart)
{
    if (!std::getenv("LW_HARDWARE_CHILD"))
        LW_DESIGN_SKIP() << "run by the output-device warning test as its own process";
    lwtest::widgetsApp();
    AppKit::Alert::setModalRunner([](const AppKit::Alert& alert) {
        std::printf("alert=%s|%s\n", alert.messageText().toUtf8().constData(),
            alert.informativeText().toUtf8().constData());
        return AppKit::AlertFirstButtonReturn;
    });
    InstallLoopwrightServices();
    const auto keepAlive = KQLoadMainInterface();
    AppKit::Alert::setModalRunner({});
    std::printf("started\n");
    // The window goes while the application that draws it is still here.
    AppKit::DocumentController::sharedDocumentController().closeAllDocuments();
}

// A device LOOPWRIGHT_AUDIO_DEVICE names that cannot be had is told once, with the device that
// plays instead; the program still starts.
TEST(HardwareRequirement, ADeviceTheEnvironmentNamesThatCannotBeHadIsToldOnce)
{
    struct Case {
        const char* environment;
        std::string expected; // the alerts, one a line
    };
    const Case cases[] = {
        { "LOOPWRIGHT_AUDIO_DEVICE=jack:lwtest-absent",
            "alert=The audio device \u201Cjack:lwtest-absent\u201D could not be opened.|The preview plays "
            "through \u201CNull Output\u201D instead. Start the device (for JACK, its server) and open the "
            "program again, or name another device in LOOPWRIGHT_AUDIO_DEVICE.\n" },
        { "LOOPWRIGHT_AUDIO_DEVICE=null", "" },
        { "", "" },
    };
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    for (const Case& c : cases) {
        const std::string out
            = lwtest::commandOutput("env -u LOOPWRIGHT_HIDE_AUDIO_OUTPUTS -u LOOPWRIGHT_AUDIO_DEVICE "
                                    "JACK_DEFAULT_SERVER=lwtest-absent "
                + std::string(c.environment) + " LW_HARDWARE_CHILD=1 '" + self
                + "' --gtest_filter=HardwareRequirementChild.* 2>/dev/null");
        std::string alerts;
        std::size_t at = 0;
        while ((at = out.find("alert=", at)) != std::string::npos) {
            const std::size_t end = out.find('\n', at);
            alerts += out.substr(at, end - at) + "\n";
            at = end;
        }
        EXPECT_EQ(alerts, c.expected) << c.environment;
        EXPECT_NE(out.find("started"), std::string::npos) << c.environment << "\n" << out;
    }
}

TEST(HardwareRequirement, WithoutAnOutputTheProgramQuitsBeforeAnyWindow)
{
    ::setenv("LOOPWRIGHT_HIDE_AUDIO_OUTPUTS", "1", 1);
    lwtest::widgetsApp();
    ASSERT_FALSE(HardwareUtilities::hasAudioOutput());

    std::vector<AppKit::Alert> shown;
    AppKit::Alert::setModalRunner([&](const AppKit::Alert& alert) {
        shown.push_back(alert);
        return AppKit::AlertFirstButtonReturn;
    });
    InstallLoopwrightServices();
    const auto keepAlive = KQLoadMainInterface();
    AppKit::Alert::setModalRunner({});

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].alertStyle(), AppKit::AlertStyle::Critical);
    EXPECT_EQ(shown[0].messageText(), KQLocalizedString("HardwareRequirement"));
    EXPECT_EQ(shown[0].informativeText(), KQLocalizedString("HardwareRequirementMsg"));
    EXPECT_NE(shown[0].messageText(), "HardwareRequirement"); // the table has a text for it
    EXPECT_TRUE(AppKit::isTerminating());
    EXPECT_FALSE(AppKit::DocumentController::sharedDocumentController().currentDocument());
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible()) << window->objectName().toStdString();
}

} // namespace
