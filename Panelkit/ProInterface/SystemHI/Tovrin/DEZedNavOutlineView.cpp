/*
 * Lists files as a tree with a column for each chosen property. The model reads sizes and dates
 * from the file system, keeps them by path, and uses them for both the cells and the sorting. The
 * view owns the column objects, and tile() copies their titles, alignments and widths to the model
 * and header, so a column's place in the list is also its section number. Painting runs from
 * drawRow(), which lays the selection under the row, to drawBranches(), which places the
 * disclosure image. The professional view redefines the colours, frames and images used along that
 * path.
 */
#include "DEZedNavOutlineView.h"
#include "DEZedNavView.h"

#include <AppKit/GraphicsContext.h>

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>

#include <QFileSystemModel>
#include <QHeaderView>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

// ---- file properties

QString _NSNavColumnAttributedTitleForProperty(const QString& property)
{
    if (property == NSNavDisplayNameFileProperty)
        return QStringLiteral("Name");
    if (property == NSNavModDateFileProperty)
        return QStringLiteral("Date Modified");
    if (property == NSNavCreationDateFileProperty)
        return QStringLiteral("Date Created");
    if (property == NSNavPhysicalSizeFileProperty)
        return QStringLiteral("Size");
    // An unknown property is titled with its own identifier, so its header is not blank.
    return property;
}

namespace
{

// Joins seconds and nanoseconds into milliseconds and drops the rest: 1 s and 500000000 ns give
// 1500.
QDateTime fromStatx(const struct statx_timestamp& time)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000);
}

} // namespace

