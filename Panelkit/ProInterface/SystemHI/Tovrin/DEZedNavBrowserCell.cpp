/*
 * Draws the navigation browser's cells and the outline's name and date columns. For an outline,
 * the row delegate's paint finds the row's node, loads a cell shared by all rows with that node's
 * values and lets the cell draw; columns it does not know go to the plain delegate. Browser cells
 * and name cells meet in the static _drawNormalInteriorOfCell, which changes the cell's states for
 * the drawing, paints label, background and text, restores the states and paints the icon last. It
 * reaches the text through the virtual _drawBrowserCellInteriorWithFrame, where the two kinds of
 * cell differ. Because the outline cells are shared, whatever a row leaves unset would carry over
 * from the row drawn before.
 */
#include "DEZedNavBrowserCell.h"
#include "DEZedNavOutlineView.h"
#include "DEZedNavScopeView.h"

#include <AppKit/SegmentedControl.h>

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>

#include <QPainter>
#include <QPainterPath>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <optional>

// ---- the platform cells

void NSNavBrowserCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    // The split between preview and normal drawing is made only here; subclasses override the two
    // halves and keep this choice.
    if (m_preview)
        drawPreviewInteriorWithFrame(painter, frame, view);
    else
        drawNormalInteriorWithFrame(painter, frame, view);
}

void NSNavBrowserCell::drawNormalInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    DEZedBrowserCell::drawInteriorWithFrame(painter, frame, view);
}

void NSNavBrowserCell::drawPreviewInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    // The preview: the node's name, centred.
    painter.save();
    painter.setFont(font());
    painter.setPen(DEZedColor::controlTextColor());
    // The node's name wins over the cell's own string, which serves only when no node is set.
    painter.drawText(frame, Qt::AlignCenter | Qt::TextWordWrap, m_node ? m_node->name() : stringValue());
    painter.restore();
    (void)view;
}

QSizeF NSNavBrowserCell::cellSizeForBounds(const QRectF& bounds) const
{
    if (m_preview)
        return QSizeF(bounds.width(), std::max(bounds.height(), 200.0));
    return DEZedBrowserCell::cellSizeForBounds(bounds);
}

std::shared_ptr<AppKit::Cell> NSNavBrowserCell::getInfoButtonCell()
{
    // Null outside the preview; the professional cell's override relies on that to return no
    // button.
    return m_preview ? m_getInfo : nullptr;
}

std::shared_ptr<AppKit::Cell> NSNavBrowserCell::logonButtonCell()
{
    return m_preview ? m_logon : nullptr;
}

void NSNavBrowserCell::_drawBrowserCellInteriorWithFrame(
    QPainter& painter, const QRectF& frame, QWidget* view)
{
    DEZedBrowserCell::_drawInteriorOfCell(*this, painter, frame, view);
}

void _NSNavDrawSingleLineLabelColor(QPainter& painter, const QBrush& label, bool selected, bool, bool enabled,
    const QRectF&, const QRectF& rect)
{
    // A row without a label brush, or with no room for one, draws nothing.
    if (label.style() == Qt::NoBrush || rect.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!enabled)
        painter.setOpacity(0.5);
    QPainterPath shape;
    // The inset of 4 on each side turns the caller's 19 by 19 square into a dot 11 across.
    if (selected) {
        // A dot at the right end of a selected row.
        shape.addEllipse(rect.adjusted(4, 4, -4, -4));
    } else {
        // Half the height as radius gives a capsule with round ends: 8.5 for a label 17 high.
        shape.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    }
    painter.fillPath(shape, label);
    painter.restore();
}

// ---- the professional browser cell

namespace
{

struct DebugSwitches {
    bool frameInterior;
    bool frameImage;
};

const DebugSwitches& debugSwitches()
{
    // Read once, on the first drawing; a change to the defaults afterwards has no effect while the
    // program runs.
    static const DebugSwitches switches { Tessakit::boolForDefaultsKey(
                                              QStringLiteral("DEZedNavBrowserCell.frameInterior")),
        Tessakit::boolForDefaultsKey(QStringLiteral("DEZedNavBrowserCell.frameImage")) };
    return switches;
}

void frameRect(QPainter& painter, const QRectF& rect, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The edge is made of four filled bars one unit thick, all inside the aligned rectangle. For a
    // rectangle 10 by 5 at the origin the bottom bar lies at y 4 and the right bar at x 9.
    const QRectF r = rect.toAlignedRect();
    painter.drawRect(QRectF(r.left(), r.top(), r.width(), 1));
    painter.drawRect(QRectF(r.left(), r.bottom() - 1 + 1, r.width(), 1).translated(0, -1));
    painter.drawRect(QRectF(r.left(), r.top(), 1, r.height()));
    painter.drawRect(QRectF(r.right() - 1 + 1, r.top(), 1, r.height()).translated(-1, 0));
    painter.restore();
}

} // namespace

