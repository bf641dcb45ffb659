// A picker folder that cannot be found: the install logs one line for that picker, gives the
// other four their jumpers and goes on with the rest of the sequence.

#include "DEZedColorPanel.h"
#include "ProSystemPanels.h"

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedPanelkit.h>

#include <AppKit/ColorPickerPanel.h>

#include "TestScratch.h"
#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QDir>

#include <filesystem>

namespace
{

TEST(ColourPanelMissingPicker, TheMissingPickerIsSkippedWithOneLogLineAndTheOthersInstall)
{
    lwtest::widgetsApp();
    lwtest::ScratchDir scratch;
    const std::filesystem::path pickers = scratch.path() / "ColorPickers";
    std::filesystem::copy(AppKit::ColorPickerPanel::_appKitPickerDirectory().toStdString(), pickers,
        std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(pickers / "NSColorPickerCrayon.colorPicker");
    const QString directory = QString::fromStdString(pickers.string());
    DEZedColorPanel::_setAppKitPickerDirectory(directory);

    QStringList lines;
    const auto previous = Tessakit::setLogRecorder([&](const QString& line) { lines << line; });
    ProSystemPanels::install();
    Tessakit::setLogRecorder(previous);

    const QStringList aboutPickers = lines.filter(QStringLiteral("colour picker folder"));
    ASSERT_EQ(1, aboutPickers.size()) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(aboutPickers[0].contains(QStringLiteral("NSColorPickerCrayon")));
    EXPECT_TRUE(aboutPickers[0].contains(
        QDir(directory).filePath(QStringLiteral("NSColorPickerCrayon.colorPicker"))));

    const auto& jumpers = DEZedColorPanel::_appKitPickerJumperBundlesByName();
    EXPECT_EQ(0u, jumpers.count(AppKit::ColorPickerCrayonClassName));
    for (const QString& name : { AppKit::ColorPickerSlidersClassName, AppKit::ColorPickerUserClassName,
             AppKit::ColorPickerPageableNameListClassName, AppKit::ColorPickerWheelClassName })
        EXPECT_EQ(1u, jumpers.count(name)) << name.toStdString();
    // The sequence went on past the colour panel.
    EXPECT_TRUE(DEZedInstallSteps().contains(QStringLiteral("DEZedSavePanel install")));

    // All five still load; the four through their jumpers come with the module's forms.
    DEZedColorPanel panel;
    panel.initWithContentRect(QRectF(0, 0, 240, 420), 0);
    ASSERT_EQ(5u, panel.pickers().size());
    for (const auto& picker : panel.pickers()) {
        panel.selectPicker(picker->className());
        const bool jumped = picker->className() != AppKit::ColorPickerCrayonClassName;
        EXPECT_EQ(jumped, picker->formPath().contains(QStringLiteral("/loopwright/Panelkit/")))
            << picker->formPath().toStdString();
    }
    DEZedColorPanel::_setAppKitPickerDirectory({});
}

} // namespace
