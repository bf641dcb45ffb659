/*
 * Shows a list of named colours, either as one tall column or page by page beside a strip of page
 * colours with arrows. The list view reads its ColorNameList by filtered index and converts to and
 * from the actual index wherever the selection is concerned. showColorNameList joins the source,
 * its change callback and the add and remove buttons before the views are fitted; later resizes
 * run the same fit, which sets row height and size for the mode. Renaming goes from a double click
 * through the field editor back to the source on Return. The crayon box and the user picker's
 * border draw independently of the list.
 */
#include "DEZedColorPickerViews.h"

#include "DEZedColorPanelControls.h"

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedThemeFacet.h>

#include <AppKit/Cell.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

// --- list view -----------------------------------------------------------------------------

namespace
{
// A nested fit (from the frame changes of a fit) returns at once. Class-wide, as the views of
// every panel share the main thread.
bool gAdjustingScrollView = false;
} // namespace

DEZedColorPickerPageableNameListView::DEZedColorPickerPageableNameListView(QWidget* parent)
    : QWidget(parent)
{
    // Lets both a click and the Tab key give the list focus, which isFirstAndKey needs for the
    // strong selection colour.
    setFocusPolicy(Qt::StrongFocus);
    // Renaming through the picker's sheet, beside the edit in place.
    auto* rename = new QAction(QStringLiteral("Rename\u2026"), this);
    rename->setObjectName(QStringLiteral("renameColorAction"));
    QObject::connect(rename, &QAction::triggered, this, [this] {
        // The source is looked at when the action is triggered, since it can be set or replaced
        // after the view is made.
        if (m_source && m_source->beginRenaming)
            m_source->beginRenaming();
    });
    addAction(rename);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

DEZedColorPickerPageableNameListView::~DEZedColorPickerPageableNameListView() = default;

QRectF DEZedColorPickerPageableNameListView::rectForIndex(qsizetype index) const
{
    // The index counts filtered colours over the whole list, while rows start again on each page.
    // On a page whose first index is 20, index 23 is row 3 and with rows of 25 lies at y = 75.
    qsizetype row = index;
    if (isPaged())
        row -= m_source->_infoForPage(m_page).first;
    return QRectF(0, double(row) * m_rowHeight, width(), m_rowHeight);
}

QPointF DEZedColorPickerPageableNameListView::_nameOriginForRow(const QRectF& r, int t)
{
    // 8.5 is half of the 17-point text box used in drawRect, so the name is centred and then moved
    // down a point. It starts 1 point into a row of 17 and 5 points into a row of 25.
    return QPointF(r.x() + t, std::round(r.y() + 1 + r.height() / 2 - 8.5));
}

QRectF DEZedColorPickerPageableNameListView::editingTextRect() const
{
    if (!m_source)
        return {};
    const qsizetype selected
        = m_source->filteredIndexForActualIndex(m_source->selectedIndexAndQuality(nullptr));
    // A selected colour that the filter hides has no row, so the rectangle is empty, as it is
    // without a source.
    if (selected == AppKit::ColorNameList::NotFound)
        return {};
    const QRectF row = rectForIndex(selected);
    // Starts 2 points left of the name and ends 4 points before the row's right edge. A row 200
    // wide with a text offset of 30 gives x = 28 and a width of 168.
    return QRectF(
        row.x() + _textOffset() - 2, row.y() + 1, row.width() - _textOffset() - 2, row.height() - 2);
}

bool DEZedColorPickerPageableNameListView::isFirstAndKey() const
{
    return hasFocus() && window()->isActiveWindow();
}

bool DEZedColorPickerPageableNameListView::isEditorKey() const
{
    // During an edit the focus belongs to the editor, a widget of its own, so isFirstAndKey cannot
    // answer this. The cast is there because the editor lookup takes a view that is not const.
    const QLineEdit* editor
        = AppKit::fieldEditorForView(const_cast<DEZedColorPickerPageableNameListView*>(this));
    return editor && editor->hasFocus() && window()->isActiveWindow();
}

// Fits the list to its surroundings and sets the row metrics for the mode. It must run after a
// change of source, mode or count, since drawing and hit testing both use the row height set here.
void DEZedColorPickerPageableNameListView::adjustScrollView()
{
    if (gAdjustingScrollView)
        return;
    gAdjustingScrollView = true;
    QWidget* clip = parentWidget();
    // The list is expected two levels below its scroll view. Elsewhere the cast gives null, and
    // the fit goes on without the scroller settings.
    auto* scroll
        = clip ? dynamic_cast<DEZedColorPickerPageableNameListScrollView*>(clip->parentWidget()) : nullptr;
    const qsizetype n = m_source ? m_source->countFiltered(true) : AppKit::ColorNameList::NotFound;
    const bool paged = isPaged();
    m_rowHeight = paged ? 25 : 17;
    m_swatchWidth = paged ? 50 : 25;
    if (scroll) {
        scroll->setVerticalLineScroll(m_rowHeight);
        scroll->setVerticalPageScroll(0);
        scroll->setHasVerticalScroller(!paged);
    }
    QSize s = clip ? clip->size() : size();
    if (paged) {
        // 15 is the 2-point bezel on both sides plus the 11-point page strip, the same sum as in
        // the scroll view's resizeEvent: 200 becomes 185. A page does not scroll, so the list
        // takes just the clip's size.
        if (scroll)
            s.setWidth(scroll->width() - 15);
        if (clip)
            clip->resize(s);
        // Clamped before the conversion, as a negative size would wrap to a huge unsigned number.
        m_recordedHeight = unsigned(std::max(0, s.height()));
        m_recordedWidth = unsigned(std::max(0, s.width()));
    } else {
        // Recorded before the height is replaced below, so these fields hold the visible size and
        // not the length of the list.
        m_recordedHeight = unsigned(std::max(0, s.height()));
        m_recordedWidth = unsigned(std::max(0, s.width()));
        // All rows plus 4 points: 100 colours in rows of 17 make 1704. Without a source the list
        // shrinks to nothing.
        s.setHeight(n == AppKit::ColorNameList::NotFound ? 0 : int(m_rowHeight * n + 4));
    }
    // This can bring resizeEvent back into this method. The flag is still set then and ends that
    // inner call, so it may be cleared only after this line.
    resize(s);
    update();
    gAdjustingScrollView = false;
}

// This getter and the colour and font getters after it store nothing, so each drawing uses what
// DEZedColor and DEZedFont return at that time.
QColor DEZedColorPickerPageableNameListView::_alternateSelectedControlColor() const
{
    return DEZedColor::alternateSelectedControlColor();
}

QColor DEZedColorPickerPageableNameListView::_alternateSelectedControlTextColor() const
{
    return DEZedColor::alternateSelectedControlTextColor();
}

QColor DEZedColorPickerPageableNameListView::_backgroundColor() const
{
    return DEZedColor::controlBackgroundColor();
}

QColor DEZedColorPickerPageableNameListView::_colorBorderColor() const
{
    return DEZedColor::colorPanelNameListBorderColor();
}

QFont DEZedColorPickerPageableNameListView::_font() const
{
    return DEZedFont::listFont();
}

QColor DEZedColorPickerPageableNameListView::_secondarySelectedControlColor() const
{
    return DEZedColor::secondarySelectedControlColor();
}

QColor DEZedColorPickerPageableNameListView::_selectedControlTextColor() const
{
    return DEZedColor::controlTextColor();
}

void DEZedColorPickerPageableNameListView::drawRect(QPainter& painter, const QRectF& dirty)
{
    // The background is filled even when there is no source, so an emptied list leaves no old rows
    // behind.
    const qsizetype n = m_source ? m_source->countFiltered(true) : AppKit::ColorNameList::NotFound;
    painter.fillRect(dirty, _backgroundColor());
    if (!m_source || n == AppKit::ColorNameList::NotFound)
        return;
    double quality = 0;
    const qsizetype selected
        = m_source->filteredIndexForActualIndex(m_source->selectedIndexAndQuality(&quality));
    qsizetype first = 0, end = n;
    if (isPaged()) {
        const AppKit::ColorNameList::PageInfo info = m_source->_infoForPage(m_page);
        first = info.first;
        // A page's last index is inclusive, while the loop's end is exclusive.
        end = info.last + 1;
    }
    // Only the rows the dirty rectangle reaches, so that a long list paints in what shows.
    const qsizetype base = first;
    // Both limits count from base, the page's first index, because first itself changes here.
    // Unpaged with rows of 17, a dirty range from 40 to 90 gives first = 2 and end = 6 + 1 = 7;
    // the intersection test below then drops row 6, which starts at 102.
    first = std::max(first, base + qsizetype(std::max(0.0, std::floor(dirty.top() / m_rowHeight))));
    end = std::min(end, base + qsizetype(std::max(0.0, std::ceil(dirty.bottom() / m_rowHeight))) + 1);
    const int t = _textOffset();
    const bool firstAndKey = isFirstAndKey();
    painter.setFont(_font());
    for (qsizetype i = first; i < end; ++i) {
        const QRectF r = rectForIndex(i);
        if (!r.intersects(dirty))
            continue;
        if (i == selected) {
            const QColor fill
                = firstAndKey ? _alternateSelectedControlColor() : _secondarySelectedControlColor();
            // A quality of 2 or more counts as a full match and fills the row.
            if (quality >= 2.0) {
                painter.fillRect(r, fill);
            } else {
                // A partial match shows as stripes: the stronger the match, the nearer a fill.
                const int stripes = int(1 + r.width() / 6);
                // The stripes are 3 points wide in every 6, whatever the quality below 2. A row
                // 200 wide gets int(1 + 33.3) = 34 of them, the last starting at 199.5.
                for (int k = 0; k < stripes; ++k)
                    painter.fillRect(QRectF(1.5 + 6 * k, r.y(), 3, r.height()), fill);
            }
        }
        const QColor color = m_source->colorAtIndex(i, true);
        const QString name = m_source->nameAtIndex(i, true);
        // The alternate text colour is meant for the strong fill only. Over stripes or the
        // secondary fill the name keeps the normal colour.
        const QColor text = i == selected && quality >= 2.0 && firstAndKey
            ? _alternateSelectedControlTextColor()
            : _selectedControlTextColor();
        painter.setPen(text);
        const QPointF at = _nameOriginForRow(r, t);
        // In a view narrower than the text offset the width would be negative; it is held at 0.
        painter.drawText(
            QRectF(at, QSizeF(std::max(0.0, r.right() - at.x()), 17)), Qt::AlignLeft | Qt::AlignTop, name);
        const QRectF sample(r.x() + 3, r.y() + 1, m_swatchWidth, r.height() - 2);
        painter.fillRect(sample, color);
        const QColor border = _colorBorderColor();
        // The border lies inside the sample. The side lines leave out the first and last point, so
        // no corner is painted twice, which would show with a translucent colour.
        painter.fillRect(QRectF(sample.x(), sample.y(), sample.width(), 1), border);
        painter.fillRect(QRectF(sample.x(), sample.bottom() - 1, sample.width(), 1), border);
        painter.fillRect(QRectF(sample.x(), sample.y() + 1, 1, sample.height() - 2), border);
        painter.fillRect(QRectF(sample.right() - 1, sample.y() + 1, 1, sample.height() - 2), border);
        if (m_editingCell) {
            const QRectF e = editingTextRect();
            painter.save();
            painter.setBrush(Qt::NoBrush);
            if (isEditorKey()) {
                // The ring only, outside the rectangle.
                QColor ring = DEZedColor::controlHighlightColor();
                ring.setAlpha(200);
                painter.setPen(QPen(ring, 2));
                // A pen 2 points wide straddles its path, so moving the path out by 1 puts the
                // whole ring between 0 and 2 points outside the text rectangle.
                painter.drawRect(e.adjusted(-1, -1, 1, 1));
            } else {
                painter.setPen(QPen(Qt::black, 1));
                // Half a point inwards puts the 1-point line wholly inside the rectangle.
                painter.drawRect(e.adjusted(0.5, 0.5, -0.5, -0.5));
            }
            painter.restore();
        }
    }
    painter.setPen(Qt::black);
}

void DEZedColorPickerPageableNameListView::beginEditing()
{
    // Without a selected colour there is nothing to rename, and no editor is opened.
    if (!m_source || m_source->selectedIndexAndQuality(nullptr) == AppKit::ColorNameList::NotFound)
        return;
    auto cell = std::make_shared<AppKit::TextFieldCell>(QVariant(m_source->selectedName()));
    cell->setEditable(true);
    QLineEdit* editor = AppKit::fieldEditorForView(this);
    cell->selectWithFrame(editingTextRect(), this, editor, 0, 0);
    // The stored cell is what marks an edit as running: drawing shows the frame and clicks stop
    // selecting while it is set. The flag tells that it is still the plain cell, which the next
    // press replaces.
    m_editingCell = std::move(cell);
    m_editingIsPro = false;
    // One connection serves all later edits. Connecting again each time would make a single Return
    // rename several times.
    if (m_editorConnection)
        return update();
    // Return renames; the editor losing its focus to a click on the list does not end the edit.
    m_editorConnection = QObject::connect(editor, &QLineEdit::returnPressed, this, [this, editor] {
        // The connection outlives the edit, so a Return that arrives with no edit running must do
        // nothing.
        if (!m_editingCell)
            return;
        // The name is stored before the edit is closed, and the cell is dropped before the
        // repaint, which would otherwise still draw the edit frame.
        m_source->setSelectedName(editor->text());
        m_editingCell.reset();
        m_editingIsPro = false;
        editor->hide();
        update();
    });
    update();
}

DEZedTextFieldCell* DEZedColorPickerPageableNameListView::editingCell() const
{
    // Null both when no edit is running and while beginEditing's plain cell is still in use.
    return dynamic_cast<DEZedTextFieldCell*>(m_editingCell.get());
}

void DEZedColorPickerPageableNameListView::mousePressEvent(QMouseEvent* event)
{
    // The list's own handling: a click on a row selects its colour.
    if (m_source && !m_editingCell) {
        const int row = int(event->position().y() / m_rowHeight);
        qsizetype index = row;
        // The clicked row becomes a filtered index. At y = 60 with rows of 25 on a page starting
        // at 20, row 2 means index 22, which is then converted to the actual index the source
        // selects by. Clicks below the last colour are ignored.
        if (isPaged())
            index += m_source->_infoForPage(m_page).first;
        if (row >= 0 && index < m_source->countFiltered(true)) {
            m_source->setSelectedIndex(m_source->actualIndexForFilteredIndex(index));
            update();
        }
    }
    // The first press during an edit swaps the plain cell for a DEZedTextFieldCell over the same
    // rectangle. The flag lets this happen once per edit, so further presses keep that cell.
    if (m_editingCell && !m_editingIsPro) {
        QLineEdit* editor = AppKit::fieldEditorForView(this);
        const QString name = m_source ? m_source->selectedName() : QString();
        auto cell = std::make_shared<DEZedTextFieldCell>(QVariant(name));
        cell->setDrawsBackground(true);
        cell->setEditable(true);
        cell->setFont(_font());
        m_editingCell = cell;
        m_editingIsPro = true;
        // The range passed here starts at 0 with a length of 32000, where beginEditing passes an
        // empty one.
        cell->selectWithFrame(editingTextRect(), this, editor, 0, 32000);
    }
}

void DEZedColorPickerPageableNameListView::mouseDoubleClickEvent(QMouseEvent*)
{
    // Qt delivers the first click as an ordinary press, so outside an edit the row under the
    // pointer is already selected here.
    beginEditing();
}

void DEZedColorPickerPageableNameListView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    drawRect(painter, QRectF(event->rect()));
}

