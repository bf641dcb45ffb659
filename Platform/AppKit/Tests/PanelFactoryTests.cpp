// The panel factory: each kind of panel is the plain one until a class is registered under its
// platform name, the registered one after, and the plain one again when the registration is
// emptied or the maker answers nothing. The shared panels are made through it once; toolbar
// items by their class name; the plain toolbar view lays its standard items out.

#include <AppKit/AlertPanel.h>
#include <AppKit/ColorPanel.h>
#include <AppKit/FontPanel.h>
#include <AppKit/OpenPanel.h>
#include <AppKit/PanelFactory.h>
#include <AppKit/SavePanel.h>
#include <AppKit/Toolbar.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QFrame>
#include <QLayout>
#include <QListWidget>

#include <functional>
#include <typeinfo>

using namespace AppKit;

namespace
{

// Checks which class the panel factory makes by comparing the typeid of each made object with that
// of a subclass that adds nothing of its own. Registrations are state shared by the tests, so each
// test empties the ones it makes, and some check that none is left. The shared color and font
// panels outlive the test that makes them, so that test must be the first to ask for them. Toolbar
// items are looked up by identifier as well as by their general class name.
struct ProOpenPanel : OpenPanel {
};
struct ProSavePanel : SavePanel {
};
struct ProColorPanel : ColorPanel {
};
struct ProFontPanel : FontPanel {
};
struct ProToolbarView : ToolbarView {
};
struct ProToolbarConfigPanel : ToolbarConfigPanel {
};
struct ProAlertPanel : AlertPanel {
};

// One kind of panel: how to register a replacement (or, with false, empty the registration),
// how to register a maker that answers nothing, and the type of what the factory makes now.
struct Kind {
    QString platformClassName;
    // The callables hide the panel's type, so that kinds with different maker types fit into one
    // table and go through the same loop.
    std::function<void(bool replace)> registerClass;
    std::function<void()> registerNothing;
    std::function<const std::type_info&()> made;
    // A reference can be kept here because type_info objects last until the program ends.
    const std::type_info& plain;
    const std::type_info& replacement;
};

// Panel and Pro are named by the caller. The factory's own functions come in as pointers, and the
// lambdas copy those pointers, so a Kind can be used after this function has returned.
template <class Panel, class Pro>
Kind kind(const QString& name, void (*registerClass)(PanelFactory::Maker<Panel>),
    std::unique_ptr<Panel> (*make)(), const std::type_info& plain)
{
    return Kind { name,
        [registerClass](bool replace) {
            // An empty maker is how a registration is taken back. It differs from registerNothing
            // below, where a maker is present but returns null.
            registerClass(replace ? PanelFactory::Maker<Panel>([] { return std::make_unique<Pro>(); })
                                  : PanelFactory::Maker<Panel>());
        },
        [registerClass] { registerClass([] { return std::unique_ptr<Panel>(); }); },
        [make]() -> const std::type_info& {
            // The panel is held in a variable because typeid needs a live object to find its
            // dynamic type. The type_info it returns outlives the panel, so the reference stays
            // valid.
            const auto panel = make();
            return typeid(*panel);
        },
        plain, typeid(Pro) };
}

TEST(PanelFactory, EachKindIsPlainUntilReplacedByItsPlatformName)
{
    lwtest::widgetsApp();
    // Alerts are written out by hand: their makers return a shared pointer and their registration
    // takes a name, so the kind template does not fit them.
    const auto madeAlert = []() -> const std::type_info& {
        const auto panel = PanelFactory::makeAlert();
        return typeid(*panel);
    };
    const std::vector<Kind> kinds {
        { PanelFactory::AlertClassName,
            [](bool replace) {
                PanelFactory::registerAlertClass(QStringLiteral("NSAlert"),
                    replace ? PanelFactory::AlertMaker([] { return std::make_shared<ProAlertPanel>(); })
                            : PanelFactory::AlertMaker());
            },
            [] { PanelFactory::registerAlertClass(QStringLiteral("NSAlert"), [] { return nullptr; }); },
            madeAlert, typeid(AlertPanel), typeid(ProAlertPanel) },
        kind<OpenPanel, ProOpenPanel>(PanelFactory::OpenPanelClassName, &PanelFactory::registerOpenPanelClass,
            &PanelFactory::makeOpenPanel, typeid(OpenPanel)),
        kind<SavePanel, ProSavePanel>(PanelFactory::SavePanelClassName, &PanelFactory::registerSavePanelClass,
            &PanelFactory::makeSavePanel, typeid(SavePanel)),
        kind<ToolbarView, ProToolbarView>(PanelFactory::ToolbarViewClassName,
            &PanelFactory::registerToolbarViewClass, &PanelFactory::makeToolbarView, typeid(ToolbarView)),
        kind<ToolbarConfigPanel, ProToolbarConfigPanel>(PanelFactory::ToolbarConfigPanelClassName,
            &PanelFactory::registerToolbarConfigPanelClass, &PanelFactory::makeToolbarConfigPanel,
            typeid(ToolbarConfigPanel)),
    };
    // The shared panels' plain classes are private to the factory: only their bases are known.
    const auto plainColor = PanelFactory::makeColorPanel();
    // Color and font panels get only their plain state checked here, through makers that do not
    // create the shared instances. Their replacement is tested with the shared panels further
    // down.
    const auto plainFont = PanelFactory::makeFontPanel();
    EXPECT_NE(dynamic_cast<ColorPanel*>(plainColor.get()), nullptr);
    EXPECT_EQ(dynamic_cast<ProColorPanel*>(plainColor.get()), nullptr);
    EXPECT_EQ(dynamic_cast<ProFontPanel*>(plainFont.get()), nullptr);

    // The whole loop depends on an empty start: each round expects its own name to be the only one
    // registered.
    EXPECT_TRUE(PanelFactory::registeredClassNames().isEmpty());
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.platformClassName.toStdString());
        EXPECT_EQ(k.made(), k.plain);
        k.registerClass(true);
        EXPECT_EQ(k.made(), k.replacement);
        EXPECT_EQ(PanelFactory::registeredClassNames(), QStringList { k.platformClassName });
        // The registration is still there but yields null, so the factory has to fall back to the
        // plain class when it makes the panel.
        k.registerNothing();
        EXPECT_EQ(k.made(), k.plain) << "a maker that answers nothing";
        // This also clears the way for the next kind, whose list of names would otherwise hold
        // two.
        k.registerClass(false);
        EXPECT_EQ(k.made(), k.plain) << "an emptied registration";
        EXPECT_TRUE(PanelFactory::registeredClassNames().isEmpty());
    }
}

