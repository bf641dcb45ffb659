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

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

namespace
{

TEST(HardwareRequirement, WithoutAnOutputTheProgramQuitsBeforeAnyWindow)
{
    ::setenv("LW_HIDE_AUDIO_OUTPUTS", "1", 1);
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
