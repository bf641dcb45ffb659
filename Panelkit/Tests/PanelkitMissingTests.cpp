// A program whose module file is gone starts with the plain panels and says so once.

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedPanelkit.h>

#include <AppKit/Alert.h>
#include <AppKit/AlertPanel.h>
#include <AppKit/PanelFactory.h>

#include <Foundation/Bundle.h>

#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace
{

TEST(PanelkitMissing, ThePlainPanelsStayAndOneLineIsLogged)
{
    lwtest::widgetsApp();
    qputenv("LOOPWRIGHT_PANELKIT_MODULE", qgetenv("LW_TEST_SCRATCH") + "/no-such-folder/Panelkit.so");
    QStringList log;
    Tessakit::setLogRecorder([&log](const QString& line) { log << line; });
    EXPECT_FALSE(DEZedLoadPanelkit().loaded);
    EXPECT_FALSE(DEZedLoadPanelkit().loaded);
    Tessakit::setLogRecorder({});
    EXPECT_EQ(1, log.size()) << log.join('\n').toStdString();
    EXPECT_TRUE(DEZedInstallSteps().isEmpty());
    EXPECT_TRUE(AppKit::PanelFactory::registeredClassNames().isEmpty());
    // Without the module, AppKit's kit bundle is its own.
    EXPECT_EQ(Foundation::Bundle::bundleWithIdentifier(AppKit::AppKitBundleIdentifier), AppKit::kitBundle());
    AppKit::Alert alert;
    EXPECT_STREQ("N6AppKit10AlertPanelE", typeid(alert.panel()).name());
    EXPECT_EQ(QStringLiteral("NSAlertPanel"), alert.panel().panel()->objectName());
    qunsetenv("LOOPWRIGHT_PANELKIT_MODULE");
}

} // namespace