NSNavFileProperties NSNavFileProperties::read(const QString& path)
{
    NSNavFileProperties properties;
    struct statx info {
    };
    // Held in a local so that the pointer from constData() stays good through the call.
    const QByteArray name = QFile::encodeName(path);
    // A symbolic link is not followed, so it reports its own size and dates, and one with a lost
    // target can still be read. The birth time is asked for by name because the basic set does not
    // include it. On failure the result goes back without being marked valid.
    if (statx(AT_FDCWD, name.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return properties;
    // Valid means the call worked, not that every field was filled: each one below is taken only
    // if its mask bit is set. For the size, 8 blocks give 4096 bytes, which is the room used on
    // disk and not the file's length.
    properties.valid = true;
    // st_blocks counts 512-byte units whatever the file system's block size.
    if (info.stx_mask & STATX_BLOCKS)
        properties.physicalSize = qint64(info.stx_blocks) * 512;
    if (info.stx_mask & STATX_MTIME)
        properties.modificationDate = fromStatx(info.stx_mtime);
    // Not every file system records a birth time. The date then stays as it was constructed, and
    // data() leaves the cell empty if it is not a valid date.
    if (info.stx_mask & STATX_BTIME)
        properties.creationDate = fromStatx(info.stx_btime);
    return properties;
}

// ---- the property model

NSNavPropertyModel::NSNavPropertyModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setDynamicSortFilter(true);
}

void NSNavPropertyModel::setSourceModel(QAbstractItemModel* model)
{
    // Has to come before the base call, after which sourceModel() is already the new model. It
    // also cuts the lambdas connected below, since this object is their receiver.
    if (QAbstractItemModel* old = sourceModel())
        old->disconnect(this);
    QSortFilterProxyModel::setSourceModel(model);
    if (!model)
        return;
    // What the listing changes is read again when next shown.
    const auto forget = [this] { m_cache.clear(); };
    connect(model, &QAbstractItemModel::dataChanged, this, forget);
    connect(model, &QAbstractItemModel::rowsInserted, this, forget);
    connect(model, &QAbstractItemModel::rowsRemoved, this, forget);
    connect(model, &QAbstractItemModel::modelReset, this, forget);
    connect(model, &QAbstractItemModel::layoutChanged, this, forget);
}

void NSNavPropertyModel::setColumns(std::vector<Column> columns)
{
    // Columns past the limit are dropped, because the model has no section to show them in.
    if (columns.size() > std::size_t(kColumnCount))
        columns.resize(kColumnCount);
    m_columns = std::move(columns);
    emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
    // The same section may now stand for another property, so an order sorted by the old one no
    // longer holds.
    invalidate();
}

QString NSNavPropertyModel::propertyOfColumn(int column) const
{
    // A section without a column gives an empty name, which data() and lessThan() each handle as a
    // case of their own.
    return column >= 0 && std::size_t(column) < m_columns.size() ? m_columns[std::size_t(column)].property
                                                                 : QString();
}

int NSNavPropertyModel::columnCount(const QModelIndex& parent) const
{
    // The file model's four columns carry the rows; each shows the property it is given.
    return std::min(kColumnCount, QSortFilterProxyModel::columnCount(parent));
}

QString NSNavPropertyModel::filePath(const QModelIndex& index) const
{
    if (!index.isValid())
        return {};
    // The path belongs to the row, so whichever column was asked for, the walk starts from column
    // 0.
    QModelIndex source = mapToSource(index.siblingAtColumn(0));
    // Down to the file model through the data source's own proxies.
    while (source.isValid()) {
        if (const auto* files = qobject_cast<const QFileSystemModel*>(source.model()))
            return files->filePath(source);
        const auto* proxy = qobject_cast<const QAbstractProxyModel*>(source.model());
        if (!proxy)
            break;
        source = proxy->mapToSource(source);
    }
    // Reached when the chain of proxies does not end in a file model. The row is then asked for
    // its path by role, which gives an empty string if it has none.
    return index.siblingAtColumn(0).data(QFileSystemModel::FilePathRole).toString();
}

// Reads a file on first use and answers from the cache after that. A failed read is kept too, so a
// missing file is not tried again until the cache is cleared. The reference points into the cache
// and must not be held past the next clear.
const NSNavFileProperties& NSNavPropertyModel::propertiesOf(const QString& path) const
{
    auto found = m_cache.find(path);
    if (found == m_cache.end())
        found = m_cache.insert(path, NSNavFileProperties::read(path));
    return *found;
}

QVariant NSNavPropertyModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const QString property = propertyOfColumn(index.column());
    // Answered before the property is looked at, so the alignment needs no file read and works for
    // the name column too.
    if (role == Qt::TextAlignmentRole) {
        const std::size_t column = std::size_t(index.column());
        return column < m_columns.size() ? QVariant(int(m_columns[column].valueAlignment)) : QVariant();
    }
    // The name column passes every other role on to column 0, so the file model's icon and text
    // both come through.
    if (property == NSNavDisplayNameFileProperty)
        return QSortFilterProxyModel::data(index.siblingAtColumn(0), role);
    // The remaining columns answer for text and raw values only; without this the role of an icon
    // or font would go on to a file read.
    if (role != Qt::DisplayRole && role != RawValueRole && role != Qt::ToolTipRole)
        return {};
    if (property.isEmpty())
        return {};
    const NSNavFileProperties& file = propertiesOf(filePath(index));
    if (!file.valid)
        return {};
    const QLocale locale;
    if (property == NSNavPhysicalSizeFileProperty) {
        if (role == RawValueRole)
            return file.physicalSize;
        // Counts in steps of 1024 with one decimal: three blocks, 1536 bytes, show as 1.5 kB in an
        // English locale.
        return locale.formattedDataSize(file.physicalSize, 1, QLocale::DataSizeTraditionalFormat);
    }
    // A property that is neither date picks an empty QDateTime and is turned away below. That last
    // branch makes the whole expression a temporary, which the reference keeps alive to the end of
    // the method.
    const QDateTime& date = property == NSNavModDateFileProperty ? file.modificationDate
        : property == NSNavCreationDateFileProperty              ? file.creationDate
                                                                 : QDateTime();
    if (!date.isValid())
        return {};
    if (role == RawValueRole)
        return date;
    return locale.toString(date, QLocale::ShortFormat);
}

QVariant NSNavPropertyModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and sections without a column of ours keep the base model's answer.
    if (orientation != Qt::Horizontal || section < 0 || std::size_t(section) >= m_columns.size())
        return QSortFilterProxyModel::headerData(section, orientation, role);
    const Column& column = m_columns[std::size_t(section)];
    if (role == Qt::DisplayRole)
        return column.title;
    if (role == Qt::TextAlignmentRole)
        return int(column.headerAlignment);
    return {};
}