void DEZedColorPickerPageableNameListView::resizeEvent(QResizeEvent*)
{
    adjustScrollView();
}

// --- scroll view ---------------------------------------------------------------------------

DEZedColorPickerPageableNameListScrollView::DEZedColorPickerPageableNameListScrollView(QWidget* parent)
    : QWidget(parent)
    , m_clip(new QWidget(this))
    , m_list(new DEZedColorPickerPageableNameListView(m_clip))
{
    // The clip's own background shows wherever a short list leaves it uncovered; the palette
    // colour takes effect only with the automatic fill switched on below.
    QPalette palette = m_clip->palette();
    palette.setColor(QPalette::Window, DEZedColor::controlBackgroundColor());
    m_clip->setPalette(palette);
    m_clip->setAutoFillBackground(true);
}

QRectF DEZedColorPickerPageableNameListScrollView::arrowRect(int part) const
{
    const double w = width(), h = height();
    // Part 0 goes back a page and part 1 forward. With placement 2 both sit at the foot: at a
    // height of 200 they start at 176 and 187. Otherwise part 0 moves to the top. Another part
    // gives an empty rectangle, which no point can hit.
    if (part == 0)
        return m_arrowPlacement == 2 ? QRectF(w - 13, h - 24, 11, 11) : QRectF(w - 13, 2, 11, 11);
    if (part == 1)
        return QRectF(w - 13, h - 13, 11, 11);
    return {};
}

