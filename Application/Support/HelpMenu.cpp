/*
 * Builds the Help menu from a property-list array and wires each new item to what it opens or
 * sends. install() hands the application a callback that, when called, loads the array and
 * rebuilds the menu behind its first item. An item that opens something carries its target in its
 * QAction data: setupHelpMenu puts it there, and openPath or openURL reads it back when the item
 * is triggered. Both answer a failure with a localized alert and false.
 */
#include "HelpMenu.h"

#include "KQMainBundle.h"
#include "SupportProfile.h"

#include <CoreFoundation/CFScoped.h>

#include <AppKit/Alert.h>
#include <AppKit/Event.h>
#include <AppKit/KeyEquivalent.h>
#include <AppKit/Responder.h>
#include <Foundation/Bridge.h>
#include <Foundation/Exception.h>
#include <Foundation/PropertyListFileReading.h>
#include <Tessakit/DEZedApplication.h>

#include <CoreFoundation/CoreFoundation.h>

#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QMenu>
#include <QUrl>

namespace
{

// An empty array becomes an invalid QVariant, so the type check in setupHelpMenu fails and the
// menu stays as it was instead of being cut down to its first item.
QVariant loadResource()
{
    const QString path = KQMainBundle()->pathForResource(QStringLiteral("HelpMenu"), QStringLiteral("plist"));
    const QVariantList items = Foundation::arrayOfFile(path, HelpMenu::kMaxHelpMenuBytes);
    return items.isEmpty() ? QVariant() : QVariant(items);
}

// The three texts are localization keys, not display text; a key without a translation is shown as
// it stands.
void showOpenError(const char* title, const char* message, const char* ok)
{
    AppKit::Alert alert;
    alert.setMessageText(KQLocalizedString(QString::fromLatin1(title)));
    alert.setInformativeText(KQLocalizedString(QString::fromLatin1(message)));
    alert.addButtonWithTitle(KQLocalizedString(QString::fromLatin1(ok)));
    alert.runModal();
}

// The item's own action, run at the slot's edge.
void onTrigger(QAction* item, bool (*action)(const QAction*))
{
    // The item is also the connection's context object, so deleting it on a refill ends the
    // connection too. The action's bool answer is dropped here.
    QObject::connect(item, &QAction::triggered, item,
        [item, action] { Foundation::performAtEventEdge("Help menu", [&] { action(item); }); });
}

} // namespace

namespace HelpMenu
{

void install()
{
    DEZedApplication::setHelpMenuProvider([](QMenu* menu) { setupHelpMenu(menu); });
}

void setupHelpMenu(QMenu* menu)
{
    setupHelpMenu(menu, loadResource());
}

void setupHelpMenu(QMenu* menu, const QVariant& entries)
{
    if (!menu || entries.typeId() != QMetaType::QVariantList)
        return;
    const QList<QAction*> items = menu->actions();
    // Starting at 1 keeps the first item. The loop walks a copy of the action list, so removals do
    // not shift its indexes.
    for (qsizetype i = 1; i < items.size(); ++i) {
        menu->removeAction(items[i]);
        // removeAction only detaches an action; one the menu owns must also be deleted or it would
        // pile up with each refill. Actions with another parent are left to that parent.
        if (items[i]->parent() == menu)
            delete items[i];
    }
    for (const QVariant& entry : entries.toList()) {
        if (entry.typeId() != QMetaType::QVariantMap) {
            menu->addSeparator();
            continue;
        }
        const QVariantMap fields = entry.toMap();
        const QString title = fields.value(QStringLiteral("Title")).toString();
        if (!fields.contains(QStringLiteral("Title")))
            continue;
        QAction* item = menu->addAction(title);
        const QString shortcut = fields.value(QStringLiteral("Shortcut")).toString();
        if (!shortcut.isEmpty())
            AppKit::setKeyEquivalent(item, shortcut, AppKit::CommandKeyMask);
        // The first key found decides: an entry with both "Path" and "URL" opens the path, and
        // "CommandID" counts only when neither is there.
        if (fields.contains(QStringLiteral("Path"))) {
            item->setData(fields.value(QStringLiteral("Path")).toString());
            onTrigger(item, &openPath);
        } else if (fields.contains(QStringLiteral("URL"))) {
            item->setData(QUrl(fields.value(QStringLiteral("URL")).toString()));
            onTrigger(item, &openURL);
        } else if (fields.contains(QStringLiteral("CommandID"))) {
            const QString command = fields.value(QStringLiteral("CommandID")).toString();
            // The application's own command; any other goes up the responder chain.
            if (command == QLatin1String("createProfiling:"))
                onTrigger(item, [](const QAction*) {
                    SupportProfile::createProfiling();
                    return true;
                });
            else
                AppKit::bindAction(item, command);
        } else {
            AppKit::bindAction(item, QStringLiteral("helpItemSelected:"));
        }
    }
}

bool openPath(const QAction* sender)
{
    const QString relative = sender ? sender->data().toString() : QString();
    // "Guides/Intro.pdf" has its last slash at 6, giving folder "Guides" and name "Intro.pdf".
    // "Intro.pdf" alone gives -1, so the folder is empty and mid(0) is the whole name. "Guides/"
    // leaves no name and is refused.
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : relative.left(slash);
    const QString name = relative.mid(slash + 1);
    // Only what lies inside the bundle's resources is opened.
    const bool inside = !name.isEmpty() && !relative.split(QLatin1Char('/')).contains(QStringLiteral(".."));
    // A refused name, a null sender and a resource that is not found all end as an empty path, and
    // so in the same alert.
    const QString path = inside ? KQMainBundle()->pathForResource(name, QString(), folder) : QString();
    if (path.isEmpty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        showOpenError("HelpOpenPathErrorTitle", "HelpOpenPathErrorMessage", "HelpOpenPathErrorOK");
        return false;
    }
    return true;
}

bool openURL(const QAction* sender)
{
    const QUrl url = sender ? sender->data().toUrl() : QUrl();
    if (!url.isValid() || url.isEmpty() || !QDesktopServices::openUrl(url)) {
        showOpenError("HelpOpenURLErrorTitle", "HelpOpenURLErrorMessage", "HelpOpenURLErrorOK");
        return false;
    }
    return true;
}

} // namespace HelpMenu