DEZedNavBrowserCell::DEZedNavBrowserCell()
{
    recastCell(*this);
}

// Static and taking the base type, so the outline's cells, which do not derive from this class,
// get the same font and line break mode. Mode 5 truncates in the middle, as truncatedText below
// reads it.
void DEZedNavBrowserCell::recastCell(DEZedBrowserCell& cell)
{
    cell.setFont(DEZedFont::listFont());
    cell.setLineBreakMode(5);
}

QColor DEZedNavBrowserCell::highlightColorInView(QWidget*) const
{
    return DEZedColor::controlHighlightColor();
}

QSizeF DEZedNavBrowserCell::cellSizeForBounds(const QRectF& bounds) const
{
    QSizeF size = NSNavBrowserCell::cellSizeForBounds(bounds);
    // Normal rows are fixed at 20 high; a preview keeps the height the platform cell worked out.
    if (!isPreview())
        size.setHeight(20.0);
    return size;
}

void DEZedNavBrowserCell::drawNormalInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    _drawNormalInteriorOfCell(*this, painter, frame, view);
}

void DEZedNavBrowserCell::drawPreviewInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    painter.fillRect(frame, DEZedColor::controlBackgroundColor());
    NSNavBrowserCell::drawPreviewInteriorWithFrame(painter, frame, view);
}

void DEZedNavBrowserCell::_drawNormalInteriorOfCell(
    NSNavBrowserCell& cell, QPainter& painter, const QRectF& frame, QWidget* view)
{
    _drawNormalInteriorOfCell(cell, painter, frame, view, false);
}