// One class for both kinds, as the open panel derives from the save panel.
struct ProBothPanel : OpenPanel {
};

TEST(PanelFactory, ASavePanelClassThatOpensTooAnswersOpenPanelsUnlessTheyHaveTheirOwn)
{
    // Only the save panel has a registration. Its maker also serves open panels because what it
    // makes is an OpenPanel.
    PanelFactory::registerSavePanelClass([] { return std::make_unique<ProBothPanel>(); });
    const auto save = PanelFactory::makeSavePanel();
    const auto open = PanelFactory::makeOpenPanel();
    EXPECT_EQ(typeid(*save), typeid(ProBothPanel));
    EXPECT_EQ(typeid(*open), typeid(ProBothPanel));
    // Both panels have the same class, so the mode is what tells them apart: makeSavePanel gives
    // true and makeOpenPanel false.
    EXPECT_TRUE(save->_saveMode());
    EXPECT_FALSE(open->_saveMode());

    // With both registered, the open panel's own class goes before the one borrowed from the save
    // panel.
    PanelFactory::registerOpenPanelClass([] { return std::make_unique<ProOpenPanel>(); });
    EXPECT_EQ(typeid(*PanelFactory::makeOpenPanel()), typeid(ProOpenPanel));
    // If this stayed, makeOpenPanel would go on answering ProOpenPanel and the next case could not
    // reach the save panel's maker.
    PanelFactory::registerOpenPanelClass({});

    // A save panel class that cannot open leaves open panels plain.
    PanelFactory::registerSavePanelClass([] { return std::make_unique<ProSavePanel>(); });
    EXPECT_EQ(typeid(*PanelFactory::makeOpenPanel()), typeid(OpenPanel));
    PanelFactory::registerSavePanelClass({});
    EXPECT_TRUE(PanelFactory::registeredClassNames().isEmpty());
}