// Both indexes belong to the source model, not to this proxy. That is why paths are found with
// pathOf below and not with filePath(), which would try to map them once more.
bool NSNavPropertyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const QString property = propertyOfColumn(left.column());
    if (property.isEmpty() || property == NSNavDisplayNameFileProperty) {
        const QString a = left.siblingAtColumn(0).data().toString();
        const QString b = right.siblingAtColumn(0).data().toString();
        // Names that differ only in case count as equal, so neither sorts before the other.
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    }
    const auto pathOf = [this](const QModelIndex& source) {
        const auto* files = qobject_cast<const QFileSystemModel*>(source.model());
        if (files)
            return files->filePath(source);
        QModelIndex inner = source.siblingAtColumn(0);
        // Each turn goes one proxy down and stops at the file model. A chain that ends in another
        // model leaves the loop and gives an empty path.
        while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(inner.model())) {
            inner = proxy->mapToSource(inner);
            if (const auto* model = qobject_cast<const QFileSystemModel*>(inner.model()))
                return model->filePath(inner);
        }
        return QString();
    };
    // Uses the same cache as data(), so a sort reads each file once and not at every comparison.
    const NSNavFileProperties& a = propertiesOf(pathOf(left));
    const NSNavFileProperties& b = propertiesOf(pathOf(right));
    if (property == NSNavPhysicalSizeFileProperty)
        return a.physicalSize < b.physicalSize;
    if (property == NSNavModDateFileProperty)
        return a.modificationDate < b.modificationDate;
    if (property == NSNavCreationDateFileProperty)
        return a.creationDate < b.creationDate;
    // For an unknown property no row is less than another, so all compare as equal.
    return false;
}

// ---- the plain outline

NSNavOutlineView::NSNavOutlineView(QWidget* parent)
    : QTreeView(parent)
{
    // Cutting in the middle keeps both the start of a long name and its extension in sight.
    setTextElideMode(Qt::ElideMiddle);
    // A column never narrows below its minimum width.
    connect(header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        // Resizes made by tile() come from the columns themselves, so only those from elsewhere
        // are written back.
        if (m_tiling || section < 0 || section >= numberOfColumns())
            return;
        DEZedTableColumn& column = *m_columns[std::size_t(section)];
        column.setWidth(size);
        // The resize raises the same signal again, and that second pass stores the corrected
        // width. With a minimum of 80, a drag to 50 first hands the column 50, then resizes to 80
        // and hands it 80, where the test fails and it ends.
        if (size < int(column.minWidth()))
            header()->resizeSection(section, int(column.minWidth()));
    });
}

void NSNavOutlineView::addTableColumn(std::shared_ptr<DEZedTableColumn> column)
{
    if (!column)
        return;
    m_columns.push_back(std::move(column));
    // The first column added carries the disclosure triangles until another is chosen.
    if (!m_outlineColumn)
        m_outlineColumn = m_columns.back();
    tile();
}

void NSNavOutlineView::removeTableColumn(const std::shared_ptr<DEZedTableColumn>& column)
{
    std::erase(m_columns, column);
    // The tree needs a column to hang on, so the first one left takes over when the outline column
    // goes.
    if (m_outlineColumn == column)
        m_outlineColumn = m_columns.empty() ? nullptr : m_columns.front();
    tile();
}

void NSNavOutlineView::setOutlineTableColumn(std::shared_ptr<DEZedTableColumn> column)
{
    m_outlineColumn = std::move(column);
    tile();
}

std::shared_ptr<DEZedTableColumn> NSNavOutlineView::tableColumnWithIdentifier(const QString& identifier) const
{
    for (const auto& column : m_columns)
        if (column->identifier() == identifier)
            return column;
    return nullptr;
}