// Takes the platform type so that both browser and outline cells can use it. The cell's enabled,
// highlighted and leaf states are read first, replaced while background, label and text are drawn,
// and put back before the icon. A return added between those points would leave the changed states
// on the cell.
void DEZedNavBrowserCell::_drawNormalInteriorOfCell(NSNavBrowserCell& cell, QPainter& painter,
    const QRectF& frame, QWidget* view, bool forOutline, const DEZedNavRowMetrics& metrics)
{
    const DebugSwitches& switches = debugSwitches();
    const NSNavNodeRef node = cell.node();
    const bool faux = cell.isFauxDisabled();
    const bool enabled = cell.isEnabled();
    const bool highlighted = cell.isHighlighted();
    const bool leaf = cell.isLeaf();

    // The states drawn; each one that differs is set for the drawing only.
    const bool drawHighlighted = enabled && highlighted && !faux;
    // A highlighted faux-disabled row is drawn as enabled but without the highlight: with faux
    // true, enabled false and highlighted true, drawEnabled is true and drawHighlighted false. An
    // ordinary disabled row that is highlighted loses the highlight and stays disabled.
    const bool drawEnabled = enabled || (faux && highlighted);
    const bool drawLeaf = !cell.isDirectory();
    if (drawEnabled != enabled)
        cell.setEnabled(drawEnabled);
    if (drawHighlighted != highlighted)
        cell.setHighlighted(drawHighlighted);
    if (drawLeaf != leaf)
        cell.setLeaf(drawLeaf);

    // Measured after the states above are set, so the title rectangle belongs to the cell as it
    // will be drawn.
    const QRectF titleRect = cell.titleRectForBounds(frame);
    const QSizeF labelSize = titleRect.size();
    if ((cell._nbcFlags() & kNSNavBrowserCellFillsLabelArea) && drawEnabled) {
        const QRectF labelArea(titleRect.topLeft(), labelSize);
        if (const QColor color = cell.highlightColorWithFrame(labelArea, view); color.isValid())
            painter.fillRect(labelArea, color);
    }
    DEZedBrowserCell::_drawCellBackground(cell, painter, frame, view);

    // A cell whose state is on gets the dot form of the label even when its highlight is not
    // drawn.
    const bool selectedLook = cell.state() != 0 || drawHighlighted;
    if (cell.hasNodeLabel() && !cell.isOutlineCell()) {
        QRectF label = titleRect;
        if (!selectedLook) {
            // The capsule starts 4 left of the title and 2 below its top: a title at x 40, y 0,
            // 200 wide gives a label at 36, 2, still 200 wide and 17 high.
            label = QRectF(label.x() - 4.0, label.y() + 2.0, label.width(), 17.0);
        } else {
            // The square for the dot straddles the title's right end: the same title gives x 234,
            // and the dot itself runs from 238 to 249.
            label = QRectF(label.x() + label.width() - 6.0, label.y() + 1.0, 19.0, 19.0);
        }
        _NSNavDrawSingleLineLabelColor(
            painter, cell.nodeLabel(), selectedLook, true, cell.isEnabled(), frame, label);
    }

    // In a browser row with frame and title both 20 high, the text area is 18 high and starts
    // floor((20 - 18) / 2) + 1 = 2 below the frame's top.
    double height = labelSize.height() - 2.0;
    QRectF interior(frame.x() + 1.0, 0, frame.width() - 1.0, height);
    interior.moveTop(frame.y() + std::floor((frame.height() - height) / 2) + 1.0);
    if (forOutline) {
        // The outline gives back the 2 taken from the height and moves the area up by 2, so the
        // same row gets the full 20, starting at the frame's top.
        height += 2.0;
        interior.setHeight(height);
        interior.moveTop(interior.top() - 2.0);
    }
    // A virtual call: each kind of cell places its text and treats its branch arrow in its own
    // override, while the changed states still hold.
    cell._drawBrowserCellInteriorWithFrame(painter, cell.titleRectForBounds(interior), view);

    // Compared with the cell's present state rather than the drawn one, so the caller's value
    // returns even if the drawing above altered it.
    if (cell.isEnabled() != enabled)
        cell.setEnabled(enabled);
    if (cell.isHighlighted() != highlighted)
        cell.setHighlighted(highlighted);
    if (cell.isLeaf() != leaf)
        cell.setLeaf(leaf);

    const QIcon icon = node ? node->copyIcon() : QIcon();
    if (!icon.isNull()) {
        // The icon is centred vertically on a whole offset from the frame's top: an icon 16 high
        // in a row 20 high sits 2 down.
        const QRectF iconRect(frame.x() + metrics.iconBorderInset,
            frame.y() + std::floor((frame.height() - metrics.iconSize.height()) / 2),
            metrics.iconSize.width(), metrics.iconSize.height());
        // Uses the saved drawEnabled, because the cell already has its own enabled state back by
        // now.
        AppKit::drawIconInRect(painter, icon, iconRect, !drawEnabled);
        if (switches.frameImage)
            frameRect(painter, iconRect, Qt::red);
    } else {
        // No icon: a dotted grey placeholder where it would be.
        const double width = cell.image().isNull() ? metrics.iconSize.width() + 2 * metrics.iconBorderInset
                                                   : cell.image().width();
        // Without a cell image the width is the icon's plus the inset on both sides; 2 is then
        // taken off each edge. An icon 16 wide with an inset of 4 gives 24, and a box 20 wide.
        QRectF placeholder = QRectF(frame.x(), frame.y(), width, frame.height()).adjusted(2, 2, -2, -2);
        placeholder = placeholder.toAlignedRect();
        // The rectangle is on whole coordinates by now; the added half puts the one-pixel line on
        // pixel centres, 10 becoming 10.5.
        placeholder.moveTo(std::floor(placeholder.x() + 0.5) + 0.5, std::floor(placeholder.y() + 0.5) + 0.5);
        painter.save();
        // Width 0 is a cosmetic pen, one pixel wide whatever the painter's scale.
        QPen pen(Qt::gray, 0);
        pen.setDashPattern({ 1.0, 1.0 });
        pen.setDashOffset(0.5);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(placeholder);
        painter.restore();
    }
    if (switches.frameInterior)
        frameRect(painter, frame, Qt::yellow);
}

