// The Help menu is filled from its property list; the items open what they name, and a failing
// open shows the localized alert.

#include <HelpMenu.h>
#include <KQMainBundle.h>

#include <WidgetsTestApp.h>

#include <AppKit/Alert.h>
#include <AppKit/KeyEquivalent.h>
#include <AppKit/Responder.h>
#include <Tessakit/DEZedApplication.h>

#include <QAction>
#include <QMenu>
#include <QUrl>

#include <gtest/gtest.h>

namespace
{

// Fills menus from hand-made entries and from the bundle's own resource, then opens items that
// must fail. entry() builds one property-list dictionary and describe() flattens a menu into
// comparable lines, so a whole menu is checked with one list comparison. The help menu provider
// and the alert runner are set outside the test objects, so the tests that use them clear them
// again at their end.
QVariantMap entry(std::initializer_list<std::pair<const char*, QString>> fields)
{
    QVariantMap map;
    for (const auto& [key, value] : fields)
        map.insert(QString::fromLatin1(key), value);
    return map;
}

// One line per item: separators as "-", else the title, its action and what it names.
QStringList describe(const QMenu& menu)
{
    QStringList lines;
    for (const QAction* item : menu.actions()) {
        if (item->isSeparator()) {
            lines << QStringLiteral("-");
            continue;
        }
        const QVariant data = item->data();
        // The "url " mark keeps an address stored as a QUrl apart from a path stored as a string,
        // which could otherwise read the same.
        const QString named = data.typeId() == QMetaType::QUrl
            ? QStringLiteral("url ") + data.toUrl().toString()
            : data.toString();
        lines << QStringList { item->text(), AppKit::actionOf(item), named }.join(QLatin1Char('|'));
    }
    return lines;
}

} // namespace

TEST(HelpMenu, EntriesBecomeItemsAfterTheFirstOneWhichStays)
{
    lwtest::widgetsApp();
    // Eight entries give seven items: the number and the string become separators, while the
    // dictionary with a path but no title gives nothing. "Read Me" has both a path and an address,
    // and the path wins.
    const QVariantList entries {
        42,
        entry({ { "Title", QStringLiteral("Read Me") }, { "Path", QStringLiteral("Docs/README.md") },
            { "URL", QStringLiteral("https://example.org/") }, { "Shortcut", QStringLiteral("?") } }),
        entry({ { "Title", QStringLiteral("Web Site") },
            { "URL", QStringLiteral("https://example.org/help") } }),
        entry({ { "Path", QStringLiteral("README.md") } }),
        entry(
            { { "Title", QStringLiteral("Profile") }, { "CommandID", QStringLiteral("createProfiling:") } }),
        entry({ { "Title", QStringLiteral("Other") }, { "CommandID", QStringLiteral("showLicense:") } }),
        entry({ { "Title", QStringLiteral("Plain") } }),
        QStringLiteral("a string is a separator too"),
    };
    // Items with a path or an address carry no action name, and neither does createProfiling:.
    // Another command keeps its own name, and an entry with only a title gets helpItemSelected:.
    const QStringList expected { QStringLiteral("Search||"), QStringLiteral("-"),
        QStringLiteral("Read Me||Docs/README.md"), QStringLiteral("Web Site||url https://example.org/help"),
        QStringLiteral("Profile||"), QStringLiteral("Other|showLicense:|"),
        QStringLiteral("Plain|helpItemSelected:|"), QStringLiteral("-") };

    // With 3 old items the result must equal that with none: everything after "Search" is
    // replaced, not added to.
    for (const int extra : { 0, 3 }) {
        QMenu menu;
        menu.addAction(QStringLiteral("Search"));
        for (int i = 0; i < extra; ++i)
            menu.addAction(QStringLiteral("old item"));
        HelpMenu::setupHelpMenu(&menu, entries);
        EXPECT_EQ(describe(menu), expected) << extra;
        // Index 0 is "Search" and 1 the separator, so 2 is "Read Me", the one entry with a
        // shortcut, and 3 is "Web Site".
        EXPECT_EQ(AppKit::keyEquivalent(menu.actions()[2]), QStringLiteral("?"));
        EXPECT_TRUE(AppKit::keyEquivalent(menu.actions()[3]).isEmpty());
    }

    // Without an array the menu stays as it was.
    for (const QVariant& missing : { QVariant(), QVariant(QVariantMap {}), QVariant(QStringLiteral("x")) }) {
        QMenu menu;
        menu.addAction(QStringLiteral("Search"));
        menu.addAction(QStringLiteral("Kept"));
        HelpMenu::setupHelpMenu(&menu, missing);
        EXPECT_EQ(describe(menu), (QStringList { QStringLiteral("Search||"), QStringLiteral("Kept||") }));
    }
}

