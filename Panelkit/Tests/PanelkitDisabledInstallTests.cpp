// The install with the professional panels disabled: the jumper, the class through which AppKit
// finds its bundle, and the alert (in its large classic form) are installed all the same.

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedPanelkit.h>

#include <AppKit/AlertPanel.h>
#include <AppKit/PanelFactory.h>

#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace
{

TEST(PanelkitDisabledInstall, TheSameStepsRunAndTheAlertTakesItsClassicForm)
{
    lwtest::widgetsApp();
    Tessakit::setShouldDisableProSystemPanels(true);
    ASSERT_TRUE(DEZedLoadPanelkit().loaded);
    EXPECT_EQ((QStringList { QStringLiteral("DEZedJumperBundle install"),
                  QStringLiteral("jumpClassNamed: NSPrivateKitClassForFindingBundle"),
                  QStringLiteral("DEZedAlert install") }),
        DEZedInstallSteps());
    const auto alert = AppKit::PanelFactory::makeAlert();
    EXPECT_STREQ("10DEZedAlert", typeid(*alert).name());
    EXPECT_EQ(QStringLiteral("NSAlertPanelClassicLarge"), alert->panel()->objectName());
    // The open and save panels stay the plain ones.
    EXPECT_FALSE(
        AppKit::PanelFactory::registeredClassNames().contains(AppKit::PanelFactory::SavePanelClassName));
}

} // namespace