int DEZedColorPickerPageableNameListScrollView::partHit(const QPointF& point) const
{
    for (int part : { 0, 1 })
        if (arrowRect(part).contains(point))
            return part;
    return -1;
}

DEZedColorPickerPageableNameListScrollView* DEZedColorPickerPageableNameListScrollView::_newScroll(
    bool vertical)
{
    // Despite the name nothing is created: the flag is switched on, never off, and the same view
    // is returned.
    if (vertical)
        setHasVerticalScroller(true);
    return this;
}

void DEZedColorPickerPageableNameListScrollView::showColorNameList(
    AppKit::ColorNameList* list, std::function<QColor()> currentColor)
{
    m_list->setPagingSource(list);
    m_list->setPage(0);
    // The list keeps the callback set below and may outlive this view. The guarded pointer turns
    // null when the view is destroyed, and the callbacks test it.
    QPointer<DEZedColorPickerPageableNameListView> view(m_list);
    if (list)
        list->didChangeValueForKey = [list, view](const QString& key) {
            didChangeValueForKey(*list, view.data(), key);
            if (view && key == QLatin1String("colors"))
                view->update();
        };
    if (AppKit::SegmentedControl* control = m_list->addRemoveControl()) {
        // Clears the previous action first, so that a null list leaves no button acting on the
        // list shown before.
        control->setAction(nullptr);
        if (list) {
            // The action holds a plain pointer to the list, so the list must live until another
            // call replaces the action. currentColor is asked at each click and not now; without
            // it a new colour is white.
            control->setAction(
                [list, view, currentColor = std::move(currentColor)](AppKit::SegmentedControl& sender) {
                    addRemoveColorAction(*list, sender, currentColor ? currentColor() : QColor(Qt::white));
                    // Adding or removing changes the number of rows, so the height must be worked
                    // out again.
                    if (view)
                        view->adjustScrollView();
                });
            // Gives the buttons their first state; later changes arrive through
            // didChangeValueForKey.
            control->setEnabled(list->addColorAllowed(), 0);
            control->setEnabled(list->removeColorAllowed(), 1);
        }
    }
    m_list->adjustScrollView();
    update();
}

