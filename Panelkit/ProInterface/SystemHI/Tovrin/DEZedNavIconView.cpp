/*
 * Draws the icon mode of the file listing. The view sets up a wrapping icon grid and holds a
 * single prototype cell, which its item delegate refills for every item it paints. The delegate
 * takes the node from the view's data source, puts the name, enabled state and label flag into the
 * cell, then asks the cell for its text attributes and selection shape. The professional view and
 * cell keep that path and replace the fonts, colours and spacing.
 */
#include "DEZedNavIconView.h"
#include "DEZedNavDataSource.h"
#include "DEZedNavOutlineView.h"
#include "DEZedNavSidebar.h"

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedBrowser.h>
#include <Tessakit/DEZedColor.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

// ---- the cells

NSNavIconViewCell::NSNavIconViewCell()
{
    // Called from a constructor, this runs the base version even for a derived cell, so the
    // application font is stored here. Painting reads its font from _textAttributes instead.
    setFont(_proDisplayFont());
}

QFont NSNavIconViewCell::_proDisplayFont() const
{
    return QApplication::font();
}

QSizeF NSNavIconViewCell::generalSizeOfAChar() const
{
    return QFontMetricsF(_proDisplayFont()).size(Qt::TextSingleLine, QStringLiteral("X"));
}

QVariantMap NSNavIconViewCell::_textAttributes() const
{
    return { { NSFontAttributeName, _proDisplayFont() }, { NSForegroundColorAttributeName, textColor() } };
}

QColor NSNavIconViewCell::_blueHighlightColor() const
{
    return QApplication::palette().color(QPalette::Highlight);
}

QRectF NSNavIconViewCell::selectionRectAroundTextRect(const QRectF& textRect) const
{
    // A text rect at (10, 50) sized 80 x 18 becomes (10, 49) sized 80 x 19. With a label it
    // shrinks further to (11, 51) sized 76 x 15.
    QRectF rect(textRect.x(), textRect.y() - 1.0, textRect.width(), textRect.height() + 1.0);
    if (hasNodeLabel()) {
        rect.adjust(2.0, 2.0, -2.0, -2.0);
        rect.translate(-1.0, 0);
    }
    return rect;
}

void NSNavIconViewCell::drawSelectionAroundTextRect(QPainter& painter, const QRectF& textRect) const
{
    // The icon cell's superclass draws a rounded fill in the highlight colour.
    const QRectF rect = selectionRectAroundTextRect(textRect);
    QPainterPath path;
    // Half the height as radius rounds the ends fully: a height of 19 gives 9.5.
    const double radius = rect.height() / 2;
    path.addRoundedRect(rect, radius, radius);
    // The saved state keeps antialiasing from carrying over into what is painted next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, _blueHighlightColor());
    painter.restore();
}

QFont DEZedNavIconViewCell::_proDisplayFont() const
{
    if (Tessakit::lookCongruencyForObject(this) == 1)
        return DEZedFont::systemFontOfSize(12.0);
    QFont font = QApplication::font();
    font.setPointSizeF(10.0);
    return font;
}

QSizeF DEZedNavIconViewCell::generalSizeOfAChar() const
{
    return QFontMetricsF(_proDisplayFont()).size(Qt::TextSingleLine, QStringLiteral("X"));
}

QVariantMap DEZedNavIconViewCell::_textAttributes() const
{
    // A temporary browser cell supplies the professional attributes. Both font entries are then
    // replaced, so the delegate measures and draws with the icon view's font.
    DEZedBrowserCell pro;
    QVariantMap attributes = pro.proTextAttributes();
    const QFont font = _proDisplayFont();
    attributes.insert(NSFontAttributeName, font);
    attributes.insert(QStringLiteral("NSOriginalFont"), font);
    return attributes;
}

QColor DEZedNavIconViewCell::_blueHighlightColor() const
{
    // The delegate sets the enabled state before it draws, so the colour follows the item being
    // painted.
    return isEnabled() ? DEZedColor::controlHighlightColor() : DEZedColor::secondarySelectedControlColor();
}

// ---- the views

