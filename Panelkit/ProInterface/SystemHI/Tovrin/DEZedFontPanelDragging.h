#pragma once
// What the font panel's lists drag out, which operations they offer, and what a drag that ended
// outside the window takes away (the lists end their drags: DEZedFontPanelTableView). The lists
// show the font collections' names, families and faces; the pasteboard is a QMimeData with the
// three types by name. Main thread only.

#include <QString>
#include <QStringList>

#include <vector>

class QMimeData;

namespace AppKit
{
struct FontDescriptor;
}

enum class DEZedFontPanelList { Collection, Family, Face, Other };

inline const QString DEZedFontPanelCollectionsPboardType = QStringLiteral("NSFontPanelCollectionsPboardType");
inline const QString DEZedFontPanelFamiliesPboardType = QStringLiteral("NSFontPanelFamiliesPboardType");
inline const QString DEZedFontPanelDescriptorsPboardType = QStringLiteral("NSFontPanelDescriptorsPboardType");

enum : unsigned { DEZedDragOperationCopy = 1, DEZedDragOperationDelete = 32 };

// The panel's state that a drag reads.
struct DEZedFontPanelDragging {
    QStringList collectionNames; // the collection list's rows
    int selectedCollectionRow = -1;
    QString currentCollection;
    QString currentFamily;
    double selectionSize = 0; // points; 0 or less: no size goes with the fonts
    bool familiesAsDescriptors = false; // the family list drags font descriptors

    // tableView:writeRowsWithIndexes:toPasteboard: -- false (the pasteboard untouched) refuses.
    bool writeRows(DEZedFontPanelList list, const std::vector<int>& rows, QMimeData& pasteboard) const;
    // draggingSourceOperationMaskForTableView:
    unsigned draggingSourceOperationMask(DEZedFontPanelList list) const;
    // removeItemForTableView:pasteboard:operation: -- true when something was removed.
    bool removeItem(DEZedFontPanelList list, const QMimeData& pasteboard, unsigned operation) const;

    // The faces of a family in a collection, one descriptor each: the face list's rows. A
    // descriptor that stands for every face of its family gives each installed face.
    static std::vector<AppKit::FontDescriptor> faceDescriptors(
        const QString& family, const QString& collection);

    // Never dragged.
    static bool isUndraggableCollection(const QString& name)
    {
        return name.startsWith(QLatin1String("com.vardane."));
    }

private:
    // The selected collection when the row lies within the names; empty otherwise.
    QString selectedCollection() const;
};