void DEZedColorPickerPageableNameListScrollView::drawRect(QPainter& painter, const QRectF& dirty)
{
    painter.fillRect(dirty, DEZedColor::controlBackgroundColor());
    _DrawListBoxBezel(painter, QRectF(rect()));
    // The strip comes last, as it and its marker are painted over the bezel's interior.
    if (isPaged())
        drawScroller(painter, dirty);
}

void DEZedColorPickerPageableNameListScrollView::drawScroller(QPainter& painter, const QRectF&)
{
    const double w = width(), h = height();
    const int pages = m_list->pageCount();
    const auto facet = DEZedThemeFacet::facetWithElement(39, 0, DEZedSystemTheme::systemTheme());
    painter.fillRect(QRectF(w - 13, 2, 11, h - 4), DEZedColor::controlBackgroundColor());
    // The pressed look needs a tracking value of 0 or 1 as well as a pressed part; otherwise both
    // arrows are drawn normally.
    const int hit = m_tracking == 0 || m_tracking == 1 ? m_pressed : -1;
    // The bands start below the top arrow, or near the top when both arrows are at the foot. At a
    // height of 200 with separate arrows they run from 13 to 186, just before the lower arrow at
    // 187.
    const double top = m_arrowPlacement == 2 ? 5 : 13;
    const double length = h - 27;
    // No pages: the background and arrows only, with nothing to divide the strip by.
    const double pageHeight = pages > 0 ? length / pages : 0;
    AppKit::ColorNameList* list = colorList();
    for (int p = 0; list && p < pages; ++p) {
        const AppKit::ColorNameList::PageInfo info = list->_infoForPage(p);
        // Each band is a point taller than its share, which closes the gaps that fractional
        // heights would leave; the next band covers the excess. Its colour is that of the page's
        // representative entry.
        painter.fillRect(QRectF(w - 13, top + p * pageHeight, 11, pageHeight + 1),
            list->_colorAtIndex(info.representative));
    }
    // The arrows are drawn after the bands, which can run under them. One key serves both, so its
    // state is set anew before each.
    DEZedThemeFacet::RenditionKey key = facet->renditionKey();
    key.setThemeState(hit == 0 ? 2 : 0);
    facet->_drawSlice(painter, 1, arrowRect(0), key);
    key.setThemeState(hit == 1 ? 2 : 0);
    facet->_drawSlice(painter, 3, arrowRect(1), key);
    if (pages <= 0)
        return;
    // The marker points to the middle of the current page's band. With h = 200, 4 pages and page
    // 1, a band is 43.25 high and y0 is 1.5 * 43.25 + 13 = 77.875.
    const double y0 = (m_list->page() + 0.5) * pageHeight + top;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // The white triangle is larger than the black one drawn over it, which leaves a light outline
    // that keeps the marker visible on dark bands.
    painter.drawPolygon(QPolygonF { QPointF(w - 6, y0), QPointF(w - 13, y0 + 5), QPointF(w - 13, y0 - 5) });
    painter.setBrush(Qt::black);
    painter.drawPolygon(QPolygonF { QPointF(w - 8, y0), QPointF(w - 13, y0 + 3), QPointF(w - 13, y0 - 3) });
    painter.restore();
    // A marker this high reaches into the top bezel, so the line at y = 1 is painted again. With
    // the bands starting at 5 this happens on page 0 once a band is less than 4 points high.
    if (y0 - 5 < 2) {
        static const QColor patch = DEZedColor::colorPanelNameListBorderPatchColor();
        painter.fillRect(QRectF(1, 1, w - 2, 1), patch);
    }
}

