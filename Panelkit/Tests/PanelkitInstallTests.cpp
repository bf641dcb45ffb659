// The module as the program loads it: its exported entry point and version, the install
// sequence, and what the program's own lookups answer afterwards.

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedPanelkit.h>

#include <AppKit/AlertPanel.h>
#include <AppKit/FontPanel.h>
#include <AppKit/FormRegistry.h>
#include <AppKit/Image.h>
#include <AppKit/OpenPanel.h>
#include <AppKit/PanelFactory.h>
#include <AppKit/Toolbar.h>

#include <Foundation/Bundle.h>

#include "ToolOutput.h"
#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QWidget>

#include <typeinfo>

namespace
{

// Brings up the widgets application first and then loads the module, answering the module's record
// by reference. Each test here calls it before looking at the factory, the bundles or the images,
// so a test works when run alone as well as after the others. Only the first test reads the
// record; the rest need just the effect of the load and then ask AppKit and Foundation what they
// answer.
const DEZedPanelkitModule& loaded()
{
    lwtest::widgetsApp();
    return DEZedLoadPanelkit();
}

TEST(PanelkitInstall, TheModuleExportsItsEntryPointAndVersion)
{
    const auto& module = loaded();
    // Stops the test here when the load failed, since the version and the path below are only
    // worth checking for a loaded module.
    ASSERT_TRUE(module.loaded) << module.path.toStdString();
    EXPECT_EQ(883.0, module.versionNumber);
    EXPECT_TRUE(module.versionString.contains(QStringLiteral("Panelkit")))
        << module.versionString.toStdString();
    // Lists the dynamic symbol table with undefined symbols left out, so a name the module merely
    // imports doesn't count as exported. The quotes keep a path with spaces as one shell argument.
    const std::string symbols = lwtest::commandOutput(
        "nm -D --defined-only '" + QFile::encodeName(module.path).toStdString() + "'");
    for (const char* name : { DEZedPanelkitEntryPoint, "PanelkitVersionNumber", "PanelkitVersionString" })
        EXPECT_NE(std::string::npos, symbols.find(name)) << name << " missing from:\n" << symbols;
}

TEST(PanelkitInstall, StepsRunInTheirOrderOnce)
{
    loaded();
    // The second load must add no step: list equality covers length as well as order, so a
    // repeated install would make the list longer than the eleven entries below. The first seven,
    // down to the alert, are also what runs with the professional panels disabled.
    DEZedLoadPanelkit();
    EXPECT_EQ((QStringList { QStringLiteral("DEZedJumperBundle install"),
                  QStringLiteral("jumpClassNamed: NSPrivateKitClassForFindingBundle"),
                  QStringLiteral("DEZedToolbarConfigPanel install"),
                  QStringLiteral("DEZedToolbarSpaceItem install"),
                  QStringLiteral("DEZedToolbarFlexibleSpaceItem install"),
                  QStringLiteral("DEZedToolbarSeparatorItem install"), QStringLiteral("DEZedAlert install"),
                  QStringLiteral("DEZedColorPanel install"), QStringLiteral("DEZedFontPanel install"),
                  // The save panel installs the navigation view before its own registrations.
                  QStringLiteral("DEZedNavView install"), QStringLiteral("DEZedSavePanel install") }),
        DEZedInstallSteps());
}

TEST(PanelkitInstall, TheSavePanelClassAnswersSaveAndOpenPanels)
{
    loaded();
    EXPECT_TRUE(
        AppKit::PanelFactory::registeredClassNames().contains(AppKit::PanelFactory::SavePanelClassName));
    // No class is registered for the open panel, yet the one made below has the save panel's
    // class. The single registration serves both, and the save mode tells them apart.
    EXPECT_FALSE(
        AppKit::PanelFactory::registeredClassNames().contains(AppKit::PanelFactory::OpenPanelClassName));
    const auto save = AppKit::PanelFactory::makeSavePanel();
    const auto open = AppKit::PanelFactory::makeOpenPanel();
    // The names are the mangled ones, a length and then the class: DEZedSavePanel has 14 letters,
    // hence 14DEZedSavePanel. Renaming a class changes both parts.
    EXPECT_STREQ("14DEZedSavePanel", typeid(*save).name());
    EXPECT_STREQ("14DEZedSavePanel", typeid(*open).name());
    EXPECT_TRUE(save->_saveMode());
    EXPECT_FALSE(open->_saveMode());
    // Its form comes through the jumper from the module's resources.
    const QString form = AppKit::kitBundle()->pathForResource(
        QStringLiteral("NSNavPanelContentView"), QStringLiteral("nib"));
    // The lookup asks for type nib, but the file answered ends in .ui.
    EXPECT_TRUE(form.endsWith(QStringLiteral("/loopwright/Panelkit/NSNavPanelContentView.ui")))
        << form.toStdString();
}

TEST(PanelkitInstall, TheProgramsFactoryAnswersTheModulesAlert)
{
    loaded();
    EXPECT_TRUE(AppKit::PanelFactory::registeredClassNames().contains(AppKit::PanelFactory::AlertClassName));
    const auto alert = AppKit::PanelFactory::makeAlert();
    // Must come before the typeid below, which dereferences the pointer.
    ASSERT_NE(nullptr, alert);
    EXPECT_STREQ("10DEZedAlert", typeid(*alert).name());
    // Its form is the module's, served through the jumper: the separator is a professional box.
    ASSERT_NE(nullptr, alert->separatorView());
    EXPECT_STREQ("8DEZedBox", typeid(*alert->separatorView()).name());
}

TEST(PanelkitInstall, TheProgramsFactoryAnswersTheModulesToolbarSheetAndItems)
{
    loaded();
    // The toolbar's sheet and its three items take their places.
    for (const QString& name :
        { AppKit::PanelFactory::ToolbarConfigPanelClassName, AppKit::ToolbarSpaceItemIdentifier,
            AppKit::ToolbarFlexibleSpaceItemIdentifier, AppKit::ToolbarSeparatorItemIdentifier })
        EXPECT_TRUE(AppKit::PanelFactory::registeredClassNames().contains(name)) << name.toStdString();
    // The panel made here is gone after this statement, but the type name stays valid because type
    // information lives as long as the program.
    EXPECT_STREQ("23DEZedToolbarConfigPanel", typeid(*AppKit::PanelFactory::makeToolbarConfigPanel()).name());
    EXPECT_STREQ("25DEZedToolbarSeparatorItem",
        typeid(*AppKit::PanelFactory::makeToolbarItem(AppKit::ToolbarSeparatorItemIdentifier)).name());
}

TEST(PanelkitInstall, TheFontPanelIsTheModulesWithItsImagesInTheLooksVariant)
{
    loaded();
    EXPECT_TRUE(
        AppKit::PanelFactory::registeredClassNames().contains(AppKit::PanelFactory::FontPanelClassName));
    EXPECT_STREQ("14DEZedFontPanel", typeid(*AppKit::PanelFactory::makeFontPanel()).name());
    // The stand-in has none of these images: each comes from the module, in the current look.
    const auto own = Foundation::Bundle::bundleForClass(QStringLiteral("ProSystemPanels"));
    ASSERT_NE(nullptr, own);
    const QString professional = QStringLiteral("Professional_");
    for (const char* name : { "DEZedFontPanelActionButton", "DEZedFontPanelActionButtonPressed",
             "DEZedFontPanelBlurEffect", "DEZedFontPanelOffsetEffect", "DEZedFontPanelOpacityEffect",
             "DEZedFontPanelPaperColor", "DEZedFontPanelShadowEffect", "DEZedFontPanelShadowEffectPressed",
             "DEZedFontPanelStrikeEffect", "DEZedFontPanelStrikeEffectPressed", "DEZedFontPanelTextColor",
             "DEZedFontPanelUnderlineEffect", "DEZedFontPanelUnderlineEffectPressed" }) {
        // The file carries the look's prefix, as in Professional_DEZedFontPanelBlurEffect.png,
        // while the image lookup below uses the bare name.
        const QString path
            = own->pathForResource(professional + QString::fromLatin1(name), QStringLiteral("png"));
        ASSERT_FALSE(path.isEmpty()) << name;
        const AppKit::Image image = AppKit::Image::findSystemImageNamed(QString::fromLatin1(name));
        // Together with the path check this keeps the comparison meaningful, as two null images
        // would compare equal.
        ASSERT_FALSE(image.isNull()) << name;
        // QImage equality also compares the pixel format, so the file's image is first converted
        // to the format of the one found.
        EXPECT_EQ(QImage(path).convertToFormat(image.picture().format()), image.picture()) << name;
    }
    // The panel's form is the module's, built by the module's set-up.
    const QString form
        = AppKit::kitBundle()->pathForResource(QStringLiteral("NSFontPanel"), QStringLiteral("nib"));
    EXPECT_TRUE(form.contains(QStringLiteral("Panelkit/NSFontPanel"))) << form.toStdString();
    QWidget view;
    // Builds the form into a plain widget; the searches below go through all its descendants, so
    // the depth of the two views doesn't matter.
    ASSERT_TRUE(AppKit::FormRegistry::setUpFormAtPath(form, &view)) << form.toStdString();
    EXPECT_NE(nullptr, view.findChild<QWidget*>(QStringLiteral("mainSplitView")));
    EXPECT_NE(nullptr, view.findChild<QWidget*>(QStringLiteral("collectionList")));
}

TEST(PanelkitInstall, TheKitBundleIsTheJumperAndTheModuleKeepsItsOwnBundle)
{
    loaded();
    const auto kit = AppKit::kitBundle();
    ASSERT_NE(nullptr, kit);
    // Asking again must give the same object, not a new jumper.
    EXPECT_EQ(kit, AppKit::kitBundle());
    EXPECT_EQ(kit, Foundation::Bundle::bundleForClass(AppKit::AppKitBundleFindingClassName));
    // The jumper forwards what it does not answer itself to AppKit's own bundle.
    EXPECT_EQ(AppKit::AppKitBundleIdentifier, kit->bundleIdentifier());
    // The jumper reports AppKit's identifier, yet a lookup by that identifier must still find a
    // different object, AppKit's own bundle.
    EXPECT_NE(kit, Foundation::Bundle::bundleWithIdentifier(AppKit::AppKitBundleIdentifier));
    const auto own = Foundation::Bundle::bundleForClass(QStringLiteral("ProSystemPanels"));
    ASSERT_NE(nullptr, own);
    EXPECT_EQ(QStringLiteral("org.loopwright.Panelkit"), own->bundleIdentifier());
}

} // namespace
