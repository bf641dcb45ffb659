#pragma once
// Additions the tagging window uses: orderings of its dictionaries, as comparators (-1, 0, 1),
// and menus filled from nested title lists.

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class QMenu;

// File entries by "Name", case-insensitively.
int compareFileDict(const QVariantMap& a, const QVariantMap& b);
// Transient entries by "Sample".
int compareTransientDict(const QVariantMap& a, const QVariantMap& b);

// Appends an item per element at position i of titles, each titled by the localized text of its
// title (the title is the key), bound to action and carrying representedObject as its data: a
// string gets the tag i + 1, a list of one title the tag i; a longer list adds its own elements
// the same way (their tags counted within it); anything else is skipped. So a genre's item tag is
// its index in the keyword dictionary's "Genres" plus one.
void addItemsWithTitles(
    QMenu* menu, const QVariantList& titles, const QString& action, const QVariant& representedObject);