void DEZedColorPickerPageableNameListScrollView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    drawRect(painter, QRectF(event->rect()));
}

void DEZedColorPickerPageableNameListScrollView::resizeEvent(QResizeEvent*)
{
    // The clip leaves room for the bezel and, when paged, for the strip: 200 by 150 becomes 185 by
    // 146. It is placed before the list is fitted, because the fit reads the clip's size.
    m_clip->setGeometry(2, 2, std::max(0, width() - 4 - (isPaged() ? 11 : 0)), std::max(0, height() - 4));
    m_list->adjustScrollView();
}

void DEZedColorPickerPageableNameListScrollView::mousePressEvent(QMouseEvent* event)
{
    m_pressed = partHit(event->position());
    update();
}

void DEZedColorPickerPageableNameListScrollView::mouseReleaseEvent(QMouseEvent* event)
{
    const int part = partHit(event->position());
    // A page turns only when the button is released on the arrow it was pressed on. The page count
    // must be above 0, as clamp is undefined with an upper bound of -1.
    if (part >= 0 && part == m_pressed && m_list->pageCount() > 0) {
        // On the first or last page the clamp holds the page where it is, without wrapping round.
        const int page = std::clamp(m_list->page() + (part == 0 ? -1 : 1), 0, m_list->pageCount() - 1);
        m_list->setPage(page);
        m_list->update();
    }
    m_pressed = -1;
    update();
}