// Carries the column list over to the model and the header. Call it after any change made directly
// to a column, such as setWidth(), because the column does not tell the view.
void NSNavOutlineView::tile()
{
    // With no columns left, the model and header keep what they were last given.
    if (m_columns.empty())
        return;
    // Keeps the resizes below from coming back through the sectionResized handler and being stored
    // as new widths.
    m_tiling = true;
    if (auto* properties = dynamic_cast<NSNavPropertyModel*>(model())) {
        std::vector<NSNavPropertyModel::Column> columns;
        for (const auto& column : m_columns)
            columns.push_back({ column->identifier(), column->headerCell().title,
                column->headerCell().alignment, column->dataAlignment() });
        // Given in list order, so section n of the model shows the property of column n.
        properties->setColumns(std::move(columns));
    }
    QHeaderView* head = header();
    // Runs over the header's sections, not the columns: with four sections and three columns,
    // section 3 is hidden.
    for (int section = 0; section < head->count(); ++section) {
        const bool shown = section < numberOfColumns();
        head->setSectionHidden(section, !shown);
        if (shown)
            head->resizeSection(section, int(m_columns[std::size_t(section)]->width()));
    }
    const auto outline = std::find(m_columns.begin(), m_columns.end(), m_outlineColumn);
    // An outline column that is not in the list puts the tree at section 0.
    setTreePosition(outline == m_columns.end() ? 0 : int(outline - m_columns.begin()));
    m_tiling = false;
}

std::vector<DEZedSortDescriptor> NSNavOutlineView::sortDescriptors() const
{
    // The order is read from the header and not stored. A shown indicator is enough, since
    // setSortDescriptors() can sort without interactive sorting being turned on.
    if (!isSortingEnabled() && !header()->isSortIndicatorShown())
        return {};
    const int section = header()->sortIndicatorSection();
    if (section < 0 || section >= numberOfColumns())
        return {};
    // At most one descriptor comes back: a descending indicator on section 2 gives that column's
    // identifier with false.
    return { { m_columns[std::size_t(section)]->identifier(),
        header()->sortIndicatorOrder() == Qt::AscendingOrder } };
}

