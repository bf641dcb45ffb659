/*
 * Carries a drag of list rows from the pasteboard write to the removal at its end. writeRows turns
 * row numbers into names or font descriptors and stores them under one of three types; removeItem
 * reads the same types back and takes those items out of the font collections. Rows are looked up
 * in lists built afresh for each call, so they must be numbered as the visible lists are. Writing
 * reads currentCollection, while the operation mask and the removal of fonts go by the selected
 * collection row.
 */
#include "DEZedFontPanelDragging.h"

#include <AppKit/FontCollection.h>

#include <QFontDatabase>
#include <QMimeData>
#include <QSet>

#include <algorithm>

namespace
{

// The items at rows, in the rows' order; rows outside the items are skipped.
template <typename Items> Items itemsAt(const Items& items, const std::vector<int>& rows)
{
    // Rows 2, 9 and 0 of three items give the third item and then the first.
    Items chosen;
    for (const int row : rows)
        if (row >= 0 && row < int(items.size()))
            chosen.push_back(items[row]);
    return chosen;
}

} // namespace

std::vector<AppKit::FontDescriptor> DEZedFontPanelDragging::faceDescriptors(
    const QString& family, const QString& collection)
{
    // The order matters, since writeRows uses a face row as an index into this result. Faces are
    // told apart by name alone: the first descriptor with a name stays and later ones are dropped,
    // whatever their size.
    std::vector<AppKit::FontDescriptor> faces;
    QSet<QString> seen;
    const auto add = [&](const AppKit::FontDescriptor& font) {
        if (!seen.contains(font.face)) {
            seen.insert(font.face);
            faces.push_back(font);
        }
    };
    for (const AppKit::FontDescriptor& font :
        AppKit::FontCollections::_fontDescriptorsForFamily(family, collection)) {
        if (!font.face.isEmpty()) {
            add(font);
            continue;
        }
        // An empty face name stands for the whole family, so it is replaced by the installed
        // styles, each with the descriptor's own size. Styles already listed are skipped by add.
        for (const QString& style : QFontDatabase::styles(font.family))
            add({ font.family, style, font.size });
    }
    return faces;
}

QString DEZedFontPanelDragging::selectedCollection() const
{
    // The row is -1 by default and may lie past the end of a shorter list; both give an empty
    // name, which callers take as no selection.
    return selectedCollectionRow >= 0 && selectedCollectionRow < collectionNames.size()
        ? collectionNames[selectedCollectionRow]
        : QString();
}

bool DEZedFontPanelDragging::writeRows(
    DEZedFontPanelList list, const std::vector<int>& rows, QMimeData& pasteboard) const
{
    using AppKit::FontCollections;
    std::vector<AppKit::FontDescriptor> descriptors;
    switch (list) {
    case DEZedFontPanelList::Collection: {
        const QStringList names = itemsAt(collectionNames, rows);
        // One undraggable name refuses the whole drag; the other rows are not dragged without it.
        // This is tested before setData so that a refusal leaves the pasteboard as it was.
        if (names.isEmpty() || std::any_of(names.begin(), names.end(), &isUndraggableCollection))
            return false;
        pasteboard.setData(DEZedFontPanelCollectionsPboardType, AppKit::propertyListDataForNames(names));
        return true;
    }
    case DEZedFontPanelList::Family:
        if (!familiesAsDescriptors) {
            const QStringList families
                = itemsAt(FontCollections::_familyNamesForCollection(currentCollection), rows);
            if (families.isEmpty())
                return false;
            pasteboard.setData(DEZedFontPanelFamiliesPboardType, AppKit::propertyListDataForNames(families));
            return true;
        }
        // With an empty family name the rows count descriptors of the collection, not its family
        // names.
        descriptors = itemsAt(FontCollections::_fontDescriptorsForFamily({}, currentCollection), rows);
        break;
    case DEZedFontPanelList::Face:
        descriptors = itemsAt(faceDescriptors(currentFamily, currentCollection), rows);
        break;
    case DEZedFontPanelList::Other:
        return false;
    }
    if (descriptors.empty())
        return false;
    // A negative size is passed on as 0, so the archive sees one value for no size.
    pasteboard.setData(DEZedFontPanelDescriptorsPboardType,
        AppKit::archivedFontDescriptors(descriptors, selectionSize > 0 ? selectionSize : 0));
    return true;
}

unsigned DEZedFontPanelDragging::draggingSourceOperationMask(DEZedFontPanelList list) const
{
    switch (list) {
    case DEZedFontPanelList::Collection:
        return DEZedDragOperationDelete;
    case DEZedFontPanelList::Family:
    case DEZedFontPanelList::Face: {
        const QString selected = selectedCollection();
        // The name is tested first, so isReadOnly is not asked about an empty one. Fonts of a
        // read-only collection can be copied out but not deleted, which matches the refusal in
        // removeItem.
        if (!selected.isEmpty() && AppKit::FontCollections::isReadOnly(selected))
            return DEZedDragOperationCopy;
        return DEZedDragOperationCopy | DEZedDragOperationDelete;
    }
    case DEZedFontPanelList::Other:
        break;
    }
    return 0;
}

bool DEZedFontPanelDragging::removeItem(
    DEZedFontPanelList list, const QMimeData& pasteboard, unsigned operation) const
{
    using AppKit::FontCollections;
    if (list == DEZedFontPanelList::Collection) {
        const auto names
            = AppKit::namesFromPropertyListData(pasteboard.data(DEZedFontPanelCollectionsPboardType));
        // Delete is tested as a bit, so a mask of 33, copy with delete, passes as well as 32
        // alone.
        if (!names || names->isEmpty() || !(operation & DEZedDragOperationDelete))
            return false;
        for (const QString& name : *names)
            FontCollections::removeCollection(name);
        return true;
    }
    const QString selected = selectedCollection();
    if (selected.isEmpty() || FontCollections::isReadOnly(selected))
        return false;
    std::vector<AppKit::FontDescriptor> descriptors;
    // The families type wins when both are there. If its data cannot be read the descriptors are
    // not tried instead, and the empty list below ends the removal.
    if (pasteboard.hasFormat(DEZedFontPanelFamiliesPboardType)) {
        // Each family becomes a descriptor with an empty face and size 0, the same form that
        // faceDescriptors expands to a whole family.
        if (const auto families
            = AppKit::namesFromPropertyListData(pasteboard.data(DEZedFontPanelFamiliesPboardType)))
            for (const QString& family : *families)
                descriptors.push_back({ family, {}, 0 });
    } else if (pasteboard.hasFormat(DEZedFontPanelDescriptorsPboardType)) {
        if (const auto fonts
            = AppKit::unarchivedFontDescriptors(pasteboard.data(DEZedFontPanelDescriptorsPboardType)))
            descriptors = *fonts;
    }
    if (descriptors.empty())
        return false;
    return FontCollections::removeFontDescriptors(descriptors, selected);
}