void DEZedNavBrowserCell::_drawBrowserCellInteriorWithFrame(
    QPainter& painter, const QRectF& frame, QWidget* view)
{
    // Table views (ours and Qt's), or their viewports.
    const auto isTable = [](QWidget* widget) {
        return dynamic_cast<QTreeView*>(widget) || dynamic_cast<QTableView*>(widget);
    };
    // A view may arrive as the table itself or as its viewport, hence the look at the parent. No
    // view at all, or one without a parent, is simply not a table; in a table the text is shifted
    // down by 1 rather than 2.
    const bool inTable = view && (isTable(view) || isTable(view->parentWidget()));
    DEZedBrowserCell::_drawInteriorOfCell(
        *this, painter, frame, view, inTable ? QPointF(-1.0, 1.0) : QPointF(-1.0, 2.0), false);
}

namespace
{
// The preview's two buttons: made from the first platform cells met, then shared.
std::shared_ptr<AppKit::Cell> sharedPreviewButton(
    std::shared_ptr<DEZedNavPreviewButtonCell>& shared, const std::shared_ptr<AppKit::Cell>& platform)
{
    // Comes before the making of the shared cell, so asking outside a preview neither returns a
    // button nor creates one from nothing.
    if (!platform)
        return nullptr;
    if (!shared) {
        shared = DEZedNavPreviewButtonCell::initTextCell(QString());
        shared->setAction(platform->action());
        shared->setStringValue(platform->stringValue());
    }
    return shared;
}
} // namespace

std::shared_ptr<AppKit::Cell> DEZedNavBrowserCell::getInfoButtonCell()
{
    // Local to this method; logonButtonCell has a static of its own, so the two buttons never
    // share an action or a title.
    static std::shared_ptr<DEZedNavPreviewButtonCell> shared;
    return sharedPreviewButton(shared, NSNavBrowserCell::getInfoButtonCell());
}

std::shared_ptr<AppKit::Cell> DEZedNavBrowserCell::logonButtonCell()
{
    static std::shared_ptr<DEZedNavPreviewButtonCell> shared;
    return sharedPreviewButton(shared, NSNavBrowserCell::logonButtonCell());
}

// ---- the list's name cell

DEZedNavOutlineCell::DEZedNavOutlineCell()
{
    DEZedNavBrowserCell::recastCell(*this);
}

QSizeF DEZedNavOutlineCell::cellSizeForBounds(const QRectF& bounds) const
{
    // The width stays the platform's; the height matches the browser's normal rows.
    return QSizeF(NSNavOutlineCell::cellSizeForBounds(bounds).width(), 20.0);
}

void DEZedNavOutlineCell::drawNormalInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    // The true selects the outline's taller, raised text area.
    DEZedNavBrowserCell::_drawNormalInteriorOfCell(*this, painter, frame, view, true);
}

void DEZedNavOutlineCell::_drawBrowserCellInteriorWithFrame(
    QPainter& painter, const QRectF& frame, QWidget* view)
{
    // The list shows a folder by its disclosure triangle; the branch arrow is the browser's.
    const bool leaf = isLeaf();
    // The value saved above is the one _drawNormalInteriorOfCell set for the drawing. It is put
    // back afterwards, and that method then restores the caller's own.
    setLeaf(true);
    DEZedBrowserCell::_drawInteriorOfCell(*this, painter, frame, view);
    setLeaf(leaf);
}

// ---- the list's date cell

namespace
{
constexpr double kTitleInset = 2.0;

QString truncatedText(const QString& text, const QFont& font, double width, int lineBreakMode)
{
    // 5: truncate in the middle; 4: at the end; 3: at the start; others clip.
    const Qt::TextElideMode mode = lineBreakMode == 5 ? Qt::ElideMiddle
        : lineBreakMode == 4                          ? Qt::ElideRight
        : lineBreakMode == 3                          ? Qt::ElideLeft
                                                      : Qt::ElideNone;
    // A cell narrower than its insets would give a negative width, which is taken as 0.
    return QFontMetricsF(font).elidedText(text, mode, std::max(0.0, width));
}
} // namespace

QRectF NSNavOutlineDateCell::drawingRectForBounds(const QRectF& bounds) const
{
    return bounds.adjusted(kTitleInset, 0, -kTitleInset, 0);
}