void NSNavOutlineView::setSortDescriptors(const std::vector<DEZedSortDescriptor>& descriptors)
{
    // An empty list leaves the present order alone; it does not clear it.
    if (descriptors.empty())
        return;
    // Only the first descriptor counts. It is matched by identifier, so the order follows a column
    // that has moved to another section.
    const DEZedSortDescriptor& first = descriptors.front();
    for (int section = 0; section < numberOfColumns(); ++section) {
        if (m_columns[std::size_t(section)]->identifier() != first.key)
            continue;
        // Without the indicator, sortDescriptors() could find no order to give back.
        header()->setSortIndicatorShown(true);
        sortByColumn(section, first.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        return;
    }
}

void NSNavOutlineView::setSelectionHighlightStyle(int style)
{
    m_highlightStyle = style;
    // The rows are painted on the viewport, so updating the view itself would not redraw them.
    viewport()->update();
}

bool NSNavOutlineView::isRowSelected(int row) const
{
    const QModelIndex index = indexOfRow(row);
    return index.isValid() && selectionModel() && selectionModel()->isSelected(index);
}

// Counts rows as they are seen, going down through open items and passing over closed ones. The
// cost grows with the row number, and a row past the end gives an invalid index.
QModelIndex NSNavOutlineView::indexOfRow(int row) const
{
    if (!model() || row < 0)
        return {};
    QModelIndex index = model()->index(0, 0, rootIndex());
    for (int at = 0; index.isValid() && at < row; ++at)
        index = indexBelow(index);
    return index;
}

int NSNavOutlineView::rowOfIndex(const QModelIndex& index) const
{
    const double height = rowHeight();
    // Also guards the division below. With rows 18 high, an item 36 down the viewport and a scroll
    // offset of 90, the row is 126 / 18 = 7.
    if (!index.isValid() || height <= 0)
        return -1;
    // Uniform rows: the row from the offset, without walking the ones above.
    return int((visualRect(index).top() + verticalOffset()) / height);
}

QRectF NSNavOutlineView::rectOfRow(int row) const
{
    const QModelIndex index = indexOfRow(row);
    if (!index.isValid())
        return {};
    const QRect rect = visualRect(index);
    // Covers the viewport even where the columns end early, and all the columns where they are
    // wider: sections adding up to 425 in a viewport of 400 give 425.
    return QRectF(0, rect.y(), std::max(viewport()->width(), header()->length()), rect.height());
}

double NSNavOutlineView::rowHeight() const
{
    // A height that was set wins; zero means none was, and the first row is measured instead. An
    // empty view gives 0, which rowOfIndex() takes as no row.
    if (const int set = NSNavRowHeight(this))
        return set;
    const QModelIndex first = model() ? model()->index(0, 0, rootIndex()) : QModelIndex();
    return first.isValid() ? visualRect(first).height() : 0;
}

QRectF NSNavOutlineView::frameOfCellAtColumn(int column, int row) const
{
    const QModelIndex index = indexOfRow(row);
    return index.isValid() ? QRectF(visualRect(index.siblingAtColumn(column))) : QRectF();
}

QRectF NSNavOutlineView::frameOfOutlineCellAtRow(int row) const
{
    const QRectF cell = frameOfCellAtColumn(treePosition(), row);
    // Qt leaves the indentation out of the tree column's rectangle, so the triangle's place is the
    // strip just left of it: a cell at 40 with an indentation of 20 gives 20 to 40. A row that
    // does not exist keeps its null rectangle.
    return cell.isNull() ? cell : QRectF(cell.x() - indentation(), cell.y(), indentation(), cell.height());
}

QRectF NSNavOutlineView::labelRectOfRow(int row) const
{
    return frameOfCellAtColumn(treePosition(), row);
}

// The plain view ignores the kind and derives all three colours from the palette's highlight. A
// caller may pass null for a colour it does not want.
void NSNavOutlineView::_getSourceListColorFor(int, QColor* start, QColor* end, QColor* bottom) const
{
    const QColor highlight = palette().color(QPalette::Highlight);
    if (start)
        *start = highlight.lighter(115);
    if (end)
        *end = highlight;
    if (bottom)
        *bottom = highlight.darker(110);
}

QColor NSNavOutlineView::_highlightColorForCell(const void*) const
{
    return palette().color(QPalette::Highlight);
}

void NSNavOutlineView::_drawSourceListHighlightInRect(QPainter& painter, const QRectF& rect, bool) const
{
    // The kinds: 0 the key window's focused list, 1 the key window's other lists, 2 otherwise.
    const bool key = window() && window()->isActiveWindow();
    const int kind = key ? (hasFocus() ? 0 : 1) : 2;
    QColor start, end, bottom;
    _getSourceListColorFor(kind, &start, &end, &bottom);
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    painter.fillRect(rect.adjusted(0, 0, 0, -1), gradient);
    painter.fillRect(QRectF(rect.x(), rect.bottom() - 1, rect.width(), 1), bottom);
}

void NSNavOutlineView::_highlightRow(QPainter& painter, int row, const QRectF& clipRect) const
{
    const QRectF rect = rectOfRow(row).intersected(clipRect);
    // The selection belongs to the screen only, so it is left out when the painter draws
    // elsewhere, such as to a printer.
    if (rect.isEmpty() || !AppKit::GraphicsContext::isDrawingToScreen(painter))
        return;
    if (_usesSourceListColors())
        _drawSourceListHighlightInRect(painter, rect, false);
    else
        painter.fillRect(rect, _highlightColorForCell(nullptr));
}

void NSNavOutlineView::paintEvent(QPaintEvent* event)
{
    QTreeView::paintEvent(event);
}

void NSNavOutlineView::drawRow(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (selectionModel() && selectionModel()->isSelected(index)) {
        const int row = rowOfIndex(index);
        if (row >= 0)
            _highlightRow(*painter, row, option.rect);
    }
    // Comes after the highlight, so that the icon and text lie on top of it.
    QTreeView::drawRow(painter, option, index);
}

void NSNavOutlineView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    const int row = rowOfIndex(index);
    // The images depend on whether the row is selected but are kept in cells shared by all rows,
    // so they are set afresh for each one. Qt declares this method const, hence the cast.
    if (row >= 0)
        const_cast<NSNavOutlineView*>(this)->_setOutlineImagesForRow(row);
    const auto& facet = m_disclosure[isExpanded(index) ? 1 : 0].themeImageSource();
    // Slice 1 is the open state and slice 0 the closed one. An item without children gets no image
    // and goes to Qt's own drawing below.
    const QImage image = facet && model() && model()->hasChildren(index)
        ? facet->imageForSlice(isExpanded(index) ? 1 : 0, 0)
        : QImage();
    if (image.isNull()) {
        QTreeView::drawBranches(painter, rect, index);
        return;
    }
    const QRectF frame = frameOfOutlineCellAtRow(row);
    // Fits the image to the frame without distorting it, enlarging it if need be: 16 by 16 in a
    // frame of 20 by 18 becomes 18 by 18, centred with 1 to spare on each side.
    const QSizeF size = image.size().scaled(frame.size().toSize(), Qt::KeepAspectRatio);
    painter->drawImage(QRectF(frame.center() - QPointF(size.width() / 2, size.height() / 2), size), image);
}

