// The install with the professional panels disabled: the jumper, the class through which AppKit
// finds its bundle, and the alert (in its large classic form) are installed all the same.

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedPanelkit.h>

#include <AppKit/AlertPanel.h>
#include <AppKit/PanelFactory.h>
#include <AppKit/Toolbar.h>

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
    EXPECT_EQ(
        (QStringList { QStringLiteral("DEZedJumperBundle install"),
            QStringLiteral("jumpClassNamed: NSPrivateKitClassForFindingBundle"),
            QStringLiteral("DEZedToolbarConfigPanel install"),
            QStringLiteral("DEZedToolbarSpaceItem install"),
            QStringLiteral("DEZedToolbarFlexibleSpaceItem install"),
            QStringLiteral("DEZedToolbarSeparatorItem install"), QStringLiteral("DEZedAlert install") }),
        DEZedInstallSteps());
    const auto alert = AppKit::PanelFactory::makeAlert();
    EXPECT_STREQ("10DEZedAlert", typeid(*alert).name());
    EXPECT_EQ(QStringLiteral("NSAlertPanelClassicLarge"), alert->panel()->objectName());

    // The toolbar's sheet and its three items take their places with the panels disabled too.
    for (const QString& name :
        { AppKit::PanelFactory::ToolbarConfigPanelClassName, AppKit::ToolbarSpaceItemIdentifier,
            AppKit::ToolbarFlexibleSpaceItemIdentifier, AppKit::ToolbarSeparatorItemIdentifier })
        EXPECT_TRUE(AppKit::PanelFactory::registeredClassNames().contains(name)) << name.toStdString();
    EXPECT_STREQ("23DEZedToolbarConfigPanel", typeid(*AppKit::PanelFactory::makeToolbarConfigPanel()).name());
    EXPECT_STREQ("25DEZedToolbarSeparatorItem",
        typeid(*AppKit::PanelFactory::makeToolbarItem(AppKit::ToolbarSeparatorItemIdentifier)).name());
    // The open and save panels and the font panel stay the plain ones.
    for (const QString& name :
        { AppKit::PanelFactory::SavePanelClassName, AppKit::PanelFactory::FontPanelClassName })
        EXPECT_FALSE(AppKit::PanelFactory::registeredClassNames().contains(name)) << name.toStdString();
}

} // namespace
