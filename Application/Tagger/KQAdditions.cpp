/*
 * Orders two dictionaries by one of their keys and fills a menu from nested title lists. The menu
 * filler calls itself for longer inner lists and appends to the same menu, so nested titles end up
 * in one flat run of items.
 */
#include "KQAdditions.h"

#include "KQMainBundle.h"

#include <AppKit/Responder.h>

#include <QAction>
#include <QMenu>

namespace
{
int sign(int value)
{
    return (value > 0) - (value < 0);
}
} // namespace

int compareFileDict(const QVariantMap& a, const QVariantMap& b)
{
    return sign(a.value(QStringLiteral("Name"))
                    .toString()
                    .compare(b.value(QStringLiteral("Name")).toString(), Qt::CaseInsensitive));
}

int compareTransientDict(const QVariantMap& a, const QVariantMap& b)
{
    const qint64 x = a.value(QStringLiteral("Sample")).toLongLong();
    const qint64 y = b.value(QStringLiteral("Sample")).toLongLong();
    // Compared rather than subtracted: a difference of two 64-bit values can overflow or lose its
    // sign when cut to int.
    return (x > y) - (x < y);
}

void addItemsWithTitles(
    QMenu* menu, const QVariantList& titles, const QString& action, const QVariant& representedObject)
{
    if (!menu)
        return;
    const auto add = [&](const QString& title, int tag) {
        QAction* item = menu->addAction(KQLocalizedString(title));
        AppKit::bindAction(item, action, tag);
        item->setData(representedObject);
    };
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const QVariant& element = titles[i];
        if (element.typeId() == QMetaType::QString) {
            add(element.toString(), static_cast<int>(i) + 1);
        } else if (element.typeId() == QMetaType::QVariantList
            || element.typeId() == QMetaType::QStringList) {
            const QVariantList inner = element.toList();
            // For { "A", { "B" }, { "C", "D" } } the tags are A 1, B 1, C 1 and D 2. An empty
            // inner list adds nothing.
            if (inner.size() == 1)
                add(inner.front().toString(), static_cast<int>(i));
            else
                addItemsWithTitles(menu, inner, action, representedObject);
        }
    }
}