// ---- the professional outline

DEZedNavOutlineView::DEZedNavOutlineView(QWidget* parent)
    : NSNavOutlineView(parent)
{
}

void DEZedNavOutlineView::setSelectionHighlightStyle(int style)
{
    NSNavOutlineView::setSelectionHighlightStyle(style);
    // The same 18 that DEZedNavOutlineDelegate answers for a row's height; change the two
    // together.
    NSNavSetRowHeight(this, 18);
}

QColor DEZedNavOutlineView::backgroundColor() const
{
    if (!_usesSourceListColors())
        return NSNavOutlineView::backgroundColor();
    // Follows the window being active, not this view having the focus, so the background stays the
    // same when focus moves within the window.
    const bool key = window() && window()->isActiveWindow();
    return key ? DEZedColor::navPanelSidebarActiveBackgroundColor()
               : DEZedColor::navPanelSidebarInactiveBackgroundColor();
}

QColor DEZedNavOutlineView::_sourceListGroupTitleTextColor()
{
    return DEZedColor::navPanelSidebarGroupTitleTextColor();
}

QColor DEZedNavOutlineView::_sourceListInactiveGroupTitleTextColor()
{
    return DEZedColor::navPanelSidebarInactiveGroupTitleTextColor();
}

QVariantMap DEZedNavOutlineView::_groupCellAttributesWithDefaults(
    const QVariantMap& defaults, bool highlighted) const
{
    // Works on a copy. The inserts replace a default shadow or text colour and leave the other
    // attributes as given.
    QVariantMap attributes = defaults;
    if (highlighted) {
        // The shadow's default colour and blur: a third of black, no blur.
        attributes.insert(NSShadowAttributeName,
            QVariantMap { { QStringLiteral("offset"), QPointF(1.0, -1.0) },
                { QStringLiteral("blurRadius"), 0.0 }, { QStringLiteral("color"), QColor(0, 0, 0, 85) } });
        attributes.insert(
            NSForegroundColorAttributeName, DEZedColor::navPanelSidebarGroupTitleHighlightedTextColor());
    }
    return attributes;
}

void DEZedNavOutlineView::_getSourceListColorFor(int kind, QColor* start, QColor* end, QColor* bottom) const
{
    QColor colors[3];
    // The kinds are those worked out in _drawSourceListHighlightInRect(); the default takes kind 2
    // and any other number.
    switch (kind) {
    case 0:
        colors[0] = DEZedColor::navPanelSidebarHighlightColorActiveKeyStart();
        colors[1] = DEZedColor::navPanelSidebarHighlightColorActiveKeyEnd();
        colors[2] = DEZedColor::navPanelSidebarHighlightColorActiveKeyBacking();
        break;
    case 1:
        colors[0] = DEZedColor::navPanelSidebarHighlightColorInactiveKeyStart();
        colors[1] = DEZedColor::navPanelSidebarHighlightColorInactiveKeyEnd();
        colors[2] = DEZedColor::navPanelSidebarHighlightColorInactiveKeyBacking();
        break;
    default:
        colors[0] = DEZedColor::navPanelSidebarHighlightColorNonKeyStart();
        colors[1] = DEZedColor::navPanelSidebarHighlightColorNonKeyEnd();
        colors[2] = DEZedColor::navPanelSidebarHighlightColorNonKeyBacking();
        break;
    }
    if (start)
        *start = colors[0];
    if (end)
        *end = colors[1];
    if (bottom)
        *bottom = colors[2];
}

