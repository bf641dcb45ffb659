/*
 * Keeps one table per maker type, from platform class name to maker function, and builds panels,
 * toolbar parts and alerts out of them. The register functions all go through enter, and the make
 * functions look a maker up and fall back to a built-in class when there is none or when it
 * answers null. Some make functions then finish the object whichever way it was built: the save or
 * open mode, the set-up of a standard toolbar item, the alert's init.
 */
#include <AppKit/AlertPanel.h>
#include <AppKit/ColorPanel.h>
#include <AppKit/ColorPickerPanel.h>
#include <AppKit/FontPanel.h>
#include <AppKit/OpenPanel.h>
#include <AppKit/PanelFactory.h>
#include <AppKit/SavePanel.h>
#include <AppKit/Toolbar.h>

#include <Foundation/Bundle.h>

#include <map>

namespace AppKit::PanelFactory
{

namespace
{
// The registrations of one kind of panel, by platform class name; made on first use and kept.
template <class MakerType> std::map<QString, MakerType>& makers()
{
    // The map is allocated once and never deleted, so it can still be used while other static
    // objects are being destroyed. Being local, it can also be filled from another file's static
    // initializer.
    static auto* registered = new std::map<QString, MakerType>;
    return *registered;
}

template <class MakerType> void enter(const QString& platformClassName, MakerType maker)
{
    // An empty maker takes the registration away, and the fallback class serves again. A second
    // maker for the same name replaces the first.
    if (maker)
        makers<MakerType>()[platformClassName] = std::move(maker);
    else
        makers<MakerType>().erase(platformClassName);
}

template <class MakerType> const MakerType* registered(const QString& platformClassName)
{
    // The answer points into the map: adding other names leaves it valid, erasing this one does
    // not.
    const auto& all = makers<MakerType>();
    const auto it = all.find(platformClassName);
    return it == all.end() ? nullptr : &it->second;
}

// The registered class's panel, else Plain's.
template <class Panel, class Plain = Panel> std::unique_ptr<Panel> make(const QString& platformClassName)
{
    std::unique_ptr<Panel> panel;
    if (const auto* maker = registered<Maker<Panel>>(platformClassName))
        panel = (*maker)();
    // A maker may decline by answering null, which counts the same as no registration.
    if (!panel)
        panel = std::make_unique<Plain>();
    return panel;
}

// The shared panels keep their constructors for the factory and subclasses.
struct PlainColorPanel final : ColorPanel {
};
struct PlainFontPanel final : FontPanel {
};

template <class MakerType> void addNames(QStringList& names)
{
    for (const auto& entry : makers<MakerType>())
        names << entry.first;
}
} // namespace

void registerAlertClass(const QString& platformClassName, AlertMaker maker)
{
    enter(platformClassName, std::move(maker));
}

void registerOpenPanelClass(Maker<OpenPanel> maker)
{
    enter(OpenPanelClassName, std::move(maker));
}

void registerSavePanelClass(Maker<SavePanel> maker)
{
    enter(SavePanelClassName, std::move(maker));
}

void registerColorPanelClass(Maker<ColorPanel> maker)
{
    enter(ColorPanelClassName, std::move(maker));
}

void registerFontPanelClass(Maker<FontPanel> maker)
{
    enter(FontPanelClassName, std::move(maker));
}

void registerToolbarViewClass(Maker<ToolbarView> maker)
{
    enter(ToolbarViewClassName, std::move(maker));
}

void registerToolbarConfigPanelClass(Maker<ToolbarConfigPanel> maker)
{
    enter(ToolbarConfigPanelClassName, std::move(maker));
}

void registerColorPanelToolbarClass(Maker<ColorPanelToolbar> maker)
{
    enter(ColorPanelToolbarClassName, std::move(maker));
}

void registerToolbarItemClass(const QString& platformClassName, ToolbarItemMaker maker)
{
    enter(platformClassName, std::move(maker));
}

std::unique_ptr<OpenPanel> makeOpenPanel()
{
    // A maker registered for open panels settles the matter: if it answers null, make gives a
    // plain OpenPanel and the save panel's registration is not asked.
    if (registered<Maker<OpenPanel>>(OpenPanelClassName))
        return make<OpenPanel>(OpenPanelClassName);
    // The open panel derives from the save panel: a save panel class that is an open panel too
    // answers open panels, in open mode.
    if (const auto* maker = registered<Maker<SavePanel>>(SavePanelClassName)) {
        std::unique_ptr<SavePanel> made = (*maker)();
        if (auto* open = dynamic_cast<OpenPanel*>(made.get())) {
            // Ownership passes from the SavePanel pointer to an OpenPanel one: without the
            // release, both would delete the same object.
            made.release();
            open->_setSaveMode(false);
            return std::unique_ptr<OpenPanel>(open);
        }
    }
    // Also reached when the save panel maker answered null or made a panel that is no open panel;
    // that panel has been destroyed by now.
    return std::make_unique<OpenPanel>();
}

std::unique_ptr<SavePanel> makeSavePanel()
{
    std::unique_ptr<SavePanel> panel = make<SavePanel>(SavePanelClassName);
    // A registered save panel class may be an open panel as well, so the mode is set here each
    // time.
    panel->_setSaveMode(true);
    return panel;
}

std::unique_ptr<ColorPanel> makeColorPanel()
{
    return make<ColorPanel, PlainColorPanel>(ColorPanelClassName);
}

std::unique_ptr<FontPanel> makeFontPanel()
{
    return make<FontPanel, PlainFontPanel>(FontPanelClassName);
}

std::unique_ptr<ToolbarView> makeToolbarView()
{
    return make<ToolbarView>(ToolbarViewClassName);
}

std::unique_ptr<ToolbarConfigPanel> makeToolbarConfigPanel()
{
    return make<ToolbarConfigPanel>(ToolbarConfigPanelClassName);
}

std::unique_ptr<ColorPanelToolbar> makeColorPanelToolbar()
{
    return make<ColorPanelToolbar>(ColorPanelToolbarClassName);
}

std::shared_ptr<ToolbarItem> makeToolbarItem(const QString& identifier)
{
    const bool standard = identifier == ToolbarSpaceItemIdentifier
        || identifier == ToolbarFlexibleSpaceItemIdentifier || identifier == ToolbarSeparatorItemIdentifier;
    std::shared_ptr<ToolbarItem> item;
    // The three standard items are looked up under their own identifier, any other under the
    // common item class name. The maker is handed the real identifier in both cases.
    if (const auto* maker = registered<ToolbarItemMaker>(standard ? identifier : ToolbarItemClassName))
        item = (*maker)(identifier);
    if (!item)
        item = std::make_shared<ToolbarItem>(identifier);
    // Needed for the plain fallback too, not just for an item that a maker built.
    if (standard)
        item->_separatorFinishInit();
    return item;
}

std::shared_ptr<AlertPanel> makeAlert()
{
    const auto* maker = registered<AlertMaker>(AlertClassName);
    std::shared_ptr<AlertPanel> alert = maker ? (*maker)() : nullptr;
    if (!alert)
        alert = std::make_shared<AlertPanel>();
    alert->init();
    return alert;
}

QStringList registeredClassNames()
{
    QStringList names;
    addNames<AlertMaker>(names);
    addNames<Maker<OpenPanel>>(names);
    addNames<Maker<SavePanel>>(names);
    addNames<Maker<ColorPanel>>(names);
    addNames<Maker<FontPanel>>(names);
    addNames<Maker<ToolbarView>>(names);
    addNames<Maker<ToolbarConfigPanel>>(names);
    addNames<Maker<ColorPanelToolbar>>(names);
    addNames<ToolbarItemMaker>(names);
    // The names arrive grouped by table. Sorting mixes the groups but keeps duplicates: a name
    // entered in two tables is listed twice.
    names.sort();
    return names;
}

} // namespace AppKit::PanelFactory

namespace AppKit
{
std::shared_ptr<Foundation::Bundle> kitBundle()
{
    // Registered before the lookup below, which asks by the same class name.
    Foundation::Bundle::registerClassBundleIdentifier(AppKitBundleFindingClassName, AppKitBundleIdentifier);
    return Foundation::Bundle::bundleForClass(AppKitBundleFindingClassName);
}
} // namespace AppKit