NSNavIconView::NSNavIconView(QWidget* parent)
    : QListView(parent)
{
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setWrapping(true);
    // Holds because sizeHint gives the same cell size for every index.
    setUniformItemSizes(true);
    setWordWrap(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setItemDelegate(new NSNavIconDelegate(*this));
    setPrototype(std::make_shared<NSNavIconViewCell>());
}

void NSNavIconView::setIntercellSpacing(const QSizeF& spacing)
{
    m_spacing = spacing;
    // Fractions of the spacing are cut off: 4.5 adds 4 to the grid.
    setGridSize(cellSize() + QSize(int(spacing.width()), int(spacing.height())));
}

void NSNavIconView::setPrototype(std::shared_ptr<NSNavIconViewCell> cell)
{
    m_prototype = std::move(cell);
    viewport()->update();
}

void NSNavIconView::_setDefaultPrototypeCell()
{
    auto cell = std::make_shared<NSNavIconViewCell>();
    cell->setControlView(this);
    setPrototype(std::move(cell));
}

DEZedNavIconView::DEZedNavIconView(QWidget* parent)
    : NSNavIconView(parent)
{
    // The base constructor cannot reach this class's override, so its plain cell is replaced here.
    // The spacing getter is then called for its side effect, which sets the grid.
    _setDefaultPrototypeCell();
    (void)intercellSpacing();
}

QSizeF DEZedNavIconView::intercellSpacing() const
{
    // The getter puts the fixed spacing back whenever the stored one differs. The qualified call
    // reads the stored value without recursing into this override.
    if (NSNavIconView::intercellSpacing() != kIntercellSpacing)
        const_cast<DEZedNavIconView*>(this)->setIntercellSpacing(kIntercellSpacing);
    return kIntercellSpacing;
}

void DEZedNavIconView::_setDefaultPrototypeCell()
{
    auto cell = std::make_shared<DEZedNavIconViewCell>();
    cell->setControlView(this);
    setPrototype(std::move(cell));
}

// ---- drawing

NSNavIconDelegate::NSNavIconDelegate(NSNavIconView& view)
    : QStyledItemDelegate(&view)
    , m_view(&view)
{
}

QSize NSNavIconDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return m_view->cellSize();
}

void NSNavIconDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    NSNavIconViewCell* cell = m_view->prototype().get();
    if (!cell) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Without a data source or a node the item counts as enabled and unlabelled.
    const NSNavNodeRef node = m_view->dataSource() ? m_view->dataSource()->nodeForIndex(index) : nullptr;
    const QString name = index.data().toString();
    cell->setStringValue(name);
    cell->setEnabled(!node || node->isEnabled() || node->isFauxDisabled());
    // Set for every item, since the cell is shared and would otherwise keep the last item's flag.
    // Both fills below depend on it for their rectangle.
    cell->setHasNodeLabel(node && node->labelIndex() != 0);
    const QRectF frame = option.rect;
    // Leaves 24 for the name: a frame 60 high gives an icon of 36, one 90 high stops at 48. Below
    // 24 the side turns negative and no icon is drawn.
    const double iconSide = std::min(48.0, frame.height() - 24);
    // The listing's model has no decorations of its own: the node gives the icon, as in the
    // browser and the list.
    QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (icon.isNull() && node)
        icon = node->copyIcon();
    if (iconSide > 0 && !icon.isNull())
        icon.paint(painter,
            QRectF(frame.center().x() - iconSide / 2, frame.y() + 2, iconSide, iconSide).toAlignedRect());
    const QVariantMap attributes = cell->_textAttributes();
    const QFontMetricsF metrics(attributes.value(NSFontAttributeName).value<QFont>());
    // The 8 taken off here is added back to the width below, 4 on each side. In a frame 100 wide
    // the text gets at most 92 and its rect stays within 100.
    const QString shown = metrics.elidedText(name, Qt::ElideMiddle, frame.width() - 8);
    const double textWidth = metrics.horizontalAdvance(shown) + 8;
    const QRectF textRect(
        frame.center().x() - textWidth / 2, frame.y() + iconSide + 6, textWidth, metrics.height() + 2);
    if (option.state.testFlag(QStyle::State_Selected))
        cell->drawSelectionAroundTextRect(*painter, textRect);
    // The selection takes the place of the label colour, and either fill must come before the
    // text.
    if (node && node->labelIndex() != 0 && !option.state.testFlag(QStyle::State_Selected)) {
        const QBrush label = node->labelColor();
        // The label colour function is exchangeable and may return no brush even for a labelled
        // node.
        if (label.style() != Qt::NoBrush)
            painter->fillRect(cell->selectionRectAroundTextRect(textRect), label);
    }
    QVariantMap drawn = attributes;
    if (option.state.testFlag(QStyle::State_Selected))
        drawn.insert(NSForegroundColorAttributeName, QColor(Qt::white));
    // The name is already shortened to fit, so no further eliding is asked for.
    NSNavDrawAttributedText(*painter, textRect, shown, drawn, Qt::AlignCenter, Qt::ElideNone);
}