// --- add and remove ------------------------------------------------------------------------

void addRemoveColorAction(
    AppKit::ColorNameList& picker, const AppKit::SegmentedControl& sender, const QColor& current)
{
    // The segment numbers are the ones showColorNameList enables by: 0 adds and 1 removes. No
    // selection, or another segment, does nothing.
    switch (sender.selectedSegment()) {
    case 0:
        picker.newColor(current);
        break;
    case 1:
        picker.removeColor();
        break;
    default:
        break;
    }
}

void didChangeValueForKey(
    AppKit::ColorNameList& picker, DEZedColorPickerPageableNameListView* listView, const QString& key)
{
    // The view may already be gone when the list reports a change, or may have no buttons; both
    // cases end here.
    AppKit::SegmentedControl* control = listView ? listView->addRemoveControl() : nullptr;
    if (!control)
        return;
    if (key == QLatin1String("addColorAllowed"))
        control->setEnabled(picker.addColorAllowed(), 0);
    else if (key == QLatin1String("removeColorAllowed"))
        control->setEnabled(picker.removeColorAllowed(), 1);
}

// --- crayon box, colour-space pop-up, user border -------------------------------------------

DEZedColorPickerCrayonView::DEZedColorPickerCrayonView(QWidget* parent)
    : QWidget(parent)
    , m_origin(2, 2)
{
    setMinimumSize(_requiredMinSize().toSize());
}