QColor DEZedNavOutlineView::_highlightColorForCell(const void* cell) const
{
    // An invalid colour means no highlight for the cell itself, as the source list paints the
    // whole row. _highlightRow() passes null and so still gets a real colour.
    if (cell && _usesSourceListColors() && !_hasSelectedColumn())
        return {};
    // The professional outline appearance's selection colour.
    return DEZedColor::controlHighlightColor();
}

bool DEZedNavOutlineView::_needsAquaMetricsDisclosureTriangles() const
{
    // This congruency settles it alone; the window's property is asked only otherwise, and a
    // window without it counts as no.
    if (Tessakit::lookCongruencyForObject(this) == 1)
        return true;
    const QVariant large = window() ? window()->property("hasLargeMetricsMask") : QVariant();
    return large.isValid() && large.toBool();
}

QRectF DEZedNavOutlineView::_adjustedCellFrame(const QRectF& frame)
{
    if (DEZedCurrentLookSupportsLarge())
        return frame;
    // Moves the left edge by 6 but the right edge by only 4: a frame from 40 to 240 becomes 34 to
    // 236.
    return QRectF(frame.x() - 6.0, frame.y(), frame.width() + 2.0, frame.height());
}

QRectF DEZedNavOutlineView::frameOfCellAtColumn(int column, int row) const
{
    const QRectF frame = _adjustedCellFrame(NSNavOutlineView::frameOfCellAtColumn(column, row));
    // One further to the left on top of the adjustment, and applied even where that returns the
    // frame unchanged.
    return frame.translated(-1.0, 0);
}

QRectF DEZedNavOutlineView::frameOfOutlineCellAtRow(int row) const
{
    return _adjustedCellFrame(NSNavOutlineView::frameOfOutlineCellAtRow(row));
}

QRectF DEZedNavOutlineView::labelRectOfRow(int row) const
{
    const QRectF label = NSNavOutlineView::labelRectOfRow(row);
    // A selected label moves by 2 and keeps its width, while the others lose 4 on the left and
    // keep their right edge. From 40 to 240, that gives 42 to 242 and 44 to 240.
    if (isRowSelected(row))
        return label.translated(2.0, 0);
    return QRectF(label.x() + 4.0, label.y(), label.width() - 4.0, label.height());
}

void DEZedNavOutlineView::_setOutlineImagesForRow(int row)
{
    const bool selected = selectionModel() && selectionModel()->isSelected(indexOfRow(row));
    const int part = _usesSourceListColors() && selected ? 124 : 65;
    // The variant changes only for a selected row; a view without the property reads as 0.
    const int variant = selected && property("themeVariant").toInt() == 1 ? 1 : 0;
    const auto facet
        = DEZedThemeFacet::facetWithElement(6, part, variant, 0, DEZedSystemTheme::systemTheme());
    // Every cell gets the same facet, as open and closed are told apart by the slice
    // drawBranches() asks for.
    for (NSNavDisclosureCell& cell : disclosureCells())
        cell._setThemeImageSource(facet);
}

void DEZedNavOutlineView::_highlightRow(QPainter& painter, int row, const QRectF& clipRect) const
{
    if (numberOfColumns() == 0 && (!model() || model()->columnCount(rootIndex()) == 0))
        return;
    QRectF rect = rectOfRow(row);
    // Leaves a one-unit gap under the row only if a full row height remains: 19 becomes 18 when
    // rows are 18 high, but 18 stays 18.
    if (rect.height() - 1.0 >= rowHeight())
        rect.setHeight(rect.height() - 1.0);
    if (_usesSourceListColors()) {
        // Drawn before the clip is applied, so the gradient runs over the full height of the row
        // and not over the part being repainted.
        _drawSourceListHighlightInRect(painter, rect, false);
        return;
    }
    rect = rect.intersected(clipRect);
    if (!AppKit::GraphicsContext::isDrawingToScreen(painter))
        return;
    // The row's content is drawn with the same painter afterwards, so the composition mode has to
    // be put back.
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillRect(rect, _highlightColorForCell(nullptr));
    painter.restore();
}