TEST(HelpMenu, TheBundlesResourceFillsTheMenuThroughTheApplication)
{
    lwtest::widgetsApp();
    HelpMenu::install();
    QMenu menu;
    menu.addAction(QStringLiteral("Search"));
    DEZedApplication::setupHelpMenu(&menu);
    // Cleared as soon as the menu is filled, so that later tests do not meet this provider.
    DEZedApplication::setHelpMenuProvider({});
    const QStringList items = describe(menu);
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items.front(), QStringLiteral("Search||"));
    // Every bundle path the resource names is there to be opened.
    for (const QAction* item : menu.actions())
        if (!item->isSeparator() && item->data().typeId() == QMetaType::QString
            && !item->data().toString().isEmpty()) {
            // The path is split at its last slash, as "Docs/README.md" into the name "README.md"
            // and the folder "Docs". A path without a slash gives an empty folder.
            const QString relative = item->data().toString();
            EXPECT_FALSE(KQMainBundle()
                             ->pathForResource(relative.section(QLatin1Char('/'), -1), QString(),
                                 relative.section(QLatin1Char('/'), 0, -2))
                             .isEmpty())
                << qPrintable(relative);
        }
}

TEST(HelpMenu, WhatCannotBeOpenedShowsTheLocalizedAlert)
{
    lwtest::widgetsApp();
    QStringList shown;
    // Stands in for the modal dialog, which would wait for a click. It holds a reference to the
    // local list, so it must be taken off before the test returns.
    AppKit::Alert::setModalRunner([&](const AppKit::Alert& alert) {
        shown << alert.messageText() + QLatin1Char('|') + alert.informativeText() + QLatin1Char('|')
                + alert.buttonTitles().join(QLatin1Char(','));
        return AppKit::AlertFirstButtonReturn;
    });
    const auto text = [](const char* key) { return KQLocalizedString(QString::fromLatin1(key)); };
    const QString pathAlert = text("HelpOpenPathErrorTitle") + QLatin1Char('|')
        + text("HelpOpenPathErrorMessage") + QLatin1Char('|') + text("HelpOpenPathErrorOK");
    // The expected texts come from the same lookup as the alert's, so without this check a missing
    // translation could match itself unnoticed.
    EXPECT_NE(text("HelpOpenPathErrorTitle"), QStringLiteral("HelpOpenPathErrorTitle"));

    // A missing file, two paths that climb with ".." and an empty path must each answer false and
    // show exactly one alert.
    for (const char* path : { "No Such File.pdf", "../Localizable.strings", "Docs/../../x", "" }) {
        QAction item;
        item.setData(QString::fromLatin1(path));
        shown.clear();
        EXPECT_FALSE(HelpMenu::openPath(&item)) << path;
        EXPECT_EQ(shown, QStringList { pathAlert }) << path;
    }
    QAction address;
    // A default QUrl is empty and not valid, so the open fails without reaching a browser.
    address.setData(QUrl());
    shown.clear();
    EXPECT_FALSE(HelpMenu::openURL(&address));
    EXPECT_EQ(shown,
        QStringList { text("HelpOpenURLErrorTitle") + QLatin1Char('|') + text("HelpOpenURLErrorMessage")
            + QLatin1Char('|') + text("HelpOpenURLErrorOK") });
    AppKit::Alert::setModalRunner({});
}
