// The configuration panel with an EuCon library loaded (the stand-in built with the tests): a
// configured EuCon surface opens on its own tab, which names this program.

#include "QZCSConfiguration.h"
#include "QZCSConfigurationEditor.h"
#include "QZEuConPresence.h"

#include <AppKit/TabView.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>

#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

TEST(EuConPanel, AConfiguredEuConSurfaceOpensOnItsTabWhenTheLibraryIsThere)
{
    setenv("LOOPWRIGHT_EUCON_LIBRARY", LW_FAKE_EUCON_LIBRARY, 1);
    ASSERT_TRUE(QZControlSurface::IsEuconPresent());
    lwtest::widgetsApp();
    CFScoped<CFArrayRef> descriptors = QZCSConfigurationEditor::deviceDescriptorList();
    ASSERT_TRUE(descriptors);
    CFScoped<CFMutableArrayRef> surfaces(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFScoped<CFMutableArrayRef> inputs(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFScoped<CFMutableArrayRef> outputs(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    // The EuCon descriptor is the fifth.
    CFScoped<CFDictionaryRef> entry(QZControlSurface::CreateEuConConfigurationEntry(
        static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(descriptors.get(), 4))));
    CFArrayAppendValue(surfaces.get(), entry.get());

    auto editor = QZCSConfigurationEditor::initForSurfaces(
        surfaces.get(), descriptors.get(), inputs.get(), outputs.get());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->popupDeviceClass->currentIndex(), 2);
    EXPECT_EQ(editor->tabViewDeviceClass->identifierOfSelectedTabViewItem(), QStringLiteral("5"));
    ASSERT_FALSE(QCoreApplication::applicationName().isEmpty());
    EXPECT_TRUE(editor->euconMessage->text().startsWith(QCoreApplication::applicationName()))
        << editor->euconMessage->text().toStdString();
}

} // namespace