// b is the box's whole frame and not a dirty rectangle: the bezel, the image and the edge lines
// are all placed from its sides.
void DEZedColorPickerCrayonView::drawRect(QPainter& painter, const QRectF& b)
{
    painter.fillRect(b, DEZedColor::windowBackgroundColor());
    DEZedThemeFacet::facetWithElement(27, 0, DEZedSystemTheme::systemTheme())
        ->drawInFrame(painter, QRectF(b.x(), b.y() + 1, b.width(), b.height() - 1), 1.0, false);
    painter.fillRect(b.adjusted(2, 2, -2, -2), innerBackgroundColor());
    // Without an image the box is drawn empty. The three edge lines follow the image, so that it
    // cannot cover the bezel's inner lines at the foot and on the right.
    if (!m_crayons.isNull())
        painter.drawImage(QPointF(b.x() + 2, b.y() + 2), m_crayons);
    painter.fillRect(
        QRectF(b.x() + 2, b.y() + 2, b.width() - 3, 1), DEZedColor::listBorderBottomInnerColor());
    painter.fillRect(
        QRectF(b.x() + b.width() - 2, b.y() + 3, 1, b.height() - 5), DEZedColor::listBorderSideInnerColor());
    painter.fillRect(
        QRectF(b.x() + b.width() - 1, b.y() + 1, 1, b.height() - 2), DEZedColor::listBorderSideOuterColor());
}

void DEZedColorPickerCrayonView::paintEvent(QPaintEvent*)
{
    // The box is drawn unflipped: its bottom edge lines lie at the view's foot.
    QPainter painter(this);
    // Moves the origin to the bottom left and turns y upwards: in a view 100 high, y = 2 lands 98
    // points from the top.
    painter.translate(0, height());
    painter.scale(1, -1);
    drawRect(painter, QRectF(0, 0, width(), height()));
}

void _proColorPickerColorSpacePopUpCommonInit(QObject* menu)
{
    // A null menu is left alone, and under another look the property is not touched, so a value
    // set earlier stays.
    if (menu && Tessakit::lookCongruencyForObject(nullptr) == 1)
        menu->setProperty("DEZedProControlSize", 1);
}

void _DEZedColorPickerUserViewBorder::setNeedsDisplayInRect(const QRectF& rect)
{
    // The rectangle actually marked is kept as well as sent to Qt. Rounding goes outwards, so
    // (0.5, 0.5, 10, 10) updates (0, 0, 11, 11) and no partly covered pixel is missed.
    m_marked = dirtyRectFor(rect);
    update(m_marked.toAlignedRect());
}

void _DEZedColorPickerUserViewBorder::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The bezel is laid out over the full frame at every paint, and Qt clips it to the marked
    // part; a bezel fitted to the dirty rectangle would put edges inside the view.
    _DrawListBoxBezel(painter, QRectF(rect()));
}
