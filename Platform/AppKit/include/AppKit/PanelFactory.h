#pragma once
// Where the program's standard panels are made: alerts, open and save panels, the shared colour
// and font panels, and the toolbar's view, items and customization sheet. Each is made here by
// its platform class name; without a registration the plain panel of this library answers. A
// registration replaces the class by its platform name ("NSAlert"), for the program and for this
// library alike; an empty maker puts the plain class back. Main thread only.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Foundation
{
class Bundle;
}

namespace AppKit
{

class AlertPanel;
class ColorPanel;
class ColorPanelToolbar;
class FontPanel;
class OpenPanel;
class SavePanel;
class ToolbarConfigPanel;
class ToolbarItem;
class ToolbarView;

namespace PanelFactory
{

inline const QString AlertClassName = QStringLiteral("NSAlert");
inline const QString OpenPanelClassName = QStringLiteral("NSOpenPanel");
inline const QString SavePanelClassName = QStringLiteral("NSSavePanel");
inline const QString ColorPanelClassName = QStringLiteral("NSColorPanel");
inline const QString FontPanelClassName = QStringLiteral("NSFontPanel");
inline const QString ToolbarViewClassName = QStringLiteral("NSToolbarView");
inline const QString ToolbarItemClassName = QStringLiteral("NSToolbarItem");
inline const QString ToolbarConfigPanelClassName = QStringLiteral("NSToolbarConfigPanel");
inline const QString ColorPanelToolbarClassName = QStringLiteral("_NSColorPanelToolbar");

using AlertMaker = std::function<std::shared_ptr<AlertPanel>()>;
void registerAlertClass(const QString& platformClassName, AlertMaker maker);
// A new alert implementation: the registered class's, else the plain one.
std::shared_ptr<AlertPanel> makeAlert();

template <class Panel> using Maker = std::function<std::unique_ptr<Panel>()>;
void registerOpenPanelClass(Maker<OpenPanel> maker);
void registerSavePanelClass(Maker<SavePanel> maker);
// The shared panels are made once, on their first request (ColorPanel::sharedColorPanel,
// FontPanel::sharedFontPanel): register before.
void registerColorPanelClass(Maker<ColorPanel> maker);
void registerFontPanelClass(Maker<FontPanel> maker);
void registerToolbarViewClass(Maker<ToolbarView> maker);
void registerToolbarConfigPanelClass(Maker<ToolbarConfigPanel> maker);
// The colour panel's picker toolbar (AppKit/ColorPickerPanel.h).
void registerColorPanelToolbarClass(Maker<ColorPanelToolbar> maker);
// Items are registered by their class name: that of a standard item is its identifier
// (AppKit/Toolbar.h), every other item's ToolbarItemClassName.
using ToolbarItemMaker = std::function<std::shared_ptr<ToolbarItem>(const QString& identifier)>;
void registerToolbarItemClass(const QString& platformClassName, ToolbarItemMaker maker);

// New panels: the registered class's, else the plain one. A maker that answers nothing gets
// the plain one too. Without a class of its own, an open panel comes from the save panel's class
// when that class makes open panels (in open mode).
std::unique_ptr<OpenPanel> makeOpenPanel();
std::unique_ptr<SavePanel> makeSavePanel();
std::unique_ptr<ColorPanel> makeColorPanel();
std::unique_ptr<FontPanel> makeFontPanel();
std::unique_ptr<ToolbarView> makeToolbarView();
std::unique_ptr<ToolbarConfigPanel> makeToolbarConfigPanel();
std::unique_ptr<ColorPanelToolbar> makeColorPanelToolbar();
std::shared_ptr<ToolbarItem> makeToolbarItem(const QString& identifier);

// The platform class names that have a registration.
QStringList registeredClassNames();

} // namespace PanelFactory

// The bundle AppKit finds its own resources through (the bundle of the class below): its own
// bundle, or whatever stands for it once a replacement is installed.
std::shared_ptr<Foundation::Bundle> kitBundle();

// The identifier of this library's resource bundle, and the class through which it is found.
inline const QString AppKitBundleIdentifier = QStringLiteral("com.vardane.AppKit");
inline const QString AppKitBundleFindingClassName = QStringLiteral("NSPrivateKitClassForFindingBundle");

} // namespace AppKit