QRectF NSNavOutlineDateCell::_centerInnerBounds(const QRectF& bounds) const
{
    const QFontMetricsF metrics(font());
    QRectF inner = bounds;
    if (m_cFlags & kCentersHorizontally) {
        // Text wider than the bounds keeps the full width, so it starts at the left edge and is
        // truncated when drawn.
        const double width = std::min(bounds.width(), metrics.horizontalAdvance(stringValue()));
        // Bounds 100 wide at x 10 with text 41 wide give 10 + floor(59 / 2) = 39. setLeft keeps
        // the right edge and so changes the width; the width has to be set after it.
        inner.setLeft(bounds.x() + std::floor((bounds.width() - width) / 2));
        inner.setWidth(width);
    }
    if (m_cFlags & kCentersVertically) {
        const double height = std::min(bounds.height(), metrics.height());
        inner.setTop(bounds.y() + std::floor((bounds.height() - height) / 2));
        inner.setHeight(height);
    }
    return inner;
}

void NSNavOutlineDateCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget*)
{
    painter.save();
    painter.setFont(font());
    // Style 1 is tested first, so the text is white there even when the cell is disabled.
    const QColor color = interiorBackgroundStyle() == 1 ? QColor(Qt::white)
        : isEnabled()                                   ? textColor()
                                                        : DEZedColor::disabledControlTextColor();
    painter.setPen(color);
    // Draws in the frame exactly as given, without insets; the professional subclass applies them
    // before calling here.
    painter.drawText(frame, static_cast<int>(alignment() | Qt::AlignVCenter),
        truncatedText(stringValue(), font(), frame.width(), lineBreakMode()));
    painter.restore();
}

double NSNavOutlineDateCell::minimumWidth() const
{
    // Adds back both insets that drawingRectForBounds removes: a string 61.3 wide gives 62 + 4 =
    // 66, leaving 62 to draw in.
    return std::ceil(QFontMetricsF(font()).horizontalAdvance(stringValue())) + 2 * kTitleInset;
}

DEZedNavOutlineDateCell::DEZedNavOutlineDateCell()
{
    DEZedNavBrowserCell::recastCell(*this);
    setTextColor(DEZedColor::controlTextColor());
}

QRectF DEZedNavOutlineDateCell::drawingRectForBounds(const QRectF& bounds) const
{
    const QRectF rect = NSNavOutlineDateCell::drawingRectForBounds(bounds);
    // The insets come off first, so centring happens within the inset rectangle; with neither flag
    // set that rectangle is used whole.
    if (_cFlags() & (kCentersHorizontally | kCentersVertically))
        return _centerInnerBounds(rect);
    return rect;
}

void DEZedNavOutlineDateCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    NSNavOutlineDateCell::drawInteriorWithFrame(painter, drawingRectForBounds(frame), view);
}

int DEZedNavOutlineDateCell::interiorBackgroundStyle() const
{
    return proInteriorBackgroundStyleFromSuperInteriorBackgroundStyle(
        NSNavOutlineDateCell::interiorBackgroundStyle());
}

// ---- the list's rows

NSNavRowDelegate::NSNavRowDelegate(int rowHeight, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_rowHeight(rowHeight)
{
}

QSize NSNavRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QSize size = QStyledItemDelegate::sizeHint(option, index);
    // A height of 0 or less means none was set, and the style's own height stands.
    return m_rowHeight > 0 ? QSize(size.width(), m_rowHeight) : size;
}

// The outline delegate is held by plain pointer and not owned, so it must outlive this object. The
// 0 leaves the row height unset until setOutline hands one over.
DEZedNavOutlineRowDelegate::DEZedNavOutlineRowDelegate(DEZedNavOutlineDelegate& delegate, QObject* parent)
    : NSNavRowDelegate(0, parent)
    , m_delegate(&delegate)
{
}

namespace
{
QString propertyOf(const QModelIndex& index)
{
    const auto* properties = dynamic_cast<const NSNavPropertyModel*>(index.model());
    if (properties)
        return properties->propertyOfColumn(index.column());
    // A plain listing: the file model's name and date columns.
    if (index.column() == 0)
        return NSNavDisplayNameFileProperty;
    // The column is recognised by its header text, so "Date Modified" counts as the modification
    // date. Other headers, and an index without a model, give an empty string, which paint leaves
    // to the plain delegate.
    const QAbstractItemModel* model = index.model();
    return model
            && model->headerData(index.column(), Qt::Horizontal)
                   .toString()
                   .contains(QLatin1String("Date"), Qt::CaseInsensitive)
        ? NSNavModDateFileProperty
        : QString();
}
bool isDateColumn(const QModelIndex& index)
{
    const QString property = propertyOf(index);
    // Both dates are drawn by the same cell, though a plain listing only ever reports the
    // modification date.
    return property == NSNavModDateFileProperty || property == NSNavCreationDateFileProperty;
}
} // namespace

