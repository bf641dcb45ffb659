#pragma once
// The standard colour pickers' views in the professional look: the name list's rows with colour
// samples and a selection striped by its match quality, its scroll view with a page scroller of
// its own, the add and remove control, the crayon box, the colour-space pop-up and the user
// palette's border. They are views of our own over the AppKit stand-in's pickers; the list's data
// (paging, filtering, selection) stays the stand-in's. Geometry is that of flipped views: y grows
// downwards from the top edge, as Qt's. Main thread only.

#include <AppKit/ColorNameList.h>
#include <AppKit/SegmentedControl.h>

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>

class DEZedTextFieldCell;
namespace AppKit
{
class TextFieldCell;
}
class QLineEdit;
class QMenu;

class DEZedColorPickerPageableNameListScrollView;

class DEZedColorPickerPageableNameListView : public QWidget
{
public:
    explicit DEZedColorPickerPageableNameListView(QWidget* parent = nullptr);
    ~DEZedColorPickerPageableNameListView() override;

    // The list's data and its pages; not owned.
    void setPagingSource(AppKit::ColorNameList* source) { m_source = source; }
    AppKit::ColorNameList* pagingSource() const { return m_source; }
    bool isPaged() const { return m_source && m_source->_isPaged(); }
    int page() const { return m_page; }
    void setPage(int page) { m_page = page; }
    int pageCount() const { return m_source ? m_source->pageCount() : 0; }

    // Segment 0 adds a colour, segment 1 removes one; not owned, and null once it is gone.
    AppKit::SegmentedControl* addRemoveControl() const { return m_addRemoveControl.data(); }
    void setAddRemoveControl(AppKit::SegmentedControl* control) { m_addRemoveControl = control; }

    int rowHeight() const { return m_rowHeight; }
    int swatchWidth() const { return m_swatchWidth; }
    unsigned recordedHeight() const { return m_recordedHeight; }
    unsigned recordedWidth() const { return m_recordedWidth; }
    int _textOffset() const { return m_swatchWidth + 8; }
    // Where a row's name is drawn (its top left).
    static QPointF _nameOriginForRow(const QRectF& row, int textOffset);
    // The row of a filtered index; on a page, counted from the page's first colour.
    QRectF rectForIndex(qsizetype index) const;
    QRectF editingTextRect() const;
    // Whether the view is the key window's first responder, and its editor too; the tests set
    // them.
    virtual bool isFirstAndKey() const;
    virtual bool isEditorKey() const;

    // Fits the row geometry, the scroll view (this view's grandparent) and this view's size.
    void adjustScrollView();
    void drawRect(QPainter& painter, const QRectF& dirty);

    QColor _alternateSelectedControlColor() const;
    QColor _alternateSelectedControlTextColor() const;
    QColor _backgroundColor() const;
    QColor _colorBorderColor() const;
    QFont _font() const;
    QColor _secondarySelectedControlColor() const;
    QColor _selectedControlTextColor() const;

    // Name editing: an edit begun by a double click is moved into a Tessakit text cell with the
    // whole name selected, at the next mouse-down; Return renames the colour.
    void beginEditing();
    DEZedTextFieldCell* editingCell() const;
    bool editingCellIsProfessional() const { return m_editingIsPro; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AppKit::ColorNameList* m_source = nullptr;
    QPointer<AppKit::SegmentedControl> m_addRemoveControl;
    int m_page = 0;
    int m_rowHeight = 17;
    int m_swatchWidth = 25;
    unsigned m_recordedHeight = 0;
    unsigned m_recordedWidth = 0;
    std::shared_ptr<AppKit::TextFieldCell> m_editingCell;
    bool m_editingIsPro = false;
    QMetaObject::Connection m_editorConnection;
};

// Scroll view > clip view > list view. Its appearance is Tessakit's; in paged mode it draws the
// page scroller along its right edge in place of a vertical scroller.
class DEZedColorPickerPageableNameListScrollView : public QWidget, public AppKit::ColorNameListHost
{
public:
    explicit DEZedColorPickerPageableNameListScrollView(QWidget* parent = nullptr);
    // The name-list picker's list, shown in the list view.
    // The add and remove control, when the list view has one, adds currentColor's answer.
    void showColorNameList(AppKit::ColorNameList* list, std::function<QColor()> currentColor) override;
    QWidget* clipView() const { return m_clip; }
    DEZedColorPickerPageableNameListView* documentView() const { return m_list; }
    AppKit::ColorNameList* colorList() const { return m_list->pagingSource(); }
    bool isPaged() const { return m_list->isPaged(); }

