// The list mode's columns in the professional look: Tessakit's column class with the shared name
// and date cells, fixed widths and alignments, and the order shown kept across a rebuild.

#include "DEZedNavBrowserCell.h"
#include "DEZedNavDataSource.h"
#include "DEZedNavOutlineView.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace
{

// Justified (3) has no case of its own, so it falls to the default and becomes left, as does a
// number outside the list.
Qt::Alignment qtAlignment(int alignment)
{
    // The platform's numbers: 0 left, 1 right, 2 centre, 3 justified, 4 natural.
    switch (alignment) {
    case 1:
        return Qt::AlignRight | Qt::AlignVCenter;
    case 2:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    case 4:
        return Qt::AlignLeading | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// The widest date the short format gives: two-digit day, month and hour.
QString widestDate()
{
    return QLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(20, 58, 58)), QLocale::ShortFormat);
}

} // namespace

// Builds one column from its property: the cell first, then the sort key, title and alignment. A
// property other than the name and the two dates keeps the cell the column came with.
std::shared_ptr<DEZedTableColumn> DEZedNavOutlineDelegate::_newTableColumnForPropertyNamed(
    const QString& property)
{
    auto column = DEZedTableColumn::initWithIdentifier(property);
    if (property == NSNavDisplayNameFileProperty) {
        column->setDataCell(nameCell());
    } else if (property == NSNavCreationDateFileProperty || property == NSNavModDateFileProperty) {
        const auto& cell = dateCell();
        column->setDataCell(cell);
        // The cell measures the widest date it shows; its own value comes back after.
        const QVariant value = cell->objectValue();
        cell->setStringValue(widestDate());
        column->setMinWidth(cell->minimumWidth());
        cell->setObjectValue(value);
    }
    column->setSortDescriptorPrototype(_sortDescriptorForPropertyNamed(property, true));
    DEZedTableHeaderCell& header = column->headerCell();
    header.title = _columnAttributedTitleForPropertyNamed(property);
    header.alignment = qtAlignment(_columnAlignmentForPropertyNamed(property));
    header.setWraps(false);
    // The values line up with their title: for the size column both get AlignRight with
    // AlignVCenter.
    column->setDataAlignment(header.alignment);
    return column;
}

DEZedSortDescriptor DEZedNavOutlineDelegate::_sortDescriptorForPropertyNamed(
    const QString& property, bool ascending) const
{
    return { property, ascending };
}

QString DEZedNavOutlineDelegate::_columnAttributedTitleForPropertyNamed(const QString& property) const
{
    return _NSNavColumnAttributedTitleForProperty(property);
}

int DEZedNavOutlineDelegate::_columnAlignmentForPropertyNamed(const QString& property) const
{
    return property == NSNavPhysicalSizeFileProperty ? 1 : 4;
}

const QVariantMap& DEZedNavOutlineDelegate::_columnAttributesForPropertyNamed(const QString& property) const
{
    // Both maps are static because the method returns a reference, which has to outlive the call.
    static const QVariantMap size { { NSParagraphStyleAttributeName,
        QVariantMap { { QStringLiteral("lineBreakMode"), 5 }, { QStringLiteral("alignment"), 1 } } } };
    static const QVariantMap other { { NSParagraphStyleAttributeName,
        QVariantMap { { QStringLiteral("lineBreakMode"), 5 } } } };
    return property == NSNavPhysicalSizeFileProperty ? size : other;
}

double DEZedNavOutlineDelegate::_initialWidthForColumn(const DEZedTableColumn& column) const
{
    return column.identifier() == NSNavDisplayNameFileProperty ? 225 : 100;
}

double DEZedNavOutlineDelegate::outlineViewHeightOfRowByItem(QTreeView*, const QModelIndex&)
{
    return 18.0;
}

void DEZedNavOutlineDelegate::configureForDisplayedFileProperties(const QStringList& properties)
{
    auto* view = dynamic_cast<NSNavOutlineView*>(outline());
    if (!view)
        return;
    // Read before any column goes, since the view works the order out from the header section and
    // the column at that place.
    const std::vector<DEZedSortDescriptor> order = view->sortDescriptors();
    const std::shared_ptr<DEZedTableColumn> old = view->outlineTableColumn();
    // Loops over a copy, because removeTableColumn() erases from the view's own list. The old
    // outline column stays for now, so its minimum width can be passed on below.
    for (const auto& column : std::vector(view->tableColumns()))
        if (column != old)
            view->removeTableColumn(column);
    for (const QString& property : properties) {
        auto column = _newTableColumnForPropertyNamed(property);
        view->addTableColumn(column);
        if (property == NSNavDisplayNameFileProperty)
            view->setOutlineTableColumn(column);
    }
    for (const auto& column : view->tableColumns())
        column->setWidth(std::round(_initialWidthForColumn(*column)));
    const std::shared_ptr<DEZedTableColumn> now = view->outlineTableColumn();
    // With no name property in the list, the old column is still the outline column and is kept.
    // Otherwise the new one takes over its minimum width before the old one goes.
    if (old && now != old) {
        if (now->minWidth() != old->minWidth())
            now->setMinWidth(old->minWidth());
        view->removeTableColumn(old);
    }
    // The widths set above changed only the column objects; this carries them to the header.
    view->tile();
    // Comes last because the key is looked up among the new columns. An order by a property no
    // longer shown finds no match and is dropped.
    view->setSortDescriptors(order);
}
