// The AppKit jumper as the program meets it: the kit bundle's path lookups, the bundle-for-class
// and system-image lookups, in each look and panels state, with the path log on.

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedPanelkit.h>

#include <AppKit/Image.h>
#include <AppKit/PanelFactory.h>

#include <Foundation/Bundle.h>
#include <Foundation/UserDefaults.h>

#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace
{

const DEZedThemeLook kUnlistedLook { "Mauve", DEZedDefaultLook };

struct Panelkit {
    void (*jumpResource)(const char*, const char*, const char*, bool) = nullptr;
    void (*jumpSystemImage)(const char*, bool) = nullptr;
};

// Loads the module with the path log on, as a user who set the switch would.
const Panelkit& panelkit(QStringList* log)
{
    static Panelkit p;
    static QStringList* lines = nullptr;
    lines = log;
    if (!p.jumpResource) {
        lwtest::widgetsApp();
        Tessakit::setLogRecorder([](const QString& line) {
            if (lines)
                *lines << line;
        });
        Tessakit::persistentDefaults().setBool(true, QStringLiteral("DEZedJumperBundle.logPaths"));
        const auto& module = DEZedLoadPanelkit();
        EXPECT_TRUE(module.loaded);
        void* handle = dlopen(module.path.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(nullptr, handle);
        p.jumpResource
            = reinterpret_cast<decltype(p.jumpResource)>(dlsym(handle, "PanelkitJumpResourceForTesting"));
        p.jumpSystemImage = reinterpret_cast<decltype(p.jumpSystemImage)>(
            dlsym(handle, "PanelkitJumpSystemImageForTesting"));
    }
    return p;
}

// "<bundle folder>/<file>" of a path, or "" for none.
QString where(const QString& path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo file(path);
    return file.dir().dirName() + QLatin1Char('/') + file.fileName();
}

void setState(const DEZedThemeLook* look, bool panelsDisabled)
{
    Tessakit::changeToThemeLook(look);
    Tessakit::setShouldDisableProSystemPanels(panelsDisabled);
}

TEST(DEZedJumperBundle, PathLookupsFollowTheLookAndThePanelsState)
{
    QStringList log;
    const Panelkit& p = panelkit(&log);
    ASSERT_NE(nullptr, p.jumpResource);
    p.jumpResource("DEZedAlertLayoutDebugImage", "png", "png", true);
    p.jumpResource("NSCaution", "png", "png", false);

    const DEZedThemeLook* professional = Tessakit::themeLookRecord(DEZedDefaultLook);
    const DEZedThemeLook* congruent = Tessakit::themeLookRecord(DEZedCongruentLook);
    const DEZedThemeLook* gray = Tessakit::themeLookRecord(DEZedGrayLook);
    const DEZedThemeLook* classic = Tessakit::themeLookRecord(DEZedClassicLook);
    struct Case {
        const DEZedThemeLook* look;
        bool panelsDisabled;
        const char* name;
        const char* type;
        QString expected;
    } cases[] = {
        // The alert's form: the large classic variant whenever panels are disabled.
        { professional, true, "NSAlertPanel", "nib", "Panelkit/NSAlertPanelClassicLarge.ui" },
        { congruent, true, "NSAlertPanel", "nib", "Panelkit/NSAlertPanelClassicLarge.ui" },
        { congruent, false, "NSAlertPanel", "nib", "Panelkit/NSAlertPanelAquaCongruency.ui" },
        { gray, false, "NSAlertPanel", "nib", "Panelkit/NSAlertPanelAquaCongruency.ui" },
        { professional, false, "NSAlertPanel", "nib", "Panelkit/NSAlertPanel.ui" },
        { classic, false, "NSAlertPanel", "nib", "Panelkit/NSAlertPanel.ui" },
        // An image varying with the look: the look's name as prefix, a form never takes one.
        { gray, false, "DEZedAlertLayoutDebugImage", "png", "Panelkit/Gray_DEZedAlertLayoutDebugImage.png" },
        { professional, true, "DEZedAlertLayoutDebugImage", "png",
            "Panelkit/Professional_DEZedAlertLayoutDebugImage.png" },
        { &kUnlistedLook, false, "DEZedAlertLayoutDebugImage", "png",
            "Panelkit/UnknownLook_DEZedAlertLayoutDebugImage.png" },
        // Registered, lacking in the module: nothing, although AppKit has it.
        { professional, false, "NSCaution", "png", "" },
        // Registered as a form, asked for by another type: AppKit's own answer.
        { professional, false, "NSAlertPanel", "ui", "AppKit/NSAlertPanel.ui" },
        { professional, false, "NoSuchResource", "nib", "" },
    };
    const auto kit = AppKit::kitBundle();
    ASSERT_NE(nullptr, kit);
    for (const Case& c : cases) {
        setState(c.look, c.panelsDisabled);
        log.clear();
        const QString path = kit->pathForResource(QString::fromLatin1(c.name), QString::fromLatin1(c.type));
        EXPECT_EQ(c.expected, where(path))
            << c.look->name << " " << c.panelsDisabled << " " << c.name << "." << c.type;
        // One log line per lookup, "nil" for a path not found.
        ASSERT_EQ(1, log.size()) << log.join('\n').toStdString();
        EXPECT_TRUE(log.front().endsWith(QStringLiteral("%1 %2 %3")
                                             .arg(QLatin1String(c.name), QLatin1String(c.type),
                                                 path.isEmpty() ? QStringLiteral("nil") : path)))
            << log.front().toStdString();
    }
    setState(professional, false);
    panelkit(nullptr);
}

TEST(DEZedJumperBundle, SystemImagesComeFromTheModuleInTheLooksVariant)
{
    const Panelkit& p = panelkit(nullptr);
    ASSERT_NE(nullptr, p.jumpSystemImage);
    const DEZedThemeLook* professional = Tessakit::themeLookRecord(DEZedDefaultLook);
    const auto colourOf = [](const QString& name) {
        const AppKit::Image image = AppKit::Image::findSystemImageNamed(name);
        return image.isNull() ? QColor() : image.picture().pixelColor(0, 0);
    };
    // Unregistered: the stand-in's own image.
    EXPECT_EQ(QColor(0xe0, 0xc0, 0x00), colourOf(QStringLiteral("NSCaution")));
    // Registered, lacking in the module: still the stand-in's own.
    p.jumpSystemImage("NSCaution", false);
    EXPECT_EQ(QColor(0xe0, 0xc0, 0x00), colourOf(QStringLiteral("NSCaution")));
    EXPECT_FALSE(colourOf(QStringLiteral("NoSuchImage")).isValid());

    p.jumpSystemImage("DEZedAlertLayoutDebugImage", true);
    setState(Tessakit::themeLookRecord(DEZedGrayLook), false);
    EXPECT_EQ(QColor(0x50, 0x50, 0x50), colourOf(QStringLiteral("DEZedAlertLayoutDebugImage")));
    // A change of look takes effect at the next lookup.
    setState(&kUnlistedLook, false);
    EXPECT_EQ(QColor(0xc0, 0x20, 0x20), colourOf(QStringLiteral("DEZedAlertLayoutDebugImage")));
    // The program's own image lookup reaches it too.
    EXPECT_EQ(QColor(0xc0, 0x20, 0x20),
        AppKit::Image::imageNamed(QStringLiteral("DEZedAlertLayoutDebugImage")).picture().pixelColor(0, 0));
    // A second registration of the name replaces the first.
    p.jumpSystemImage("DEZedAlertLayoutDebugImage", false);
    EXPECT_EQ(QColor(0xff, 0x00, 0xff), colourOf(QStringLiteral("DEZedAlertLayoutDebugImage")));
    setState(professional, false);
}

TEST(DEZedJumperBundle, ClassesFindTheJumperOrTheirOwnBundle)
{
    QStringList log;
    panelkit(&log);
    const auto kit = AppKit::kitBundle();
    EXPECT_EQ(kit, Foundation::Bundle::bundleForClass(AppKit::AppKitBundleFindingClassName));
    EXPECT_EQ(kit, AppKit::kitBundle());
    EXPECT_EQ(QStringLiteral("org.loopwright.Panelkit"),
        Foundation::Bundle::bundleForClass(QStringLiteral("ProSystemPanels"))->bundleIdentifier());
    EXPECT_EQ(Foundation::Bundle::mainBundle(),
        Foundation::Bundle::bundleForClass(QStringLiteral("KQMainController")));
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
    panelkit(nullptr);
}

} // namespace