    bool hasVerticalScroller() const { return m_hasVerticalScroller; }
    void setHasVerticalScroller(bool has) { m_hasVerticalScroller = has; }
    double verticalLineScroll() const { return m_lineScroll; }
    void setVerticalLineScroll(double points) { m_lineScroll = points; }
    double verticalPageScroll() const { return m_pageScroll; }
    void setVerticalPageScroll(double points) { m_pageScroll = points; }
    // 2: both arrows at the larger-y end; else one at each end.
    int arrowPlacement() const { return m_arrowPlacement; }
    void setArrowPlacement(int placement) { m_arrowPlacement = placement; }
    // Parts are hit-tested only while it is 0 or 1.
    int trackingValue() const { return m_tracking; }
    void setTrackingValue(int value) { m_tracking = value; }
    // 0 and 1 for the two arrows, -1 elsewhere; the point is in this view.
    int partHit(const QPointF& point) const;
    QRectF arrowRect(int part) const;
    // The pressed part while the mouse is down on it.
    int pressedPart() const { return m_pressed; }
    DEZedColorPickerPageableNameListScrollView* _newScroll(bool vertical);

    void drawRect(QPainter& painter, const QRectF& dirty);
    void drawScroller(QPainter& painter, const QRectF& dirty);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* m_clip = nullptr;
    DEZedColorPickerPageableNameListView* m_list = nullptr;
    bool m_hasVerticalScroller = true;
    double m_lineScroll = 0;
    double m_pageScroll = 0;
    int m_arrowPlacement = 0;
    int m_tracking = 0;
    int m_pressed = -1;
    QPointF m_pressPoint;
};

// The picker's add and remove control: its action, and its segments following the permissions.
void addRemoveColorAction(
    AppKit::ColorNameList& picker, const AppKit::SegmentedControl& sender, const QColor& current);
void didChangeValueForKey(
    AppKit::ColorNameList& picker, DEZedColorPickerPageableNameListView* listView, const QString& key);

class DEZedColorPickerCrayonView : public QWidget
{
public:
    explicit DEZedColorPickerCrayonView(QWidget* parent = nullptr);
    static QSizeF _requiredMinSize() { return QSizeF(220, 226); }
    static QColor innerBackgroundColor()
    {
        return QColor::fromRgbF(247 / 255.0f, 247 / 255.0f, 247 / 255.0f, 1.0f);
    }
    // The bounds' origin, moved by (2, 2) when made.
    QPointF boundsOrigin() const { return m_origin; }
    // The crayons' own drawing, under the edge lines; the picker sets it.
    void setCrayonImage(const QImage& image) { m_crayons = image; }
    void drawRect(QPainter& painter, const QRectF& bounds);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointF m_origin;
    QImage m_crayons;
};

// The small menu size in the congruent look only; the menu is the pop-up's list.
void _proColorPickerColorSpacePopUpCommonInit(QObject* menu);

class _DEZedColorPickerUserViewBorder : public QWidget
{
public:
    using QWidget::QWidget;
    // What a redraw of rect marks: rect grown by 2 on every side.
    static QRectF dirtyRectFor(const QRectF& rect) { return rect.adjusted(-2, -2, 2, 2); }
    void setNeedsDisplayInRect(const QRectF& rect);
    const QRectF& lastMarked() const { return m_marked; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF m_marked;
};
