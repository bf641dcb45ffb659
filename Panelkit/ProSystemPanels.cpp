/*
 * Puts the module's replacements into the toolkit when the loading program calls the exported
 * entry point, which leads through install() to _installSystemPanels(). The toolbar overrides go
 * in first, then the jumper bundle, then the toolbar items and panels one by one. Two more
 * exported functions add registrations for the tests, on the same jumper that
 * _appKitJumperBundle() makes once and hands to each caller.
 */
#include "ProSystemPanels.h"

#include "DEZedAlert.h"
#include "DEZedColorPanel.h"
#include "DEZedFontPanel.h"
#include "DEZedJumperBundle.h"
#include "DEZedSavePanel.h"
#include "DEZedToolbarConfigPanel.h"
#include "DEZedToolbarMetrics.h"
#include "DEZedToolbarView.h"

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedPanelkit.h>
#include <Tessakit/DEZedToolbar.h>

#include <AppKit/PanelFactory.h>

#include <Foundation/Bundle.h>

// What the loading program resolves: the entry point and the version.
extern "C" {
// A const at namespace scope has internal linkage in C++, so without this extern declaration the
// symbol would not be exported.
__attribute__((visibility("default"))) extern const double PanelkitVersionNumber;
__attribute__((visibility("default"))) extern const unsigned char PanelkitVersionString[];
__attribute__((visibility("default"))) void ProSystemPanelsInstall();

const double PanelkitVersionNumber = 883.0;
const unsigned char PanelkitVersionString[] = "@(#)PROGRAM:Panelkit  PROJECT:Panelkit-883\n";

void ProSystemPanelsInstall()
{
    ProSystemPanels::install();
}
}

// Registrations on the AppKit jumper for the module's tests, which load the module as the program
// does and so cannot call its classes directly.
extern "C" __attribute__((visibility("default"))) void PanelkitJumpResourceForTesting(
    const char* name, const char* originalType, const char* newType, bool variesWithLook)
{
    // The names are copied into QStrings here, so the caller may free its buffers afterwards. A
    // null name becomes an empty string.
    ProSystemPanels::_appKitJumperBundle()->jumpResource(
        QString::fromUtf8(name), QString::fromUtf8(originalType), QString::fromUtf8(newType), variesWithLook);
}

extern "C" __attribute__((visibility("default"))) void PanelkitJumpSystemImageForTesting(
    const char* name, bool variesWithLook)
{
    ProSystemPanels::_appKitJumperBundle()->jumpSystemImage(QString::fromUtf8(name), variesWithLook);
}

void ProSystemPanels::install()
{
    _installSystemPanels();
}

void ProSystemPanels::_installSystemPanels()
{
    // The module's own classes are found in its own bundle, before and after the lookups change.
    Foundation::Bundle::registerClassBundleIdentifier(
        QStringLiteral("ProSystemPanels"), QString::fromLatin1(PanelkitBundleIdentifier));

    // The toolbar's overrides (its view, button and metrics) hold from the module's loading on.
    DEZedToolbar::setSystemPanelsOverride(std::make_shared<DEZedToolbarSystemPanelsOverride>());
    DEZedToolbarButton::initialize();

    DEZedJumperBundle::install();
    // Noted after the step, so the last note names the last step that finished.
    DEZedNoteInstallStep(QStringLiteral("DEZedJumperBundle install"));

    // The first use of the jumper makes it, which asks for the bundle of ProSystemPanels, so the
    // registration at the top has to come earlier.
    _appKitJumperBundle()->jumpClassNamed(AppKit::AppKitBundleFindingClassName);
    DEZedNoteInstallStep(QStringLiteral("jumpClassNamed: ") + AppKit::AppKitBundleFindingClassName);

    DEZedToolbarConfigPanel::install();
    DEZedNoteInstallStep(QStringLiteral("DEZedToolbarConfigPanel install"));
    DEZedToolbarSpaceItem::install();
    DEZedNoteInstallStep(QStringLiteral("DEZedToolbarSpaceItem install"));
    DEZedToolbarFlexibleSpaceItem::install();
    DEZedNoteInstallStep(QStringLiteral("DEZedToolbarFlexibleSpaceItem install"));
    DEZedToolbarSeparatorItem::install();
    DEZedNoteInstallStep(QStringLiteral("DEZedToolbarSeparatorItem install"));

    DEZedAlert::install();
    DEZedNoteInstallStep(QStringLiteral("DEZedAlert install"));

    // The switch holds back only the colour, font and save panels. The toolbar items, the
    // configuration panel and the alert are installed either way.
    if (!Tessakit::shouldDisableProSystemPanels()) {
        DEZedColorPanel::install();
        DEZedNoteInstallStep(QStringLiteral("DEZedColorPanel install"));
        DEZedFontPanel::install();
        DEZedNoteInstallStep(QStringLiteral("DEZedFontPanel install"));
        DEZedSavePanel::install();
        DEZedNoteInstallStep(QStringLiteral("DEZedSavePanel install"));
    }
}

std::shared_ptr<DEZedJumperBundle> ProSystemPanels::_appKitJumperBundle()
{
    // Both bundles are looked up on the first call only. The pointer itself is allocated and never
    // freed, so the jumper is not destroyed at exit.
    static const auto jumper = [] {
        auto appKit = Foundation::Bundle::bundleWithIdentifier(AppKit::AppKitBundleIdentifier);
        auto own = DEZedJumperBundle::realBundleForClass(QStringLiteral("ProSystemPanels"));
        return new std::shared_ptr<DEZedJumperBundle>(DEZedJumperBundle::bundleJumping(appKit, own));
    }();
    return *jumper;
}