TEST(PanelFactory, TheSharedPanelsAreMadeOnceByTheRegisteredClass)
{
    lwtest::widgetsApp();
    // A shared panel made earlier in the process would keep its class whatever is registered now,
    // so the test stops here if one exists.
    ASSERT_FALSE(ColorPanel::sharedColorPanelExists());
    ASSERT_FALSE(FontPanel::sharedFontPanelExists());
    PanelFactory::registerColorPanelClass([] { return std::make_unique<ProColorPanel>(); });
    PanelFactory::registerFontPanelClass([] { return std::make_unique<ProFontPanel>(); });
    ColorPanel& color = ColorPanel::sharedColorPanel();
    FontPanel& font = FontPanel::sharedFontPanel();
    EXPECT_EQ(typeid(color), typeid(ProColorPanel));
    EXPECT_EQ(typeid(font), typeid(ProFontPanel));
    // Registrations after the first request change nothing for the shared panels.
    PanelFactory::registerColorPanelClass({});
    PanelFactory::registerFontPanelClass({});
    // Equal addresses show that the same panel is returned, not a plain one made after the
    // registration was emptied.
    EXPECT_EQ(&color, &ColorPanel::sharedColorPanel());
    EXPECT_EQ(&font, &FontPanel::sharedFontPanel());
    EXPECT_TRUE(ColorPanel::sharedColorPanelExists());
    EXPECT_TRUE(FontPanel::sharedFontPanelExists());

    // The font panel reports the user's changes, not the program's.
    QList<QFont> changes;
    font.setChangeFontAction([&changes](const QFont& chosen) { changes << chosen; });
    QFont program(QStringLiteral("Sans"), 13);
    // The second argument marks the selection as holding several fonts, which isMultiple()
    // reports. The action stays silent because the program made this change.
    font.setPanelFont(program, true);
    EXPECT_TRUE(font.isMultiple());
    EXPECT_TRUE(changes.isEmpty());
    QWidget* window = font.panelWindow();
    ASSERT_NE(window, nullptr);
    // The list is found by its object name, so renaming that widget breaks the test.
    auto* families = window->findChild<QListWidget*>(QStringLiteral("familyList"));
    ASSERT_NE(families, nullptr);
    ASSERT_GT(families->count(), 0) << "the test machine has fonts (fonts-dejavu)";
    // Changing the row in the list itself takes the path of a user's choice, and exactly one
    // report is expected from it.
    families->setCurrentRow(families->count() - 1);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.front().pointSize(), font.panelFont().pointSize());
    // The action refers to the local list of changes, while the shared panel lives on after the
    // test, so it must be removed here.
    font.setChangeFontAction({});
}

TEST(PanelFactory, ToolbarItemsAreMadeByTheirClassName)
{
    // The inherited constructors let make_shared pass the identifier straight on to ToolbarItem.
    struct ProSpace : ToolbarItem {
        using ToolbarItem::ToolbarItem;
    };
    struct ProItem : ToolbarItem {
        using ToolbarItem::ToolbarItem;
    };
    PanelFactory::registerToolbarItemClass(
        ToolbarSpaceItemIdentifier, [](const QString& id) { return std::make_shared<ProSpace>(id); });
    PanelFactory::registerToolbarItemClass(
        PanelFactory::ToolbarItemClassName, [](const QString& id) { return std::make_shared<ProItem>(id); });
    // The space has a class of its own and gets ProSpace. "Play" has none and gets the general
    // ProItem. The flexible space and the separator stay plain even though a general class is
    // registered.
    const struct {
        QString identifier;
        const std::type_info& made;
    } cases[] = {
        { ToolbarSpaceItemIdentifier, typeid(ProSpace) },
        { ToolbarFlexibleSpaceItemIdentifier, typeid(ToolbarItem) },
        { ToolbarSeparatorItemIdentifier, typeid(ToolbarItem) },
        { QStringLiteral("Play"), typeid(ProItem) },
    };
    for (const auto& c : cases) {
        const auto item = PanelFactory::makeToolbarItem(c.identifier);
        EXPECT_EQ(typeid(*item), c.made) << qPrintable(c.identifier);
        EXPECT_EQ(item->itemIdentifier(), c.identifier);
    }
    // Both names are emptied again, and "Play" is made once more to show that it is back to the
    // plain item.
    PanelFactory::registerToolbarItemClass(ToolbarSpaceItemIdentifier, {});
    PanelFactory::registerToolbarItemClass(PanelFactory::ToolbarItemClassName, {});
    EXPECT_EQ(typeid(*PanelFactory::makeToolbarItem(QStringLiteral("Play"))), typeid(ToolbarItem));
}

} // namespace