QSize DEZedNavOutlineRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QSize size = NSNavRowDelegate::sizeHint(option, index);
    auto* outline = qobject_cast<QTreeView*>(const_cast<QWidget*>(option.widget));
    // A positive answer overrides the height set on the rows, its fraction dropped (20.7 gives
    // 20); otherwise the inherited height stays. The outline passed is null when the option's
    // widget is not a tree view.
    const double height = m_delegate->outlineViewHeightOfRowByItem(outline, index);
    return height > 0 ? QSize(size.width(), int(height)) : size;
}

void DEZedNavOutlineRowDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    NSNavDataSource* source = m_delegate->dataSource();
    // The lookup goes through the row's first column, so every column of a row finds the same
    // node. Without a data source there is no node, and the whole row falls through to the plain
    // delegate.
    const NSNavNodeRef node = source ? source->nodeForIndex(index.siblingAtColumn(0)) : nullptr;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    auto* view = const_cast<QWidget*>(option.widget);
    if (node && propertyOf(index) == NSNavDisplayNameFileProperty) {
        DEZedNavOutlineCell& cell = *m_delegate->nameCell();
        // Everything that varies by row has to be set here on each call, since the cell still
        // holds the previous row's values.
        cell.setNode(node);
        cell.setStringValue(node->name());
        cell.setDirectory(node->isDirectory());
        cell.setLeaf(!node->isDirectory());
        cell.setFauxDisabled(node->isFauxDisabled());
        // Faux-disabled names go in as disabled, with the separate flag set above;
        // _drawNormalInteriorOfCell turns them back to enabled when the row is selected.
        cell.setEnabled(node->isEnabled() && !node->isFauxDisabled());
        cell.setHighlighted(selected);
        cell.setNodeLabel(node->labelColor());
        // The row drawing fills the highlight itself, as the row's states call for.
        cell.drawInteriorWithFrame(*painter, option.rect, view);
        return;
    }
    if (node && isDateColumn(index)) {
        DEZedNavOutlineDateCell& cell = *m_delegate->dateCell();
        cell.setStringValue(index.data().toString());
        // Unlike the name, the date of a faux-disabled row counts as enabled, because this cell's
        // drawing knows no faux state and would grey it.
        cell.setEnabled(node->isEnabled() || node->isFauxDisabled());
        cell.setHighlighted(selected);
        // The date cell's interior draws only text, so the highlight has to be filled first.
        if (selected)
            painter->fillRect(option.rect, DEZedColor::controlHighlightColor());
        cell.drawInteriorWithFrame(*painter, option.rect, view);
        return;
    }
    NSNavRowDelegate::paint(painter, option, index);
}

void DEZedNavOutlineDelegate::setOutline(QTreeView* outline)
{
    NSNavOutlineDelegate::setOutline(outline);
    // Setting the same outline again keeps the row delegate it already has.
    if (!outline || dynamic_cast<DEZedNavOutlineRowDelegate*>(outline->itemDelegate()))
        return;
    // The row height set before stays.
    const auto* before = dynamic_cast<NSNavRowDelegate*>(outline->itemDelegate());
    // The outline is the parent and so deletes the delegate; setItemDelegate itself takes no
    // ownership.
    auto* rows = new DEZedNavOutlineRowDelegate(*this, outline);
    // Read from the old delegate before it is replaced; one of another type gives 0, meaning no
    // fixed height.
    rows->setRowHeight(before ? before->rowHeight() : 0);
    outline->setItemDelegate(rows);
}

const std::shared_ptr<DEZedNavOutlineCell>& DEZedNavOutlineDelegate::nameCell()
{
    // One cell serves all outlines, so nothing set on it may be relied on after another row has
    // been painted.
    static const auto cell = std::make_shared<DEZedNavOutlineCell>();
    return cell;
}

const std::shared_ptr<DEZedNavOutlineDateCell>& DEZedNavOutlineDelegate::dateCell()
{
    static const auto cell = std::make_shared<DEZedNavOutlineDateCell>();
    return cell;
}
